/*
 * Checks fw::FetchMovieOverHttp against a local CourseServer. A served file comes back whole; a
 * missing file, an address with nothing answering and an unparsable URL all return false. The
 * second test checks that the fetcher GetMovieFetcher returns by default reaches the same server
 * and returns the body.
 */
#include "framework/player/HttpMovieFetcher.h"

#include "framework/player/MovieFetcher.h"
#include "tests/support/CourseServer.h"

#include <gtest/gtest.h>

namespace {

using testenv::CourseServer;

TEST(HttpMovieFetcherTest, FetchesWholeMoviesOnlyOnStatus200) {
    CourseServer server;
    std::string movie = "FWS" + std::string(5000, '\x07');
    server.AddContentFile("kvclient.swf", movie);
    std::string body;
    EXPECT_TRUE(
        fw::FetchMovieOverHttp(("http://" + CourseServer::FileHost() + "/kvclient.swf").c_str(), body));
    EXPECT_EQ(body, movie);
    EXPECT_FALSE(fw::FetchMovieOverHttp(("http://" + CourseServer::FileHost() + "/none.swf").c_str(), body));
    EXPECT_FALSE(fw::FetchMovieOverHttp("http://127.0.0.1:1/kvclient.swf", body));
    EXPECT_FALSE(fw::FetchMovieOverHttp("not a url", body));
}

TEST(HttpMovieFetcherTest, IsThePlayersFetcherUntilAnotherIsSet) {
    CourseServer server;
    server.AddContentFile("m.swf", "FWSx");
    fw::MovieFetcher fetcher = fw::GetMovieFetcher();
    ASSERT_TRUE(fetcher);
    std::string body;
    EXPECT_TRUE(fetcher(("http://" + CourseServer::FileHost() + "/m.swf").c_str(), body));
    EXPECT_EQ(body, "FWSx");
}

} // namespace
