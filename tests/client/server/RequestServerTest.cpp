/*
 * Tests the request server end to end through the ServerTest fixture. Each Exchange sends raw
 * bytes from a client thread and returns everything sent back before the close. Replies are
 * compared byte for byte once WithoutDate has masked the Date value. Cache files are placed with
 * PutCacheFile and given fixed write times, so Last-Modified values and If-Modified-Since checks
 * are predictable. Together the tests cover GET and HEAD, conditional requests, error statuses,
 * escape decoding, the query marker, what is logged, piecemeal and abandoned requests, and folder
 * listings.
 */
#include "framework/fs/FileApi.h"
#include "tests/client/server/ServerFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The reply with the Date header's value replaced, so that a reply can be compared byte for byte.
// The value must have the shape of an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string WithoutDate(std::string reply) {
    // The label starts with CRLF, so only a header at the start of a line matches.
    const std::string label = "\r\nDate: ";
    size_t start = reply.find(label);
    if (start == std::string::npos) {
        return reply;
    }
    start += label.size();
    size_t end = reply.find("\r\n", start);
    std::string value = reply.substr(start, end - start);
    // The shape checked is 29 characters, with ", " at 3, " GMT" at 25 and colons at 19 and 22, as
    // in the example above. A value of another shape is left in place, so the byte comparison
    // shows it.
    bool shaped = value.size() == 29 && value.compare(3, 2, ", ") == 0 && value.compare(25, 4, " GMT") == 0 &&
                  value[19] == ':' && value[22] == ':';
    return shaped ? reply.replace(start, end - start, "<now>") : reply;
}

// Only the status line and the Server and Date headers are built, with no blank line. Callers
// append "\r\n" or further headers.
std::string Head(int status, const std::string& reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nServer: MS-MFC-WebDock/1.0\r\nDate: <now>\r\n";
}

// Sets a host file's last write time (seconds since 1970, and nanoseconds).
void SetLastWrite(const std::string& hostPath, time_t seconds, long nanos = 0) {
    // The access time and the modification time are both set to the same value.
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(utimensat(AT_FDCWD, hostPath.c_str(), times, 0), 0);
}

// 1994-11-06 08:49:37 UTC.
constexpr time_t kNov6 = 784111777;

std::string FileHeaders(size_t length) {
    // Header order and spelling matter because replies are compared byte for byte. The
    // Last-Modified value is the one kNov6 names.
    return Head(200, "OK") + "Content-length: " + std::to_string(length) +
           "\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nPragma: no-cache\r\nCache-Control: "
           "no-store\r\n"
           "Expires: -1\r\n\r\n";
}

TEST_F(ServerTest, GetAnswersTheCachedFileWithItsHeadersInOrder) {
    // Byte i is (i * 7 + i / 251) cut to a char, which includes NUL bytes. A reply that dropped,
    // repeated or reordered a stretch of the file would not compare equal.
    std::string movie(150000, '\0');
    for (size_t i = 0; i < movie.size(); ++i) {
        movie[i] = static_cast<char>(i * 7 + i / 251);
    }
    PutCacheFile("/kvclient.swf", movie);
    SetLastWrite(CacheFileOf("/kvclient.swf"), kNov6);
    EXPECT_EQ(WithoutDate(Exchange("GET /kvclient.swf HTTP/1.1\r\nHost: localhost\r\n\r\n")),
              FileHeaders(movie.size()) + movie);
}

TEST_F(ServerTest, HeadAnswersTheSameHeadersWithoutTheBody) {
    PutCacheFile("/kvclient.swf", "FWS movie");
    SetLastWrite(CacheFileOf("/kvclient.swf"), kNov6);
    EXPECT_EQ(WithoutDate(Exchange("HEAD /kvclient.swf HTTP/1.1\r\n\r\n")), FileHeaders(9));
}

TEST_F(ServerTest, MethodNamesAreMatchedWithoutRegardToCase) {
    PutCacheFile("/a.swf", "abc");
    SetLastWrite(CacheFileOf("/a.swf"), kNov6);
    EXPECT_EQ(WithoutDate(Exchange("get /a.swf HTTP/1.1\r\n\r\n")), FileHeaders(3) + "abc");
    // The second request also has no version.
    EXPECT_EQ(WithoutDate(Exchange("Get /a.swf\r\n\r\n")), FileHeaders(3) + "abc");
}

TEST_F(ServerTest, FileOfThreeGigabytesGetsItsTrueLength) {
    PutCacheFile("/huge.bin", "");
    // Sparse: no bytes are written.
    ASSERT_EQ(truncate(CacheFileOf("/huge.bin").c_str(), 3LL << 30), 0);
    std::string reply = Exchange("HEAD /huge.bin HTTP/1.1\r\n\r\n");
    EXPECT_NE(reply.find("\r\nContent-length: 3221225472\r\n"), std::string::npos) << reply;
}

TEST_F(ServerTest, EmptyFileAnswersZeroLengthAndNoBody) {
    PutCacheFile("/empty", "");
    SetLastWrite(CacheFileOf("/empty"), kNov6);
    EXPECT_EQ(WithoutDate(Exchange("GET /empty HTTP/1.1\r\n\r\n")), FileHeaders(0));
}

TEST_F(ServerTest, ConditionalGetAnswersNotModifiedUntilTheFileChanges) {
    PutCacheFile("/a.swf", "abc");
    // The file time carries 0.9 s beyond the header's whole second and still counts as not
    // modified.
    SetLastWrite(CacheFileOf("/a.swf"), kNov6, 900'000'000);
    const std::string conditional =
        "GET /a.swf HTTP/1.1\r\nif-modified-since: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n";
    // A 304 has the head and the blank line only, with no body.
    EXPECT_EQ(WithoutDate(Exchange(conditional)), Head(304, "Not Modified") + "\r\n");
    // The other two date forms name the same time.
    EXPECT_EQ(WithoutDate(Exchange(
                  "GET /a.swf HTTP/1.1\r\nIf-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n\r\n")),
              Head(304, "Not Modified") + "\r\n");

    // One second later the file counts as changed, and the full 200 reply with its body comes
    // back.
    SetLastWrite(CacheFileOf("/a.swf"), kNov6 + 1);
    std::string reply = WithoutDate(Exchange(conditional));
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - 7), "\r\n\r\nabc");
}

TEST_F(ServerTest, UnreadableDateCountsAsAbsent) {
    PutCacheFile("/a.swf", "abc");
    SetLastWrite(CacheFileOf("/a.swf"), kNov6);
    // "Foo" is no month, so the header is ignored and the file is answered in full.
    EXPECT_EQ(WithoutDate(Exchange(
                  "GET /a.swf HTTP/1.1\r\nIf-Modified-Since: Sun, 06 Foo 1994 08:49:37 GMT\r\n\r\n")),
              FileHeaders(3) + "abc");
}

TEST_F(ServerTest, MissingFileAnswersNotFoundAndLogsTheUrlAndTheNotFoundLine) {
    EXPECT_EQ(WithoutDate(Exchange("GET /nothing/here.swf HTTP/1.1\r\n\r\n")),
              Head(404, "Not Found") + "\r\n");
    // The URL line is compared in the scrambled form ScrambleLogText gives it. The second line is
    // matched only as a prefix, through rfind at position 0.
    CString urlLine = "/nothing/here.swf";
    ScrambleLogText(urlLine);
    std::vector<std::string> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "web|" + urlLine.Str());
    EXPECT_EQ(lines[1].rfind("web|——————————————————找不到——————————————————C:\\ProgramData\\diduzi\\w3", 0),
              0u)
        << lines[1];
}

TEST_F(ServerTest, OnlyARequestThatIsLookedUpLogsItsPath) {
    PutCacheFile("/a.swf", "abc");
    CString path = "/a.swf";
    ScrambleLogText(path);
    const std::string logged = "web|" + path.Str();
    const struct {
        std::string request;
        bool logs;
    } cases[] = {
        {"GET /a.swf HTTP/1.1\r\n\r\n", true},
        {"HEAD /a.swf HTTP/1.1\r\n\r\n", true},
        {"POST /a.swf HTTP/1.1\r\nContent-Length: 4\r\n\r\nname", true},
        // Answered 400 or 501 before anything is looked up.
        {"GET /a.swf%4 HTTP/1.1\r\n\r\n", false},
        {"GET /a.swf HTTP/1.1\r\nX: " + std::string(17 * 1024, 'x') + "\r\n\r\n", false},
        {"PUT /a.swf HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz", false},
        {"GET /a.swf HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345", false},
    };
    for (const auto& c : cases) {
        size_t before = LogLines().size();
        Exchange(c.request);
        std::vector<std::string> lines = LogLines();
        // Only the lines this exchange added are compared.
        std::vector<std::string> added(lines.begin() + static_cast<long>(before), lines.end());
        EXPECT_EQ(added, c.logs ? std::vector<std::string>{logged} : std::vector<std::string>{})
            << c.request.substr(0, 40);
    }
}

TEST_F(ServerTest, UnsupportedMethodsAndBodiesAnswerNotImplemented) {
    PutCacheFile("/a.swf", "abc");
    const std::string notImplemented = Head(501, "Not Implemented") + "\r\n";
    // Neither PUT nor a GET with a body is served.
    EXPECT_EQ(WithoutDate(Exchange("PUT /a.swf HTTP/1.1\r\nContent-Length: 3\r\n\r\nxyz")), notImplemented);
    EXPECT_EQ(WithoutDate(Exchange("GET /a.swf HTTP/1.1\r\nContent-Length: 5\r\n\r\n12345")), notImplemented);
    // A POST without a body is not served either.
    EXPECT_EQ(WithoutDate(Exchange("POST /a.swf HTTP/1.1\r\n\r\n")), notImplemented);
    // A blank first line is a request without a method.
    EXPECT_EQ(WithoutDate(Exchange("\r\nGET /a.swf HTTP/1.1\r\n\r\n")), notImplemented);
}

TEST_F(ServerTest, PostWithABodyToACachedFileIsABadRequest) {
    PutCacheFile("/a.swf", "abc");
    // A POST with a body is refused as 400 here, against 501 for a POST without one.
    EXPECT_EQ(WithoutDate(Exchange("POST /a.swf HTTP/1.1\r\nContent-Length: 4\r\n\r\nname")),
              Head(400, "Bad Request") + "\r\n");
}

TEST_F(ServerTest, EscapesInThePathAreDecodedBeforeTheLookup) {
    // "%2f" and "%2F" both decode to a slash before the lookup, so they reach the file under the
    // folder x.
    PutCacheFile("/aAb", "A");
    PutCacheFile("/x/y.swf", "slash");
    EXPECT_EQ(Exchange("GET /a%41b HTTP/1.1\r\n\r\n").substr(0, 15), "HTTP/1.1 200 OK");
    std::string lower = Exchange("GET /x%2fy.swf HTTP/1.1\r\n\r\n");
    std::string upper = Exchange("GET /x%2Fy.swf HTTP/1.1\r\n\r\n");
    EXPECT_EQ(lower.substr(lower.size() - 5), "slash");
    EXPECT_EQ(upper.substr(upper.size() - 5), "slash");
}

TEST_F(ServerTest, BrokenEscapesAndNegativeLengthsAreBadRequests) {
    PutCacheFile("/a.swf", "abc");
    const std::string bad = Head(400, "Bad Request") + "\r\n";
    // The first three requests have an escape cut short or with non-hex digits. The fourth has a
    // negative Content-Length.
    for (const char* request :
         {"GET /a.swf% HTTP/1.1\r\n\r\n", "GET /a.swf%4 HTTP/1.1\r\n\r\n", "GET /a%zz.swf HTTP/1.1\r\n\r\n",
          "POST /a.swf HTTP/1.1\r\nContent-Length: -5\r\n\r\n"}) {
        EXPECT_EQ(WithoutDate(Exchange(request)), bad) << request;
    }
}

TEST_F(ServerTest, QueryTakesPartInTheCacheUrlOnlyWithTheKeepMarker) {
    // The marked names differ by query, while the plain name has none.
    PutCacheFile("/list.txt", "plain");
    PutCacheFile("/list.txt?t=1#a0s1px#", "kept1");
    PutCacheFile("/list.txt?t=2#a0s1px#", "kept2");
    // Without the marker any query names the file of the path alone.
    for (const char* request :
         {"GET /list.txt?t=123 HTTP/1.1\r\n\r\n", "GET /list.txt?t=1 HTTP/1.1\r\n\r\n"}) {
        std::string reply = Exchange(request);
        EXPECT_EQ(reply.substr(reply.size() - 5), "plain") << request;
    }
    // With it the query is part of the name: each query its own file, and one never cached is not found.
    std::string first = Exchange("GET /list.txt?t=1#a0s1px# HTTP/1.1\r\n\r\n");
    EXPECT_EQ(first.substr(first.size() - 5), "kept1");
    std::string second = Exchange("GET /list.txt?t=2#a0s1px# HTTP/1.1\r\n\r\n");
    EXPECT_EQ(second.substr(second.size() - 5), "kept2");
    EXPECT_EQ(Exchange("GET /list.txt?t=3#a0s1px# HTTP/1.1\r\n\r\n").substr(0, 12), "HTTP/1.1 404");
}

TEST_F(ServerTest, FileHeldWithoutReadSharingIsUnavailable) {
    PutCacheFile("/a.swf", "abc");
    // The handle grants no sharing, so the server cannot open the file and answers 503. The handle
    // stays open until after the exchange.
    HANDLE writer = CreateFileA(GetCachePath("http://localhost/a.swf"), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(WithoutDate(Exchange("GET /a.swf HTTP/1.1\r\n\r\n")),
              Head(503, "Service Unavailable") + "\r\n");
    CloseHandle(writer);
}

TEST_F(ServerTest, RequestArrivingInPiecesIsAnsweredAsIfItCameAtOnce) {
    PutCacheFile("/a.swf", "abc");
    SetLastWrite(CacheFileOf("/a.swf"), kNov6);
    std::string reply;
    WithPeer([&] {
        int fd = client::Connect(port);
        // The pieces split the method, the path, the version, and the CR from its LF. The 20 ms
        // pauses make it likely that each piece arrives in a receive of its own.
        for (const char* piece : {"GE", "T /a.s", "wf HT", "TP/1.1\r", "\nX-A: 1\r\n", "\r", "\n"}) {
            client::SendAll(fd, piece);
            usleep(20000);
        }
        reply = client::ReceiveAll(fd);
        client::Close(fd);
    });
    EXPECT_EQ(WithoutDate(reply), FileHeaders(3) + "abc");
}

TEST_F(ServerTest, PeerClosingEarlyGetsNothingAndTheConnectionGoes) {
    WithPeer([&] {
        int fd = client::Connect(port);
        // Only the request line is sent before the close, so the request never completes.
        client::SendAll(fd, "GET /a.swf HTTP/1.1\r\n");
        client::Close(fd);
    });
    // The close must still end the connection; the loop is run until none is left or 5000 ms pass.
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
}

TEST_F(ServerTest, FolderAtTheCachePathIsListed) {
    std::string folder = CacheFileOf("/pack");
    testenv::WriteHostFile(folder + "/my file.swf", std::string(10, 'x'));
    testenv::WriteHostFile(folder + "/big.bin", std::string(5000, 'x'));
    // A dot-named file is hidden and must not be listed. The subfolder with a file inside is
    // listed as Folder.
    testenv::WriteHostFile(folder + "/.hidden", "x");
    testenv::WriteHostFile(folder + "/sub/inner", "x");
    for (const char* name : {"/my file.swf", "/big.bin", "/sub"}) {
        SetLastWrite(folder + name, kNov6);
    }
    std::string reply = WithoutDate(Exchange("GET /pack HTTP/1.1\r\n\r\n"));
    const std::string head = Head(200, "OK") + "\r\n" +
                             "<html><h1>http://localhost/pack</h1><p>\n"
                             "<pre> Last Modified       Size Name\n<hr>\n";
    // Below the root, the listing's head has no explanatory paragraph, unlike the root page.
    ASSERT_EQ(reply.substr(0, head.size()), head);
    const std::string foot = "</pre>\n<hr><h3><a href=\".\"> Parent Folder</a></h3>\n"
                             "<hr><em>Do your part to beautify the web! Turn <strong>off</strong> link "
                             "underlining!</em>\n\r\n";
    // This guard keeps the substr below from starting before the reply.
    ASSERT_GE(reply.size(), head.size() + foot.size());
    EXPECT_EQ(reply.substr(reply.size() - foot.size()), foot);
    std::string entries = reply.substr(head.size(), reply.size() - head.size() - foot.size());
    // Local time at UTC+8; the order is the file system's.
    const std::string date = " 11/06/94 16:49  ";
    for (const std::string& line : {date + "    &lt; 1K <a href=\"/pack/my%20file.swf\">my file.swf</a>\n",
                                    date + "      4K <a href=\"/pack/big.bin\">big.bin</a>\n",
                                    date + "  Folder <a href=\"/pack/sub\">sub</a>\n"}) {
        // Each line is searched for rather than compared in place, because the entries' order is
        // not fixed.
        EXPECT_NE(entries.find(line), std::string::npos) << line << " in\n" << entries;
    }
    EXPECT_EQ(entries.find("hidden"), std::string::npos);
}

TEST_F(ServerTest, FolderWithOnlyHiddenEntriesIsEmpty) {
    // The URL ends with a slash. With only a hidden entry the listing shows "empty", yet the
    // parent link still appears.
    std::string folder = CacheFileOf("/pack/");
    testenv::WriteHostFile(folder + "/.hidden", "x");
    std::string reply = Exchange("GET /pack/ HTTP/1.1\r\n\r\n");
    EXPECT_NE(reply.find("<hr>\n<strong>empty</strong>\n</pre>\n"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Parent Folder"), std::string::npos);
}

} // namespace
