#pragma once

#include "client/server/CListenSocket.h"
#include "client/server/CRequestSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "client/services/Log.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "framework/time/Clock.h"
#include "resources/ClientResources.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

// Replaces the milliseconds clock with one the test moves, until the test ends.
class ManualClock {
public:
    ManualClock() {
        fw::SetClockSource([this] { return now.load(); });
    }
    ~ManualClock() { fw::SetClockSource(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::atomic<long> now{1'000};
};

// Runs a listener on a free loopback port over a cache in the test's prefix; the test's thread is
// the UI thread, and clients talk to the server from threads of their own while it serves.
class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        ASSERT_TRUE(fw::StartMessageLoop());
        RegisterClientResources();
        CacheRootPath = GetCacheRoot();
        foreignPeerLogged = false;
        CurrentConnectionLimits() = ConnectionLimits();
        listener = new CListenSocket;
        ASSERT_TRUE(listener->Create(0, SOCK_STREAM, FD_ACCEPT));
        ASSERT_TRUE(listener->Listen(SOMAXCONN));
        CString address;
        UINT boundPort = 0;
        ASSERT_TRUE(listener->GetSockName(address, boundPort));
        port = static_cast<int>(boundPort);
        ServerPort = port;
    }

    void TearDown() override {
        delete listener;
        // Connections still open are closed with the loop's end.
        fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 2000, 2);
        fw::EndMessageLoop();
    }

    // Sends the bytes and answers everything the server sent back before closing.
    std::string Exchange(const std::string& request) {
        std::string reply;
        std::atomic<bool> done{false};
        std::thread peer([&] {
            int fd = client::Connect(port);
            if (fd >= 0) {
                client::SendAll(fd, request);
                reply = client::ReceiveAll(fd);
                client::Close(fd);
            }
            done = true;
        });
        EXPECT_TRUE(fw::RunLoopUntil([&] { return done.load(); }, 15000, 2));
        peer.join();
        return reply;
    }

    // Serves the loop while a client thread runs the function.
    void WithPeer(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        std::thread peer([&] {
            work();
            done = true;
        });
        EXPECT_TRUE(fw::RunLoopUntil([&] { return done.load(); }, 20000, 2));
        peer.join();
    }

    // The host path of the cache file of a URL path, as the downloader names it.
    static std::string CacheFileOf(const std::string& urlPath) {
        return fw::ToHostPath(GetCachePath(CString(("http://localhost:5166" + urlPath).c_str())));
    }

    static void PutCacheFile(const std::string& urlPath, const std::string& bytes) {
        testenv::WriteHostFile(CacheFileOf(urlPath), bytes);
    }

    // The log's lines without their time stamps.
    static std::vector<std::string> LogLines() { return testenv::ClientLogLines(); }

    CListenSocket* listener = nullptr;
    int port = 0;
};
