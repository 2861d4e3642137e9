#include "client/app/LocalServerStart.h"

#include "client/server/CListenSocket.h"
#include "client/server/CRequestSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "framework/net/CAsyncSocket.h"
#include "framework/player/HttpMovieFetcher.h"
#include "tests/client/app/MainDialogFixture.h"
#include "tests/support/LoopbackClient.h"

#include <atomic>
#include <thread>

namespace {

// A port some other program listens on, for as long as the object lives.
class TakenPort {
public:
    TakenPort() {
        EXPECT_TRUE(socket_.Create(0, SOCK_STREAM, 0));
        EXPECT_TRUE(socket_.Listen());
        CString address;
        socket_.GetSockName(address, port_);
    }
    int Port() const { return static_cast<int>(port_); }

private:
    CAsyncSocket socket_;
    UINT port_ = 0;
};

// A port nobody listens on now.
int FreePort() {
    CAsyncSocket probe;
    EXPECT_TRUE(probe.Create(0, SOCK_STREAM, 0));
    CString address;
    UINT port = 0;
    probe.GetSockName(address, port);
    return static_cast<int>(port);
}

// Asks the running server for a file, from a thread of its own while the UI thread serves.
std::string Fetch(int port, const std::string& request) {
    std::string reply;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        int fd = client::Connect(port);
        client::SendAll(fd, request);
        reply = client::ReceiveAll(fd);
        client::Close(fd);
        done = true;
    });
    fw::RunLoopUntil([&] { return done.load(); }, 10000, 2);
    peer.join();
    return reply;
}

using LocalServerStartTest = MainDialogTest;

TEST_F(LocalServerStartTest, ServesTheCacheOnThePortItReportsEverywhere) {
    InstallLoadingMovie();
    int first = FreePort();
    LocalServerPorts = {first, 0, 0};
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(dialog.port, first);
        EXPECT_EQ(ServerPort, first);
        EXPECT_EQ(dialog.bridge.login.localPort, first);
        EXPECT_EQ(dialog.bridge.config.localPort, first);
        EXPECT_EQ(dialog.portText, CString(std::to_string(first + 30000).insert(0, "port=").c_str()));
        EXPECT_EQ(CacheRootPath, "C:\\ProgramData\\diduzi\\w3\\");
        testenv::WriteHostFile(fw::ToHostPath(GetCachePath("http://localhost:5166/kvclient.swf")), "FWS");
        std::string reply = Fetch(first, "GET /kvclient.swf HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.substr(0, 15), "HTTP/1.1 200 OK");
        EXPECT_EQ(reply.substr(reply.size() - 3), "FWS");
    });
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LocalServerStartTest, PlayerFetchesAMovieFromTheLocalServerByName) {
    InstallLoadingMovie();
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        std::string movie = testenv::ReadHostFile(testenv::BinDir() + "/clientloading.swf");
        testenv::WriteHostFile(fw::ToHostPath(GetCachePath("http://localhost:5166/kvclient.swf")), movie);
        CString url;
        url.Format("http://localhost:%d/kvclient.swf", dialog.port);
        // The player's own HTTP fetch, on a thread as the player runs it, with "localhost" resolved.
        std::string body;
        std::atomic<bool> done{false};
        bool arrived = false;
        std::thread fetch([&] {
            arrived = fw::FetchMovieOverHttp(url, body);
            done = true;
        });
        EXPECT_TRUE(fw::RunLoopUntil([&] { return done.load(); }, 10000, 2));
        fetch.join();
        EXPECT_TRUE(arrived);
        EXPECT_EQ(body, movie);
    });
}

TEST_F(LocalServerStartTest, BurstOfConnectionsIsQueuedNotDropped) {
    InstallLoadingMovie();
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        // The UI thread accepts nothing meanwhile: every handshake must complete in the listen
        // queue. A short queue would drop the rest, and their peers would retry only after a second.
        std::vector<int> burst;
        for (int i = 0; i < 64; ++i) {
            int fd = client::ConnectWithin(dialog.port, 500);
            EXPECT_GE(fd, 0) << "connection " << i;
            burst.push_back(fd);
        }
        // Every queued connection is then accepted, and each one goes away once its peer has
        // closed, so none outlives the dialog.
        EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 64; }, 10000, 2));
        for (int fd : burst) {
            if (fd >= 0) {
                client::Close(fd);
            }
        }
        EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 10000, 2));
    });
}

TEST_F(LocalServerStartTest, SecondInstanceFallsBackToTheSecondPortAndTellsTheFirstError) {
    InstallLoadingMovie();
    TakenPort firstInstance;
    int second = FreePort();
    LocalServerPorts = {firstInstance.Port(), second, 0};
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(dialog.port, second);
        EXPECT_EQ(ServerPort, second);
        EXPECT_EQ(dialog.bridge.login.localPort, second);
        EXPECT_NE(dialog.listenSocket, nullptr);
    });
    // The error of the first attempt is still the thread's last socket error.
    EXPECT_EQ(boxes, std::vector<std::string>{"启动加速器错误，错误号:10048"});
}

TEST_F(LocalServerStartTest, PortTakenBetweenBindAndListenIsPassedOverLikeAFailedBind) {
    InstallLoadingMovie();
    int first = FreePort();
    int second = FreePort();
    LocalServerPorts = {first, second, 0};
    // Another instance starting at the same moment binds the first port too, and listens first.
    CAsyncSocket otherInstance;
    LocalServerBeforeListen = [&](std::int32_t port) {
        if (port == first) {
            EXPECT_TRUE(otherInstance.Create(static_cast<UINT>(first), SOCK_STREAM, 0));
            EXPECT_TRUE(otherInstance.Listen(SOMAXCONN));
        }
    };
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(dialog.port, second);
        EXPECT_EQ(ServerPort, second);
        EXPECT_EQ(dialog.bridge.login.localPort, second);
        EXPECT_NE(dialog.listenSocket, nullptr);
        EXPECT_EQ(Fetch(second, "PUT / HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    });
    LocalServerBeforeListen = nullptr;
    EXPECT_EQ(boxes, std::vector<std::string>{"启动加速器错误，错误号:10048"});
}

TEST_F(LocalServerStartTest, WithBothPortsTakenTheSystemChoosesOne) {
    InstallLoadingMovie();
    TakenPort first;
    TakenPort second;
    LocalServerPorts = {first.Port(), second.Port(), 0};
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        EXPECT_NE(dialog.port, 0);
        EXPECT_NE(dialog.port, first.Port());
        EXPECT_NE(dialog.port, second.Port());
        EXPECT_EQ(Fetch(dialog.port, "PUT / HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    });
}

} // namespace
