#include "framework/net/CAsyncSocket.h"
#include "tests/support/LoopbackClient.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// A server on the socket layer that holds thousands of connections, some of them trickling a
// request byte by byte, must still answer a new request at once: the loop's turn costs what is
// ready, not what is open.

namespace {

constexpr int kIdle = 12000;
constexpr int kTrickling = 2000;
// Each trickling connection sends a byte this often: 20,000 bytes a second in all.
constexpr auto kTricklePeriod = std::chrono::milliseconds(100);
constexpr size_t kReplyBytes = 4096;

int liveConnections = 0;

// Reads one request up to its blank line, answers it with 4 KB and ends the connection, selecting
// the events as the local content server does: FD_READ | FD_CLOSE, then FD_WRITE | FD_CLOSE.
class AnsweringSocket : public CAsyncSocket {
public:
    AnsweringSocket() { ++liveConnections; }
    ~AnsweringSocket() override { --liveConnections; }

protected:
    void OnReceive(int) override {
        char buffer[1024];
        int received = Receive(buffer, sizeof buffer);
        if (received <= 0) {
            return;
        }
        request_.append(buffer, static_cast<size_t>(received));
        if (request_.find("\r\n\r\n") != std::string::npos) {
            reply_ = "HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n" + std::string(kReplyBytes, 'r');
            AsyncSelect(FD_WRITE | FD_CLOSE);
        }
    }
    void OnSend(int) override {
        int sent = Send(reply_.data() + sent_, static_cast<int>(reply_.size() - sent_));
        if (sent > 0) {
            sent_ += static_cast<size_t>(sent);
        }
        if (sent_ < reply_.size()) {
            AsyncSelect(FD_WRITE | FD_CLOSE);
            return;
        }
        ShutDown(SD_BOTH);
        delete this;
    }
    void OnClose(int) override { delete this; }

private:
    std::string request_;
    std::string reply_;
    size_t sent_ = 0;
};

class AcceptingSocket : public CAsyncSocket {
protected:
    void OnAccept(int) override {
        auto* connection = new AnsweringSocket;
        if (!Accept(*connection)) {
            delete connection;
            return;
        }
        connection->AsyncSelect(FD_READ | FD_CLOSE);
    }
};

// What the peers' process reports when it is done.
struct PeersReport {
    int failedConnects = 0;
    long answeredInMs = -1;
    long replyBytes = 0;
};

// The peers: idle and trickling connections, and then one request while they are held. Runs in a
// process of its own, so that each side has its own descriptors.
PeersReport RunPeers(int port) {
    PeersReport report;
    std::vector<int> held;
    std::vector<int> trickling;
    for (int i = 0; i < kIdle + kTrickling; ++i) {
        int fd = client::Connect(port);
        if (fd < 0) {
            ++report.failedConnects;
            continue;
        }
        client::ResetOnClose(fd);
        held.push_back(fd);
        if (i >= kIdle) {
            client::SendAll(fd, "GET /slow HTTP/1.1\r\nX-Slow: ");
            trickling.push_back(fd);
        }
    }
    std::atomic<bool> answered{false};
    std::thread getter([&] {
        // The trickle runs a while before the request comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        auto start = std::chrono::steady_clock::now();
        int fd = client::Connect(port);
        if (fd >= 0) {
            client::SendAll(fd, "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
            report.replyBytes = static_cast<long>(client::ReceiveAll(fd).size());
            client::Close(fd);
        }
        report.answeredInMs = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        answered = true;
    });
    // One slice of the trickling connections each millisecond, so that the bytes come evenly.
    constexpr int slices = static_cast<int>(kTricklePeriod / std::chrono::milliseconds(1));
    for (int tick = 0; !answered; ++tick) {
        for (size_t i = static_cast<size_t>(tick % slices); i < trickling.size(); i += slices) {
            client::SendAll(trickling[i], "a");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    getter.join();
    for (int fd : held) {
        client::Close(fd);
    }
    return report;
}

bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < wanted) {
        return false;
    }
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool PipeReadable(int fd) {
    pollfd descriptor{fd, POLLIN, 0};
    return poll(&descriptor, 1, 0) > 0;
}

TEST(ManyConnectionsTest, ARequestIsAnsweredWhileThousandsOfConnectionsAreHeld) {
    if (!RaiseDescriptorLimit(kIdle + kTrickling + 200)) {
        GTEST_SKIP() << "the process may not open enough descriptors";
    }
    ASSERT_TRUE(fw::StartMessageLoop());
    AcceptingSocket listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
    ASSERT_TRUE(listener.Listen(SOMAXCONN));
    CString address;
    UINT port = 0;
    ASSERT_TRUE(listener.GetSockName(address, port));

    int reportPipe[2];
    ASSERT_EQ(pipe(reportPipe), 0);
    pid_t peers = fork();
    ASSERT_GE(peers, 0);
    if (peers == 0) {
        close(reportPipe[0]);
        PeersReport report = RunPeers(static_cast<int>(port));
        bool written = write(reportPipe[1], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
        _exit(written ? 0 : 1);
    }
    close(reportPipe[1]);
    bool finished = fw::RunLoopUntil([&] { return PipeReadable(reportPipe[0]); }, 120000, 5);
    PeersReport report;
    bool reported =
        finished && read(reportPipe[0], &report, sizeof report) == static_cast<ssize_t>(sizeof report);
    if (!finished) {
        kill(peers, SIGKILL);
    }
    close(reportPipe[0]);
    int status = 0;
    waitpid(peers, &status, 0);
    // The peers' connections went with their process; every one is told of its peer's close.
    bool allGone = fw::RunLoopUntil([] { return liveConnections == 0; }, 60000, 5);
    fw::EndMessageLoop();

    ASSERT_TRUE(reported);
    EXPECT_EQ(report.failedConnects, 0);
    EXPECT_TRUE(allGone) << liveConnections << " connections left";
    EXPECT_EQ(report.replyBytes,
              static_cast<long>(std::string("HTTP/1.1 200 OK\r\nContent-Length: 4096\r\n\r\n").size() +
                                kReplyBytes));
    // A generous bound: the answer takes milliseconds; a loop whose turn costs what is open takes
    // many seconds here, still accepting the held connections.
    EXPECT_LT(report.answeredInMs, 5000) << "answered in " << report.answeredInMs << " ms";
}

} // namespace
