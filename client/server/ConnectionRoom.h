#pragma once

#include <cstdint>
#include <functional>

// What a connection may cost the server. The program uses the defaults; tests shorten the times.
struct ConnectionLimits {
    int headBytes = 16 * 1024;   // request line and headers, line ends included
    int headerLines = 100;       // header lines of a request; past them it is answered 400
    int bodyBytes = 16 * 1024;   // body bytes kept; the rest is counted and dropped
    long requestMs = 30'000;     // from accept to a complete request
    long stalledSendMs = 60'000; // without the peer taking floorBytes while a response is pending
    int floorBytes = 1024;       // the least a peer must take of its answer in stalledSendMs
    // A peer that took floorBytes this lately is being served. Long enough that a player starved
    // of the processor for a few seconds keeps its download while a crowd reconnects around it.
    long servingGraceMs = 10'000;
    unsigned sweepPeriodMs = 1'000; // how often stalled connections are looked for
    // What all connections together may hold in memory: their objects, request heads with their
    // parsed headers, kept bodies and response texts.
    std::int64_t heldBytes = 64 * 1024 * 1024;
    // The most descriptors all connections together hold; the open-file limit lowers it further
    // (ConnectionRoom::CurrentCapacity).
    std::int64_t descriptors = INT64_MAX;
};

// The limits in force; read when a connection is checked.
ConnectionLimits& CurrentConnectionLimits();

// How the local server keeps room for the movie and for the client itself, as one policy.
//
// Descriptors: the server's connections never hold more descriptors (a socket each, and the file an
// answer is sent from) than the process's open-file limit less kReservedDescriptors, which stay for the
// client's own work (log, cache files, downloads, the HTTP library, the recorder, the updater, the window
// system). Memory: the connections together hold at most ConnectionLimits::heldBytes, counted as what each
// really holds.
//
// When either is reached and a new connection waits, the connection that has stalled longest gives
// way:
// 1. one whose peer takes its answer slower than the floor (no floorBytes in the last
//    servingGraceMs), the one that took its last floorBytes longest ago;
// 2. one still waiting for its request, the one accepted longest ago, unless its request has
//    arrived and the server has not yet read any of it;
// 3. one whose answer has begun but whose peer has not yet taken floorBytes beyond what the first
//    send put into the socket, the one begun longest ago;
// 4. one whose request has arrived unread, the one accepted longest ago.
// A connection waiting to be accepted can wait a moment: before an answer not yet taken or a
// request arrived unread gives way to it, the requests that have arrived are read (each is then
// answered, or waits for the rest of its bytes like any other). So a crowd whose requests the
// server has not read yet never pushes out a download whose player has not read for a moment.
// What the server has not yet heard of counts (PeerSigns): a connection whose request has arrived
// but was not yet read is no stalled one, for the movie sends its requests the moment it connects;
// an answer whose socket has room again was taken by its peer since the last send (one send can put
// megabytes into a socket on loopback). A crowd that reconnects as fast as it is dropped thus goes
// before a download whose player is slow to read for a moment, a crowd of answers nobody reads goes
// before a new request of the movie, and one whose peer takes its answer at a reasonable rate is
// never dropped for room. A connection is dropped anyway when its request is not complete within
// requestMs, or when its peer took less than floorBytes of its answer in stalledSendMs.
//
// Each order is kept as a list that changes only at its end (a connection moves there when it
// arrives, when its answer begins and whenever its peer has taken another floorBytes), so the
// connection that gives way is found at once however many there are; past requests arrived unread,
// at most kLookAhead are looked at.
//
// Threads: UI thread. Places are owned by the connections; a place must leave before it is freed.
class ConnectionRoom {
public:
    // Descriptors kept for the client's own work. Its peak is a content check opening a cache
    // file while 16 background downloads and the start-up download run, each a transfer with its
    // socket, libcurl's wake-up and resolver pairs and a temporary file (about 6), beside the
    // recorder, an upload, the updater, the window system's connections, the loop and the log:
    // about 140 (an idle client holds 10). This keeps nearly twice that, since no part of the
    // client waits for a descriptor: an open that fails is a failure. Never more than half of the
    // limit, so that a small limit still serves.
    static constexpr int kReservedDescriptors = 256;
    // The requests arrived unread looked past for a stalled one, so that a flood of arrivals
    // costs each new connection a bounded search; past them, a connection waiting to be accepted
    // waits for them to be read, and room made otherwise drops an answer not yet taken instead of
    // a stalled request further on.
    static constexpr int kLookAhead = 64;

    // One connection as the room sees it.
    struct Place {
        enum Stage { Reading, Begun, Served };
        // Reading its request; answering, before and after its peer has taken floorBytes beyond
        // the first send.
        Stage stage = Reading;
        bool firstSendSeen = false;
        // Reading: when it was accepted. Begun: when its answer began. Served: when its peer last
        // completed taking floorBytes of its answer.
        long since = 0;
        std::int64_t takenSinceMark = 0;
        std::int64_t heldBytes = 0;
        int descriptors = 1; // its socket, and the file its answer is sent from
        Place* previous = nullptr;
        Place* next = nullptr;
        bool entered = false;
    };

    // What the server has not yet heard of a connection's peer. Plain functions, not virtual
    // ones: they are asked when no descriptor may be left, where a sanitizer's check of a virtual
    // call cannot run.
    struct PeerSigns {
        // Its request has begun to arrive and none of it has been read yet: it was accepted a
        // moment ago.
        std::function<bool(const Place&)> requestArrived;
        // Part of its answer is still to be sent and its socket has room for it again.
        std::function<bool(const Place&)> roomForMore;
    };

    explicit ConnectionRoom(const ConnectionLimits& limits) : limits_(limits) {}
    ConnectionRoom(const ConnectionRoom&) = delete;
    ConnectionRoom& operator=(const ConnectionRoom&) = delete;

    // The descriptors kept for the client's own work under an open-file limit, and the most
    // descriptors the server's connections hold under it.
    static std::int64_t ReservedDescriptors(std::int64_t openFileLimit);
    static std::int64_t Capacity(std::int64_t openFileLimit);
    // The same for the process's soft limit now.
    static std::int64_t CurrentCapacity();

    // A connection was accepted (it waits for its request), its answer began, its peer took
    // bytes of it, it left.
    void Enter(Place& place, long now);
    void BeginResponse(Place& place, long now);
    void Taken(Place& place, std::int64_t bytes, long now);
    // Its peer took bytes of its answer that no send has counted yet: it is served as of now.
    void TakenUncounted(Place& place, long now);
    void Leave(Place& place);

    // What the connection holds in memory now, and how many descriptors.
    void Hold(Place& place, std::int64_t bytes);
    void HoldDescriptors(Place& place, int descriptors);

    int Count() const { return count_; }
    std::int64_t Descriptors() const { return descriptors_; }
    std::int64_t HeldBytes() const { return heldBytes_; }
    bool MemoryFull() const { return heldBytes_ >= limits_.heldBytes; }
    // Whether a new connection needs room made first: its descriptors are counted against the
    // capacity.
    bool Full(std::int64_t capacity) const { return descriptors_ >= capacity || MemoryFull(); }

    // The connection that gives way when room is needed, other than spare; null when every other
    // connection is being served at a reasonable rate. Without signs, nothing unheard of is known.
    // An answer whose socket has room again is counted as taken on the way (TakenUncounted).
    Place* Victim(long now, const Place* spare = nullptr, const PeerSigns* signs = nullptr);
    // The same for a connection waiting to be accepted: null, with readArrivalsFirst set, where
    // an answer not yet taken or a request arrived unread would give way while requests arrived
    // unread are there to be read.
    Place* VictimForNewcomer(long now, const Place* spare, const PeerSigns& signs, bool& readArrivalsFirst);
    // A connection past its time, the one that passed it first; null when none is.
    Place* Expired(long now) const;

private:
    struct List {
        Place* head = nullptr;
        Place* tail = nullptr;
    };

    static void Append(List& list, Place& place);
    static void Remove(List& list, Place& place);
    List& ListOf(Place& place) {
        return place.stage == Place::Reading ? reading_ : place.stage == Place::Begun ? begun_ : served_;
    }
    static Place* First(const List& list, const Place* spare);
    bool BelowFloor(const Place* place, long now) const;
    // The answer below the floor that took its last floorBytes longest ago.
    Place* SlowestAnswer(long now, const Place* spare) const;
    // Whether the answer's peer took bytes that no send has counted; it is served as of now if so.
    bool TakenUnheard(Place& place, const PeerSigns* signs, long now);
    // Victim; with readArrivalsFirst, as VictimForNewcomer.
    Place* Choose(long now, const Place* spare, const PeerSigns* signs, bool* readArrivalsFirst);

    const ConnectionLimits& limits_;
    List reading_;
    List begun_;
    List served_;
    int count_ = 0;
    std::int64_t descriptors_ = 0;
    std::int64_t heldBytes_ = 0;
};
