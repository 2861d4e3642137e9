#include "client/server/ConnectionRoom.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace {

using Place = ConnectionRoom::Place;

// On loopback a reader's window reopens, and its peer is seen to take more, in steps of about this.
constexpr std::int64_t kWindowStep = 93 * 1024;
// What the first send leaves in an empty peer's buffers on loopback.
constexpr std::int64_t kFirstFill = 128 * 1024;

// What the test says the sockets would tell: requests arrived unread, and what each peer has taken
// of its answer. Counts how often the room asks.
struct Signs {
    std::set<const Place*> waiting;
    std::map<const Place*, std::int64_t> taken;
    int readings = 0;
    ConnectionRoom::PeerSigns asked{[this](const Place& place) { return waiting.count(&place) != 0; },
                                    [this](const Place& place) {
                                        ++readings;
                                        auto found = taken.find(&place);
                                        return found != taken.end() ? found->second : std::int64_t{0};
                                    }};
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

    // The answer begins, and its first send fills the peer's empty buffers.
    void Answer(Place& place) {
        room.BeginResponse(place, now);
        signs.taken[&place] = kFirstFill;
    }

    // A peer that takes its answer a window step at a time, every stepMs from firstMs on, until
    // untilMs (times on the test's clock).
    struct Reader {
        Place* place;
        long stepMs;
        long firstMs;
        long untilMs;
    };

    Reader& Read(Place& place, long stepMs, long firstInMs = -1, long forMs = 10'000'000) {
        long first = now + (firstInMs >= 0 ? firstInMs : stepMs);
        readers.push_back({&place, stepMs, first, now + forMs});
        return readers.back();
    }

    // Moves the clock on in steps of 100 ms: the readers take their steps when due, and the sweep
    // runs every sweepPeriodMs. Answers what the sweep dropped, and when.
    std::vector<std::pair<Place*, long>> Advance(long ms) {
        std::vector<std::pair<Place*, long>> dropped;
        for (long end = now + ms; now < end;) {
            now += 100;
            for (Reader& reader : readers) {
                if (now >= reader.firstMs && now <= reader.untilMs &&
                    (now - reader.firstMs) % reader.stepMs == 0) {
                    Take(*reader.place, kWindowStep);
                }
            }
            if (now % limits.sweepPeriodMs == 0) {
                for (Place* place : Sweep()) {
                    dropped.emplace_back(place, now);
                }
            }
        }
        return dropped;
    }

    void Take(const Place& place, std::int64_t bytes) { signs.taken[&place] += bytes; }

    // Drops what the room names to give way, as the server does; answers it.
    Place* GiveWay(const Place* spare = nullptr) {
        Place* victim = room.Victim(now, signs.asked, spare);
        if (victim != nullptr) {
            room.Leave(*victim);
        }
        return victim;
    }

    // Drops every connection past its time, as the sweep does; answers them in order.
    std::vector<Place*> Sweep() {
        std::vector<Place*> expired;
        while (Place* place = room.Expired(now, signs.asked)) {
            room.Leave(*place);
            expired.push_back(place);
        }
        return expired;
    }

    ConnectionLimits limits;
    ConnectionRoom room{limits};
    long now = 1'000'000;
    Signs signs;
    std::vector<std::unique_ptr<Place>> places;
    std::deque<Reader> readers;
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

TEST_F(ConnectionRoomTest,
       ConnectionsGiveWayStalledAnswersFirstThenSilentRequestsThenUntakenAnswersThenArrivals) {
    // One peer reads a step of its answer and stops; another goes on reading.
    Place& stalled = Arrive();
    Answer(stalled);
    Read(stalled, 500, 500, 500);
    Place& served = Arrive();
    Answer(served);
    Read(served, 5'000);
    ASSERT_TRUE(Advance(39'000).empty());
    // A fresh answer nobody reads, a request that has arrived unread and one that sends nothing.
    Place& untaken = Arrive();
    Answer(untaken);
    ASSERT_TRUE(Advance(1'000).empty());
    Place& arrived = Arrive();
    signs.waiting.insert(&arrived);
    Place& silent = Arrive();
    EXPECT_EQ(GiveWay(), &stalled);
    EXPECT_EQ(GiveWay(), &silent);
    EXPECT_EQ(GiveWay(), &untaken);
    EXPECT_EQ(GiveWay(), &arrived);
    // An answer whose peer takes it, within the grace, never gives way.
    EXPECT_EQ(GiveWay(), nullptr);
    EXPECT_EQ(room.Count(), 1);
    // Once its peer stops taking it, it gives way too, within two graces.
    readers.clear();
    Advance(2 * limits.servingGraceMs);
    EXPECT_EQ(GiveWay(), &served);
}

TEST_F(ConnectionRoomTest, WhatTheFirstSendLeftInThePeersBuffersIsNoProgress) {
    // The first send fills an empty peer's buffers whether it reads or not, over half a second on
    // loopback: the room reads what they took once they have filled, and a peer that reads nothing
    // after has taken nothing.
    Place& unread = Arrive();
    Answer(unread);
    signs.taken[&unread] = 32 * 1024;
    Place& reading = Arrive();
    Answer(reading);
    Read(reading, 5'000);
    // Room is asked for while the buffers fill (the newcomer went away before it was dropped).
    EXPECT_EQ(room.Victim(now, signs.asked), &unread);
    Advance(500);
    signs.taken[&unread] = kFirstFill;
    ASSERT_TRUE(Advance(limits.servingGraceMs + 5'000).empty());
    EXPECT_EQ(GiveWay(), &unread);
    EXPECT_EQ(GiveWay(), nullptr);
}

TEST_F(ConnectionRoomTest, DownloadsReadSteadilyOutlastAReconnectingCrowdAndAStoppedOneGivesWay) {
    // A silent crowd reconnects as fast as it is dropped, many times over the room, for two minutes.
    // Beside it, downloads whose players read at 16 and 64 KB/s, whose peers are seen to take the
    // steps their windows reopen by every 6 and 1.5 s, one that starts reading only after most of
    // the grace, and one that stops after its first steps.
    constexpr int kCapacity = 64;
    std::vector<Place*> kept;
    for (auto [stepMs, firstInMs] : {std::pair<long, long>{6'000, -1}, {1'500, -1}, {6'000, 14'000}}) {
        kept.push_back(&Arrive());
        Answer(*kept.back());
        Read(*kept.back(), stepMs, firstInMs);
    }
    Place& stops = Arrive();
    Answer(stops);
    Read(stops, 1'500, -1, 4'500);
    while (room.Count() < kCapacity) {
        Arrive();
    }
    long stoppedDroppedAt = -1;
    const long begun = now;
    for (long elapsed = 0; elapsed < 120'000; elapsed += 10) {
        Advance(10);
        ASSERT_TRUE(room.Full(kCapacity));
        Place* victim = GiveWay();
        ASSERT_NE(victim, nullptr);
        for (Place* place : kept) {
            ASSERT_NE(victim, place) << now - begun;
        }
        if (victim == &stops) {
            stoppedDroppedAt = now - begun;
        }
        Arrive();
    }
    // The stopped one gives way once a grace has passed since its last step was seen, which was
    // at most a grace after the step.
    EXPECT_GE(stoppedDroppedAt, 4'500 + limits.servingGraceMs);
    EXPECT_LE(stoppedDroppedAt, 4'500 + 2 * limits.servingGraceMs);
}

TEST_F(ConnectionRoomTest, AnAnswerItsPeerStoppedTakingIsPastItsTimeWithinAGraceAfterTheStallLimit) {
    struct Case {
        const char* what;
        long stepMs;  // how often its peer is seen to take another step
        long untilMs; // when it stops taking any
        long droppedNotBeforeMs;
    };
    const Case cases[] = {
        {"steady at 4 KB/s: a step every 23 s", 23'000, 10'000'000, -1},
        {"256 KB at once, then nothing", 100, 300, 300 + limits.stalledSendMs},
        {"64 KB/s for 40 s", 1'500, 40'000, 40'000 + limits.stalledSendMs},
        {"nothing beyond the first send", 100, 0, limits.stalledSendMs},
    };
    for (const Case& c : cases) {
        Place& place = Arrive();
        Answer(place);
        readers.clear();
        Read(place, c.stepMs, -1, c.untilMs);
        const long begun = now;
        auto dropped = Advance(600'000);
        if (c.droppedNotBeforeMs < 0) {
            EXPECT_TRUE(dropped.empty()) << c.what;
            room.Leave(place);
            continue;
        }
        ASSERT_EQ(dropped.size(), 1u) << c.what;
        EXPECT_EQ(dropped[0].first, &place) << c.what;
        EXPECT_GE(dropped[0].second - begun, c.droppedNotBeforeMs) << c.what;
        EXPECT_LE(dropped[0].second - begun,
                  c.droppedNotBeforeMs + limits.servingGraceMs + limits.sweepPeriodMs)
            << c.what;
    }
}

TEST_F(ConnectionRoomTest, TheSweepReadsEachAnswerAtMostOnceAGrace) {
    // A thousand answers, half of them being read and half not at all, up to the stall limit; the
    // sweep runs every second.
    constexpr int kAnswers = 1000;
    for (int i = 0; i < kAnswers; ++i) {
        Place& answer = Arrive();
        Answer(answer);
        if (i % 2 == 0) {
            Read(answer, 2'000);
        }
    }
    const long runMs = limits.stalledSendMs - limits.sweepPeriodMs;
    ASSERT_TRUE(Advance(runMs).empty());
    EXPECT_GT(signs.readings, kAnswers * (runMs / limits.servingGraceMs - 1));
    EXPECT_LE(signs.readings, kAnswers * (runMs / limits.servingGraceMs + 1));
}

TEST_F(ConnectionRoomTest, ARequestNotCompleteInTimeIsPastItsTime) {
    Place& first = Arrive();
    now += 100;
    Arrive();
    now += limits.requestMs - 101;
    EXPECT_EQ(room.Expired(now, signs.asked), nullptr);
    now += 1;
    EXPECT_EQ(room.Expired(now, signs.asked), &first);
    // A response begun in time is not held to the request's time.
    Answer(first);
    now += 100;
    EXPECT_NE(room.Expired(now, signs.asked), &first);
}

TEST_F(ConnectionRoomTest, AFreshRequestNotYetReadOutlastsACrowdOfUnreadAnswers) {
    // A crowd of GETs that read nothing fills the room; the movie's connection arrives, and the
    // crowd's next arrival needs room before the movie's request has been read.
    constexpr int kCapacity = 16;
    for (int i = 0; i < kCapacity - 1; ++i) {
        Answer(Arrive());
        now += 1;
    }
    // Its request has arrived whole, and none of it has been read yet.
    Place& movie = Arrive();
    signs.waiting.insert(&movie);
    now += 1;
    for (int arrival = 0; arrival < kCapacity / 2; ++arrival) {
        ASSERT_TRUE(room.Full(kCapacity));
        Place* victim = GiveWay();
        ASSERT_NE(victim, nullptr) << arrival;
        ASSERT_NE(victim, &movie) << arrival;
        Answer(Arrive());
        now += 1;
    }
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
    Answer(unread);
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
    // The movie's download has filled its peer's buffers and its player has not read since; the
    // rest of the room is a crowd whose requests have arrived and not been read yet.
    Place& download = Arrive();
    Answer(download);
    std::vector<Place*> crowd;
    for (int i = 0; i < 8; ++i) {
        crowd.push_back(&Arrive());
        signs.waiting.insert(crowd.back());
    }
    now += 1;
    bool readFirst = false;
    EXPECT_EQ(room.VictimForNewcomer(now, signs.asked, nullptr, readFirst), nullptr);
    EXPECT_TRUE(readFirst);
    // Read, the crowd's requests wait for the rest of their bytes: the one accepted first goes.
    signs.waiting.clear();
    EXPECT_EQ(room.VictimForNewcomer(now, signs.asked, nullptr, readFirst), crowd.front());
    EXPECT_FALSE(readFirst);
    // With no request left to read or waiting, the answer not yet taken gives way as before.
    for (Place* place : crowd) {
        room.Leave(*place);
    }
    EXPECT_EQ(room.VictimForNewcomer(now, signs.asked, nullptr, readFirst), &download);
    EXPECT_FALSE(readFirst);
}

} // namespace
