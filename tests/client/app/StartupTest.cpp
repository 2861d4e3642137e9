#include "client/services/CachePaths.h"
#include "client/services/Cmd5Capi.h"
#include "client/services/Folders.h"
#include "tests/client/app/MainDialogFixture.h"

#include <chrono>
#include <filesystem>
#include <sys/stat.h>

// The start-up worker run by the real dialog, display-less, against the fake course server: the
// content list, the cache, the progress shown in the movie and the main movie's URL.

namespace {

using testenv::CourseServer;
using testenv::ServerFailure;

class StartupTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        server.ClearFailure("/basic.aspx");
        timerPeriod = 20;
        InstallLoadingMovie();
    }

    // The sampled digest the content list names for these bytes.
    static std::string DigestOf(const std::string& bytes) {
        testenv::WriteHostFile(fw::ToHostPath("C:\\digest-source"), bytes);
        Cmd5Capi md5;
        CString path = "C:\\digest-source";
        return md5.DigestKVFile(path).Str();
    }

    // Serves a content file and answers its content line.
    std::string AddFile(const std::string& path, const std::string& bytes, const std::string& kind = "sw") {
        server.AddContentFile(path, bytes);
        return CourseServer::FileHost() + "  " + path + "  " + kind + "  " + DigestOf(bytes);
    }

    static std::string CachedHostPath(const std::string& path) {
        return fw::ToHostPath(GetCachePath(("http://localhost/" + path).c_str()));
    }

    static std::string Cached(const std::string& path) { return testenv::ReadHostFile(CachedHostPath(path)); }

    // The worker's share of the log: its steps and the count line.
    std::vector<std::string> WorkerLines() const {
        std::vector<std::string> found;
        for (const std::string& line : LogLines()) {
            if (line.rfind("step|10", 0) == 0 || line.rfind("step|0004-", 0) == 0 || line == "step|0005" ||
                line == "step|0006" || line.rfind("sys|#", 0) == 0) {
                found.push_back(line);
            }
        }
        return found;
    }

    static int FilesIn(const std::string& folder) {
        int count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) {
            ++count;
        }
        return count;
    }

    int RequestsFor(const std::string& path) const {
        int count = 0;
        for (const testenv::RecordedRequest& request : server.Requests()) {
            count += request.target == path ? 1 : 0;
        }
        return count;
    }

    std::string mainMovie;
    std::vector<std::string> progress;
    bool timerSet = false;
    int useLocalServer = -1;

    void Start() {
        RunDialog(
            [this](RIrorozUdarurUvi& dialog) {
                mainMovie = fw::MoviePlayer::Of(dialog.flashControl.m_hWnd)->MovieUrl().Str();
                progress.clear();
                for (const std::string& call : movie->CallsOf("setJProgress")) {
                    size_t start = call.find("<string>") + 8;
                    progress.push_back(call.substr(start, call.find("</string>") - start));
                }
                useLocalServer = dialog.bridge.config.useLocalServer;
                port = dialog.port;
                // The periodic timer runs the flush of pending log lines.
                QueueLogLine("tick", "seen");
                timerSet = fw::RunLoopUntil([] { return PendingLogBuffer.IsEmpty(); }, 400, 5);
            },
            true, true);
    }

    std::string LocalMovie() const { return "http://localhost:" + std::to_string(port) + "/kvclient.swf"; }

    int port = 0;
};

TEST_F(StartupTest, FirstStartCachesEveryListedFileAndLoadsTheMainMovieFromTheLocalServer) {
    std::string list = "this is the sb config:v1\r";
    list += AddFile("kvclient.swf", "FWS main movie") + "\r";
    list += AddFile("beta/res/sounds/a.mp3", std::string(5000, 's')) + "\n";
    list += AddFile("skins/b.xml", "<skin/>") + "\r\n";
    server.SetContentList(list);
    Start();

    EXPECT_EQ(WorkerLines(),
              (std::vector<std::string>{"step|1002", "step|1004", "step|1005", "step|10061", "step|10062",
                                        "step|10061", "step|10062", "step|10061", "step|10062", "step|1007",
                                        "sys|#下载文件#3", "step|0005", "step|0006"}));
    EXPECT_EQ(Cached("kvclient.swf"), "FWS main movie");
    EXPECT_EQ(Cached("beta/res/sounds/a.mp3"), std::string(5000, 's'));
    EXPECT_EQ(Cached("skins/b.xml"), "<skin/>");
    EXPECT_EQ(mainMovie, LocalMovie());
    EXPECT_EQ(useLocalServer, 1);
    EXPECT_EQ(progress, (std::vector<std::string>{"33", "66", "100"}));
    EXPECT_TRUE(timerSet);
    // The scrambled reply was enough: no retry with the plain-text code.
    for (const testenv::RecordedRequest& request : server.Requests()) {
        EXPECT_EQ(request.target.find("spcode"), std::string::npos) << request.target;
    }
}

TEST_F(StartupTest, SecondStartVerifiesTheCacheAndDownloadsNothing) {
    server.SetContentList("this is the sb config:\r\n" + AddFile("kvclient.swf", "FWS main movie") + "\r\n" +
                          AddFile("b.xml", "<b/>"));
    Start();
    int fetched = RequestsFor("/kvclient.swf");
    Start();
    std::vector<std::string> lines = WorkerLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sys|#下载文件#0"), lines.end());
    EXPECT_EQ(RequestsFor("/kvclient.swf"), fetched);
    EXPECT_EQ(RequestsFor("/b.xml"), 1);
    EXPECT_EQ(mainMovie, LocalMovie());
}

TEST_F(StartupTest, ContentListThatCannotBeFetchedLoadsTheMainMovieFromTheFileHost) {
    Start(); // no content list on the server: 404 for both tries
    EXPECT_EQ(WorkerLines(),
              (std::vector<std::string>{"step|1002", "step|1004", "step|0004-1", "step|0005", "step|0006"}));
    EXPECT_EQ(mainMovie, "http://" + CourseServer::FileHost() + "/kvclient.swf");
    EXPECT_EQ(useLocalServer, 0);
    EXPECT_FALSE(timerSet);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(RequestsFor("/basic.aspx"), 0); // requests carry their time parameter
}

TEST_F(StartupTest, NetworkFailureOfTheContentListTellsTheUser) {
    ServerFailure drop;
    drop.drop = true;
    server.SetFailure("/basic.aspx", drop);
    Start();
    EXPECT_EQ(boxes, std::vector<std::string>{"网络连接失败，可能无法正常启动，请检查网络连接是否正常。"});
    EXPECT_EQ(mainMovie, "http://" + CourseServer::FileHost() + "/kvclient.swf");
}

TEST_F(StartupTest, AFailedFirstTryIsRetriedInPlainText) {
    server.SetContentList("this is the sb config:\r\n" + AddFile("kvclient.swf", "FWS main movie"));
    ServerFailure once;
    once.times = 1;
    once.status = 500;
    server.SetFailure("/basic.aspx", once);
    Start();
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sys|加载基础配置成功2"), lines.end());
    EXPECT_EQ(Cached("kvclient.swf"), "FWS main movie");
    EXPECT_EQ(mainMovie, LocalMovie());
}

TEST_F(StartupTest, RepliesWithoutTheMarkerAtTheirStartAreRefused) {
    for (const std::string& reply : {std::string("\xEF\xBB\xBFthis is the sb config:\r\n"),
                                     std::string("\r\nthis is the sb config:\r\n"), std::string(1 << 20, 'x'),
                                     std::string("\x01\xFF garbage \x80")}) {
        server.SetContentList(reply);
        Start();
        std::vector<std::string> lines = WorkerLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "step|0004-1"), lines.end());
        EXPECT_EQ(mainMovie, "http://" + CourseServer::FileHost() + "/kvclient.swf");
    }
}

TEST_F(StartupTest, KindsDigestsAndBadLinesEachGetTheirOwnOutcome) {
    std::string list = "this is the sb config:\n";
    // Missing, kind exactly "co": stays missing and is not counted.
    list += AddFile("co-missing.xml", "co1", "co") + "\n";
    // Cached but differing, kind beginning with "co": deleted instead of fetched.
    list += AddFile("co-stale.xml", "fresh", "cofg") + "\r";
    testenv::WriteHostFile(CachedHostPath("co-stale.xml"), "stale");
    // An upper-case digest never matches: fetched again.
    std::string upper = AddFile("upper.xml", "upper");
    for (size_t i = upper.size() - 32; i < upper.size(); ++i) {
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    }
    testenv::WriteHostFile(CachedHostPath("upper.xml"), "upper");
    list += upper + "\r\n";
    // Fewer than three separators: a failed check.
    list += "res.dz.example  only-two  fields\n";
    // Blanks and tabs around the trimmed fields, and a back-slashed path.
    server.AddContentFile("dir/tabbed.xml", "tabbed");
    list += " \t" + CourseServer::FileHost() + "\t  dir\\tabbed.xml  sw  \t" + DigestOf("tabbed") + " \n";
    // A cached file that cannot be read (no read bit, which the client honours whoever runs it):
    // its digest is empty, so it is fetched again although it holds what the server has, and the
    // download takes its place (it has a write bit, so it is not read-only).
    list += AddFile("locked.xml", "unlocked") + "\n";
    testenv::WriteHostFile(CachedHostPath("locked.xml"), "unlocked");
    ASSERT_EQ(chmod(CachedHostPath("locked.xml").c_str(), 0200), 0);
    struct stat locked {};
    ASSERT_EQ(stat(CachedHostPath("locked.xml").c_str(), &locked), 0);
    server.SetContentList(list);
    Start();

    EXPECT_FALSE(FileExists(GetCachePath("http://localhost/co-missing.xml")));
    EXPECT_FALSE(FileExists(GetCachePath("http://localhost/co-stale.xml")));
    EXPECT_EQ(Cached("dir/tabbed.xml"), "tabbed");
    EXPECT_EQ(RequestsFor("/upper.xml"), 1);
    EXPECT_EQ(RequestsFor("/locked.xml"), 1);
    struct stat replaced {};
    ASSERT_EQ(stat(CachedHostPath("locked.xml").c_str(), &replaced), 0);
    EXPECT_NE(replaced.st_ino, locked.st_ino) << "the unreadable file was kept";
    EXPECT_NE(replaced.st_mode & 0400, 0u);
    EXPECT_EQ(Cached("locked.xml"), "unlocked");
    std::vector<std::string> lines = WorkerLines();
    // Every line's check begins with 10061, the one with too few fields too, right before its 10063.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "step|10061"), 6);
    auto failed = std::find(lines.begin(), lines.end(), "step|10063");
    ASSERT_NE(failed, lines.end());
    ASSERT_NE(failed, lines.begin());
    EXPECT_EQ(*(failed - 1), "step|10061");
    // co-stale (1), upper (1), tabbed (2), locked (1).
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sys|#下载文件#4"), lines.end());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].rfind("DigestKVFile文件不存在", 0), 0u);
    EXPECT_EQ(progress.size(), 6u);
    EXPECT_EQ(mainMovie, LocalMovie());
}

TEST_F(StartupTest, ADownloadThatBreaksOffKeepsTheCachedFile) {
    std::string line = AddFile("page.xml", std::string(50000, 'n'));
    testenv::WriteHostFile(CachedHostPath("page.xml"), "old page");
    ServerFailure cut;
    cut.stopAfter = 1000;
    server.SetFailure("/page.xml", cut);
    server.SetContentList("this is the sb config:\r\n" + line);
    Start();
    EXPECT_EQ(Cached("page.xml"), "old page");
    // No partial file is left beside it.
    std::string folder = CachedHostPath("page.xml");
    folder.erase(folder.rfind('/'));
    EXPECT_EQ(FilesIn(folder), 1);
}

TEST_F(StartupTest, ClosingDuringTheContentCheckNeitherCrashesNorHangs) {
    std::string list = "this is the sb config:\r\n";
    list += AddFile("first.xml", "first") + "\r\n";
    list += AddFile("slow.xml", std::string(100, 's')) + "\r\n";
    list += AddFile("never.xml", "never") + "\r\n";
    ServerFailure trickle;
    trickle.trickleSeconds = 1;
    server.SetFailure("/slow.xml", trickle);
    server.SetContentList(list);
    auto started = std::chrono::steady_clock::now();
    RunDialog([this](RIrorozUdarurUvi&) {
        ASSERT_TRUE(fw::RunLoopUntil([this] { return RequestsFor("/slow.xml") == 1; }, 10000, 5));
    });
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(Cached("first.xml"), "first");
    EXPECT_FALSE(FileExists(GetCachePath("http://localhost/slow.xml")));
    EXPECT_EQ(RequestsFor("/never.xml"), 0);
    std::vector<std::string> lines = WorkerLines();
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "step|0005"), lines.end());
}

} // namespace
