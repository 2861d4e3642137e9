#include "client/bridge/FlashBridge.h"
#include "client/services/AsyncDownload.h"
#include "client/services/CachePaths.h"
#include "client/services/Folders.h"
#include "framework/fs/Prefix.h"
#include "framework/time/Clock.h"
#include "tests/support/CourseServer.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

// The cache commands on a bridge of their own, against the fake course server; the queue's clock
// and the background downloads' wait are replaced so that nothing waits out a real delay.

namespace {

using testenv::CourseServer;

class CacheCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw::SetClockSource([this] { return now; });
        SetAsyncDownloadClock([this] { return downloadClock.load(); });
    }
    void TearDown() override {
        fw::SetClockSource(nullptr);
        fw::SetTimeSource(nullptr);
        SetAsyncDownloadClock(nullptr);
    }

    // Ends the wait of every background download started so far.
    void EndDownloadWaits() {
        downloadClock += 70000;
        AsyncDownloadClockMoved();
    }

    static std::string Url(const std::string& path) {
        return "http://" + CourseServer::FileHost() + "/" + path;
    }
    static CString LocalPath(const std::string& path) {
        return GetCachePath(("http://localhost/" + path).c_str());
    }
    static std::string Cached(const std::string& path) {
        return testenv::ReadHostFile(fw::ToHostPath(LocalPath(path)));
    }

    int RequestsFor(const std::string& target) const {
        int count = 0;
        for (const testenv::RecordedRequest& request : server.Requests()) {
            count += request.target == target ? 1 : 0;
        }
        return count;
    }

    // Stops the wall clock at the present second, so that a file's age is what the test made it.
    void StopWallClock() {
        wallSeconds = time(nullptr);
        fw::SetTimeSource([seconds = wallSeconds] { return seconds * std::int64_t{1000000000}; });
    }

    // Dates the file's last change the given seconds before the stopped wall clock.
    void SetAge(const CString& path, long seconds) const {
        struct timespec times[2] = {{0, UTIME_OMIT}, {wallSeconds - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, fw::ToHostPath(path).c_str(), times, 0), 0);
    }

    long now = 100000;
    std::atomic<std::int64_t> downloadClock{0};
    time_t wallSeconds = 0;
    CourseServer server;
    FlashBridge bridge;
};

TEST_F(CacheCommandsTest, ARelativePathNamesTheFileWhateverItsSlashesAndBlanks) {
    server.AddContentFile("dir/a.xml", "a");
    ASSERT_TRUE(bridge.CacheFile(Url("dir/a.xml").c_str(), " \t\\dir\\a.xml ", true, false, true));
    EXPECT_EQ(Cached("dir/a.xml"), "a");
    // Without a relative path the URL itself names the file.
    ASSERT_TRUE(bridge.CacheFile(Url("dir/a.xml").c_str(), "", true, false, true));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath(GetCachePath(Url("dir/a.xml").c_str()))), "a");
    // A URL without a path names nothing.
    EXPECT_FALSE(bridge.CacheFile(("http://" + CourseServer::FileHost()).c_str(), "", true, false, true));
}

TEST_F(CacheCommandsTest, AFileWrittenLessThan900SecondsAgoIsNotFetchedUnlessForced) {
    server.AddContentFile("b.xml", "new");
    ASSERT_TRUE(bridge.CacheFile(Url("b.xml").c_str(), "b.xml", true, false, true));
    StopWallClock();
    struct Case {
        long age;
        bool force;
        const char* expected;
    };
    for (const Case& c : {Case{899, false, "old"}, Case{-60, false, "old"}, Case{899, true, "new"},
                          Case{900, false, "new"}}) {
        testenv::WriteHostFile(fw::ToHostPath(LocalPath("b.xml")), "old");
        SetAge(LocalPath("b.xml"), c.age);
        EXPECT_TRUE(bridge.CacheFile(Url("b.xml").c_str(), "b.xml", true, false, c.force));
        EXPECT_EQ(Cached("b.xml"), c.expected) << c.age << " " << c.force;
    }
}

TEST_F(CacheCommandsTest, QueuedRequestsWaitForAQuietPeriodThenAllDownload) {
    server.AddContentFile("q1.xml", "1");
    server.AddContentFile("q2.xml", "2");
    bridge.config.timerPeriod = 16000;
    EXPECT_TRUE(bridge.CacheFile(Url("q1.xml").c_str(), "q1.xml", false, true, false));
    now += 15000;
    EXPECT_TRUE(bridge.CacheFile(Url("q2.xml").c_str(), "q2.xml", false, true, false));
    EXPECT_TRUE(bridge.CacheFile(Url("q2.xml").c_str(), "q2.xml", false, true, false));
    ASSERT_EQ(bridge.cacheJobs.size(), 3u);
    now += 15999;
    bridge.PumpCacheQueue();
    EXPECT_EQ(bridge.cacheJobs.size(), 3u);
    now += 1;
    bridge.PumpCacheQueue();
    EXPECT_TRUE(bridge.cacheJobs.empty());
    EXPECT_EQ(bridge.pumpBusy, 0);
    EXPECT_EQ(PendingDownloadCount(), 3);
    EndDownloadWaits();
    for (int i = 0;
         i < 500 && (PendingDownloadCount() > 0 || Cached("q1.xml").empty() || Cached("q2.xml").empty());
         ++i) {
        Sleep(10);
    }
    for (int i = 0; i < 500 && PendingDownloadCount() > 0; ++i) {
        Sleep(10);
    }
    EXPECT_EQ(Cached("q1.xml"), "1");
    EXPECT_EQ(Cached("q2.xml"), "2");
    EXPECT_GE(RequestsFor("/q2.xml"), 1);
}

TEST_F(CacheCommandsTest, ExistenceOfALocalUrlIsTheFileAloneAndOfAMissingRemoteFileIsFalse) {
    EXPECT_FALSE(bridge.CacheExist("http://localhost:5611/c.xml", ""));
    testenv::WriteHostFile(fw::ToHostPath(GetCachePath("http://localhost/c.xml")), "c");
    EXPECT_TRUE(bridge.CacheExist("http://localhost:5611/c.xml", ""));
    EXPECT_FALSE(bridge.CacheExist(Url("missing.xml").c_str(), ""));
    EXPECT_EQ(RequestsFor("/missing.xml"), 0);
    // A file made within the last 168 hours is current without a request.
    testenv::WriteHostFile(fw::ToHostPath(GetCachePath(Url("d.xml").c_str())), "d");
    EXPECT_TRUE(bridge.CacheExist(Url("d.xml").c_str(), ""));
}

} // namespace
