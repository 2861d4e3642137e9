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
    unsigned long status = 0;
    return FetchOverHttp(url, status, body) && status == HTTP_STATUS_OK;
}

bool FetchOverHttp(const CString& url, unsigned long& status, std::string& body) {
    DWORD service = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    body.clear();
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
        DWORD code = 0;
        if (!request->QueryInfoStatusCode(code)) {
            return false;
        }
        status = code;
        std::vector<char> chunk(kChunk);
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
