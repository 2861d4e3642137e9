#pragma once

#include "framework/base/WinTypes.h"
#include "framework/net/WinInet.h"

#include <memory>
#include <string>

class CHttpFile;

namespace fw {
struct InternetSettings;
}

// A connection to one HTTP server, made by CInternetSession::GetHttpConnection and owned by the
// caller. It only names the server: each request it opens makes its own connection when sent,
// so a connection object can be kept while the network comes and goes.
//
// Threads: the thread that uses its session.
class CHttpConnection {
public:
    CHttpConnection(std::shared_ptr<fw::InternetSettings> settings, std::string server, INTERNET_PORT port,
                    std::string user, std::string password);
    virtual ~CHttpConnection();
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    // A request for object (path and query, as AfxParseURL gives it), owned by the caller, who
    // deletes it. verb nullptr means "GET"; referer and acceptTypes (a null-terminated list) are
    // sent when given; version "HTTP/1.0" asks for HTTP/1.0, anything else HTTP/1.1.
    // Flags: INTERNET_FLAG_SECURE speaks https; INTERNET_FLAG_NO_AUTO_REDIRECT keeps a redirection
    // as the reply (GET and HEAD follow up to 10 redirections otherwise, other verbs never); the
    // cache and connection flags change nothing. Throws ERROR_INTERNET_INCORRECT_HANDLE_STATE
    // when the connection or its session was closed.
    CHttpFile* OpenRequest(LPCSTR verb, LPCSTR object, LPCSTR referer = nullptr, DWORD context = 1,
                           LPCSTR* acceptTypes = nullptr, LPCSTR version = nullptr,
                           DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);
    CHttpFile* OpenRequest(int verb, LPCSTR object, LPCSTR referer = nullptr, DWORD context = 1,
                           LPCSTR* acceptTypes = nullptr, LPCSTR version = nullptr,
                           DWORD flags = INTERNET_FLAG_EXISTING_CONNECT);

    virtual void Close();

    const std::string& GetServerName() const { return server_; }

private:
    std::shared_ptr<fw::InternetSettings> settings_;
    std::string server_;
    INTERNET_PORT port_;
    std::string user_;
    std::string password_;
    bool closed_ = false;
};
