#include "client/services/AsyncDownload.h"

#include "client/services/Folders.h"
#include "framework/loop/CWinThread.h"
#include "tests/client/services/ServicesTestSupport.h"
#include "tests/support/CourseServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace {

using testenv::CourseServer;

// The downloads' clock, moved by the test so that no wait is waited out.
class ManualClock {
public:
    ManualClock() {
        SetAsyncDownloadClock([this] { return now_.load(); });
    }
    ~ManualClock() { SetAsyncDownloadClock(nullptr); }

    void Set(std::int64_t milliseconds) {
        now_ = milliseconds;
        AsyncDownloadClockMoved();
    }

private:
    std::atomic<std::int64_t> now_{0};
};

// Waits, without sleeping a fixed time, until every download has ended.
bool AllDownloadsEnded() {
    for (int i = 0; i < 4000 && (fw::RunningWorkerThreads() > 0 || PendingDownloadCount() > 0); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fw::RunningWorkerThreads() == 0 && PendingDownloadCount() == 0;
}

int ThreadsAlive() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(dir);
    }
    return count;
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

TEST_F(AsyncDownloadTest, ADownloadLandsInItsFileOnceItsWaitIsOver) {
    CourseServer server;
    server.AddContentFile("beta/res/a.swf", "movie bytes");
    ManualClock clock;
    clock.Set(1000);
    GetDataFolder("");
    std::string url = "http://" + CourseServer::FileHost() + "/beta/res/a.swf";
    ASSERT_TRUE(StartAsyncDownload(url.c_str(), "C:\\ProgramData\\diduzi\\a.swf"));
    EXPECT_EQ(PendingDownloadCount(), 1);
    clock.Set(1000 + 35599);
    EXPECT_EQ(WaitingDownloadCount(), 1);
    clock.Set(1000 + 35600);
    EXPECT_EQ(WaitingDownloadCount(), 0);
    ASSERT_TRUE(AllDownloadsEnded());
    EXPECT_EQ(testenv::ReadHostFile(DataHost("a.swf")), "movie bytes");
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(AsyncDownloadTest, JobsStartedTogetherWaitByTheirCountAndAllLeaveEvenWhenTheyFail) {
    ManualClock clock;
    for (int i = 0; i < 5; ++i) {
        CString path;
        path.Format("C:\\fail%d.bin", i);
        // Nothing listens there: every download fails, and each still leaves the count.
        ASSERT_TRUE(StartAsyncDownload("http://127.0.0.1:1/x.bin", path));
    }
    EXPECT_EQ(PendingDownloadCount(), 5);
    const DWORD ends[] = {35600, 36200, 36800, 37400, 38000};
    for (int i = 0; i < 5; ++i) {
        clock.Set(ends[i] - 1);
        EXPECT_EQ(WaitingDownloadCount(), 5 - i) << ends[i];
        clock.Set(ends[i]);
        EXPECT_EQ(WaitingDownloadCount(), 4 - i) << ends[i];
    }
    ASSERT_TRUE(AllDownloadsEnded());
}

// A burst of requests, as the movie makes them, against a server that holds every request until
// the test lets it go, sixteen at a time: the downloads take their jobs in the order their waits
// end, so each sixteen requests the server holds are exactly the next sixteen of that order; no
// more than sixteen requests are ever in flight at once, and only a few dozen threads run; and
// every file arrives whole.
TEST_F(AsyncDownloadTest, ABurstRunsSixteenAtOnceInOrderAndEveryFileArrivesWhole) {
    constexpr int kJobs = 300;
    CourseServer server;
    ManualClock clock;
    GetDataFolder("");
    std::string releases = server.ContentDir() + "/../releases";
    ASSERT_EQ(mkdir(releases.c_str(), 0755), 0);
    std::vector<std::string> bodies;
    for (int i = 0; i < kJobs; ++i) {
        std::string name = "burst/f" + std::to_string(i) + ".bin";
        std::string body(20000 + i * 37, static_cast<char>('a' + i % 26));
        body.replace(0, name.size(), name);
        server.AddContentFile(name, body);
        // Held until the test lets it go; the delay's own end only ends a test gone wrong.
        testenv::ServerFailure hold;
        hold.delaySeconds = 600;
        hold.delayUntil = releases + "/f" + std::to_string(i);
        server.SetFailure("/" + name, hold);
        bodies.push_back(body);
    }
    int threadsBefore = ThreadsAlive();
    for (int i = 0; i < kJobs; ++i) {
        std::string url = "http://" + CourseServer::FileHost() + "/burst/f" + std::to_string(i) + ".bin";
        CString path;
        path.Format("C:\\ProgramData\\diduzi\\burst-f%d.bin", i);
        ASSERT_TRUE(StartAsyncDownload(url.c_str(), path));
    }
    EXPECT_EQ(PendingDownloadCount(), kJobs);
    EXPECT_LE(ThreadsAlive(), threadsBefore + kMostDownloadsAtOnce);

    // Waits end first for the jobs that read a count above 50 (35000 ms), in the order they were
    // started, then for the first 50 (35600 ms and on).
    std::vector<int> expected;
    for (int i = 50; i < kJobs; ++i) {
        expected.push_back(i);
    }
    for (int i = 0; i < 50; ++i) {
        expected.push_back(i);
    }
    auto jobOf = [](const testenv::RecordedRequest& request) {
        return std::atoi(request.target.c_str() + std::string("/burst/f").size());
    };

    clock.Set(70000);
    int mostThreads = 0;
    for (int first = 0; first < kJobs; first += kMostDownloadsAtOnce) {
        int last = std::min(first + kMostDownloadsAtOnce, kJobs);
        std::vector<testenv::RecordedRequest> requests;
        for (int i = 0; i < 20000 && static_cast<int>(requests.size()) < last; ++i) {
            mostThreads = std::max(mostThreads, ThreadsAlive());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            requests = server.Requests();
        }
        ASSERT_GE(static_cast<int>(requests.size()), last)
            << "the downloads from " << first << " on never came";
        std::set<int> held;
        for (int at = first; at < last; ++at) {
            held.insert(jobOf(requests[at]));
        }
        std::set<int> next(expected.begin() + first, expected.begin() + last);
        EXPECT_EQ(held, next) << "the requests from " << first << " on";
        for (int job : held) {
            testenv::WriteHostFile(releases + "/f" + std::to_string(job), "");
        }
    }
    ASSERT_TRUE(AllDownloadsEnded());

    std::vector<testenv::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kJobs));
    int mostInFlight = 0;
    for (const testenv::RecordedRequest& request : requests) {
        mostInFlight = std::max(mostInFlight, request.inFlight);
    }
    RecordProperty("most_in_flight", mostInFlight);
    RecordProperty("most_threads", mostThreads - threadsBefore);
    EXPECT_EQ(mostInFlight, kMostDownloadsAtOnce) << "the downloads run side by side, sixteen at most";
    // The workers and what each transfer may start besides (a resolver thread).
    EXPECT_LE(mostThreads, threadsBefore + 2 * kMostDownloadsAtOnce);
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_TRUE(testenv::ReadHostFile(DataHost("burst-f" + std::to_string(i) + ".bin")) == bodies[i])
            << i;
    }
}

TEST_F(AsyncDownloadTest, AJoblessRunEndsAtOnce) {
    EXPECT_EQ(AsyncDownloadThread(nullptr), 0u);
}

} // namespace
