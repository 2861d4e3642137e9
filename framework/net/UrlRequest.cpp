/*
 * Opens a request for an absolute URL. AfxParseURL supplies server, port and object, https adds
 * INTERNET_FLAG_SECURE, and the new connection is handed to the caller's owner before OpenRequest
 * is called on it.
 */
#include "framework/net/UrlRequest.h"

#include "framework/net/Url.h"

namespace fw {

std::unique_ptr<CHttpFile> OpenUrlRequest(CInternetSession& session, const CString& url, LPCSTR verb,
                                          DWORD flags, std::unique_ptr<CHttpConnection>& connection) {
    DWORD service = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(url, service, server, object, port)) {
        return nullptr;
    }
    if (service == AFX_INET_SERVICE_HTTPS) {
        flags |= INTERNET_FLAG_SECURE;
    }
    connection.reset(session.GetHttpConnection(server, port));
    return std::unique_ptr<CHttpFile>(
        connection->OpenRequest(verb, object, nullptr, 1, nullptr, nullptr, flags));
}

} // namespace fw
