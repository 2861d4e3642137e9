#include "client/server/ConnectionRoom.h"

#include <algorithm>
#include <sys/resource.h>

ConnectionLimits& CurrentConnectionLimits() {
    static ConnectionLimits limits;
    return limits;
}

std::int64_t ConnectionRoom::ReservedDescriptors(std::int64_t openFileLimit) {
    return std::min<std::int64_t>(kReservedDescriptors, std::max<std::int64_t>(openFileLimit, 0) / 2);
}

std::int64_t ConnectionRoom::Capacity(std::int64_t openFileLimit) {
    return std::max<std::int64_t>(openFileLimit - ReservedDescriptors(openFileLimit), 0);
}

std::int64_t ConnectionRoom::CurrentCapacity() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return INT32_MAX;
    }
    return Capacity(static_cast<std::int64_t>(std::min<rlim_t>(limit.rlim_cur, INT32_MAX)));
}

void ConnectionRoom::Enter(Place& place, long now) {
    if (place.entered) {
        return;
    }
    place.entered = true;
    place.stage = Place::Reading;
    place.firstSendSeen = false;
    place.since = now;
    place.takenSinceMark = 0;
    Append(reading_, place);
    ++count_;
    descriptors_ += place.descriptors;
    heldBytes_ += place.heldBytes;
}

void ConnectionRoom::BeginResponse(Place& place, long now) {
    if (!place.entered || place.stage != Place::Reading) {
        return;
    }
    Remove(reading_, place);
    place.stage = Place::Begun;
    place.since = now;
    place.takenSinceMark = 0;
    Append(begun_, place);
}

void ConnectionRoom::Taken(Place& place, std::int64_t bytes, long now) {
    if (!place.entered || place.stage == Place::Reading || bytes <= 0) {
        return;
    }
    // The first send fills the socket's buffers whether or not the peer reads at all.
    if (!place.firstSendSeen) {
        place.firstSendSeen = true;
        return;
    }
    place.takenSinceMark += bytes;
    if (place.takenSinceMark < limits_.floorBytes) {
        return;
    }
    // Another floorBytes taken: the connection is served, and moves to the end of the order.
    TakenUncounted(place, now);
}

void ConnectionRoom::TakenUncounted(Place& place, long now) {
    if (!place.entered || place.stage == Place::Reading) {
        return;
    }
    Remove(ListOf(place), place);
    place.stage = Place::Served;
    place.firstSendSeen = true;
    place.takenSinceMark = 0;
    place.since = now;
    Append(served_, place);
}

void ConnectionRoom::Leave(Place& place) {
    if (!place.entered) {
        return;
    }
    Remove(ListOf(place), place);
    place.entered = false;
    --count_;
    descriptors_ -= place.descriptors;
    heldBytes_ -= place.heldBytes;
}

void ConnectionRoom::Hold(Place& place, std::int64_t bytes) {
    if (place.entered) {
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

ConnectionRoom::Place* ConnectionRoom::Victim(long now, const Place* spare, const PeerSigns* signs) {
    return Choose(now, spare, signs, nullptr);
}

ConnectionRoom::Place* ConnectionRoom::VictimForNewcomer(long now, const Place* spare, const PeerSigns& signs,
                                                         bool& readArrivalsFirst) {
    return Choose(now, spare, &signs, &readArrivalsFirst);
}

ConnectionRoom::Place* ConnectionRoom::Choose(long now, const Place* spare, const PeerSigns* signs,
                                              bool* readArrivalsFirst) {
    if (readArrivalsFirst != nullptr) {
        *readArrivalsFirst = false;
    }
    // Each answer found taken moves to the end of the served, within its grace, so the searches
    // end; the count guards only against a grace of nothing.
    int promoted = 0;
    while (Place* slow = SlowestAnswer(now, spare)) {
        if (promoted++ > count_ || !TakenUnheard(*slow, signs, now)) {
            return slow;
        }
    }
    Place* arriving = nullptr;
    int looked = 0;
    for (Place* waiting = reading_.head; waiting != nullptr && looked < kLookAhead; waiting = waiting->next) {
        if (waiting == spare) {
            continue;
        }
        if (signs == nullptr || !signs->requestArrived(*waiting)) {
            return waiting;
        }
        arriving = arriving != nullptr ? arriving : waiting;
        ++looked;
    }
    if (arriving != nullptr && readArrivalsFirst != nullptr) {
        *readArrivalsFirst = true;
        return nullptr;
    }
    while (Place* unread = First(begun_, spare)) {
        if (promoted++ > count_ || !TakenUnheard(*unread, signs, now)) {
            return unread;
        }
    }
    return arriving;
}

ConnectionRoom::Place* ConnectionRoom::SlowestAnswer(long now, const Place* spare) const {
    Place* slow = First(served_, spare);
    Place* unread = First(begun_, spare);
    if (!BelowFloor(slow, now)) {
        slow = nullptr;
    }
    if (BelowFloor(unread, now) && (slow == nullptr || unread->since < slow->since)) {
        slow = unread;
    }
    return slow;
}

bool ConnectionRoom::TakenUnheard(Place& place, const PeerSigns* signs, long now) {
    if (signs == nullptr || !signs->roomForMore(place)) {
        return false;
    }
    TakenUncounted(place, now);
    return true;
}

ConnectionRoom::Place* ConnectionRoom::Expired(long now) const {
    if (reading_.head != nullptr && now - reading_.head->since >= limits_.requestMs) {
        return reading_.head;
    }
    for (const List* list : {&begun_, &served_}) {
        if (list->head != nullptr && now - list->head->since >= limits_.stalledSendMs) {
            return list->head;
        }
    }
    return nullptr;
}

ConnectionRoom::Place* ConnectionRoom::First(const List& list, const Place* spare) {
    return list.head != nullptr && list.head == spare ? list.head->next : list.head;
}

bool ConnectionRoom::BelowFloor(const Place* place, long now) const {
    return place != nullptr && now - place->since >= limits_.servingGraceMs;
}

void ConnectionRoom::Append(List& list, Place& place) {
    place.previous = list.tail;
    place.next = nullptr;
    if (list.tail != nullptr) {
        list.tail->next = &place;
    } else {
        list.head = &place;
    }
    list.tail = &place;
}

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
