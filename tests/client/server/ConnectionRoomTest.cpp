#include "client/server/ConnectionRoom.h"

#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <vector>

namespace {

using Place = ConnectionRoom::Place;

// What the test says the sockets would tell: requests arrived unread, answers with room again.
struct Signs {
    std::set<const Place*> waiting;
    std::set<const Place*> room;
    ConnectionRoom::PeerSigns asked{[this](const Place& place) { return waiting.count(&place) != 0; },
                                    [this](const Place& place) { return room.count(&place) != 0; }};
};

// A room with the program's limits, driven by a clock the test moves.
class ConnectionRoomTest : public ::testing::Test {
protected:
    ~ConnectionRoomTest() override {
        for (auto& place : places) {
            room.Leave(*place);
        }
    }

    Place& Arrive() {
        places.push_back(std::make_unique<Place>());
        room.Enter(*places.back(), now);
        return *places.back();
    }

    // Drops what the room names to give way, as the server does; answers it.
    Place* GiveWay(const Place* spare = nullptr) {
        Place* victim = room.Victim(now, spare, &signs.asked);
        if (victim != nullptr) {
            room.Leave(*victim);
        }
        return victim;
    }

    ConnectionLimits limits;
    ConnectionRoom room{limits};
    long now = 1'000'000;
    Signs signs;
    std::vector<std::unique_ptr<Place>> places;
};

TEST(ConnectionRoomReserveTest, KeepsDescriptorsForTheClientAndHalfOfASmallLimit) {
    struct Case {
        std::int64_t limit;
        std::int64_t reserved;
        std::int64_t capacity;
    };
    for (const Case& c : std::vector<Case>{{1'048'576, 256, 1'048'320},
                                           {4096, 256, 3840},
                                           {1024, 256, 768},
                                           {512, 256, 256},
                                           {300, 150, 150},
                                           {9, 4, 5},
                                           {0, 0, 0}}) {
        EXPECT_EQ(ConnectionRoom::ReservedDescriptors(c.limit), c.reserved) << c.limit;
        EXPECT_EQ(ConnectionRoom::Capacity(c.limit), c.capacity) << c.limit;
    }
}

TEST_F(ConnectionRoomTest, FullAtItsDescriptorsOrAtTheMemoryBudget) {
    limits.heldBytes = 1000;
    Place& first = Arrive();
    Place& second = Arrive();
    EXPECT_FALSE(room.Full(3));
    EXPECT_TRUE(room.Full(2));
    room.Hold(first, 600);
    room.Hold(second, 399);
    EXPECT_EQ(room.HeldBytes(), 999);
    EXPECT_FALSE(room.Full(3));
    room.Hold(second, 400);
    EXPECT_TRUE(room.Full(3));
    room.Hold(second, 0);
    // An answer sent from a file holds its descriptor too.
    room.HoldDescriptors(first, 2);
    EXPECT_EQ(room.Descriptors(), 3);
    EXPECT_TRUE(room.Full(3));
    room.HoldDescriptors(first, 1);
    room.Hold(second, 400);
    // What a connection held goes with it.
    room.Leave(first);
    EXPECT_EQ(room.HeldBytes(), 400);
    EXPECT_EQ(room.Count(), 1);
    EXPECT_FALSE(room.Full(3));
}

TEST_F(ConnectionRoomTest, TheConnectionWaitingLongestForItsRequestGivesWayAndTheNewestLast) {
    Place& oldest = Arrive();
    now += 10;
    Place& middle = Arrive();
    now += 10;
    Place& newest = Arrive();
    // Bytes of a request do not make a connection younger: it still waits for the rest.
    room.Hold(oldest, 10'000);
    EXPECT_EQ(GiveWay(), &oldest);
    EXPECT_EQ(GiveWay(&middle), &newest);
    EXPECT_EQ(GiveWay(), &middle);
    EXPECT_EQ(GiveWay(), nullptr);
}

TEST_F(ConnectionRoomTest, SlowReaderGoesFirstAndAReaderServedAtARateNever) {
    Place& slow = Arrive();
    Place& served = Arrive();
    room.BeginResponse(slow, now);
    room.BeginResponse(served, now);
    now += 5;
    Place& waiting = Arrive();
    // A request that has sent nothing goes before answers whose peers have not yet taken
    // anything, however long they have waited.
    EXPECT_EQ(room.Victim(now), &waiting);
    for (int second = 1; second <= 10; ++second) {
        now += 1000;
        room.Taken(slow, 100, now);
        room.Taken(served, 64 * 1024, now);
    }
    // The slow reader, below the floor, goes before the connection still waiting for its request,
    // which is younger than it.
    EXPECT_EQ(GiveWay(), &slow);
    EXPECT_EQ(GiveWay(), &waiting);
    EXPECT_EQ(GiveWay(), nullptr);
    EXPECT_EQ(room.Count(), 1);
    // Once it stops taking its answer, it may give way too.
    now += limits.servingGraceMs;
    EXPECT_EQ(GiveWay(), &served);
}

TEST_F(ConnectionRoomTest, AnswersNobodyReadsGiveWayBeforeTheNewcomerWithinTheirFirstMoments) {
    // A crowd asks for a large file and reads nothing; the first send filled its sockets.
    std::vector<Place*> unread;
    for (int i = 0; i < 3; ++i) {
        unread.push_back(&Arrive());
        room.BeginResponse(*unread.back(), now);
        room.Taken(*unread.back(), 2 * 1024 * 1024, now);
        now += 1;
    }
    Place& download = Arrive();
    room.BeginResponse(download, now);
    room.Taken(download, 2 * 1024 * 1024, now);
    now += 1;
    room.Taken(download, 64 * 1024, now);
    Place& newcomer = Arrive();
    now += 1;
    // Well within the grace a served answer has, the oldest unread answer gives way, not the
    // newcomer and not the download that is being taken.
    EXPECT_EQ(GiveWay(&newcomer), unread[0]);
    EXPECT_EQ(GiveWay(&newcomer), unread[1]);
    EXPECT_EQ(GiveWay(&newcomer), unread[2]);
    EXPECT_EQ(GiveWay(&newcomer), nullptr);
}

TEST_F(ConnectionRoomTest, APeerTakingLessThanTheFloorIsPastItsTimeAfterTheStallLimit) {
    Place& trickle = Arrive();
    Place& steady = Arrive();
    room.BeginResponse(trickle, now);
    room.BeginResponse(steady, now);
    // The first send fills the socket's buffers, read or not.
    room.Taken(trickle, 64 * 1024, now);
    room.Taken(steady, 64 * 1024, now);
    long begun = now;
    // 100 bytes every 20 s: never 1 KB in 60 s. 1 KB every 50 s: always.
    while (room.Expired(now) == nullptr && now - begun < 10 * limits.stalledSendMs) {
        now += 10'000;
        if ((now - begun) % 20'000 == 0) {
            room.Taken(trickle, 100, now);
        }
        if ((now - begun) % 50'000 == 0) {
            room.Taken(steady, 1024, now);
        }
    }
    EXPECT_EQ(room.Expired(now), &trickle);
    EXPECT_EQ(now - begun, limits.stalledSendMs);
    room.Leave(trickle);
    for (int step = 0; step < 100; ++step) {
        now += 10'000;
        if ((now - begun) % 50'000 == 0) {
            room.Taken(steady, 1024, now);
        }
        ASSERT_EQ(room.Expired(now), nullptr) << now - begun;
    }
}

TEST_F(ConnectionRoomTest, ARequestNotCompleteInTimeIsPastItsTime) {
    Place& first = Arrive();
    now += 100;
    Arrive();
    now += limits.requestMs - 101;
    EXPECT_EQ(room.Expired(now), nullptr);
    now += 1;
    EXPECT_EQ(room.Expired(now), &first);
    // A response begun in time is not held to the request's time.
    room.BeginResponse(first, now);
    now += 100;
    EXPECT_NE(room.Expired(now), &first);
}

TEST_F(ConnectionRoomTest, AReconnectingCrowdCannotPushOutTheMoviesConnections) {
    constexpr int kCapacity = 64;
    std::deque<Place*> crowd;
    for (int i = 0; i < kCapacity - 2; ++i) {
        crowd.push_back(&Arrive());
    }
    now += 1;
    // The movie downloads a file and asks for another one.
    Place& download = Arrive();
    room.BeginResponse(download, now);
    Place* request = &Arrive();
    std::vector<Place*> dropped;
    // The crowd reconnects as fast as it is dropped, many times over the room; the movie's download
    // takes its answer meanwhile, and its request is answered a few arrivals later and taken alike.
    for (int arrival = 0; arrival < 20 * kCapacity; ++arrival) {
        if (arrival % 10 == 0) {
            now += 1;
            room.Taken(download, 16 * 1024, now);
            if (arrival > 5) {
                room.Taken(*request, 16 * 1024, now);
            }
        }
        if (arrival == 5) {
            room.BeginResponse(*request, now);
            room.Taken(*request, 256 * 1024, now);
        }
        ASSERT_TRUE(room.Full(kCapacity));
        Place* victim = GiveWay();
        ASSERT_NE(victim, &download) << arrival;
        ASSERT_NE(victim, request) << arrival;
        Arrive();
    }
    EXPECT_EQ(room.Count(), kCapacity);
}

TEST_F(ConnectionRoomTest, ADownloadThatPausesForAFewSecondsOutlastsAReconnectingCrowd) {
    // A player that is starved of the processor for a few seconds takes nothing of its answer
    // meanwhile; a crowd that reconnects as fast as it is dropped must not be able to use that
    // moment to have the download dropped in its place.
    constexpr int kCapacity = 32;
    Place& download = Arrive();
    room.BeginResponse(download, now);
    room.Taken(download, 2 * 1024 * 1024, now);
    now += 10;
    room.Taken(download, 256 * 1024, now);
    for (int i = 1; i < kCapacity; ++i) {
        Arrive();
    }
    for (long paused = 0; paused < 5'000; paused += 50) {
        now += 50;
        ASSERT_TRUE(room.Full(kCapacity));
        ASSERT_NE(GiveWay(), &download) << "paused for " << paused + 50 << " ms";
        Arrive();
    }
    // It is still a slow reader once its pause outlasts the grace, and gives way first then.
    now += limits.servingGraceMs;
    EXPECT_EQ(GiveWay(), &download);
}

TEST_F(ConnectionRoomTest, AFreshRequestNotYetReadOutlastsACrowdOfUnreadAnswers) {
    // A crowd of GETs that read nothing fills the room; the movie's connection arrives, and the
    // crowd's next arrival needs room before the movie's request has been read.
    constexpr int kCapacity = 16;
    std::vector<Place*> unread;
    for (int i = 0; i < kCapacity - 1; ++i) {
        unread.push_back(&Arrive());
        room.BeginResponse(*unread.back(), now);
        room.Taken(*unread.back(), 2 * 1024 * 1024, now);
        now += 1;
    }
    // Its request has arrived whole, and none of it has been read yet.
    Place& movie = Arrive();
    signs.waiting.insert(&movie);
    now += 1;
    for (int arrival = 0; arrival < kCapacity / 2; ++arrival) {
        ASSERT_TRUE(room.Full(kCapacity));
        Place* victim = GiveWay();
        ASSERT_NE(victim, &movie) << arrival;
        Place& next = Arrive();
        room.BeginResponse(next, now);
        room.Taken(next, 2 * 1024 * 1024, now);
        now += 1;
    }
}

TEST_F(ConnectionRoomTest, ADownloadItsPlayerHasNotReadYetOutlastsAReconnectingCrowd) {
    // The first send of the movie's download filled its socket, and the player, short of the
    // processor, has not read yet; a crowd that sends nothing reconnects as fast as it is dropped,
    // many times over the room.
    constexpr int kCapacity = 32;
    for (int i = 0; i < kCapacity - 1; ++i) {
        Arrive();
    }
    now += 1;
    Place& download = Arrive();
    room.BeginResponse(download, now);
    room.Taken(download, 4 * 1024 * 1024, now);
    for (int arrival = 0; arrival < 20 * kCapacity; ++arrival) {
        now += 1;
        ASSERT_TRUE(room.Full(kCapacity));
        ASSERT_NE(GiveWay(), &download) << arrival;
        Arrive();
    }
}

TEST_F(ConnectionRoomTest, AnAnswerWhoseSocketHasRoomAgainIsTakenThoughNoSendCountedIt) {
    Place& taken = Arrive();
    Place& unread = Arrive();
    for (Place* answer : {&taken, &unread}) {
        room.BeginResponse(*answer, now);
        room.Taken(*answer, 4 * 1024 * 1024, now);
    }
    // Its peer took what the first send put into the socket; the server has yet to send again.
    signs.room.insert(&taken);
    now += 1;
    EXPECT_EQ(GiveWay(), &unread);
    EXPECT_EQ(GiveWay(), nullptr);
    // It counts as served from then: past the grace without another sign, it is a slow reader.
    signs.room.clear();
    now += limits.servingGraceMs;
    EXPECT_EQ(GiveWay(), &taken);
}

TEST_F(ConnectionRoomTest, RequestsArrivedUnreadGoLastAndOnlySoManyAreLookedPast) {
    std::vector<Place*> arriving;
    auto arriveUnread = [&] {
        arriving.push_back(&Arrive());
        signs.waiting.insert(arriving.back());
    };
    for (int i = 0; i < ConnectionRoom::kLookAhead - 1; ++i) {
        arriveUnread();
    }
    Place& silent = Arrive();
    Place& unread = Arrive();
    room.BeginResponse(unread, now);
    room.Taken(unread, 64 * 1024, now);
    now += 1;
    // A stalled request is found behind requests arrived unread...
    EXPECT_EQ(GiveWay(), &silent);
    // ...but not behind more than the look-ahead: then an answer not yet taken goes first.
    arriveUnread();
    Arrive();
    EXPECT_EQ(GiveWay(), &unread);
    // With no answer left to give way, the request arrived unread that was accepted first goes.
    EXPECT_EQ(GiveWay(), arriving.front());
}

TEST_F(ConnectionRoomTest, ANewcomerWaitsForArrivedRequestsToBeReadBeforeAnAnswerGivesWay) {
    // The movie's download has filled its socket and its player has not read since; the rest of
    // the room is a crowd whose requests have arrived and not been read yet.
    Place& download = Arrive();
    room.BeginResponse(download, now);
    room.Taken(download, 4 * 1024 * 1024, now);
    std::vector<Place*> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(&Arrive());
        signs.waiting.insert(crowd.back());
    }
    now += 1;
    bool readFirst = false;
    EXPECT_EQ(room.VictimForNewcomer(now, nullptr, signs.asked, readFirst), nullptr);
    EXPECT_TRUE(readFirst);
    // Read, the crowd's requests wait for the rest of their bytes: the one accepted first goes.
    signs.waiting.clear();
    EXPECT_EQ(room.VictimForNewcomer(now, nullptr, signs.asked, readFirst), crowd.front());
    EXPECT_FALSE(readFirst);
    // With no request left to read or waiting, the answer not yet taken gives way as before.
    for (Place* place : crowd) {
        room.Leave(*place);
    }
    EXPECT_EQ(room.VictimForNewcomer(now, nullptr, signs.asked, readFirst), &download);
    EXPECT_FALSE(readFirst);
}

} // namespace
