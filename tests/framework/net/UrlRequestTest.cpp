/*
 * Checks fw::OpenUrlRequest against a local CourseServer. A parsed http URL gives a request tied
 * to a connection for its server; the request can be sent and read to the end, and a HEAD request
 * returns no body. An unparsable URL and an ftp URL give no request and leave the connection
 * empty. An https URL gives a request whose send throws CInternetException against the plain
 * server.
 */
#include "framework/net/UrlRequest.h"

#include "framework/net/CInternetException.h"
#include "tests/support/CourseServer.h"

#include <gtest/gtest.h>

namespace {

using testenv::CourseServer;

// Reads in 4096-byte chunks until Read returns 0.
std::string ReadAll(CHttpFile& request) {
    std::string body;
    char chunk[4096];
    while (UINT got = request.Read(chunk, sizeof chunk)) {
        body.append(chunk, got);
    }
    return body;
}

TEST(UrlRequestTest, OpensARequestForTheUrlsObjectOnItsServer) {
    CourseServer server;
    server.AddContentFile("dir/a.txt", "hello");
    CInternetSession session;
    std::unique_ptr<CHttpConnection> connection;
    std::unique_ptr<CHttpFile> request =
        fw::OpenUrlRequest(session, ("http://" + CourseServer::FileHost() + "/dir/a.txt").c_str(), "GET",
                           INTERNET_FLAG_RELOAD, connection);
    ASSERT_TRUE(request);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->GetServerName(), CourseServer::FileHost());
    ASSERT_TRUE(request->SendRequest());
    DWORD status = 0;
    ASSERT_TRUE(request->QueryInfoStatusCode(status));
    EXPECT_EQ(status, static_cast<DWORD>(HTTP_STATUS_OK));
    EXPECT_EQ(ReadAll(*request), "hello");

    // The second request reaches the same file through the server's loopback URL instead of
    // FileHost.
    std::unique_ptr<CHttpFile> head = fw::OpenUrlRequest(session, server.LoopbackUrl("/dir/a.txt").c_str(),
                                                         "HEAD", INTERNET_FLAG_RELOAD, connection);
    ASSERT_TRUE(head);
    ASSERT_TRUE(head->SendRequest());
    EXPECT_EQ(ReadAll(*head), "");
}

TEST(UrlRequestTest, AnUnparsableUrlOpensNothingAndHttpsSpeaksTls) {
    CInternetSession session;
    std::unique_ptr<CHttpConnection> connection;
    EXPECT_FALSE(fw::OpenUrlRequest(session, "not a url", "GET", 0, connection));
    EXPECT_FALSE(fw::OpenUrlRequest(session, "ftp://host/a", "GET", 0, connection));
    EXPECT_FALSE(connection);

    // The same plain server answers http and fails the TLS handshake of https.
    CourseServer server;
    server.AddContentFile("a.txt", "x");
    std::string https = server.LoopbackUrl("/a.txt");
    // Replaces the four characters "http" with "https", keeping host, port and path.
    https.replace(0, 4, "https");
    std::unique_ptr<CHttpFile> request = fw::OpenUrlRequest(session, https.c_str(), "GET", 0, connection);
    ASSERT_TRUE(request);
    EXPECT_THROW(request->SendRequest(), CInternetException);
}

} // namespace
