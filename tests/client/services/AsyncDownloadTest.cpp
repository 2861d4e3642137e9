#include "client/services/AsyncDownload.h"

#include "client/services/Folders.h"
#include "framework/loop/CWinThread.h"
#include "tests/client/services/ServicesTestSupport.h"
#include "tests/support/CourseServer.h"

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

using testenv::CourseServer;

// Records the waits of the download threads and lets them go on at once; with a quorum, every
// thread is held until that many have begun their wait, so they all count as pending together.
class WaitRecorder {
public:
    explicit WaitRecorder(size_t quorum = 0) : quorum_(quorum) {
        SetAsyncDownloadWait([this](DWORD milliseconds) {
            std::unique_lock lock(mutex_);
            waits_.push_back(milliseconds);
            arrived_.notify_all();
            arrived_.wait_for(lock, std::chrono::seconds(20), [this] { return waits_.size() >= quorum_; });
        });
    }
    ~WaitRecorder() { SetAsyncDownloadWait(nullptr); }

    std::vector<DWORD> Waits() {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    size_t quorum_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<DWORD> waits_;
};

// Waits, without sleeping a fixed time, until every download thread has ended.
bool AllDownloadsEnded() {
    for (int i = 0; i < 2000 && fw::RunningWorkerThreads() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fw::RunningWorkerThreads() == 0;
}

using AsyncDownloadTest = ServicesTest;

TEST_F(AsyncDownloadTest, StaggerGrowsWithThePendingCountUpToFifty) {
    struct Case {
        int pending;
        DWORD wait;
    };
    const Case cases[] = {{1, 35600},  {2, 36200},   {10, 41000}, {50, 65000},
                          {51, 35000}, {500, 35000}, {-3, 35000}};
    for (const Case& c : cases) {
        EXPECT_EQ(DownloadStaggerDelay(c.pending), c.wait) << c.pending;
    }
}

TEST_F(AsyncDownloadTest, DownloadsLandInTheirFilesAfterTheirWait) {
    CourseServer server;
    server.AddContentFile("beta/res/a.swf", "movie bytes");
    WaitRecorder recorder;
    GetDataFolder("");
    std::string url = "http://" + CourseServer::FileHost() + "/beta/res/a.swf";
    ASSERT_TRUE(StartAsyncDownload(url.c_str(), "C:\\ProgramData\\diduzi\\a.swf"));
    ASSERT_TRUE(AllDownloadsEnded());
    EXPECT_EQ(testenv::ReadHostFile(DataHost("a.swf")), "movie bytes");
    EXPECT_EQ(recorder.Waits(), std::vector<DWORD>{35600});
    EXPECT_EQ(PendingDownloadCount(), 0);
}

TEST_F(AsyncDownloadTest, JobsStartedTogetherReadDistinctCountsAndAllLeave) {
    constexpr int kJobs = 5;
    WaitRecorder recorder(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        CString path;
        path.Format("C:\\fail%d.bin", i);
        // Nothing listens there: every download fails, and each still leaves the count.
        ASSERT_TRUE(StartAsyncDownload("http://127.0.0.1:1/x.bin", path));
    }
    ASSERT_TRUE(AllDownloadsEnded());
    std::vector<DWORD> waits = recorder.Waits();
    std::multiset<DWORD> got(waits.begin(), waits.end());
    EXPECT_EQ(got, (std::multiset<DWORD>{35600, 36200, 36800, 37400, 38000}));
    EXPECT_EQ(PendingDownloadCount(), 0);
}

TEST_F(AsyncDownloadTest, ThreadWithoutAJobEndsAtOnce) {
    EXPECT_EQ(AsyncDownloadThread(nullptr), 0u);
}

} // namespace
