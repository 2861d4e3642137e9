#pragma once

#include "framework/base/WinTypes.h"
#include "framework/net/HttpTransfer.h"
#include "framework/net/WinInet.h"
#include "framework/text/CString.h"
#include "framework/time/WinTime.h"

#include <memory>
#include <string>

namespace fw {
struct InternetSettings;
}

// One HTTP request and its reply, made by CHttpConnection::OpenRequest and owned by the caller.
//
//   - SendRequest connects (with the session's connect time-out and retries), sends the request
//     and the optional data as its body (GET and HEAD send none), and returns once the reply's
//     headers are in. Failure
//     throws CInternetException with the error number (WinInet.h) and sets the thread's last
//     error: ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_TIMEOUT, ERROR_INTERNET_NAME_NOT_RESOLVED,
//     ERROR_INTERNET_CONNECTION_ABORTED (closed without a reply), ERROR_INTERNET_CONNECTION_RESET, ...
//     Extra headers are "Name: value" lines separated by CR LF; headersLength (DWORD)-1 or 0 means
//     the text ends at its terminator. The optional data is copied before SendRequest returns.
//   - Read hands out the body as it arrives, up to count bytes a call, and answers 0 at its end.
//     It holds at most kBodyBufferLimit bytes of it and never sizes anything from Content-Length.
//     A body longer than Content-Length ends after Content-Length bytes. A reply that breaks off
//     (fewer bytes than Content-Length, a chunked body without its last chunk, a reset) first
//     hands out what did arrive, then throws CInternetException(ERROR_INTERNET_CONNECTION_ABORTED
//     or _RESET); a server that sends nothing for the session's receive time-out makes Read throw
//     ERROR_INTERNET_TIMEOUT. Reading before SendRequest or after Close throws
//     ERROR_INTERNET_INCORRECT_HANDLE_STATE.
//   - QueryInfo answers a header of the final reply (after redirections): the text as sent, or
//     with HTTP_QUERY_FLAG_NUMBER a DWORD, or with HTTP_QUERY_FLAG_SYSTEMTIME a SYSTEMTIME in GMT
//     (fw::ParseHttpDate). An absent header answers FALSE with ERROR_HTTP_HEADER_NOT_FOUND; one that
//     does not parse as a number or a date answers FALSE with ERROR_HTTP_INVALID_HEADER and leaves
//     the output untouched. index, when given, picks the occurrence of a repeated header and is
//     advanced on success.
//   - Buffer form of QueryInfo: *bufferLength is the buffer's size in bytes. A text too large
//     answers FALSE with ERROR_INSUFFICIENT_BUFFER and the size needed (terminator included);
//     on success *bufferLength is the text's length without the terminator.
//
// Threads: the thread that uses its session.
class CHttpFile {
public:
    CHttpFile(std::shared_ptr<fw::InternetSettings> settings, fw::HttpRequest request, DWORD context);
    virtual ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    BOOL SendRequest(LPCSTR headers = nullptr, DWORD headersLength = 0, LPVOID optional = nullptr,
                     DWORD optionalLength = 0);
    BOOL SendRequest(const CString& headers, LPVOID optional = nullptr, DWORD optionalLength = 0);

    BOOL QueryInfoStatusCode(DWORD& statusCode) const;
    BOOL QueryInfo(DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index = nullptr) const;
    BOOL QueryInfo(DWORD infoLevel, CString& value, DWORD* index = nullptr) const;
    BOOL QueryInfo(DWORD infoLevel, SYSTEMTIME* time, DWORD* index = nullptr) const;

    UINT Read(void* buffer, UINT count);

    virtual void Close();

    const std::string& GetVerb() const { return request_.method; }
    // The URL the request goes to, as sent (the port written out, unsafe bytes %-escaped).
    const std::string& GetFileURL() const { return request_.url; }

private:
    // The header text a query level names, or false with the thread's last error set.
    bool LookUp(DWORD infoLevel, DWORD* index, std::string& text) const;

    std::shared_ptr<fw::InternetSettings> settings_;
    fw::HttpRequest request_;
    DWORD context_;
    std::unique_ptr<fw::HttpTransfer> transfer_;
    bool sent_ = false;
    bool closed_ = false;
};
