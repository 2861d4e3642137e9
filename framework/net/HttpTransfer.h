#pragma once

#include "framework/base/WinTypes.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// One HTTP exchange, run on the calling thread: connect, send, wait for the reply's headers, then
// hand out the body as it arrives. This is the only place that knows the transfer library; the
// classes the client uses (CInternetSession, CHttpConnection, CHttpFile) build on it.
//
// The body is never collected whole: at most kBodyBufferLimit bytes wait between the network and
// the reader, and the transfer pauses while the reader is behind. Nothing is sized from
// Content-Length.
//
// Time-outs: each connect attempt is bounded by connectTimeoutMs (name lookup included), and a
// failed attempt is made again connectRetries more times. Once connected, the exchange fails with
// ERROR_INTERNET_TIMEOUT when, while the caller waits for it, nothing has been sent or received
// for idleTimeoutMs: a server that stops answering never blocks a thread for longer. A server that
// trickles a byte now and then is bounded too: the time the caller spends waiting for one
// exchange adds up, and beyond totalWaitLimitMs the exchange fails with ERROR_INTERNET_TIMEOUT.
// Time the caller spends between its reads is not counted.
//
// Errors are the Internet layer's numbers of WinInet.h; 0 means success.
//
// Threads: one transfer is used by one thread at a time; transfers on different threads are
// independent.
namespace fw {

struct HttpRequest {
    std::string method = "GET";       // "GET", "HEAD", "POST" or any other token
    std::string url;                  // absolute, already fit for a request line
    std::vector<std::string> headers; // "Name: value", added to (or replacing) the defaults
    bool hasBody = false;             // the body is sent even when empty
    std::string body;                 // copied: the caller's buffer may go away meanwhile
    std::string userAgent;
    std::string referer; // empty: none
    std::string proxy;   // empty: connect directly, whatever the environment says
    std::string user;    // empty: no credentials
    std::string password;
    std::vector<std::string> connectTo; // "HOST:PORT:ADDR:PORT" lines
    std::string cookieFile;             // Netscape cookie file to send cookies from; never written
    bool followRedirects = true;
    bool http10 = false;
    long connectTimeoutMs = 60000;
    int connectRetries = 5;
    long idleTimeoutMs = 60000;
    long long totalWaitLimitMs = 30LL * 60 * 1000;
    // A body that moves fewer than lowSpeedLimit bytes a second for lowSpeedTimeSec seconds fails
    // with ERROR_INTERNET_TIMEOUT; 0 turns the check off. Time the transfer is paused for a reader
    // that is behind does not count.
    long lowSpeedLimit = 0;
    long lowSpeedTimeSec = 0;
    // Once another thread sets this flag, the exchange ends within a poll slice with
    // ERROR_INTERNET_OPERATION_CANCELLED, whether it is connecting, waiting or reading.
    std::shared_ptr<const std::atomic<bool>> cancel;
};

constexpr size_t kBodyBufferLimit = 256 * 1024;

class HttpTransfer {
public:
    explicit HttpTransfer(HttpRequest request);
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Connects (with the retries), sends the request and waits until the final reply's headers
    // are in. Answers 0 or an error number.
    DWORD Start();

    // The final reply's status code and headers (in the order received, names as sent), valid
    // after a successful Start.
    int StatusCode() const;
    const std::string& StatusText() const;
    const std::vector<std::pair<std::string, std::string>>& Headers() const;

    // Copies up to count bytes of the body into buffer and sets received to their number. Answers
    // 0 with received 0 at the end of the body. A reply that ends early (the connection closed
    // before Content-Length bytes or the last chunk) answers the bytes that did arrive first, then
    // an error number, ERROR_INTERNET_CONNECTION_ABORTED; further calls answer the same.
    DWORD Read(void* buffer, size_t count, size_t& received);

    // Ends the exchange at once; Read then answers ERROR_INTERNET_OPERATION_CANCELLED.
    void Cancel();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One cookie as the cookie engine holds it.
struct StoredCookie {
    std::string domain; // without a leading "."
    bool includeSubdomains = false;
    std::string path;
    bool secure = false;
    bool httpOnly = false;
    long long expires = 0; // seconds since 1970; 0 for a session cookie
    std::string name;
    std::string value;
};

// Every cookie of a Netscape cookie file, read with the cookie engine (which also drops the
// expired ones). Empty when the file is missing or holds none.
std::vector<StoredCookie> ReadCookieFile(const std::string& path);

} // namespace fw
