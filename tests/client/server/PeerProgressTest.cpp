#include "tests/client/server/ServerFixture.h"

#include <deque>

// How the server judges a peer by what its connection has taken, over real loopback sockets with
// the buffers the kernel grows for them, and players that read their answers slowly. The clock is
// the test's: a minute of it passes in a fraction of a second.

namespace {

constexpr long kFileBytes = 16L * 1024 * 1024;

// A player that reads its answer at a steady rate, as far as the clock goes, or stops after so much.
struct Player {
    int fd = -1;
    long bytesPerSecond = 0;
    long stopsAfter = kFileBytes + 1'024;
    long taken = 0;
    bool closed = false;

    // Reads what it would have read by now, elapsed ms after its request.
    void ReadUntil(long elapsedMs) {
        long due = std::min(stopsAfter, bytesPerSecond * elapsedMs / 1000);
        while (!closed && taken < due) {
            long got = client::ReceiveNow(fd, due - taken);
            if (got < 0) {
                break;
            }
            closed = got == 0;
            taken += got;
        }
    }

    // Reads the rest, on a thread of its own while the server runs: whether the server closed
    // before the whole answer was there.
    bool CutShort() {
        std::string rest = client::ReceiveAll(fd);
        return taken + static_cast<long>(rest.size()) < kFileBytes;
    }
};

class PeerProgressTest : public ServerTest {
protected:
    void SetUp() override {
        ServerTest::SetUp();
        CurrentConnectionLimits().sweepPeriodMs = 5;
        PutCacheFile("/big.bin", std::string(kFileBytes, 'z'));
    }

    Player& Ask(long bytesPerSecond) {
        Player& player = players.emplace_back();
        player.fd = client::Connect(port);
        player.bytesPerSecond = bytesPerSecond;
        client::SendAll(player.fd, "GET /big.bin HTTP/1.1\r\n\r\n");
        return player;
    }

    // Moves the clock on by a step, lets the players read their share and the server run.
    void Step(long stepMs) {
        clock.now += stepMs;
        elapsed += stepMs;
        for (Player& player : players) {
            player.ReadUntil(elapsed);
        }
        fw::RunLoopUntil([] { return false; }, 7);
    }

    ManualClock clock;
    std::deque<Player> players;
    long elapsed = 0;
};

TEST_F(PeerProgressTest, PlayersReadingSteadilyAreKeptAndOneThatStopsIsDroppedAMinuteAfter) {
    for (long kb : {4, 16, 64}) {
        Ask(kb * 1024);
    }
    Player& stops = Ask(1024 * 1024);
    stops.stopsAfter = 256 * 1024;
    ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 4; }, 5000, 2));
    // The first send fills the peers' buffers over half a second of real time.
    fw::RunLoopUntil([] { return false; }, ConnectionRoom::kFillMs);
    long stoppedAt = -1;
    long droppedAt = -1;
    while (elapsed < 120'000) {
        Step(500);
        if (stoppedAt < 0 && stops.taken >= stops.stopsAfter) {
            stoppedAt = elapsed;
            // Its buffers take what they have room for since it read, in real time.
            fw::RunLoopUntil([] { return false; }, ConnectionRoom::kFillMs);
        }
        if (droppedAt < 0 && LiveConnectionCount() == 3) {
            droppedAt = elapsed;
        }
        ASSERT_GE(LiveConnectionCount(), 3) << elapsed;
    }
    // The one that stopped is the one dropped, between one minute and a grace more after.
    bool cutShort = false;
    WithPeer([&] { cutShort = stops.CutShort(); });
    EXPECT_TRUE(cutShort);
    ASSERT_GE(stoppedAt, 0);
    EXPECT_GE(droppedAt - stoppedAt, CurrentConnectionLimits().stalledSendMs);
    EXPECT_LE(droppedAt - stoppedAt,
              CurrentConnectionLimits().stalledSendMs + CurrentConnectionLimits().servingGraceMs + 1'000);
    for (Player& player : players) {
        EXPECT_FALSE(player.closed) << player.bytesPerSecond;
        client::Close(player.fd);
    }
}

TEST_F(PeerProgressTest, APlayerReadingSteadilyOutlastsAReconnectingCrowd) {
    // The server may hold 48 descriptors; a crowd that sends nothing reconnects as fast as it is
    // dropped, for a minute, around a download read at 16 KB/s.
    CurrentConnectionLimits().descriptors = 48;
    Player& player = Ask(16 * 1024);
    ASSERT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 1; }, 5000, 2));
    fw::RunLoopUntil([] { return false; }, ConnectionRoom::kFillMs);
    std::deque<int> crowd;
    while (elapsed < 60'000) {
        for (int i = 0; i < 8; ++i) {
            int fd = client::Connect(port);
            ASSERT_GE(fd, 0);
            client::ResetOnClose(fd);
            crowd.push_back(fd);
        }
        while (crowd.size() > 100) {
            client::Close(crowd.front());
            crowd.pop_front();
        }
        Step(100);
        ASSERT_FALSE(player.closed) << elapsed;
    }
    EXPECT_GT(player.taken, 16 * 1024 * 59);
    EXPECT_EQ(Exchange("PUT /a HTTP/1.1\r\n\r\n").substr(0, 28), "HTTP/1.1 501 Not Implemented");
    bool cutShort = true;
    WithPeer([&] { cutShort = player.CutShort(); });
    EXPECT_FALSE(cutShort);
    for (int fd : crowd) {
        client::Close(fd);
    }
    client::Close(player.fd);
}

} // namespace
