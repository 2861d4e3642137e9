#include "framework/net/HttpTransfer.h"

#include "framework/net/WinInet.h"
#include "tests/support/CourseServer.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

using SteadyClock = std::chrono::steady_clock;

TEST(HttpTransfer, AServerThatTricklesIsBoundedByTheTotalWait) {
    testenv::CourseServer server;
    server.AddContentFile("trickle.bin", std::string(100, 'x'));
    testenv::ServerFailure failure;
    failure.trickleSeconds = 0.1;
    server.SetFailure("/trickle.bin", failure);

    fw::HttpRequest request;
    request.url = server.LoopbackUrl("/trickle.bin");
    request.connectTimeoutMs = 2000;
    request.idleTimeoutMs = 1000; // never reached: a byte comes every 100 ms
    request.totalWaitLimitMs = 800;
    fw::HttpTransfer transfer(request);
    auto start = SteadyClock::now();
    ASSERT_EQ(transfer.Start(), 0u);
    EXPECT_EQ(transfer.StatusCode(), 200);

    char buffer[64];
    size_t total = 0;
    size_t received = 0;
    DWORD error = 0;
    while ((error = transfer.Read(buffer, sizeof buffer, received)) == 0 && received > 0) {
        total += received;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start).count();
    EXPECT_EQ(error, ERROR_INTERNET_TIMEOUT);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, 100u);
    EXPECT_GE(elapsed, 750);
    EXPECT_LT(elapsed, 2000);
}

TEST(HttpTransfer, TimeBetweenReadsDoesNotCountAsWaiting) {
    // The server sends 20000 bytes, then nothing for 800 ms. The reader takes the 20000 bytes,
    // spends 500 ms elsewhere, then waits about 300 ms for the rest: within both limits, as long
    // as its own 500 ms count neither as idle time nor as waiting.
    testenv::CourseServer server;
    server.AddContentFile("paused.bin", std::string(50000, 'y'));
    testenv::ServerFailure failure;
    failure.stallAfter = 20000;
    failure.stallSeconds = 0.8;
    server.SetFailure("/paused.bin", failure);

    fw::HttpRequest request;
    request.url = server.LoopbackUrl("/paused.bin");
    request.idleTimeoutMs = 600;
    request.totalWaitLimitMs = 700;
    fw::HttpTransfer transfer(request);
    ASSERT_EQ(transfer.Start(), 0u);
    char buffer[4096];
    size_t total = 0;
    size_t received = 0;
    DWORD error = 0;
    bool rested = false;
    while ((error = transfer.Read(buffer, sizeof buffer, received)) == 0 && received > 0) {
        total += received;
        if (total >= 20000 && !rested) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rested = true;
        }
    }
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(total, 50000u);
}

} // namespace
