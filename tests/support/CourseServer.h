#pragma once

#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The fake course server (tests/fixtures/course_server.py) run as a child process for one test.
//
// The constructor starts it on a free loopback port, waits for the port and writes
// <prefix>/connect-to so that the compiled-in service host, file host and site root (port 80)
// all reach it; the destructor stops it. Its configuration is rewritten by every setter and read
// by the server on every request, so a test may change it between requests. Its folder lies in
// the test's prefix: content files go under ContentDir().
//
// Threads: one test thread; the server itself serves any number of requests at once.
namespace testenv {

// What the server recorded of one request, in arrival order.
struct RecordedRequest {
    std::string method;
    std::string target; // path and query as received
    std::string host;   // the Host header
    long long bodySize = 0;
    std::string bodyMd5; // lower-case hex; empty without a body
    std::string userAgent;
    std::string cookie; // the Cookie header
    // Requests the server had in flight when this one arrived, itself included. One is in flight
    // until its reply begins, which is before a client can have finished with it.
    int inFlight = 0;
};

// What goes wrong for the requests to one path (the query is not looked at).
struct ServerFailure {
    int times = 0;                           // only the first n requests; 0: every one
    double delaySeconds = 0;                 // before anything is sent
    std::string delayUntil;                  // a host path: the delay ends once a file is there
    bool drop = false;                       // close without a reply
    bool reset = false;                      // reset without a reply
    int status = 0;                          // reply with this status and a short text
    long long zeroAt = -1;                   // insert a zero byte at this offset of the body
    std::optional<std::string> lastModified; // this Last-Modified text instead of the real one
    bool noLastModified = false;
    bool chunked = false;      // chunked body, no Content-Length
    bool noLength = false;     // no Content-Length, close after the body
    bool hugeLength = false;   // Content-Length 4294967296, then the real body, close
    long long extra = 0;       // this many bytes more than Content-Length
    long long stopAfter = -1;  // send only this many body bytes, then close
    long long stallAfter = -1; // after this many body bytes wait stallSeconds
    double stallSeconds = 1;
    double trickleSeconds = 0; // send the body a byte at a time, waiting after each
};

class CourseServer {
public:
    CourseServer();
    ~CourseServer();
    CourseServer(const CourseServer&) = delete;
    CourseServer& operator=(const CourseServer&) = delete;

    // The compiled-in host names that connect-to points here.
    static std::string ServiceHost();
    static std::string FileHost();
    static std::string SiteRoot();

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" + path.
    std::string LoopbackUrl(const std::string& path) const;

    // Texts are bytes, sent as they are (GBK passes through).
    void SetVersion(const std::string& text);
    void SetContentList(const std::string& plainText);
    void SetCheckupReply(const std::string& text);
    // Makes POST /checkup.aspx answer 403 unless its key k is the MD5 of the name, the upload salt,
    // "s=" and the body's size plus 10, "i=", the id and "5".
    void CheckUploadKeys();
    void SetPackage(const std::string& path, const std::string& hostFile);
    void SetRoute(const std::string& path, int status, const std::string& body,
                  const std::map<std::string, std::string>& headers = {});
    void SetFailure(const std::string& path, const ServerFailure& failure);
    void ClearFailure(const std::string& path);

    // Host folder whose files are served at their relative paths, with their times as
    // Last-Modified.
    const std::string& ContentDir() const { return contentDir_; }
    // Writes a content file and answers its host path.
    std::string AddContentFile(const std::string& relativePath, const std::string& bytes);

    std::vector<RecordedRequest> Requests() const;

private:
    void WriteConfig() const;
    void Stop();

    std::string dir_;
    std::string contentDir_;
    std::string configPath_;
    std::string logPath_;
    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;

    std::optional<std::string> version_;
    std::optional<std::string> contentList_;
    std::optional<std::string> checkupReply_;
    bool checkUploadKeys_ = false;
    std::map<std::string, std::string> packages_;
    std::map<std::string, std::string> routes_;   // path -> JSON object text
    std::map<std::string, std::string> failures_; // path -> JSON object text
};

} // namespace testenv
