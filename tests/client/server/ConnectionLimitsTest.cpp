#include "framework/time/Clock.h"
#include "tests/client/server/ServerFixture.h"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

long CpuMillis() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
}

int HighestOpenFd() {
    int highest = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (dirent* entry = readdir(folder)) {
        highest = std::max(highest, atoi(entry->d_name));
    }
    closedir(folder);
    return highest;
}

// Restores the process's descriptor limit when the test ends.
class FdLimitGuard {
public:
    FdLimitGuard() { getrlimit(RLIMIT_NOFILE, &saved_); }
    ~FdLimitGuard() { setrlimit(RLIMIT_NOFILE, &saved_); }
    bool SetSoft(rlim_t soft) {
        rlimit limit = saved_;
        limit.rlim_cur = std::min(soft, saved_.rlim_max);
        return setrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur == soft;
    }

private:
    rlimit saved_{};
};

// Replaces the milliseconds clock with one that moves on by one at every reading, until the test
// ends.
class TickingClock {
public:
    TickingClock() {
        fw::SetClockSource([this] { return ++now_; });
    }
    ~TickingClock() { fw::SetClockSource(nullptr); }
    TickingClock(const TickingClock&) = delete;
    TickingClock& operator=(const TickingClock&) = delete;

private:
    long now_ = 1'000;
};

TEST_F(ServerTest, HeadBeyondItsCapIsABadRequestAndTheConnectionCloses) {
    std::string request = "GET /a.swf HTTP/1.1\r\n";
    while (request.size() < 17 * 1024) {
        request += "X-Filler: " + std::string(100, 'f') + "\r\n";
    }
    std::string reply = Exchange(request);
    EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
}

TEST_F(ServerTest, OneLineWithoutEndBeyondTheCapIsABadRequest) {
    std::string reply = Exchange("GET /" + std::string(20 * 1024, 'a'));
    EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(ServerTest, LongBodyIsReadToItsLengthAndAnswered) {
    PutCacheFile("/a.swf", "abc");
    std::string body(1024 * 1024, 'b');
    std::string reply = Exchange("POST /a.swf HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                                 "\r\n\r\n" + body);
    EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(ServerTest, RequestNotCompletedInTimeIsClosedWithoutAnswer) {
    CurrentConnectionLimits().requestMs = 300;
    CurrentConnectionLimits().sweepPeriodMs = 50;
    std::string reply = "unset";
    WithPeer([&] {
        int fd = client::Connect(port);
        client::SendAll(fd, "GET /a.swf HTTP/1.1\r\n");
        reply = client::ReceiveAll(fd);
        client::Close(fd);
    });
    EXPECT_EQ(reply, "");
    EXPECT_EQ(LiveConnectionCount(), 0);
}

TEST_F(ServerTest, PeerThatTakesNoBytesIsClosed) {
    CurrentConnectionLimits().stalledSendMs = 300;
    CurrentConnectionLimits().sweepPeriodMs = 50;
    // Far more than the socket buffers on both sides hold.
    PutCacheFile("/big.bin", std::string(64 * 1024 * 1024, 'z'));
    int fd = -1;
    WithPeer([&] {
        fd = client::Connect(port);
        client::SetReceiveBuffer(fd, 4096);
        client::SendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\n");
    });
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 1; }, 5000, 2));
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 10000, 2));
    client::Close(fd);
}

TEST_F(ServerTest, PeerOnAnotherAddressIsRefusedAndLoggedOnce) {
    PutCacheFile("/a.swf", "abc");
    std::vector<std::string> replies;
    WithPeer([&] {
        for (int i = 0; i < 2; ++i) {
            int fd = client::Connect(port, "127.0.0.2");
            ASSERT_GE(fd, 0);
            client::SendAll(fd, "GET /a.swf HTTP/1.1\r\n\r\n");
            replies.push_back(client::ReceiveAll(fd));
            client::Close(fd);
        }
    });
    EXPECT_EQ(replies, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(LogLines(), std::vector<std::string>{"web|###dorvel###"});
    EXPECT_EQ(LiveConnectionCount(), 0);
}

// Takes every descriptor the process may still open: the soft limit is set just above the highest
// open one, and the free numbers below it are filled. Everything is given back when it ends.
class AllDescriptorsTaken {
public:
    AllDescriptorsTaken() {
        taken_ = guard_.SetSoft(static_cast<rlim_t>(HighestOpenFd() + 1));
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers_.push_back(fd);
        }
    }
    ~AllDescriptorsTaken() {
        for (int fd : fillers_) {
            close(fd);
        }
    }
    bool Taken() const { return taken_; }

private:
    FdLimitGuard guard_;
    bool taken_ = false;
    std::vector<int> fillers_;
};

TEST_F(ServerTest, AcceptingWithoutDescriptorsAndNothingToDropPausesAndResumes) {
    CListenSocket::acceptPauseMs = 50;
    // One whole exchange first: the sanitizers' run-time checks need descriptors the first time
    // they meet a type, and the test takes every descriptor away below.
    EXPECT_EQ(Exchange("PUT /a HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    // Three connections wait in the backlog.
    int waiting[3];
    for (int& fd : waiting) {
        fd = client::Connect(port);
        ASSERT_GE(fd, 0);
    }
    {
        AllDescriptorsTaken taken;
        ASSERT_TRUE(taken.Taken());
        long cpuBefore = CpuMillis();
        auto start = Clock::now();
        fw::RunLoopUntil([] { return false; }, 400);
        long cpu = CpuMillis() - cpuBefore;
        // A listener told of the same waiting connection again and again would keep a core busy.
        EXPECT_LT(cpu, 200)
            << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
            << " ms";
        EXPECT_EQ(LiveConnectionCount(), 0);
    }
    std::vector<std::string> replies(3);
    WithPeer([&] {
        for (int i = 0; i < 3; ++i) {
            client::SendAll(waiting[i], "PUT /a HTTP/1.1\r\n\r\n");
            replies[i] = client::ReceiveAll(waiting[i]).substr(0, 28);
            client::Close(waiting[i]);
        }
    });
    EXPECT_EQ(replies, std::vector<std::string>(3, "HTTP/1.1 501 Not Implemented"));
}

TEST_F(ServerTest, AcceptingWithoutDescriptorsDropsTheConnectionWaitingLongest) {
    CListenSocket::acceptPauseMs = 50;
    EXPECT_EQ(Exchange("PUT /a HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    // Two peers that send nothing hold connections; the older one is to give way.
    int silent[2];
    for (int& fd : silent) {
        fd = client::Connect(port);
        ASSERT_GE(fd, 0);
        int expected = static_cast<int>(&fd - silent) + 1;
        ASSERT_TRUE(fw::RunLoopUntil([&] { return LiveConnectionCount() == expected; }, 5000, 2));
    }
    int fresh = client::Connect(port);
    ASSERT_GE(fresh, 0);
    client::SendAll(fresh, "PUT /a HTTP/1.1\r\n\r\n");
    {
        AllDescriptorsTaken taken;
        ASSERT_TRUE(taken.Taken());
        // The new request is answered while every descriptor is still taken. No thread is started
        // here: making one may itself need a descriptor.
        EXPECT_TRUE(fw::RunLoopUntil([&] { return client::Readable(fresh); }, 5000, 2));
        EXPECT_TRUE(fw::RunLoopUntil([&] { return client::Readable(silent[0]); }, 5000, 2));
        EXPECT_FALSE(client::Readable(silent[1]));
    }
    EXPECT_EQ(client::ReceiveAll(fresh).substr(0, 28), "HTTP/1.1 501 Not Implemented");
    EXPECT_EQ(client::ReceiveAll(silent[0]), "");
    EXPECT_EQ(LiveConnectionCount(), 1);
    for (int fd : {fresh, silent[0], silent[1]}) {
        client::Close(fd);
    }
}

TEST_F(ServerTest, ConnectionsHoldingTheirMemoryLimitGiveWayOldestFirstToANewRequest) {
    CurrentConnectionLimits().heldBytes = 96 * 1024;
    PutCacheFile("/a.swf", "abc");
    // Peers send most of a long head, one after the other, and wait: together they would hold far
    // more than the limit.
    const std::string head = "GET /a.swf HTTP/1.1\r\nX-Filler: " + std::string(12000, 'f');
    std::vector<int> holders;
    for (int i = 0; i < 12; ++i) {
        int fd = client::Connect(port);
        ASSERT_GE(fd, 0);
        client::SendAll(fd, head);
        holders.push_back(fd);
        // Each is read whole before the next comes.
        ASSERT_TRUE(fw::RunLoopUntil([] { return ConnectionMemoryHeld() >= 12000 + 12000; }, 5000, 2));
        fw::RunLoopUntil([] { return false; }, 20);
        EXPECT_LT(ConnectionMemoryHeld(), CurrentConnectionLimits().heldBytes) << i;
    }
    int live = LiveConnectionCount();
    EXPECT_GE(live, 2);
    EXPECT_LT(live, 12);
    // A new request is taken and answered at once.
    std::string reply = Exchange("GET /a.swf HTTP/1.1\r\n\r\n");
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - 3), "abc");
    // The oldest gave way without an answer; the newest is still held.
    std::vector<std::string> replies(2, "unset");
    WithPeer([&] {
        replies[0] = client::ReceiveAll(holders.front());
        client::SendAll(holders.back(), "\r\n\r\n");
        replies[1] = client::ReceiveAll(holders.back());
    });
    EXPECT_EQ(replies[0], "");
    EXPECT_EQ(replies[1].substr(0, 15), "HTTP/1.1 200 OK");
    for (int fd : holders) {
        client::Close(fd);
    }
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
    EXPECT_EQ(ConnectionMemoryHeld(), 0);
}

TEST_F(ServerTest, HeadWithMoreHeaderLinesThanTheCapIsABadRequest) {
    PutCacheFile("/a.swf", "abc");
    // Each header line with a name of its own costs the record far more than its few bytes.
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string many = "GET /a.swf HTTP/1.1\r\n";
    for (int i = 0; i < 2200; ++i) {
        many += std::string{letters[i / 52], letters[i % 52]} + ":v\r\n";
    }
    ASSERT_LT(many.size(), 16u * 1024);
    EXPECT_EQ(Exchange(many + "\r\n").substr(0, 24), "HTTP/1.1 400 Bad Request");
    // A head of usual size is served.
    std::string usual = "GET /a.swf HTTP/1.1\r\n";
    for (int i = 0; i < 40; ++i) {
        usual += "H" + std::to_string(i) + ":v\r\n";
    }
    EXPECT_EQ(Exchange(usual + "\r\n").substr(0, 15), "HTTP/1.1 200 OK");
}

TEST_F(ServerTest, PeerTakingItsAnswerBelowTheFloorIsClosed) {
    constexpr long kFileBytes = 64 * 1024 * 1024;
    CurrentConnectionLimits().stalledSendMs = 2000;
    CurrentConnectionLimits().floorBytes = 16 * 1024 * 1024;
    CurrentConnectionLimits().sweepPeriodMs = 50;
    PutCacheFile("/big.bin", std::string(kFileBytes, 'z'));
    std::atomic<bool> stop{false};
    std::atomic<long> taken{0};
    // 128 KB every 50 ms: the peer takes bytes all the time, but far less than the floor asks.
    std::thread peer([&] {
        int fd = client::Connect(port);
        client::SendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\n");
        std::vector<char> buffer(128 * 1024);
        while (!stop) {
            ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got <= 0) {
                break;
            }
            taken += got;
            usleep(50'000);
        }
        client::Close(fd);
    });
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 1; }, 5000, 2));
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 15000, 2));
    stop = true;
    peer.join();
    // Dropped in the middle of its answer, after it had taken some.
    EXPECT_GT(taken.load(), 128 * 1024);
    EXPECT_LT(taken.load(), kFileBytes);
}

TEST_F(ServerTest, AnAnswerItsPeerTookBeforeTheServerHeardOfItDoesNotGiveWay) {
    // One send can fill a socket's whole buffer, on loopback megabytes; a peer that takes them at
    // once has taken its answer before the server's next write notification. Room made before that
    // must count what the peer took, not what the server heard of. The buffers are fixed here, so
    // that the host's growing them cannot wake the server for a second send on its own.
    constexpr size_t kFileBytes = 4 * 1024 * 1024;
    ManualClock clock;
    CurrentConnectionLimits().servingGraceMs = 2'000;
    CurrentConnectionLimits().sweepPeriodMs = 10;
    PutCacheFile("/big.bin", std::string(kFileBytes, 'z'));
    client::SetSendBuffer(static_cast<int>(listener->m_hSocket), 64 * 1024);
    // Two GETs whose windows keep the server at one send until their peers read; the first
    // one's peer will read.
    int peers[2];
    for (int& fd : peers) {
        fd = client::ConnectWithWindow(port, 4096);
        client::SendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(fw::RunLoopUntil([&] { return client::Readable(fd); }, 5000, 2));
    }
    // Their buffers fill, in real time, and the sweep reads what they took.
    fw::RunLoopUntil([] { return false; }, ConnectionRoom::kFillMs);
    clock.now += CurrentConnectionLimits().servingGraceMs + 100;
    fw::RunLoopUntil([] { return false; }, 100);
    ASSERT_EQ(LiveConnectionCount(), 2);
    const int reader = peers[0];
    const int unread = peers[1];

    // The reader takes everything the server has sent, while the server does not run.
    client::SetWindowClamp(reader, 1 << 20);
    std::string received = client::ReceiveUntilQuiet(reader, 200);
    ASSERT_GT(received.size(), 64u * 1024);
    ASSERT_LT(received.size(), kFileBytes);

    // Room is made, as for a new connection: the answer nobody took gives way, and the one being
    // taken stays.
    EXPECT_TRUE(DropStalledConnection());
    EXPECT_EQ(LiveConnectionCount(), 1);
    std::string dropped;
    WithPeer([&] {
        dropped = client::ReceiveAll(unread);
        received += client::ReceiveAll(reader);
    });
    EXPECT_LT(dropped.size(), kFileBytes);
    EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, kFileBytes);
    for (int fd : peers) {
        client::Close(fd);
    }
}

TEST_F(ServerTest, ANewConnectionWaitsForArrivedRequestsToBeReadBeforeADownloadGivesWay) {
    // A download whose player has not read since the first send, beside a connection whose
    // request has arrived and not been read yet; a new connection waits, and no descriptor is
    // left to take it. Reading the arrived request makes room; the download must not give way.
    constexpr size_t kFileBytes = 4 * 1024 * 1024;
    EXPECT_EQ(Exchange("PUT /a HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    PutCacheFile("/big.bin", std::string(kFileBytes, 'z'));
    client::SetSendBuffer(static_cast<int>(listener->m_hSocket), 64 * 1024);
    const int download = client::ConnectWithWindow(port, 4096);
    client::SendAll(download, "GET /big.bin HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(fw::RunLoopUntil([&] { return client::Readable(download); }, 5000, 2));
    const int arrival = client::Connect(port);
    ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 2; }, 5000, 2));
    // The new connection waits before the request arrives, so the loop hears of it first: the
    // kernel reports ready descriptors in the order they became ready.
    const int newcomer = client::Connect(port);
    client::SendAll(newcomer, "PUT /a HTTP/1.1\r\n\r\n");
    client::SendAll(arrival, "PUT /a HTTP/1.1\r\n\r\n");
    {
        AllDescriptorsTaken taken;
        ASSERT_TRUE(taken.Taken());
        EXPECT_TRUE(fw::RunLoopUntil([&] { return client::Readable(newcomer); }, 5000, 2));
        EXPECT_TRUE(client::Readable(arrival));
    }
    std::vector<std::string> replies(2);
    std::string received;
    WithPeer([&] {
        replies[0] = client::ReceiveAll(arrival).substr(0, 28);
        replies[1] = client::ReceiveAll(newcomer).substr(0, 28);
        client::SetWindowClamp(download, 1 << 20);
        received = client::ReceiveAll(download);
    });
    EXPECT_EQ(replies, std::vector<std::string>(2, "HTTP/1.1 501 Not Implemented"));
    EXPECT_EQ(received.size() - received.find("\r\n\r\n") - 4, kFileBytes);
    for (int fd : {download, arrival, newcomer}) {
        client::Close(fd);
    }
}

TEST_F(ServerTest, OnlyAnAnswerThatKeepsAFileMakesRoomForItsDescriptor) {
    CurrentConnectionLimits().descriptors = 4;
    PutCacheFile("/a.swf", "abc");
    // Three peers that send nothing: with a fourth connection, the server is full.
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) {
        silent.push_back(client::Connect(port));
        ASSERT_TRUE(fw::RunLoopUntil([&] { return LiveConnectionCount() == i + 1; }, 5000, 2));
    }
    // Answers that keep no file need no descriptor: nobody gives way to them.
    const std::string fileless[] = {"PUT /a HTTP/1.1\r\n\r\n", "GET /missing.swf HTTP/1.1\r\n\r\n",
                                    "HEAD /a.swf HTTP/1.1\r\n\r\n"};
    std::vector<std::string> replies;
    for (const std::string& request : fileless) {
        int fd = client::Connect(port);
        ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 4; }, 5000, 2));
        WithPeer([&] {
            client::SendAll(fd, request);
            replies.push_back(client::ReceiveAll(fd).substr(0, 15));
            client::Close(fd);
        });
        // A connection given way would have gone before the answer was sent.
        ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() < 4; }, 5000, 2));
        EXPECT_EQ(LiveConnectionCount(), 3) << request;
    }
    // One sent from a file needs one: the peer that has waited longest gives way.
    WithPeer([&] {
        int get = client::Connect(port);
        client::SendAll(get, "GET /a.swf HTTP/1.1\r\n\r\n");
        std::string reply = client::ReceiveAll(get);
        replies.push_back(reply.substr(0, 15) + reply.substr(reply.size() - 3));
        client::Close(get);
    });
    EXPECT_EQ(replies, (std::vector<std::string>{"HTTP/1.1 501 No", "HTTP/1.1 404 No", "HTTP/1.1 200 OK",
                                                 "HTTP/1.1 200 OKabc"}));
    EXPECT_TRUE(client::Readable(silent[0]));
    EXPECT_FALSE(client::Readable(silent[1]));
    for (int peer : silent) {
        client::Close(peer);
    }
}

TEST_F(ServerTest, ThousandIdleConnectionsAndASlowPeerLeaveAGetAnsweredAtOnce) {
    constexpr int kIdle = 1000;
    FdLimitGuard guard;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t needed = static_cast<rlim_t>(2 * kIdle + HighestOpenFd() + 64);
    if (limit.rlim_cur < needed && !guard.SetSoft(needed)) {
        GTEST_SKIP() << "the process may not open " << needed << " descriptors";
    }
    PutCacheFile("/a.swf", "abc");
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = client::Connect(port);
        ASSERT_GE(fd, 0) << i;
        idle.push_back(fd);
        if (i % 100 == 99) {
            fw::RunPendingWork();
        }
    }
    ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == kIdle; }, 10000, 2));

    // A slow peer sends its head a byte at a time, and never finishes.
    std::atomic<bool> stop{false};
    std::thread slowloris([&] {
        int fd = client::Connect(port);
        const std::string head = "GET /a.swf HTTP/1.1\r\nX-Slow: ";
        for (size_t i = 0; !stop; ++i) {
            client::SendAll(fd, std::string(1, i < head.size() ? head[i] : 'z'));
            usleep(5000);
        }
        client::Close(fd);
    });

    std::string reply;
    auto start = Clock::now();
    WithPeer([&] {
        int fd = client::Connect(port);
        client::SendAll(fd, "GET /a.swf HTTP/1.1\r\n\r\n");
        reply = client::ReceiveAll(fd);
        client::Close(fd);
    });
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    stop = true;
    slowloris.join();
    EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.substr(reply.size() - 3), "abc");
    // Bounded, with room for a loaded machine; a server that queued behind its idle connections or
    // the slow peer would not answer at all.
    EXPECT_LT(elapsed, 3000);
    for (int fd : idle) {
        client::Close(fd);
    }
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 10000, 2));
}

} // namespace
