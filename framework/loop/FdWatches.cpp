#include "framework/loop/FdWatches.h"

#include "framework/loop/MessageLoop.h"

#include <cstdint>
#include <glib.h>
#include <memory>
#include <sys/epoll.h>
#include <unordered_map>

// Descriptor watches on one epoll instance. The loop sees only the instance's descriptor, as one
// source: a turn of the loop costs what is ready, not what is watched, and a change of interest is
// one epoll_ctl in place. A source per descriptor would make every turn poll every open socket,
// and creating or destroying one wakes the loop each time.

namespace fw {
namespace {

using FdCallback = std::function<void(unsigned)>;

struct FdWatch {
    int fd = -1;
    unsigned conditions = 0;
    FdCallback onReady;
    // Set while the callback runs. A nested loop inside it (a modal box) must not call it again.
    bool inCall = false;
    // Taken out of the epoll set by such a nested loop, and put back once the callback returns.
    bool suspended = false;
};

// The epoll set's entries carry the watch's id, never a pointer: an event for a watch removed by an
// earlier callback of the same batch finds nothing and is dropped, even when a new watch took over
// the descriptor's number meanwhile.
struct Watches {
    int epollFd = -1;
    GSource* source = nullptr;
    std::unordered_map<LoopSourceId, std::shared_ptr<FdWatch>> byId;
    LoopSourceId lastId = 0;
    // Counts watches added and interests asked for; what was just asked for is often ready at once
    // (the reply after a request was read), and is looked at again before the loop waits.
    unsigned renewals = 0;
};

Watches& State() {
    static Watches* watches = new Watches; // Lives to the end of the process, like the loop's state.
    return *watches;
}

// Ready descriptors taken from the kernel at once; more wait for the next round.
constexpr int kEventsPerWait = 256;
// Rounds of one dispatch, at most, before timers, tasks and the display get their turn again.
constexpr int kRoundsPerDispatch = 8;

std::uint32_t EpollEvents(unsigned conditions) {
    std::uint32_t events = 0;
    if (conditions & FdReadable) {
        // The peer's close comes with readability, so a socket layer can tell the end of the data
        // from data without reading.
        events |= EPOLLIN | EPOLLPRI | EPOLLRDHUP;
    }
    if (conditions & FdWritable) {
        events |= EPOLLOUT;
    }
    // Errors and hang-ups are always reported.
    return events;
}

unsigned ReadyConditions(std::uint32_t events) {
    unsigned ready = 0;
    if (events & (EPOLLIN | EPOLLPRI)) {
        ready |= FdReadable;
    }
    if (events & EPOLLOUT) {
        ready |= FdWritable;
    }
    if (events & EPOLLERR) {
        ready |= FdError;
    }
    if (events & EPOLLHUP) {
        ready |= FdHangUp;
    }
    if (events & EPOLLRDHUP) {
        ready |= FdPeerClosed;
    }
    return ready;
}

bool Control(int operation, LoopSourceId id, const FdWatch& watch) {
    epoll_event event{};
    event.events = EpollEvents(watch.conditions);
    event.data.u64 = id;
    return epoll_ctl(State().epollFd, operation, watch.fd, &event) == 0;
}

bool IsWatched(LoopSourceId id, const std::shared_ptr<FdWatch>& watch) {
    auto found = State().byId.find(id);
    return found != State().byId.end() && found->second == watch;
}

void Serve(LoopSourceId id, std::uint32_t events) {
    Watches& watches = State();
    auto found = watches.byId.find(id);
    if (found == watches.byId.end()) {
        return;
    }
    // Held here, so that a callback may remove its own watch.
    std::shared_ptr<FdWatch> watch = found->second;
    if (watch->inCall) {
        // The readiness lasts until the callback below acts on it; left in the set, it would wake
        // the nested loop without end.
        if (!watch->suspended && epoll_ctl(watches.epollFd, EPOLL_CTL_DEL, watch->fd, nullptr) == 0) {
            watch->suspended = true;
        }
        return;
    }
    // What an earlier callback of the batch withdrew is not reported.
    unsigned ready = ReadyConditions(events & (EpollEvents(watch->conditions) | EPOLLERR | EPOLLHUP));
    if (ready == 0) {
        return;
    }
    watch->inCall = true;
    watch->onReady(ready);
    watch->inCall = false;
    if (watch->suspended) {
        watch->suspended = false;
        if (IsWatched(id, watch)) {
            Control(EPOLL_CTL_ADD, id, *watch);
        }
    }
}

gboolean DispatchReady(GSource*, GSourceFunc, gpointer) {
    Watches& watches = State();
    epoll_event events[kEventsPerWait];
    for (int round = 0; round < kRoundsPerDispatch; ++round) {
        unsigned renewalsBefore = watches.renewals;
        int count = epoll_wait(watches.epollFd, events, kEventsPerWait, 0);
        if (count <= 0) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            Serve(static_cast<LoopSourceId>(events[i].data.u64), events[i].events);
        }
        // Whatever stays ready without being asked for again waits for the next turn of the loop.
        if (watches.renewals == renewalsBefore) {
            break;
        }
    }
    return G_SOURCE_CONTINUE;
}

// Only the epoll descriptor is polled; GLib dispatches the source when it is readable.
GSourceFuncs readinessFuncs = {nullptr, nullptr, DispatchReady, nullptr, nullptr, nullptr};

// The epoll instance and its source, made on the first watch and kept for the process's life.
bool EnsureSource() {
    Watches& watches = State();
    if (watches.epollFd >= 0) {
        return true;
    }
    watches.epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (watches.epollFd < 0) {
        return false;
    }
    watches.source = g_source_new(&readinessFuncs, sizeof(GSource));
    g_source_add_unix_fd(watches.source, watches.epollFd, G_IO_IN);
    // A notification may open a modal box; its nested loop goes on serving the other sockets.
    g_source_set_can_recurse(watches.source, TRUE);
    g_source_set_priority(watches.source, G_PRIORITY_DEFAULT);
    g_source_attach(watches.source, g_main_context_default());
    return true;
}

LoopSourceId NextId() {
    Watches& watches = State();
    do {
        ++watches.lastId;
    } while (watches.lastId == 0 || watches.byId.count(watches.lastId) != 0);
    return watches.lastId;
}

} // namespace

LoopSourceId WatchFd(int fd, unsigned conditions, std::function<void(unsigned)> onReady) {
    if (!IsUiThread() || fd < 0 || !EnsureSource()) {
        return 0;
    }
    auto watch = std::make_shared<FdWatch>();
    watch->fd = fd;
    watch->conditions = conditions & (FdReadable | FdWritable);
    watch->onReady = std::move(onReady);
    LoopSourceId id = NextId();
    if (!Control(EPOLL_CTL_ADD, id, *watch)) {
        return 0;
    }
    Watches& watches = State();
    watches.byId.emplace(id, std::move(watch));
    ++watches.renewals;
    return id;
}

bool ChangeFdWatch(LoopSourceId id, unsigned conditions) {
    if (!IsUiThread()) {
        return false;
    }
    Watches& watches = State();
    auto found = watches.byId.find(id);
    if (found == watches.byId.end()) {
        return false;
    }
    FdWatch& watch = *found->second;
    ++watches.renewals;
    conditions &= FdReadable | FdWritable;
    if (watch.conditions == conditions) {
        return true;
    }
    watch.conditions = conditions;
    // A suspended watch goes back into the set with its conditions of then.
    return watch.suspended || Control(EPOLL_CTL_MOD, id, watch);
}

void UnwatchFd(LoopSourceId id, bool closing) {
    if (!IsUiThread()) {
        return;
    }
    Watches& watches = State();
    auto found = watches.byId.find(id);
    if (found == watches.byId.end()) {
        return;
    }
    // Out of the map first: freeing the callback may end up removing further watches.
    std::shared_ptr<FdWatch> watch = std::move(found->second);
    watches.byId.erase(found);
    // Closing the descriptor takes it out of the epoll set by itself.
    if (!watch->suspended && !closing) {
        epoll_ctl(watches.epollFd, EPOLL_CTL_DEL, watch->fd, nullptr);
    }
}

void RemoveAllFdWatches() {
    Watches& watches = State();
    std::unordered_map<LoopSourceId, std::shared_ptr<FdWatch>> removed;
    removed.swap(watches.byId);
    for (auto& [id, watch] : removed) {
        if (!watch->suspended) {
            epoll_ctl(watches.epollFd, EPOLL_CTL_DEL, watch->fd, nullptr);
        }
    }
}

} // namespace fw
