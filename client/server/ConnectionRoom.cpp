/*
 * Keeps the server's connections in three intrusive lists by stage (reading its request, answer
 * begun, answer served), each in the order its places were appended. Enter, BeginResponse and
 * Leave move a place between the lists and keep the totals of connections, descriptors and held
 * bytes, which Hold and HoldDescriptors adjust by difference. Choose picks who gives way by
 * walking the list heads and reading peer progress through LookAt, which re-appends a place that
 * progressed. Expired walks the same heads for the sweep. Capacity comes from the process's
 * open-file soft limit less a reserve.
 */
#include "client/server/ConnectionRoom.h"

#include <algorithm>
#include <sys/resource.h>

// One set of limits for the process, made on first use and returned by reference, so a change
// through it is seen by whoever holds that reference.
ConnectionLimits& CurrentConnectionLimits() {
    static ConnectionLimits limits;
    return limits;
}

// Example: a limit of 1024 keeps min(256, 512) = 256 and leaves a capacity of 768; a limit of 100
// keeps min(256, 50) = 50 and leaves 50; a negative limit keeps 0 and its capacity is 0.
std::int64_t ConnectionRoom::ReservedDescriptors(std::int64_t openFileLimit) {
    return std::min<std::int64_t>(kReservedDescriptors, std::max<std::int64_t>(openFileLimit, 0) / 2);
}

std::int64_t ConnectionRoom::Capacity(std::int64_t openFileLimit) {
    return std::max<std::int64_t>(openFileLimit - ReservedDescriptors(openFileLimit), 0);
}

std::int64_t ConnectionRoom::CurrentCapacity() {
    rlimit limit{};
    // A failed query or an unlimited soft limit gives INT32_MAX, and a larger finite limit is
    // clamped to INT32_MAX before the reserve is taken.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT32_MAX;
    }
    return Capacity(static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX)));
}

void ConnectionRoom::Enter(Place& place, long now) {
    // Entering twice is ignored, so the totals count each place once; what the place held before
    // entering is added to the totals here.
    if (place.entered) {
        return;
    }
    place.entered = true;
    place.stage = Place::Reading;
    place.since = now;
    place.lookedAt = now;
    place.takenAtMark = 0;
    Append(reading_, place);
    ++count_;
    descriptors_ += place.descriptors;
    heldBytes_ += place.heldBytes;
}

void ConnectionRoom::BeginResponse(Place& place, long now) {
    // Only a reading place moves to begun; a second call, or one after Leave, changes nothing.
    // Clearing filled makes the first look wait kFillMs.
    if (!place.entered || place.stage != Place::Reading) {
        return;
    }
    Remove(reading_, place);
    place.stage = Place::Begun;
    place.filled = false;
    place.since = now;
    place.lookedAt = now;
    place.takenAtMark = 0;
    Append(begun_, place);
}

void ConnectionRoom::Leave(Place& place) {
    if (!place.entered) {
        return;
    }
    // Unlinks the place from the list its stage names, so the stage must match that list whenever
    // the place is entered.
    Remove(ListOf(place), place);
    place.entered = false;
    --count_;
    descriptors_ -= place.descriptors;
    heldBytes_ -= place.heldBytes;
}

void ConnectionRoom::Hold(Place& place, std::int64_t bytes) {
    if (place.entered) {
        // Only the difference from the place's previous figure is added, so repeated calls do not
        // accumulate; before Enter only the place's own figure changes.
        heldBytes_ += bytes - place.heldBytes;
    }
    place.heldBytes = bytes;
}

void ConnectionRoom::HoldDescriptors(Place& place, int descriptors) {
    if (place.entered) {
        descriptors_ += descriptors - place.descriptors;
    }
    place.descriptors = descriptors;
}

ConnectionRoom::Place* ConnectionRoom::Victim(long now, const PeerSigns& signs, const Place* spare) {
    return Choose(now, signs, spare, nullptr);
}

ConnectionRoom::Place* ConnectionRoom::VictimForNewcomer(long now, const PeerSigns& signs, const Place* spare,
                                                         bool& readArrivalsFirst) {
    return Choose(now, signs, spare, &readArrivalsFirst);
}

ConnectionRoom::Place* ConnectionRoom::Choose(long now, const PeerSigns& signs, const Place* spare,
                                              bool* readArrivalsFirst) {
    if (readArrivalsFirst != nullptr) {
        *readArrivalsFirst = false;
    }
    // Each answer looked at moves to the end of an order with the grace ahead of it, or gives way,
    // so the searches end; the count guards only against a grace of nothing.
    int looked = 0;
    while (Place* unseen = LongestUnseen(now, spare)) {
        // Order 1: an answer unseen for servingGraceMs that took less than floorBytes gives way;
        // one that progressed moves to its list's end, and the next oldest is tried.
        if (looked++ > 2 * count_ || !LookAt(*unseen, signs, now)) {
            return unseen;
        }
    }
    Place* arriving = nullptr;
    int lookedPast = 0;
    // Orders 2 and 4: the first reading place whose request has not begun to arrive gives way; the
    // first arrived one is remembered, and at most kLookAhead arrived ones are passed, with spare
    // not counted.
    for (Place* waiting = reading_.head; waiting != nullptr && lookedPast < kLookAhead;
         waiting = waiting->next) {
        if (waiting == spare) {
            continue;
        }
        if (!signs.requestArrived(*waiting)) {
            return waiting;
        }
        arriving = arriving != nullptr ? arriving : waiting;
        ++lookedPast;
    }
    // For a newcomer, any arrived request found means waiting for the arrivals to be read, rather
    // than dropping an answer of order 3 or an arrival.
    if (arriving != nullptr && readArrivalsFirst != nullptr) {
        *readArrivalsFirst = true;
        return nullptr;
    }
    // Order 3: a begun answer that LookAt fills stays in begun at the end and is reached again in
    // this loop, where it gives way unless it took floorBytes since its mark.
    while (Place* unread = First(begun_, spare)) {
        if (looked++ > 2 * count_ || !LookAt(*unread, signs, now)) {
            return unread;
        }
    }
    // Order 4, or null when no arrived request was found either.
    return arriving;
}

ConnectionRoom::Place* ConnectionRoom::LongestUnseen(long now, const Place* spare) const {
    Place* served = First(served_, spare);
    Place* begun = First(begun_, spare);
    // The older of the two heads by since; a tie picks the served one. Example: served since
    // 10,000, begun since 8,000, now 30,000, grace 15,000: begun is returned, unseen for 22,000
    // ms.
    Place* oldest = served == nullptr || (begun != nullptr && begun->since < served->since) ? begun : served;
    return oldest != nullptr && now - oldest->since >= limits_.servingGraceMs ? oldest : nullptr;
}

bool ConnectionRoom::LookAt(Place& place, const PeerSigns& signs, long now) {
    bool filling = place.stage == Place::Begun && !place.filled;
    // An unfilled answer younger than kFillMs is not read at all and reports no move.
    if (filling && now - place.since < kFillMs) {
        return false;
    }
    place.lookedAt = now;
    std::int64_t taken = signs.taken(place);
    // A socket that cannot say counts as no progress. Example: mark 4,096, taken 4,800, floor
    // 1,024: the 704 bytes taken fall short, so there is no move.
    if (!filling && (taken < 0 || taken - place.takenAtMark < limits_.floorBytes)) {
        return false;
    }
    Remove(ListOf(place), place);
    if (filling) {
        // What the peer took so far may be only what its buffers hold: progress counts from here.
        place.filled = true;
        // A negative reading becomes a mark of 0.
        place.takenAtMark = std::max<std::int64_t>(taken, 0);
    } else {
        place.stage = Place::Served;
        place.takenAtMark = taken;
    }
    place.since = now;
    Append(ListOf(place), place);
    return true;
}

ConnectionRoom::Place* ConnectionRoom::Expired(long now, const PeerSigns& signs) {
    // Reading places are appended at accept with since set then, so the head is the one accepted
    // longest ago.
    if (reading_.head != nullptr && now - reading_.head->since >= limits_.requestMs) {
        return reading_.head;
    }
    for (List* list : {&begun_, &served_}) {
        if (Place* stalled = ExpiredAnswer(*list, now, signs)) {
            return stalled;
        }
    }
    return nullptr;
}

ConnectionRoom::Place* ConnectionRoom::ExpiredAnswer(List& list, long now, const PeerSigns& signs) {
    // The list is in the order its answers' progress was seen; those seen within the grace (or
    // the stall limit, when that is shorter) need no look yet. One that progressed moves to the end
    // of the served, where the walk ends.
    const long unseenMs = std::min(limits_.servingGraceMs, limits_.stalledSendMs);
    Place* place = list.head;
    // With the defaults unseenMs is 15,000: a place whose since is 70 s ago and that was looked at
    // 5 s ago is past its 60 s limit, so it is read now and returned if the look does not move it.
    while (place != nullptr && now - place->since >= unseenMs) {
        Place* next = place->next;
        bool pastTime = now - place->since >= limits_.stalledSendMs;
        // One looked at within the grace that has not passed its time yet can wait for its look.
        bool due = pastTime || now - place->lookedAt >= limits_.servingGraceMs;
        if (due && !LookAt(*place, signs, now) && pastTime) {
            return place;
        }
        place = next;
    }
    return nullptr;
}

ConnectionRoom::Place* ConnectionRoom::First(const List& list, const Place* spare) {
    // Only the head is compared with spare, so spare is skipped only when it is the head.
    return list.head != nullptr && list.head == spare ? list.head->next : list.head;
}

void ConnectionRoom::Append(List& list, Place& place) {
    // Links the place as the new tail through its own pointers; nothing is allocated.
    place.previous = list.tail;
    place.next = nullptr;
    if (list.tail != nullptr) {
        list.tail->next = &place;
    } else {
        list.head = &place;
    }
    list.tail = &place;
}

// Unlinks the place from anywhere in the list in constant time; clearing its pointers leaves it
// ready to be appended again.
void ConnectionRoom::Remove(List& list, Place& place) {
    if (place.previous != nullptr) {
        place.previous->next = place.next;
    } else {
        list.head = place.next;
    }
    if (place.next != nullptr) {
        place.next->previous = place.previous;
    } else {
        list.tail = place.previous;
    }
    place.previous = nullptr;
    place.next = nullptr;
}
