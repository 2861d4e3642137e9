/*
 * Reads a whole reply into a string. OpenUrlRequest opens a GET with INTERNET_FLAG_RELOAD,
 * SendRequest sends it, and any status but 200 fails. The body then comes in 64 KB chunks until
 * Read gives 0, and a CInternetException from any step becomes false.
 */
#include "framework/player/HttpMovieFetcher.h"

#include "framework/net/CInternetException.h"
#include "framework/net/UrlRequest.h"

#include <memory>
#include <vector>

namespace fw {
namespace {

constexpr size_t kLargestMovie = 256u * 1024 * 1024;
constexpr UINT kChunk = 64 * 1024;

} // namespace

bool FetchMovieOverHttp(const CString& url, std::string& body) {
    CInternetSession session;
    try {
        std::unique_ptr<CHttpConnection> connection;
        std::unique_ptr<CHttpFile> request =
            OpenUrlRequest(session, url, "GET", INTERNET_FLAG_RELOAD, connection);
        if (!request) {
            return false;
        }
        request->SendRequest();
        DWORD status = 0;
        if (!request->QueryInfoStatusCode(status) || status != HTTP_STATUS_OK) {
            return false;
        }
        std::vector<char> chunk(kChunk);
        // Cleared only after the status check, so an early failure leaves the caller's body as it
        // was.
        body.clear();
        for (;;) {
            UINT got = request->Read(chunk.data(), kChunk);
            if (got == 0) {
                break;
            }
            // Checked before appending, so body never passes 256 MB; a reply of exactly that size
            // is accepted.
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
