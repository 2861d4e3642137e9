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
    int floorBytes = 1024;       // the least a peer must be seen to take in stalledSendMs (see below)
    // A peer that took floorBytes this lately is being served. A reader takes its answer in the
    // steps its window reopens by, on loopback about 93 KB: a player reading 16 KB/s shows one
    // every 6 to 8 s, so this is well above that.
    long servingGraceMs = 15'000;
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
// Its connections hold at most the process's open-file limit less kReservedDescriptors (a socket
// each, and the file an answer is sent from), which stay for the client's own work, and at most
// ConnectionLimits::heldBytes of memory, counted as what each really holds.
//
// An answer's progress is what its peer has acknowledged (PeerSigns::taken), counted from the first
// look at least kFillMs after the answer began: before that, the peer's empty buffers take the
// first send whether it reads or not. The room reads it where it judges, when room is needed and
// in the periodic sweep, at the answers seen to progress longest ago and at each at least every
// servingGraceMs. One seen to take floorBytes within servingGraceMs is being served and never gives
// way; one that took less than floorBytes in stalledSendMs is dropped by the sweep.
//
// What a peer has acknowledged moves in the steps by which its receive window reopens, not byte by
// byte: on loopback with the kernel's default buffers, 32 to 93 KB a step. The floor is therefore
// kept by a reader whose steps come less than stalledSendMs apart. As measured, a steady reader from
// about 2 KB/s is kept however long it reads, and one that takes nothing is dropped 60 to 76 s
// after it stopped; a slower one may be dropped, sooner or later as its steps fall against the
// looks.
//
// When either limit is reached and a new connection waits, one gives way:
// 1. an answer not being served, the one seen to progress longest ago;
// 2. a request still waiting for its bytes, the one accepted longest ago;
// 3. an answer not yet seen to progress at all, the one begun or first looked at longest ago;
// 4. a request that has arrived and of which nothing was read, the one accepted longest ago (the
//    movie sends its requests the moment it connects).
// Before one of the last two gives way to a connection waiting to be accepted, the requests that
// have arrived are read: a crowd whose requests the server has not read yet never pushes out a
// download whose player has not read yet.
//
// Each order is a list that changes only at its end, so the connection that gives way is found at
// once however many there are; past requests arrived unread, at most kLookAhead are looked at.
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
    // How long an empty peer's buffers take to fill on loopback: the last of what the first send put
    // into the socket is acknowledged about half a second after it, once delayed acknowledgements
    // and window probes have run.
    static constexpr long kFillMs = 1'000;

    // One connection as the room sees it.
    struct Place {
        enum Stage { Reading, Begun, Served };
        // Reading its request; answering, before and after its peer was seen to take floorBytes
        // beyond the first send.
        Stage stage = Reading;
        // Whether what its peer took of the first send is known (Begun).
        bool filled = false;
        // Reading: when it was accepted. Begun: when its answer began, or, once filled, when that
        // was read. Served: when its peer was last seen to have taken another floorBytes.
        long since = 0;
        // When its progress was last read.
        long lookedAt = 0;
        // What its peer had taken at since (once filled).
        std::int64_t takenAtMark = 0;
        std::int64_t heldBytes = 0;
        int descriptors = 1; // its socket, and the file its answer is sent from
        Place* previous = nullptr;
        Place* next = nullptr;
        bool entered = false;
    };

    // What a connection's socket tells of its peer. Plain functions, not virtual ones: they are
    // asked when no descriptor may be left, where a sanitizer's check of a virtual call cannot run.
    struct PeerSigns {
        // Its request has begun to arrive and none of it has been read yet: it was accepted a
        // moment ago.
        std::function<bool(const Place&)> requestArrived;
        // The bytes of its answer its peer has taken so far; negative when the socket cannot say.
        std::function<std::int64_t(const Place&)> taken;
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

    // A connection was accepted (it waits for its request), its answer began, it left.
    void Enter(Place& place, long now);
    void BeginResponse(Place& place, long now);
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
    // connection is being served.
    Place* Victim(long now, const PeerSigns& signs, const Place* spare = nullptr);
    // The same for a connection waiting to be accepted: null, with readArrivalsFirst set, where an
    // answer of the third order or a request of the fourth would give way while requests arrived
    // unread are there to be read.
    Place* VictimForNewcomer(long now, const PeerSigns& signs, const Place* spare, bool& readArrivalsFirst);
    // A connection past its time, the one that passed it first; null when none is. Reads the
    // progress of the answers not looked at within servingGraceMs on the way.
    Place* Expired(long now, const PeerSigns& signs);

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
    // Reads the answer's progress. Answers whether it moved to the end of its order: its peer took
    // floorBytes since its mark (it is served as of now), or what it took of the first send was
    // read.
    bool LookAt(Place& place, const PeerSigns& signs, long now);
    // The answer whose progress was seen longest ago, if that was servingGraceMs ago or more.
    Place* LongestUnseen(long now, const Place* spare) const;
    // The answer past stalledSendMs in a list, looking at those not looked at lately on the way.
    Place* ExpiredAnswer(List& list, long now, const PeerSigns& signs);
    // Victim; with readArrivalsFirst, as VictimForNewcomer.
    Place* Choose(long now, const PeerSigns& signs, const Place* spare, bool* readArrivalsFirst);

    const ConnectionLimits& limits_;
    List reading_;
    List begun_;
    List served_;
    int count_ = 0;
    std::int64_t descriptors_ = 0;
    std::int64_t heldBytes_ = 0;
};
