#include "tests/client/server/ServerFixture.h"

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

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

TEST_F(ServerTest, AcceptingWithoutDescriptorsPausesAndResumes) {
    CListenSocket::acceptPauseMs = 50;
    // One whole exchange first: the sanitizers' run-time checks need descriptors the first time
    // they meet a type, and the test takes every descriptor away below.
    EXPECT_EQ(Exchange("PUT /a HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    // A connection the server already holds, and three that wait in the backlog.
    int held = client::Connect(port);
    ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 1; }, 5000, 2));
    int waiting[3];
    for (int& fd : waiting) {
        fd = client::Connect(port);
        ASSERT_GE(fd, 0);
    }
    std::string heldReply;
    {
        FdLimitGuard guard;
        ASSERT_TRUE(guard.SetSoft(static_cast<rlim_t>(HighestOpenFd() + 1)));
        // Descriptors closed earlier leave free numbers below the limit; they are taken too.
        std::vector<int> fillers;
        for (int fd = open("/dev/null", O_RDONLY | O_CLOEXEC); fd >= 0;
             fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) {
            fillers.push_back(fd);
        }
        long cpuBefore = CpuMillis();
        auto start = Clock::now();
        fw::RunLoopUntil([] { return false; }, 400);
        long cpu = CpuMillis() - cpuBefore;
        // A listener told of the same waiting connection again and again would keep a core busy.
        EXPECT_LT(cpu, 200)
            << "over " << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()
            << " ms";
        EXPECT_EQ(LiveConnectionCount(), 1);
        // The connection the server has is still served (a PUT needs no descriptor). No thread is
        // started here: making one may itself need a descriptor.
        client::SendAll(held, "PUT /a HTTP/1.1\r\n\r\n");
        EXPECT_TRUE(fw::RunLoopUntil([&] { return client::Readable(held); }, 5000, 2));
        for (int fd : fillers) {
            client::Close(fd);
        }
    }
    heldReply = client::ReceiveAll(held);
    EXPECT_EQ(heldReply.substr(0, 28), "HTTP/1.1 501 Not Implemented");
    client::Close(held);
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

TEST_F(ServerTest, AcceptingPausesWhileConnectionsHoldTheirMemoryLimitAndResumesAfter) {
    CListenSocket::acceptPauseMs = 20;
    CurrentConnectionLimits().heldBytes = 8 * 1024;
    PutCacheFile("/a.swf", "abc");
    // Two peers send most of a long head and wait: together they hold more than the limit.
    const std::string head = "GET /a.swf HTTP/1.1\r\nX-Filler: " + std::string(5000, 'f');
    int holders[2];
    for (int& fd : holders) {
        fd = client::Connect(port);
        ASSERT_GE(fd, 0);
        client::SendAll(fd, head);
    }
    ASSERT_TRUE(fw::RunLoopUntil([] { return ConnectionMemoryExhausted(); }, 5000, 2));
    EXPECT_EQ(LiveConnectionCount(), 2);
    // A third peer completes its handshake in the listen queue, but is not taken in meanwhile.
    int waiting = client::Connect(port);
    ASSERT_GE(waiting, 0);
    client::SendAll(waiting, "GET /a.swf HTTP/1.1\r\n\r\n");
    fw::RunLoopUntil([] { return false; }, 300);
    EXPECT_EQ(LiveConnectionCount(), 2);
    EXPECT_FALSE(client::Readable(waiting));
    // The connections it has are served to their end all the same.
    std::vector<std::string> replies(3);
    WithPeer([&] {
        for (int i = 0; i < 2; ++i) {
            client::SendAll(holders[i], "\r\n\r\n");
            replies[i] = client::ReceiveAll(holders[i]);
            client::Close(holders[i]);
        }
        // Their memory is given back, and the waiting peer is taken in and answered.
        replies[2] = client::ReceiveAll(waiting);
        client::Close(waiting);
    });
    for (const std::string& reply : replies) {
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.substr(reply.size() - 3), "abc");
    }
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
    EXPECT_EQ(ConnectionMemoryHeld(), 0);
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
