#pragma once

#include "framework/base/WinTypes.h"
#include "framework/net/WinInet.h"

#include <atomic>
#include <memory>

class CHttpConnection;

namespace fw {
struct InternetSettings;
}

// An Internet session: the agent name, the time-outs and the host redirections that every
// connection and request made from it share.
//
//   - agent nullptr: the application title (fw::GetApplicationTitle), or "Diduzi" while there is
//     none.
//   - Access: pre-configured and direct access connect directly, ignoring any proxy named in the
//     environment; INTERNET_OPEN_TYPE_PROXY uses proxyName. The proxy bypass list and the flags
//     are not used.
//   - <prefix>/connect-to is read when the session is made: each line "HOST:PORT:ADDR:PORT"
//     sends connections for HOST:PORT to ADDR:PORT instead (see ConnectTo.h; lines not of that
//     form are skipped with a warning). The Host header and the cookies still follow the URL's
//     own host.
//   - Requests send the matching cookies of <prefix>/cookies.txt; the file is never written.
//
// Options (SetOption): INTERNET_OPTION_CONNECT_TIMEOUT (ms per connect attempt),
// INTERNET_OPTION_CONNECT_RETRIES (further attempts after a failed connect) and
// INTERNET_OPTION_RECEIVE_TIMEOUT (ms that a connected exchange may go without sending or
// receiving anything). Defaults: 60000 ms, 5 retries, 60000 ms. A time-out of 0 or 0xFFFFFFFF
// (no limit) keeps the default, so that a dead server never holds a thread for ever; for the same
// reason one request may spend at most 30 minutes in all waiting for its server (see
// HttpTransfer.h). The framework's own options: FW_INTERNET_OPTION_TOTAL_TIMEOUT shortens that
// bound (0: back to 30 minutes), and FW_INTERNET_OPTION_LOW_SPEED_LIMIT with
// FW_INTERNET_OPTION_LOW_SPEED_TIME fail a body that moves fewer bytes a second than the limit for
// that many seconds (0: no such check). Any other option answers FALSE with ERROR_INTERNET_INVALID_OPTION.
//
// Threads: one session is used by one thread at a time; every thread makes its own sessions.
class CInternetSession {
public:
    explicit CInternetSession(LPCSTR agent = nullptr, DWORD context = 1,
                              DWORD accessType = PRE_CONFIG_INTERNET_ACCESS, LPCSTR proxyName = nullptr,
                              LPCSTR proxyBypass = nullptr, DWORD flags = 0);
    virtual ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    BOOL SetOption(DWORD option, DWORD value, DWORD flags = 0);
    BOOL QueryOption(DWORD option, DWORD& value) const;

    // A connection to server:port (port 0: the scheme's default, chosen per request), owned by
    // the caller, who deletes it. Nothing is connected yet: each request connects by itself. An
    // empty server throws CInternetException(ERROR_INTERNET_INVALID_URL); a closed session throws
    // ERROR_INTERNET_INCORRECT_HANDLE_STATE.
    CHttpConnection* GetHttpConnection(LPCSTR server, INTERNET_PORT port = INTERNET_INVALID_PORT_NUMBER,
                                       LPCSTR user = nullptr, LPCSTR password = nullptr);

    // The framework's own: once another thread sets the flag, every request of this session that
    // is sent afterwards, or is still connecting, waiting or reading, ends with
    // ERROR_INTERNET_OPERATION_CANCELLED.
    void SetCancelFlag(std::shared_ptr<const std::atomic<bool>> flag);

    // Ends the session: connections made from it can open no further requests. Requests already
    // open finish their reading.
    virtual void Close();

    DWORD GetContext() const;

private:
    std::shared_ptr<fw::InternetSettings> settings_;
};
