#include "framework/player/HttpMovieFetcher.h"

#include "framework/net/CHttpConnection.h"
#include "framework/net/CHttpFile.h"
#include "framework/net/CInternetException.h"
#include "framework/net/CInternetSession.h"
#include "framework/net/Url.h"

#include <memory>
#include <vector>

namespace fw {
namespace {

constexpr size_t kLargestMovie = 256u * 1024 * 1024;
constexpr UINT kChunk = 64 * 1024;

} // namespace

bool FetchMovieOverHttp(const CString& url, std::string& body) {
    DWORD service = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(url, service, server, object, port)) {
        return false;
    }
    CInternetSession session;
    try {
        std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(server, port));
        std::unique_ptr<CHttpFile> request(connection->OpenRequest(
            "GET", object, nullptr, 1, nullptr, nullptr,
            INTERNET_FLAG_RELOAD | (service == AFX_INET_SERVICE_HTTPS ? INTERNET_FLAG_SECURE : 0)));
        request->SendRequest();
        DWORD status = 0;
        if (!request->QueryInfoStatusCode(status) || status != HTTP_STATUS_OK) {
            return false;
        }
        std::vector<char> chunk(kChunk);
        body.clear();
        for (;;) {
            UINT got = request->Read(chunk.data(), kChunk);
            if (got == 0) {
                break;
            }
            if (body.size() + got > kLargestMovie) {
                return false;
            }
            body.append(chunk.data(), got);
        }
        return true;
    } catch (const CInternetException&) {
        return false;
    }
}

} // namespace fw
