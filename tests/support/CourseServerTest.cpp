/*
 * Tests that the fake course server behaves as the client expects, by talking to it through the
 * framework's HTTP classes. Each test owns a CourseServer, configures it through its setters,
 * fetches over the compiled-in host names or the loopback URL, and checks the status, body or the
 * requests the server recorded. Fetch opens a fresh session per call and reads the reply to its
 * end; a connection failure escapes from it as CInternetException, which StopsWithItsOwner relies
 * on. Unscramble restates the client's decoding so that the scrambled content list can be checked
 * against the plain one.
 */
#include "tests/support/CourseServer.h"

#include "framework/net/CHttpConnection.h"
#include "framework/net/CHttpFile.h"
#include "framework/net/CInternetException.h"
#include "framework/net/CInternetSession.h"
#include "framework/net/Url.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

using testenv::CourseServer;
using testenv::ServerFailure;

// Status and whole body of one reply.
struct Reply {
    DWORD status = 0;
    std::string body;
};

// One request per session, with a two-second connect timeout; the URL is split into server, port
// and object so the object keeps its query.
Reply Fetch(const std::string& url, const char* verb = "GET", const std::string& body = "") {
    CInternetSession session;
    session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, 2000);
    DWORD serviceType = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    EXPECT_TRUE(AfxParseURL(url.c_str(), serviceType, server, object, port));
    std::unique_ptr<CHttpConnection> connection(session.GetHttpConnection(server, port));
    std::unique_ptr<CHttpFile> file(connection->OpenRequest(verb, object));
    // An empty body is sent as no body at all, so a GET carries none; the call takes a non-const
    // pointer, hence the cast.
    file->SendRequest(nullptr, 0, body.empty() ? nullptr : const_cast<char*>(body.data()),
                      static_cast<DWORD>(body.size()));
    Reply reply;
    file->QueryInfoStatusCode(reply.status);
    char buffer[10240];
    // Reads until Read answers 0, at the end of the body.
    while (UINT n = file->Read(buffer, sizeof buffer)) {
        reply.body.append(buffer, n);
    }
    return reply;
}

// The client's unscrambling, written out here from its definition, to check the server against.
std::string Unscramble(const std::string& body) {
    // Characters found in neither alphabet (digits, spaces, non-ASCII bytes) pass through
    // unchanged by the mapping below.
    const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ#:/?.\\&-%*";
    const std::string scrambled = "QWERTYUIOPASDFGHJKLZXCVBNMqwertyuiopasdfghjklzxcvbnm%*&-\\.?/:#";
    size_t n = body.size();
    // The first half holds the even positions and is the longer one for odd lengths: for "QETWR",
    // n = 5 and half = 3, so Q, E and T go to 0, 2 and 4 and W, R to 1 and 3, giving "QWERT",
    // which the alphabets map to "abcde".
    size_t half = (n + 1) / 2;
    std::string text(n, '\0');
    for (size_t i = 0; i < half; ++i) {
        text[2 * i] = body[i];
    }
    for (size_t j = 0; half + j < n; ++j) {
        text[2 * j + 1] = body[half + j];
    }
    for (char& ch : text) {
        size_t index = scrambled.find(ch);
        if (index != std::string::npos) {
            ch = plain[index];
        }
    }
    // The two marker sequences become a space and a CRLF only after the mapping, so their
    // characters are not remapped afterwards.
    return fw::ReplaceAll(fw::ReplaceAll(text, "^k%W+1", " "), "^k%W+2", "\r\n");
}

// The compiled-in service host, which connect-to points at this server.
std::string ServiceUrl(const std::string& path) {
    return "http://" + CourseServer::ServiceHost() + path;
}

TEST(CourseServer, ScramblesTheContentListAsTheClientUnscramblesIt) {
    CourseServer server;
    const std::string list =
        "this is the sb config:\r\n"
        "files.diduzi.example  beta/res/sounds/字.mp3  mp3  0123456789abcdef0123456789abcdef\r\n"
        "files.diduzi.example  beta\\x.swf  co  fedcba9876543210fedcba9876543210";
    server.SetContentList(list);
    Reply scrambled = Fetch(ServiceUrl("/basic.aspx?t=1712345678"));
    EXPECT_EQ(scrambled.status, 200u);
    EXPECT_NE(scrambled.body, list);
    // The opening words must not appear in plain text anywhere in the scrambled body.
    EXPECT_EQ(scrambled.body.find("this is"), std::string::npos);
    EXPECT_EQ(Unscramble(scrambled.body), list);

    // With this spcode in the query, the server answers the list unscrambled.
    Reply plain = Fetch(ServiceUrl("/basic.aspx?t=1712345678&spcode=x_k_fault_2019"));
    EXPECT_EQ(plain.body, list);
}

TEST(CourseServer, InterleavesTheTwoHalves) {
    CourseServer server;
    // "abcde" becomes "QWERT" by the alphabets, then its halves "QET" and "WR".
    server.SetContentList("abcde");
    // For the even length 4, "QWER" splits into the equal halves "QE" and "WR".
    EXPECT_EQ(Fetch(ServiceUrl("/basic.aspx?t=1")).body, "QETWR");
    server.SetContentList("abcd");
    EXPECT_EQ(Fetch(ServiceUrl("/basic.aspx?t=1")).body, "QEWR");
}

TEST(CourseServer, ServesVersionPackagesAndUploads) {
    CourseServer server;
    server.SetVersion("1.5-2.31\r\n");
    // The package is written beside the content folder, and SetPackage then serves that host file
    // at /virava.ver.
    std::string package = server.AddContentFile("../virava.zip", "PK\x03\x04 package");
    server.SetPackage("/virava.ver", package);
    server.SetCheckupReply("0");

    EXPECT_EQ(Fetch(ServiceUrl("/version.txt?t=1")).body, "1.5-2.31\r\n");
    EXPECT_EQ(Fetch(ServiceUrl("/virava.ver?t=1")).body, "PK\x03\x04 package");
    // A path nothing is configured for answers 404.
    EXPECT_EQ(Fetch(ServiceUrl("/redode.ro.vad?t=1")).status, 404u);
    Reply upload = Fetch(ServiceUrl("/checkup.aspx?a=r&u=kid&k=0&id=1"), "POST", "abc");
    EXPECT_EQ(upload.status, 200u);
    EXPECT_EQ(upload.body, "0");
    // A GET to the upload path is not served; only the POST above is.
    EXPECT_EQ(Fetch(ServiceUrl("/checkup.aspx?a=r")).status, 404u);

    auto requests = server.Requests();
    // Five requests in arrival order, so the upload is at index 3.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].method, "POST");
    EXPECT_EQ(requests[3].target, "/checkup.aspx?a=r&u=kid&k=0&id=1");
    EXPECT_EQ(requests[3].bodySize, 3);
    EXPECT_EQ(requests[3].bodyMd5, "900150983cd24fb0d6963f7d28e17f72");
}

TEST(CourseServer, AFailureLimitedInTimesPassesAfterwards) {
    CourseServer server;
    server.SetVersion("1-2");
    ServerFailure failure;
    failure.times = 2;
    failure.status = 503;
    server.SetFailure("/version.txt", failure);
    EXPECT_EQ(Fetch(ServiceUrl("/version.txt")).status, 503u);
    // Failures match the path alone, so this request with a query also counts toward the two.
    EXPECT_EQ(Fetch(ServiceUrl("/version.txt?t=2")).status, 503u);
    EXPECT_EQ(Fetch(ServiceUrl("/version.txt")).status, 200u);
    server.ClearFailure("/version.txt");
    // Once the failure is cleared, the version text is served again.
    EXPECT_EQ(Fetch(ServiceUrl("/version.txt")).body, "1-2");
}

TEST(CourseServer, ContentFilesStayInsideTheirFolder) {
    CourseServer server;
    testenv::WriteHostFile(testenv::PrefixDir() + "/secret.txt", "secret");
    server.AddContentFile("a/b.txt", "b");
    EXPECT_EQ(Fetch("http://" + CourseServer::FileHost() + "/a/b.txt").body, "b");
    // Percent-encoded dots that would climb out of the content folder to the prefix are refused
    // with 404, not followed.
    EXPECT_EQ(Fetch("http://" + CourseServer::FileHost() + "/a/%2E%2E/%2E%2E/%2E%2E/secret.txt").status,
              404u);
}

TEST(CourseServer, StopsWithItsOwner) {
    int port = 0;
    {
        CourseServer server;
        port = server.Port();
        server.SetVersion("1-2");
        EXPECT_EQ(Fetch(server.LoopbackUrl("/version.txt")).status, 200u);
    }
    try {
        Fetch("http://127.0.0.1:" + std::to_string(port) + "/version.txt");
        ADD_FAILURE() << "the server still answers";
    } catch (const CInternetException& e) {
        // With the server stopped, the connect itself fails.
        EXPECT_EQ(e.m_dwError, ERROR_INTERNET_CANNOT_CONNECT);
    }
}

} // namespace

TEST(CourseServer, RefusesUploadsWhoseKeyDoesNotSignThemWhenAsked) {
    CourseServer server;
    server.CheckUploadKeys();
    // k is the MD5 of "kid" + ".~%$~)?~~q" + "s=13" (3 bytes + 10) + "i=" + "1" + "5", computed once
    // apart from the server's code: a known answer for the server's own restatement of the key.
    const std::string key = "20a116efa2fb38524d2c34e8e7f33a2b";
    EXPECT_EQ(Fetch(ServiceUrl("/checkup.aspx?a=r&u=kid&k=" + key + "&id=1"), "POST", "abc").status, 200u);
    // Four bytes make "s=14", so the same key no longer signs the request.
    EXPECT_EQ(Fetch(ServiceUrl("/checkup.aspx?a=r&u=kid&k=" + key + "&id=1"), "POST", "abcd").status, 403u);
    EXPECT_EQ(Fetch(ServiceUrl("/checkup.aspx?a=r&u=kid&k=" + key + "&id=2"), "POST", "abc").status, 403u);
    EXPECT_EQ(Fetch(ServiceUrl("/checkup.aspx?a=r&u=kid&id=1"), "POST", "abc").status, 403u);
}
