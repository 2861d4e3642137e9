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
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// Connections open to the server at the port: those whose both ends are established, so that one
// that either side has begun to close no longer counts.
int ConnectionsAt(int port) {
    std::ifstream table("/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);
    std::multiset<std::pair<std::string, std::string>> ends;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot;
        std::string local;
        std::string remote;
        std::string state;
        fields >> slot >> local >> remote >> state;
        if (state == "01") {
            ends.insert({local, remote});
        }
    }
    char serverEnd[32];
    std::snprintf(serverEnd, sizeof serverEnd, "0100007F:%04X", port);
    int count = 0;
    for (const auto& [local, remote] : ends) {
        count += remote == serverEnd && ends.count({remote, local}) > 0 ? 1 : 0;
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

// A burst of requests, as the movie makes them, against a server that holds every transfer a
// while: no more than 16 connections and a few dozen threads at any moment, the downloads in the
// order their waits end, and every file whole.
TEST_F(AsyncDownloadTest, ABurstRunsSixteenAtOnceInOrderAndEveryFileArrivesWhole) {
    constexpr int kJobs = 300;
    CourseServer server;
    ManualClock clock;
    GetDataFolder("");
    std::vector<std::string> bodies;
    for (int i = 0; i < kJobs; ++i) {
        std::string name = "burst/f" + std::to_string(i) + ".bin";
        std::string body(20000 + i * 37, static_cast<char>('a' + i % 26));
        body.replace(0, name.size(), name);
        server.AddContentFile(name, body);
        testenv::ServerFailure hold;
        hold.delaySeconds = 0.05;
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

    clock.Set(70000);
    int mostThreads = 0;
    int mostConnections = 0;
    for (int i = 0; i < 20000 && (fw::RunningWorkerThreads() > 0 || PendingDownloadCount() > 0); ++i) {
        mostThreads = std::max(mostThreads, ThreadsAlive());
        mostConnections = std::max(mostConnections, ConnectionsAt(server.Port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(AllDownloadsEnded());
    RecordProperty("most_connections", mostConnections);
    RecordProperty("most_threads", mostThreads - threadsBefore);
    EXPECT_LE(mostConnections, kMostDownloadsAtOnce);
    EXPECT_GT(mostConnections, 1) << "the downloads run side by side";
    // The workers and what each transfer may start besides (a resolver thread).
    EXPECT_LE(mostThreads, threadsBefore + 2 * kMostDownloadsAtOnce);

    // Waits end first for the jobs that read a count above 50 (35000 ms), in the order they were
    // started, then for the first 50 (35600 ms and on). Sixteen run side by side, so a request may
    // reach the server a little before one that was taken earlier.
    std::vector<int> expected;
    for (int i = 50; i < kJobs; ++i) {
        expected.push_back(i);
    }
    for (int i = 0; i < 50; ++i) {
        expected.push_back(i);
    }
    std::map<int, int> place;
    std::vector<testenv::RecordedRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), static_cast<size_t>(kJobs));
    for (size_t at = 0; at < requests.size(); ++at) {
        place[std::atoi(requests[at].target.c_str() + std::string("/burst/f").size())] = static_cast<int>(at);
    }
    for (int rank = 0; rank < kJobs; ++rank) {
        EXPECT_LT(std::abs(place[expected[rank]] - rank), kMostDownloadsAtOnce) << "job " << expected[rank];
    }
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_TRUE(testenv::ReadHostFile(DataHost("burst-f" + std::to_string(i) + ".bin")) == bodies[i])
            << i;
    }
}

TEST_F(AsyncDownloadTest, AJoblessRunEndsAtOnce) {
    EXPECT_EQ(AsyncDownloadThread(nullptr), 0u);
}

} // namespace
