/*
 * Tests the HTTP request classes end to end against a local CourseServer. The server serves files
 * and a version text, records each request it gets, and can be told per path to fail in set ways
 * through a ServerFailure. Each test builds a Request, which opens a session, splits the URL, and
 * opens a connection and a request in the order the client uses. The test calls SendRequest before
 * any status, header or body query, then calls Read until it returns 0. Errors come as
 * CInternetException, which ThrownError turns into an error number; timing and peak-memory checks
 * bound waits and how much of a body is held.
 */
#include "framework/net/CHttpFile.h"

#include "framework/net/CHttpConnection.h"
#include "framework/net/CInternetException.h"
#include "framework/net/CInternetSession.h"
#include "framework/net/Url.h"
#include "framework/net/WinInet.h"
#include "framework/ui/MessageBox.h"
#include "tests/support/CourseServer.h"
#include "tests/support/FifoPeer.h"
#include "tests/support/TestEnvironment.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using testenv::CourseServer;
using testenv::ServerFailure;

// Size of every read buffer here, and tests check that no Read hands out more than this.
constexpr UINT kChunk = 10240;

long long ElapsedMs(SteadyClock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

std::string Pattern(size_t size, unsigned seed = 0) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // Byte i is (i * 31 + 7 + seed) mod 256, so with seed 0 the bytes start 7, 38, 69. Another
        // seed gives different content of the same size.
        bytes[i] = static_cast<char>((i * 31 + 7 + seed) & 0xFF);
    }
    return bytes;
}

// One request made the way the client makes them: session, URL split, connection, request.
struct Request {
    // Connect time-out and retries are set on the session before the connection is opened, so the
    // connect made by SendRequest uses them. A null agent leaves the user agent to the application
    // title.
    Request(const std::string& url, const char* verb, long connectTimeoutMs = 2000, int retries = 1,
            DWORD flags = INTERNET_FLAG_EXISTING_CONNECT, const char* agent = nullptr)
        : session(agent, 1, PRE_CONFIG_INTERNET_ACCESS, nullptr, nullptr, 0) {
        session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<DWORD>(connectTimeoutMs));
        session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, static_cast<DWORD>(retries));
        DWORD serviceType = 0;
        CString server;
        CString object;
        INTERNET_PORT port = 0;
        EXPECT_TRUE(AfxParseURL(url.c_str(), serviceType, server, object, port)) << url;
        connection.reset(session.GetHttpConnection(server, port, nullptr, nullptr));
        file.reset(connection->OpenRequest(verb, object, nullptr, 1, nullptr, nullptr, flags));
    }

    // Closes from the innermost handle outwards: request, then connection, then session.
    ~Request() {
        file->Close();
        connection->Close();
        session.Close();
    }

    // A failed query shows as a test failure and answers 0.
    DWORD Status() const {
        DWORD status = 0;
        EXPECT_TRUE(file->QueryInfoStatusCode(status));
        return status;
    }

    // Stops at the first Read that returns 0, the end of the body. An exception thrown by Read
    // passes on to the caller.
    std::string ReadAll() {
        std::string body;
        char buffer[kChunk];
        while (UINT n = file->Read(buffer, kChunk)) {
            body.append(buffer, n);
        }
        return body;
    }

    CInternetSession session;
    std::unique_ptr<CHttpConnection> connection;
    std::unique_ptr<CHttpFile> file;
};

// The error number that a call throws, or 0 when it does not throw.
template <typename Call> DWORD ThrownError(Call call) {
    try {
        call();
    } catch (const CInternetException& e) {
        // Each throw must also leave the thread's last error set to the thrown number.
        EXPECT_EQ(GetLastError(), e.m_dwError);
        return e.m_dwError;
    }
    return 0;
}

// ru_maxrss is in kilobytes on Linux and is a peak that never drops. The difference between two
// readings therefore bounds how far memory use rose in between.
long PeakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void SetModificationTime(const std::string& path, time_t seconds) {
    // Sets both access and modification time to seconds, with 0 microseconds.
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// A loopback port with nothing listening on it.
int ClosedPort() {
    // Binds to port 0 so that the system picks a free port, reads the port back and closes the
    // socket, which leaves nothing listening there.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// A listener whose queue of pending connections is full, so that the kernel drops further
// connection requests and a connect waits until its time-out: a server that does not answer.
class UnansweredListener {
public:
    UnansweredListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // A backlog of 0, which the three connections below are meant to fill.
        listen(listener_, 0);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // These non-blocking connects are never accepted, so they hold the queue full for as long
        // as the object lives.
        for (int i = 0; i < 3; ++i) {
            int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
            fillers_.push_back(client);
        }
    }
    ~UnansweredListener() {
        // Closing the fillers and the listener gives the port up again.
        for (int fd : fillers_) {
            close(fd);
        }
        close(listener_);
    }
    int Port() const { return port_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::vector<int> fillers_;
};

class CHttpFileTest : public ::testing::Test {
protected:
    // The text served at /version.txt, which several tests read back as the body.
    void SetUp() override { server.SetVersion("1.5-2.31"); }

    std::string ServiceUrl(const std::string& path) const {
        return "http://" + CourseServer::ServiceHost() + path;
    }
    std::string FileUrl(const std::string& path) const { return "http://" + CourseServer::FileHost() + path; }

    CourseServer server;
};

TEST_F(CHttpFileTest, GetAnswersStatusHeadersAndBody) {
    // The query string goes out unchanged, as the recorded target below shows.
    Request request(ServiceUrl("/version.txt?t=1712345678"), "GET");
    request.file->SendRequest(nullptr, 0, nullptr, 0);
    EXPECT_EQ(request.Status(), 200u);

    char text[1000] = {};
    DWORD length = sizeof text;
    // The text form returns the length without the terminator, so "8" gives 1.
    ASSERT_TRUE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text, &length));
    EXPECT_STREQ(text, "8");
    EXPECT_EQ(length, 1u);
    CString contentLength;
    ASSERT_TRUE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, contentLength));
    EXPECT_EQ(contentLength, "8");
    DWORD number = 0;
    length = sizeof number;
    // HTTP_QUERY_FLAG_NUMBER turns the header into a DWORD written to the buffer given.
    ASSERT_TRUE(
        request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length));
    EXPECT_EQ(number, 8u);

    EXPECT_EQ(request.ReadAll(), "1.5-2.31");
    // Another Read after the end still answers 0 and raises no error.
    EXPECT_EQ(request.file->Read(text, kChunk), 0u);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/version.txt?t=1712345678");
    EXPECT_EQ(requests[0].host, CourseServer::ServiceHost());
    // A GET carries no body.
    EXPECT_EQ(requests[0].bodySize, 0);
}

TEST_F(CHttpFileTest, StatusOtherThan200IsReportedWithItsBody) {
    Request missing(ServiceUrl("/nothing-here"), "GET");
    missing.file->SendRequest();
    EXPECT_EQ(missing.Status(), 404u);
    // A status other than 200 is no error, and its body is read as usual.
    EXPECT_EQ(missing.ReadAll(), "not found\r\n");

    ServerFailure failure;
    failure.status = 500;
    // The failure holds for this path on the server for the rest of the test.
    server.SetFailure("/version.txt", failure);
    Request broken(ServiceUrl("/version.txt"), "GET");
    broken.file->SendRequest();
    EXPECT_EQ(broken.Status(), 500u);
    CString statusText;
    ASSERT_TRUE(broken.file->QueryInfo(HTTP_QUERY_STATUS_TEXT, statusText));
    EXPECT_EQ(statusText, "Internal Server Error");
}

TEST_F(CHttpFileTest, HeadAnswersHeadersWithoutBody) {
    std::string path = server.AddContentFile("res/sounds/a.mp3", Pattern(30000));
    SetModificationTime(path, 1614834367); // 2021-03-04 05:06:07 UTC

    // Passes INTERNET_FLAG_RELOAD instead of the default existing-connect flag.
    Request request(FileUrl("/res/sounds/a.mp3"), "HEAD", 2000, 1, INTERNET_FLAG_RELOAD);
    request.file->SendRequest();
    EXPECT_EQ(request.Status(), 200u);
    CString contentLength;
    ASSERT_TRUE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, contentLength));
    EXPECT_EQ(contentLength, "30000");
    SYSTEMTIME modified;
    ASSERT_TRUE(
        request.file->QueryInfo(HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &modified, nullptr));
    EXPECT_EQ(modified.wYear, 2021);
    EXPECT_EQ(modified.wMonth, 3);
    EXPECT_EQ(modified.wDay, 4);
    EXPECT_EQ(modified.wHour, 5);
    EXPECT_EQ(modified.wMinute, 6);
    EXPECT_EQ(modified.wSecond, 7);
    char buffer[16];
    // A HEAD reply has headers only, so the first Read already answers 0.
    EXPECT_EQ(request.file->Read(buffer, sizeof buffer), 0u);

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "HEAD");
    EXPECT_EQ(requests[0].host, CourseServer::FileHost());
}

TEST_F(CHttpFileTest, PostSendsTheWholeBodyAndReadsTheReply) {
    server.SetCheckupReply("0");
    std::string mp3 = Pattern(20000);
    Request request(ServiceUrl("/checkup.aspx?a=r&u=kid&k=0123&id=7"), "POST", 5000, 1);
    request.file->SendRequest(nullptr, 0, mp3.data(), static_cast<DWORD>(mp3.size()));
    // The body was copied: the caller may reuse its buffer at once.
    mp3.assign(mp3.size(), 'x');
    EXPECT_EQ(request.Status(), 200u);
    EXPECT_EQ(request.ReadAll(), "0");

    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/checkup.aspx?a=r&u=kid&k=0123&id=7");
    EXPECT_EQ(requests[0].bodySize, 20000);
    // The server's MD5 of the received body must equal that of Pattern(20000), so every byte
    // arrived unchanged and in order.
    EXPECT_EQ(requests[0].bodyMd5, "420a33bca71c3ff5c4d1096376a4ac59");
}

TEST_F(CHttpFileTest, BlanksAndGbkInTheObjectAreEscapedOnTheWire) {
    server.SetCheckupReply("0");
    std::string body = "data";
    Request request(ServiceUrl("/checkup.aspx?a=r&u=张 三&k=1&id=a&b"), "POST", 5000, 1);
    request.file->SendRequest(nullptr, 0, body.data(), static_cast<DWORD>(body.size()));
    EXPECT_EQ(request.Status(), 200u);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // The blank becomes %20 and each non-ASCII character goes out as percent-escaped bytes, while
    // & and = stay as written.
    EXPECT_EQ(requests[0].target, "/checkup.aspx?a=r&u=%D5%C5%20%C8%FD&k=1&id=a&b");
}

struct LastModifiedCase {
    const char* name;
    std::optional<std::string> header; // nullopt: no header at all
    // Whether the SYSTEMTIME query must succeed for this header.
    bool parses;
};

// Gives each case its name in test output.
void PrintTo(const LastModifiedCase& c, std::ostream* out) {
    *out << c.name;
}

class LastModifiedQuery : public CHttpFileTest, public ::testing::WithParamInterface<LastModifiedCase> {};

TEST_P(LastModifiedQuery, GivesAGmtTimeOnlyForARealDate) {
    const LastModifiedCase& c = GetParam();
    server.AddContentFile("dated.xml", "<x/>");
    ServerFailure failure;
    failure.lastModified = c.header;
    // For the Absent case the server leaves the header out, rather than sending an empty one as in
    // the Empty case.
    failure.noLastModified = !c.header.has_value();
    server.SetFailure("/dated.xml", failure);
    Request request(FileUrl("/dated.xml"), "GET");
    request.file->SendRequest();

    SYSTEMTIME modified;
    // A marker year that only a successful query overwrites.
    modified.wYear = 1111;
    BOOL ok =
        request.file->QueryInfo(HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &modified, nullptr);
    EXPECT_EQ(ok != FALSE, c.parses);
    if (c.parses) {
        // Both parseable forms must give the same fields, so the two-digit year of the older form
        // must come out as four digits.
        EXPECT_EQ(modified.wYear, 2019);
        EXPECT_EQ(modified.wMonth, 10);
        EXPECT_EQ(modified.wDay, 12);
        EXPECT_EQ(modified.wHour, 7);
        EXPECT_EQ(modified.wMinute, 20);
        EXPECT_EQ(modified.wSecond, 50);
    } else {
        EXPECT_EQ(modified.wYear, 1111);
        // A header that is present but unparseable gives ERROR_HTTP_INVALID_HEADER, and a missing
        // one gives ERROR_HTTP_HEADER_NOT_FOUND.
        EXPECT_EQ(GetLastError(), c.header ? ERROR_HTTP_INVALID_HEADER : ERROR_HTTP_HEADER_NOT_FOUND);
    }
}

// Impossible is well-formed but names a day that the month lacks, so parsing must check the
// calendar as well as the format. The last argument names each case after its name field.
INSTANTIATE_TEST_SUITE_P(
    Headers, LastModifiedQuery,
    ::testing::Values(LastModifiedCase{"Valid", "Sat, 12 Oct 2019 07:20:50 GMT", true},
                      LastModifiedCase{"Obsolete", "Saturday, 12-Oct-19 07:20:50 GMT", true},
                      LastModifiedCase{"Garbage", "not a date at all", false},
                      LastModifiedCase{"Empty", "", false},
                      LastModifiedCase{"Impossible", "Sat, 31 Feb 2019 07:20:50 GMT", false},
                      LastModifiedCase{"Absent", std::nullopt, false}),
    [](const auto& info) { return info.param.name; });

TEST_F(CHttpFileTest, AbsentHeaderAnswersFalse) {
    ServerFailure failure;
    // A chunked reply carries no Content-Length header.
    failure.chunked = true;
    server.SetFailure("/version.txt", failure);
    Request request(ServiceUrl("/version.txt"), "GET");
    request.file->SendRequest();
    char text[1000];
    DWORD length = sizeof text;
    EXPECT_FALSE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, text, &length));
    EXPECT_EQ(GetLastError(), ERROR_HTTP_HEADER_NOT_FOUND);
}

TEST_F(CHttpFileTest, TextQueryIntoASmallBufferAsksForTheSize) {
    Request request(ServiceUrl("/version.txt"), "GET");
    request.file->SendRequest();
    char text[8] = "old";
    // Leaves room for the terminator only, so the query fails. It sets length to the size needed
    // and leaves the buffer as it was.
    DWORD length = 1;
    EXPECT_FALSE(request.file->QueryInfo(HTTP_QUERY_DATE, text, &length));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(length, 30u); // an HTTP date has 29 characters, and the terminator
    EXPECT_STREQ(text, "old");
}

TEST_F(CHttpFileTest, StreamsALargeBodyInChunksWithoutHoldingIt) {
    // A 10 MiB body.
    const std::string content = Pattern(10 * 1024 * 1024);
    server.AddContentFile("big.bin", content);

    long before = PeakResidentKb();
    Request request(FileUrl("/big.bin"), "GET");
    request.file->SendRequest();
    ASSERT_EQ(request.Status(), 200u);
    std::vector<char> buffer(kChunk);
    size_t total = 0;
    size_t reads = 0;
    bool same = true;
    // Each chunk is compared in place as it arrives, so the test never holds a second copy of the
    // body.
    while (UINT n = request.file->Read(buffer.data(), kChunk)) {
        ASSERT_LE(n, kChunk);
        same = same && content.compare(total, n, buffer.data(), n) == 0;
        total += n;
        ++reads;
    }
    long grown = PeakResidentKb() - before;

    EXPECT_EQ(total, content.size());
    EXPECT_TRUE(same);
    // 10485760 / 10240 = 1024 reads at least, since no read can exceed kChunk.
    EXPECT_GE(reads, content.size() / kChunk);
    // A 10 MB body held whole would raise the peak by at least that much.
    EXPECT_LT(grown, 6 * 1024) << "peak resident size grew by " << grown << " KB";
}

TEST_F(CHttpFileTest, AReadIsServedAsTheBytesArrive) {
    server.AddContentFile("slow.bin", Pattern(200000));
    ServerFailure failure;
    // The server sends 1000 bytes, then waits 2 seconds before sending the rest.
    failure.stallAfter = 1000;
    failure.stallSeconds = 2;
    server.SetFailure("/slow.bin", failure);

    Request request(FileUrl("/slow.bin"), "GET");
    request.file->SendRequest();
    char buffer[kChunk];
    auto start = SteadyClock::now();
    UINT n = request.file->Read(buffer, kChunk);
    EXPECT_GT(n, 0u);
    // Read returns what has already arrived instead of waiting to fill kChunk. The first call
    // therefore comes back inside the stall with at most 1000 bytes.
    EXPECT_LE(n, 1000u);
    EXPECT_LT(ElapsedMs(start), 1500);

    // Closing in the middle of the body ends the request at once.
    start = SteadyClock::now();
    // Close must not wait for the stalled rest of the body.
    request.file->Close();
    EXPECT_LT(ElapsedMs(start), 500);
    // A closed request refuses any further Read.
    EXPECT_EQ(ThrownError([&] { request.file->Read(buffer, kChunk); }),
              ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

struct FramingCase {
    const char* name;
    ServerFailure failure;
    // Whether the reply carries a Content-Length header.
    bool hasContentLength;
};

void PrintTo(const FramingCase& c, std::ostream* out) {
    *out << c.name;
}

ServerFailure Chunked() {
    ServerFailure f;
    f.chunked = true;
    return f;
}
// With no length, the body ends when the server closes the connection.
ServerFailure NoLength() {
    ServerFailure f;
    f.noLength = true;
    return f;
}
// The server sends 5000 bytes past the declared length, and Read must not hand them out.
ServerFailure Extra() {
    ServerFailure f;
    f.extra = 5000;
    return f;
}
// The server sends a zero byte at offset 3 of the body, counted in the declared length.
ServerFailure ZeroByte() {
    ServerFailure f;
    f.zeroAt = 3;
    return f;
}

class BodyFraming : public CHttpFileTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(BodyFraming, DeliversExactlyTheBody) {
    const std::string content = Pattern(70000, 5);
    server.AddContentFile("framed.bin", content);
    server.SetFailure("/framed.bin", GetParam().failure);
    Request request(FileUrl("/framed.bin"), "GET");
    request.file->SendRequest();
    EXPECT_EQ(request.Status(), 200u);
    CString contentLength;
    EXPECT_EQ(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, contentLength) != FALSE,
              GetParam().hasContentLength);

    std::string expected = content;
    // Only a zeroAt of 0 or more inserts a byte. For ZeroByteInside that gives the content with
    // '\0' at index 3, 70001 bytes in all.
    if (GetParam().failure.zeroAt >= 0) {
        expected.insert(static_cast<size_t>(GetParam().failure.zeroAt), 1, '\0');
    }
    std::string body = request.ReadAll();
    EXPECT_EQ(body.size(), expected.size());
    // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing both 70 KB bodies.
    EXPECT_TRUE(body == expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, BodyFraming,
                         ::testing::Values(FramingCase{"Chunked", Chunked(), false},
                                           FramingCase{"NoContentLength", NoLength(), false},
                                           FramingCase{"LongerThanContentLength", Extra(), true},
                                           FramingCase{"ZeroByteInside", ZeroByte(), true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(CHttpFileTest, AHugeContentLengthWithAShortBodyEndsInAnError) {
    const std::string content = Pattern(3000);
    server.AddContentFile("liar.bin", content);
    ServerFailure failure;
    // The reply declares a length of 4294967296 but sends only the 3000 bytes.
    failure.hugeLength = true;
    server.SetFailure("/liar.bin", failure);

    long before = PeakResidentKb();
    Request request(FileUrl("/liar.bin"), "GET");
    request.file->SendRequest();
    CString contentLength;
    ASSERT_TRUE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, contentLength));
    EXPECT_EQ(contentLength, "4294967296");
    DWORD number = 0;
    DWORD length = sizeof number;
    // 4294967296 is 2^32, one more than a DWORD can hold, so the numeric form fails where the text
    // form succeeds.
    EXPECT_FALSE(
        request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &number, &length));

    std::string body;
    char buffer[kChunk];
    // All 3000 bytes are handed out before the early close shows as an abort.
    DWORD error = ThrownError([&] {
        while (UINT n = request.file->Read(buffer, kChunk)) {
            body.append(buffer, n);
        }
    });
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_TRUE(body == content);
    // The declared length must not make the reader reserve memory for it.
    EXPECT_LT(PeakResidentKb() - before, 6 * 1024);
}

TEST_F(CHttpFileTest, AReplyThatStopsMidBodyHandsOutWhatCameThenThrows) {
    server.AddContentFile("cut.bin", Pattern(100000));
    ServerFailure failure;
    // The server closes after 40000 of the 100000 bytes.
    failure.stopAfter = 40000;
    server.SetFailure("/cut.bin", failure);
    Request request(FileUrl("/cut.bin"), "GET");
    request.file->SendRequest();
    size_t total = 0;
    char buffer[kChunk];
    auto start = SteadyClock::now();
    DWORD error = ThrownError([&] {
        while (UINT n = request.file->Read(buffer, kChunk)) {
            total += n;
        }
    });
    EXPECT_EQ(error, ERROR_INTERNET_CONNECTION_ABORTED);
    EXPECT_EQ(total, 40000u);
    // The error comes from the close itself, not from a time-out.
    EXPECT_LT(ElapsedMs(start), 2000);
    // It stays failed.
    EXPECT_EQ(ThrownError([&] { request.file->Read(buffer, kChunk); }), ERROR_INTERNET_CONNECTION_ABORTED);
}

TEST_F(CHttpFileTest, AChunkedReplyThatStopsMidBodyThrows) {
    server.AddContentFile("cut.bin", Pattern(100000));
    ServerFailure failure;
    failure.chunked = true;
    failure.stopAfter = 40000;
    server.SetFailure("/cut.bin", failure);
    Request request(FileUrl("/cut.bin"), "GET");
    request.file->SendRequest();
    // Any error number passes, because only the throw is required.
    EXPECT_NE(ThrownError([&] { request.ReadAll(); }), 0u);
}

TEST_F(CHttpFileTest, AConnectionDroppedBeforeTheReplyThrowsFromSend) {
    ServerFailure failure;
    // The server drops the connection without sending any reply.
    failure.drop = true;
    server.SetFailure("/version.txt", failure);
    Request request(ServiceUrl("/version.txt"), "GET");
    EXPECT_EQ(ThrownError([&] { request.file->SendRequest(); }), ERROR_INTERNET_CONNECTION_ABORTED);
    DWORD status = 0;
    // No status is known after a failed send.
    EXPECT_FALSE(request.file->QueryInfoStatusCode(status));
}

TEST_F(CHttpFileTest, AResetConnectionThrowsFromSend) {
    ServerFailure failure;
    failure.reset = true;
    server.SetFailure("/version.txt", failure);
    Request request(ServiceUrl("/version.txt"), "GET");
    // Either reset or aborted is accepted as the error here.
    DWORD error = ThrownError([&] { request.file->SendRequest(); });
    EXPECT_TRUE(error == ERROR_INTERNET_CONNECTION_RESET || error == ERROR_INTERNET_CONNECTION_ABORTED)
        << error;
}

TEST_F(CHttpFileTest, AClosedPortCannotBeConnected) {
    Request request("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/version.txt", "GET");
    auto start = SteadyClock::now();
    // A refused connect fails at once, instead of waiting out the 2000 ms connect time-out.
    EXPECT_EQ(ThrownError([&] { request.file->SendRequest(); }), ERROR_INTERNET_CANNOT_CONNECT);
    EXPECT_LT(ElapsedMs(start), 2000);
}

struct ConnectTimeoutCase {
    // Time per attempt; retries is the number of attempts after the first.
    long timeoutMs;
    int retries;
};

void PrintTo(const ConnectTimeoutCase& c, std::ostream* out) {
    *out << c.timeoutMs << " ms, " << c.retries << " retries";
}

class ConnectTimeout : public ::testing::TestWithParam<ConnectTimeoutCase> {};

TEST_P(ConnectTimeout, EveryAttemptWaitsTheTimeSet) {
    UnansweredListener listener;
    const ConnectTimeoutCase& c = GetParam();
    Request request("http://127.0.0.1:" + std::to_string(listener.Port()) + "/version.txt", "GET",
                    c.timeoutMs, c.retries);
    auto start = SteadyClock::now();
    EXPECT_EQ(ThrownError([&] { request.file->SendRequest(); }), ERROR_INTERNET_TIMEOUT);
    // Attempts are retries + 1, so 300 * 1 = 300, 250 * 2 = 500 and 200 * 3 = 600 ms. The check
    // allows 50 ms less and up to 1000 ms more.
    long long expected = c.timeoutMs * (c.retries + 1);
    long long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, expected - 50);
    EXPECT_LT(elapsed, expected + 1000);
}

INSTANTIATE_TEST_SUITE_P(Attempts, ConnectTimeout,
                         ::testing::Values(ConnectTimeoutCase{300, 0}, ConnectTimeoutCase{250, 1},
                                           ConnectTimeoutCase{200, 2}));

TEST_F(CHttpFileTest, AServerSlowToReplyTimesOut) {
    ServerFailure failure;
    failure.delaySeconds = 3;
    server.SetFailure("/version.txt", failure);
    Request request(ServiceUrl("/version.txt"), "GET");
    // Set after the Request is built but before SendRequest, so the option must be read at send
    // time. The server waits 3 seconds before answering.
    request.session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
    auto start = SteadyClock::now();
    EXPECT_EQ(ThrownError([&] { request.file->SendRequest(); }), ERROR_INTERNET_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 250);
    EXPECT_LT(ElapsedMs(start), 1500);
}

TEST_F(CHttpFileTest, ABodyThatStallsTimesOutAfterWhatArrived) {
    server.AddContentFile("stall.bin", Pattern(50000));
    ServerFailure failure;
    failure.stallAfter = 20000;
    failure.stallSeconds = 3;
    server.SetFailure("/stall.bin", failure);
    Request request(FileUrl("/stall.bin"), "GET");
    // A receive time-out of 300 ms, far shorter than the server's 3-second stall.
    request.session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 300);
    request.file->SendRequest();
    size_t total = 0;
    char buffer[kChunk];
    auto start = SteadyClock::now();
    DWORD error = ThrownError([&] {
        while (UINT n = request.file->Read(buffer, kChunk)) {
            total += n;
        }
    });
    EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
    // All 20000 bytes sent before the stall are delivered, and the time-out comes from the read
    // that finds nothing more within 300 ms.
    EXPECT_EQ(total, 20000u);
    EXPECT_LT(ElapsedMs(start), 1500);
}

TEST_F(CHttpFileTest, ConnectToSendsEveryCompiledInHostHereAndKeepsItsName) {
    server.AddContentFile("clientfiles/clientloading.swf", "FWS-loading");
    server.AddContentFile("kvclient.swf", "FWS-main");
    // Each compiled-in host name must reach the test server, while the Host header keeps the name
    // that was asked for.
    for (const auto& [host, path, body] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {CourseServer::ServiceHost(), "/version.txt", "1.5-2.31"},
             {CourseServer::FileHost(), "/kvclient.swf", "FWS-main"},
             {CourseServer::SiteRoot(), "/clientfiles/clientloading.swf", "FWS-loading"},
             {CourseServer::ServiceHost() + ":80", "/version.txt", "1.5-2.31"}}) {
        Request request("http://" + host + path, "GET");
        request.file->SendRequest();
        EXPECT_EQ(request.Status(), 200u) << host;
        EXPECT_EQ(request.ReadAll(), body) << host;
    }
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].host, CourseServer::ServiceHost());
    EXPECT_EQ(requests[1].host, CourseServer::FileHost());
    EXPECT_EQ(requests[2].host, CourseServer::SiteRoot());
    // The explicit :80 is left out of the Host header.
    EXPECT_EQ(requests[3].host, CourseServer::ServiceHost());
}

TEST_F(CHttpFileTest, TheAgentIsTheApplicationTitleUnlessGiven) {
    {
        // No agent given and no title set yet, so the agent is the default title.
        Request request(ServiceUrl("/version.txt"), "GET");
        request.file->SendRequest();
    }
    fw::SetApplicationTitle("Diduzi Reader");
    {
        Request request(ServiceUrl("/version.txt"), "GET");
        request.file->SendRequest();
    }
    {
        Request request(ServiceUrl("/version.txt"), "GET", 2000, 1, INTERNET_FLAG_EXISTING_CONNECT,
                        "Agent/1.0");
        request.file->SendRequest();
    }
    // Sets the title back to empty, so later tests start from the default.
    fw::SetApplicationTitle("");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].userAgent, "Diduzi");
    EXPECT_EQ(requests[1].userAgent, "Diduzi Reader");
    EXPECT_EQ(requests[2].userAgent, "Agent/1.0");
}

TEST_F(CHttpFileTest, RequestsCarryTheMatchingStoredCookies) {
    // Tab-separated cookie lines giving domain, subdomain flag, path, secure flag, expiry, name
    // and value. Only the first line's domain matches the site root.
    testenv::WriteHostFile(testenv::PrefixDir() + "/cookies.txt",
                           "." + CourseServer::SiteRoot() +
                               "\tTRUE\t/\tFALSE\t0\t__jf_a_ouvrmjp\t123%7Cabc\n" +
                               ".elsewhere.example\tTRUE\t/\tFALSE\t0\tother\t1\n");
    server.AddContentFile("page.html", "<html/>");
    Request request("http://" + CourseServer::SiteRoot() + "/page.html", "GET");
    request.file->SendRequest();
    EXPECT_EQ(request.Status(), 200u);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Only the matching cookie goes out, with its value exactly as stored.
    EXPECT_EQ(requests[0].cookie, "__jf_a_ouvrmjp=123%7Cabc");
    // The store is only read.
    EXPECT_EQ(testenv::ReadHostFile(testenv::PrefixDir() + "/cookies.txt").find("Netscape"),
              std::string::npos);
}

// The cookie library opens its file itself: what stands there that is no file (a FIFO, which
// would hold the open up, a device that never ends, a folder) is taken for no cookie file, without
// opening it, so a process waiting at the FIFO's other end goes on waiting.
TEST_F(CHttpFileTest, ACookieFileThatIsNoFileMeansNoCookiesAndHoldsNothingUp) {
    const std::string cookies = testenv::PrefixDir() + "/cookies.txt";
    server.AddContentFile("page.html", "<html/>");
    for (const char* kind : {"FIFO", "FIFO with a writer waiting", "link to /dev/zero", "folder"}) {
        SCOPED_TRACE(kind);
        std::string what = kind;
        // Removes whatever the previous kind left behind, and the one of the two calls that does
        // not fit has no effect.
        unlink(cookies.c_str());
        rmdir(cookies.c_str());
        if (what == "folder") {
            ASSERT_EQ(mkdir(cookies.c_str(), 0700), 0);
        } else if (what == "link to /dev/zero") {
            ASSERT_EQ(symlink("/dev/zero", cookies.c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(cookies.c_str(), 0600), 0);
        }
        std::optional<testenv::FifoPeer> writer;
        if (what == "FIFO with a writer waiting") {
            // Opening a FIFO for writing blocks until a reader opens it, so this peer waits at the
            // FIFO while the request runs.
            writer.emplace(cookies, O_WRONLY);
        }
        size_t before = server.Requests().size();
        {
            Request request("http://" + CourseServer::SiteRoot() + "/page.html", "GET");
            request.file->SendRequest();
            EXPECT_EQ(request.Status(), 200u);
        }
        auto requests = server.Requests();
        ASSERT_EQ(requests.size(), before + 1);
        // The request sent no cookie at all.
        EXPECT_EQ(requests.back().cookie, "");
        char text[256] = {};
        DWORD size = sizeof text;
        // Asking the cookie store directly finds no cookie either.
        EXPECT_FALSE(
            InternetGetCookieA(("http://" + CourseServer::SiteRoot()).c_str(), nullptr, text, &size));
        if (writer) {
            // Interrupt succeeds only while the writer is still blocked, which shows that no
            // reader ever opened the FIFO.
            EXPECT_TRUE(writer->Interrupt()) << "the writer waiting at the cookie file was let through";
        }
    }
    // Leaves no cookie file or folder behind for later tests.
    unlink(cookies.c_str());
    rmdir(cookies.c_str());
}

TEST_F(CHttpFileTest, ProxiesNamedInTheEnvironmentAreIgnored) {
    // Both proxy variables point at a port where nothing listens, so using either one would make
    // the send fail.
    std::string deadProxy = "http://127.0.0.1:" + std::to_string(ClosedPort());
    setenv("http_proxy", deadProxy.c_str(), 1);
    setenv("ALL_PROXY", deadProxy.c_str(), 1);
    Request request(ServiceUrl("/version.txt"), "GET");
    DWORD error = ThrownError([&] { request.file->SendRequest(); });
    // Unset before any check, so the variables never outlast this test.
    unsetenv("http_proxy");
    unsetenv("ALL_PROXY");
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(request.Status(), 200u);
}

TEST_F(CHttpFileTest, GetFollowsARedirectionUnlessAskedNotTo) {
    // /old.txt answers 302 with the body "moved" and a Location of /version.txt.
    server.SetRoute("/old.txt", 302, "moved", {{"Location", "/version.txt"}});
    {
        Request request(ServiceUrl("/old.txt"), "GET");
        request.file->SendRequest();
        EXPECT_EQ(request.Status(), 200u);
        EXPECT_EQ(request.ReadAll(), "1.5-2.31");
    }
    {
        Request request(ServiceUrl("/old.txt"), "GET", 2000, 1, INTERNET_FLAG_NO_AUTO_REDIRECT);
        request.file->SendRequest();
        EXPECT_EQ(request.Status(), 302u);
        CString location;
        ASSERT_TRUE(request.file->QueryInfo(HTTP_QUERY_LOCATION, location));
        EXPECT_EQ(location, "/version.txt");
        // When the redirect is not followed, the redirect reply's own body is read.
        EXPECT_EQ(request.ReadAll(), "moved");
    }
    {
        std::string body = "x";
        Request request(ServiceUrl("/old.txt"), "POST");
        request.file->SendRequest(nullptr, 0, body.data(), 1);
        // A POST is not redirected, so the 302 itself comes back.
        EXPECT_EQ(request.Status(), 302u);
    }
}

TEST_F(CHttpFileTest, SessionsOnSeveralThreadsRunAtOnce) {
    constexpr int kThreads = 8;
    std::vector<std::string> contents;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread gets its own 1 MiB file with a different seed, so any mix-up between threads
        // shows as a body mismatch.
        contents.push_back(Pattern(1024 * 1024, static_cast<unsigned>(i)));
        server.AddContentFile("file" + std::to_string(i) + ".bin", contents.back());
    }
    std::vector<int> good(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot in good, and a throw just leaves that round
        // uncounted.
        threads.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                try {
                    Request request(FileUrl("/file" + std::to_string(i) + ".bin"), "GET");
                    request.file->SendRequest();
                    if (request.Status() == 200 && request.ReadAll() == contents[static_cast<size_t>(i)]) {
                        ++good[static_cast<size_t>(i)];
                    }
                } catch (const CInternetException&) {
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(good[static_cast<size_t>(i)], 3) << "thread " << i;
    }
}

TEST_F(CHttpFileTest, ARequestMustBeSentBeforeItIsRead) {
    Request request(ServiceUrl("/version.txt"), "GET");
    char buffer[16];
    // Reading before SendRequest throws rather than blocking or answering 0.
    EXPECT_EQ(ThrownError([&] { request.file->Read(buffer, sizeof buffer); }),
              ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    CString value;
    // Header queries before sending fail with the same handle-state error.
    EXPECT_FALSE(request.file->QueryInfo(HTTP_QUERY_CONTENT_LENGTH, value));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

TEST(CInternetSessionTest, AnEmptyServerThrowsLikeAnUnparsedUrl) {
    CInternetSession session;
    DWORD serviceType = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    EXPECT_FALSE(AfxParseURL("not a url", serviceType, server, object, port));
    // The empty server left by the failed parse makes GetHttpConnection throw. The delete frees
    // the result if the call returns instead.
    EXPECT_EQ(ThrownError([&] { delete session.GetHttpConnection(server, port, nullptr, nullptr); }),
              ERROR_INTERNET_INVALID_URL);
}

TEST(CInternetSessionTest, OptionsAreKeptAndUnknownOnesRefused) {
    CInternetSession session;
    DWORD value = 0;
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_CONNECT_RETRIES, value));
    // A new session defaults to 5 retries.
    EXPECT_EQ(value, 5u);
    EXPECT_TRUE(session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, 2000));
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_CONNECT_TIMEOUT, value));
    EXPECT_EQ(value, 2000u);
    EXPECT_TRUE(session.SetOption(INTERNET_OPTION_RECEIVE_TIMEOUT, 0));
    ASSERT_TRUE(session.QueryOption(INTERNET_OPTION_RECEIVE_TIMEOUT, value));
    // A receive time-out of 0 is stored as 60000 ms.
    EXPECT_EQ(value, 60000u);
    // 77 is not an option the session knows, so setting it fails and sets the last error.
    EXPECT_FALSE(session.SetOption(77, 1));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_OPTION);
}

TEST(CInternetSessionTest, AClosedSessionOpensNoRequests) {
    CInternetSession session;
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection("127.0.0.1", 80));
    session.Close();
    // The connection outlives its closed session, but any request it opens then throws.
    EXPECT_EQ(ThrownError([&] { delete connection->OpenRequest("GET", "/"); }),
              ERROR_INTERNET_INCORRECT_HANDLE_STATE);
}

// The content check deletes a file's cache entry before it fetches the file again: whatever was
// fetched before, the next request goes to the server and brings what the server has now.
TEST_F(CHttpFileTest, AFileFetchedAgainAfterItsCacheEntryIsDeletedIsTheServersNewOne) {
    server.AddContentFile("kvclient.swf", "FWS old");
    {
        Request first(FileUrl("/kvclient.swf"), "GET");
        first.file->SendRequest();
        EXPECT_EQ(first.ReadAll(), "FWS old");
    }
    server.AddContentFile("kvclient.swf", "FWS new movie");
    // Returns true, which shows the first fetch left an entry to delete.
    EXPECT_TRUE(DeleteUrlCacheEntry(FileUrl("/kvclient.swf").c_str()));
    Request second(FileUrl("/kvclient.swf"), "GET");
    second.file->SendRequest();
    EXPECT_EQ(second.Status(), 200u);
    EXPECT_EQ(second.ReadAll(), "FWS new movie");
    int asked = 0;
    for (const testenv::RecordedRequest& request : server.Requests()) {
        asked += request.target == "/kvclient.swf" ? 1 : 0;
    }
    // Both fetches reached the server, so the second was not served from the cache.
    EXPECT_EQ(asked, 2);
}

} // namespace
