#include "client/services/ReplyFetch.h"

#include "client/services/ServerUrls.h"
#include "framework/time/CTime.h"
#include "tests/client/services/ServicesTestSupport.h"
#include "tests/support/CourseServer.h"

namespace {

using testenv::CourseServer;

class ReplyFetchTest : public ServicesTest {};

TEST_F(ReplyFetchTest, UnscrambleInterleavesSubstitutesAndReplacesTokens) {
    EXPECT_EQ(UnscrambleReply(""), "");
    // "QWERT" is the scrambled side of "abcde"; "QETWR" interleaves to "QWERT".
    EXPECT_EQ(UnscrambleReply("QETWR"), "abcde");
    EXPECT_EQ(UnscrambleReply("QEWR"), "abcd");
    EXPECT_EQ(UnscrambleReply("Q"), "a");
    // Bytes of GBK text pass unchanged when neither byte is in the alphabets.
    EXPECT_EQ(UnscrambleReply("\xB0\xA1"), "\xB0\xA1");
}

TEST_F(ReplyFetchTest, ScrambledContentListComesBackPlain) {
    CourseServer server;
    std::string plain =
        "this is the sb config:\r\nres.dz.example|beta/res/a.swf|sw|0123456789abcdef\r\n资源 a-b%c*d";
    server.SetContentList(plain);
    CString url = ContentListUrl(CourseServer::ServiceHost().c_str());
    EXPECT_EQ(FetchText(url, "").Str(), plain);
    // With a code the server answers plain, and the reply is taken as it is.
    EXPECT_EQ(FetchText(url, "x_k_fault_2019").Str(), plain);
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target.rfind("/basic.aspx?t=", 0), 0u);
    EXPECT_EQ(requests[0].target.find("spcode"), std::string::npos);
    EXPECT_NE(requests[1].target.find("&spcode=x_k_fault_2019"), std::string::npos);
}

TEST_F(ReplyFetchTest, ErrorRepliesAndFailuresPassThroughAsDefined) {
    CourseServer server;
    server.SetRoute("/basic.aspx", 200, "-1:error");
    CString url = ContentListUrl(CourseServer::ServiceHost().c_str());
    EXPECT_EQ(FetchText(url, ""), "-1:error");
    EXPECT_EQ(FetchText(url, "code"), "-1:error");
    server.SetRoute("/basic.aspx", 404, "none");
    EXPECT_EQ(FetchText(url, ""), "");
    // A failed request answers "-1:net error", which is not the plain error reply: it is
    // unscrambled like any other text.
    EXPECT_EQ(FetchText("http://127.0.0.1:1/basic.aspx", ""), UnscrambleReply("-1:net error"));
}

TEST_F(ReplyFetchTest, UrlsAreNormalisedWithTheTimeAtTheirEnd) {
    CourseServer server;
    server.SetRoute("/x/y.aspx", 200, "Q");
    SetNow(2026, 12, 8, 14, 5, 9);
    EXPECT_EQ(FetchText(CString(("http://" + CourseServer::ServiceHost() + "//x\\y.aspx").c_str()), ""), "a");
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].target,
              "/x/y.aspx?t=" + std::to_string(CTime(2026, 12, 8, 14, 5, 9).GetTime()));
}

TEST_F(ReplyFetchTest, ServerUrlsKeepOneSlashWhateverTheHostHolds) {
    SetNow(2026, 12, 8, 14, 5, 9);
    CString t = TimeParameter();
    EXPECT_EQ(VersionUrl("svc.dz.example/"), "http://svc.dz.example/version.txt" + t);
    EXPECT_EQ(UpdatePackageUrl("svc.dz.example\\"), "http://svc.dz.example/virava.ver" + t);
    EXPECT_EQ(SecondUpdatePackageUrl("svc.dz.example"), "http://svc.dz.example/redode.ro.vad" + t);
    EXPECT_EQ(LocalMovieUrl(5611), "http://localhost:5611/kvclient.swf");
    // The low 32 bits of the time, as a signed number.
    fw::SetTimeSource([] { return (0x80000005LL) * 1'000'000'000; });
    EXPECT_EQ(TimeParameter(), "?t=-2147483643");
}

} // namespace
