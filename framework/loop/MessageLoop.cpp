#include "framework/loop/MessageLoop.h"

#include "framework/loop/FdWatches.h"
#include "framework/loop/HandOff.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <glib-unix.h>
#include <glib.h>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace fw {
namespace {

// A source attached to the loop: destroying it detaches it and drops our reference. GLib keeps a
// source alive while it dispatches, so a callback may remove its own source.
struct SourceDeleter {
    void operator()(GSource* source) const {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using SourceHandle = std::unique_ptr<GSource, SourceDeleter>;

SourceHandle Attach(GSource* source) {
    g_source_attach(source, g_main_context_default());
    return SourceHandle(source);
}

// What a thread waiting in RunOnUiThread waits for.
struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Set with finished, read without the lock by a waiter that spins before it sleeps.
    std::atomic<bool> finishedSeen{false};
    bool ran = false;
    // The waiter's reply pipe, or -1 when it waits on the condition variable.
    int replyFd = -1;
};

struct QueuedTask {
    std::function<void()> run;
    std::shared_ptr<Completion> completion;
};

void Finish(const std::shared_ptr<Completion>& completion, bool ran) {
    if (!completion) {
        return;
    }
    std::lock_guard lock(completion->mutex);
    completion->finished = true;
    completion->ran = ran;
    completion->finishedSeen.store(true, std::memory_order_release);
    // Written under the lock: a waiter that gave its pipe up meanwhile set replyFd to -1 first, and
    // one that still reads it cannot end before the byte is there.
    if (completion->replyFd >= 0) {
        SendThreadReply(completion->replyFd);
    } else {
        completion->done.notify_all();
    }
}

bool WaitFor(Completion& completion) {
    // The answer is usually there within microseconds; sleeping for it would cost a wake-up.
    SpinUntil([&] { return completion.finishedSeen.load(std::memory_order_acquire); },
              kHandOffSpinMicroseconds);
    if (completion.replyFd >= 0) {
        while (WaitForThreadReply()) {
            std::lock_guard lock(completion.mutex);
            if (completion.finished) {
                return completion.ran;
            }
            // A byte meant for an earlier wait that had given its pipe up: ours is still to come.
        }
    }
    std::unique_lock lock(completion.mutex);
    completion.replyFd = -1;
    completion.done.wait(lock, [&] { return completion.finished; });
    return completion.ran;
}

// Wakes the UI thread for queued work: through the pipe its loop watches, or, without one, through
// the context's own wake-up.
void WakeForQueuedWork() {
    if (!SignalQueuedWork()) {
        g_main_context_wakeup(g_main_context_default());
    }
}

gboolean QueuedWorkSignalled(gint, GIOCondition, gpointer) {
    DrainQueuedWorkSignals();
    return G_SOURCE_CONTINUE;
}

// The loop's watch of the queue's wake-up pipe, attached once and kept, like the queue's own source.
// The tasks themselves are run by the queue source; this one only empties the pipe.
void WatchQueuedWorkSignals() {
    static GSource* watch = nullptr;
    int fd = QueueWakeupFd();
    if (watch || fd < 0) {
        return;
    }
    watch = g_unix_fd_source_new(fd, G_IO_IN);
    g_source_set_callback(watch,
                          reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(QueuedWorkSignalled)),
                          nullptr, nullptr);
    g_source_set_can_recurse(watch, TRUE);
    g_source_attach(watch, g_main_context_default());
}

// The loop's shared state. The queue and the running flag are touched by every thread and live
// under the mutex; the source maps are the UI thread's.
struct LoopState {
    std::mutex mutex;
    bool running = false;
    std::thread::id uiThread;
    std::deque<QueuedTask> queue;
    // The queue's length, for the UI thread to watch without the lock while it spins.
    std::atomic<size_t> queued{0};
    SourceHandle queueSource;
    bool quitRequested = false;
    int quitCode = 0;

    std::map<LoopSourceId, SourceHandle> sources;
};

LoopState& State() {
    static LoopState* state = new LoopState; // Lives to the end of the process: workers may still post.
    return *state;
}

bool HasQueuedWork() {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    return !state.queue.empty();
}

// Runs the tasks queued when the dispatch began, one at a time, so that a task that opens a nested
// loop leaves the rest of the queue to that loop in order. Answers whether a thread waiting for one
// of them was answered.
bool DrainQueue() {
    LoopState& state = State();
    size_t budget;
    {
        std::lock_guard lock(state.mutex);
        budget = state.queue.size();
    }
    bool answered = false;
    while (budget-- > 0) {
        QueuedTask task;
        {
            std::lock_guard lock(state.mutex);
            if (state.queue.empty() || !state.running) {
                return answered;
            }
            task = std::move(state.queue.front());
            state.queue.pop_front();
            state.queued.store(state.queue.size(), std::memory_order_relaxed);
        }
        task.run();
        answered = answered || task.completion != nullptr;
        Finish(task.completion, true);
    }
    return answered;
}

gboolean QueuePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    return HasQueuedWork();
}

gboolean QueueCheck(GSource*) {
    return HasQueuedWork();
}

// How many rounds of a worker's sends one dispatch serves before the loop's other sources (timers,
// sockets, the display) get their turn again.
constexpr int kSendRoundsPerDispatch = 64;

gboolean QueueDispatch(GSource*, GSourceFunc, gpointer) {
    // A worker that was just answered often sends again at once (a status text, then the
    // progress): waiting a moment for it here spares both threads a sleep and a wake-up.
    for (int round = 0; round < kSendRoundsPerDispatch && DrainQueue(); ++round) {
        if (!SpinUntil([] { return State().queued.load(std::memory_order_relaxed) > 0; },
                       kHandOffSpinMicroseconds)) {
            break;
        }
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs queueFuncs = {QueuePrepare, QueueCheck, QueueDispatch, nullptr, nullptr, nullptr};

LoopSourceId Remember(GSource* source) {
    SourceHandle attached = Attach(source);
    LoopSourceId id = g_source_get_id(source);
    State().sources[id] = std::move(attached);
    return id;
}

void Forget(LoopSourceId id) {
    LoopState& state = State();
    auto found = state.sources.find(id);
    if (found == state.sources.end()) {
        return;
    }
    // Out of the map first: destroying a source frees its callback, whose captures may end up
    // removing further sources.
    SourceHandle source = std::move(found->second);
    state.sources.erase(found);
}

template <typename Callback> void DeleteCallback(gpointer data) {
    delete static_cast<Callback*>(data);
}

// Hands a callback to a source, which frees it when the source goes.
template <typename Callback, typename Function>
void SetCallback(GSource* source, Function* function, Callback callback) {
    auto owned = std::make_unique<Callback>(std::move(callback));
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(function)),
                          owned.release(), DeleteCallback<Callback>);
}

gboolean TimerTick(gpointer data) {
    // The callback may remove its own timer; GLib keeps the data alive until this returns.
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
}

gboolean SignalRaised(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
}

} // namespace

bool StartMessageLoop() {
    LoopState& state = State();
    GMainContext* context = g_main_context_default();
    {
        std::lock_guard lock(state.mutex);
        if (state.running) {
            return state.uiThread == std::this_thread::get_id();
        }
    }
    if (!g_main_context_acquire(context)) {
        return false;
    }
    if (!state.queueSource) {
        GSource* queue = g_source_new(&queueFuncs, sizeof(GSource));
        // A task may open a modal box or dialog; its nested loop must go on serving the queue.
        g_source_set_can_recurse(queue, TRUE);
        g_source_set_priority(queue, G_PRIORITY_DEFAULT);
        state.queueSource = Attach(queue);
    }
    WatchQueuedWorkSignals();
    std::lock_guard lock(state.mutex);
    state.running = true;
    state.uiThread = std::this_thread::get_id();
    state.quitRequested = false;
    state.quitCode = 0;
    return true;
}

void EndMessageLoop() {
    LoopState& state = State();
    std::deque<QueuedTask> dropped;
    {
        std::lock_guard lock(state.mutex);
        if (!state.running || state.uiThread != std::this_thread::get_id()) {
            return;
        }
        state.running = false;
        dropped.swap(state.queue);
        state.queued.store(0, std::memory_order_relaxed);
    }
    for (QueuedTask& task : dropped) {
        Finish(task.completion, false);
    }
    // The tasks are destroyed outside the lock: their captures may post again, which now fails.
    dropped.clear();
    RemoveAllFdWatches();
    while (!state.sources.empty()) {
        Forget(state.sources.begin()->first);
    }
    g_main_context_release(g_main_context_default());
    std::lock_guard lock(state.mutex);
    state.uiThread = std::thread::id();
}

bool IsMessageLoopRunning() {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    return state.running;
}

bool IsUiThread() {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    return state.running && state.uiThread == std::this_thread::get_id();
}

bool PostTask(std::function<void()> task) {
    LoopState& state = State();
    {
        std::lock_guard lock(state.mutex);
        if (!state.running) {
            return false;
        }
        state.queue.push_back(QueuedTask{std::move(task), nullptr});
        state.queued.store(state.queue.size(), std::memory_order_relaxed);
        // The UI thread's own loop looks at the queue before it waits again (the queue source's
        // prepare), so only other threads need to wake it.
        if (state.uiThread == std::this_thread::get_id()) {
            return true;
        }
    }
    WakeForQueuedWork();
    return true;
}

bool RunOnUiThread(const std::function<void()>& task) {
    if (IsUiThread()) {
        task();
        return true;
    }
    LoopState& state = State();
    auto completion = std::make_shared<Completion>();
    completion->replyFd = ThreadReplyWriteFd();
    {
        std::lock_guard lock(state.mutex);
        if (!state.running) {
            return false;
        }
        // The waiting thread keeps task alive until it is released, so the queue may refer to it.
        state.queue.push_back(QueuedTask{[&task] { task(); }, completion});
        state.queued.store(state.queue.size(), std::memory_order_relaxed);
    }
    WakeForQueuedWork();
    return WaitFor(*completion);
}

bool RunLoopUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
    if (!IsUiThread()) {
        return condition();
    }
    GMainContext* context = g_main_context_default();
    bool timedOut = false;
    SourceHandle timeout;
    if (timeoutMs >= 0) {
        GSource* source = g_timeout_source_new(static_cast<guint>(timeoutMs));
        g_source_set_callback(
            source,
            [](gpointer flag) -> gboolean {
                *static_cast<bool*>(flag) = true;
                return G_SOURCE_REMOVE;
            },
            &timedOut, nullptr);
        timeout = Attach(source);
    }
    SourceHandle poll;
    if (pollMs > 0) {
        GSource* source = g_timeout_source_new(static_cast<guint>(pollMs));
        g_source_set_callback(
            source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        poll = Attach(source);
    }
    bool met = condition();
    while (!met && !timedOut && IsUiThread()) {
        g_main_context_iteration(context, TRUE);
        met = condition();
    }
    return met;
}

void RunPendingWork() {
    if (!IsUiThread()) {
        return;
    }
    GMainContext* context = g_main_context_default();
    while (g_main_context_iteration(context, FALSE)) {
    }
}

void RequestQuit(int exitCode) {
    LoopState& state = State();
    {
        std::lock_guard lock(state.mutex);
        state.quitRequested = true;
        state.quitCode = exitCode;
        // On the UI thread the loops see it when the work at hand returns.
        if (state.running && state.uiThread == std::this_thread::get_id()) {
            return;
        }
    }
    g_main_context_wakeup(g_main_context_default());
}

bool QuitRequested() {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    return state.quitRequested;
}

int QuitExitCode() {
    LoopState& state = State();
    std::lock_guard lock(state.mutex);
    return state.quitCode;
}

LoopSourceId AddLoopTimer(UINT periodMs, std::function<void()> tick) {
    constexpr UINT minimumPeriod = 10;
    if (!IsUiThread()) {
        return 0;
    }
    GSource* source = g_timeout_source_new(periodMs < minimumPeriod ? minimumPeriod : periodMs);
    SetCallback(source, TimerTick, std::move(tick));
    return Remember(source);
}

void RemoveLoopTimer(LoopSourceId id) {
    if (IsUiThread()) {
        Forget(id);
    }
}

LoopSourceId WatchSignal(int signal, std::function<void()> onSignal) {
    if (!IsUiThread() || (signal != SIGINT && signal != SIGTERM && signal != SIGHUP)) {
        return 0;
    }
    // GLib's handler only notes the signal and wakes the loop; the callback runs as loop work.
    GSource* source = g_unix_signal_source_new(signal);
    SetCallback(source, SignalRaised, std::move(onSignal));
    return Remember(source);
}

void UnwatchSignal(LoopSourceId id) {
    if (IsUiThread()) {
        Forget(id);
    }
}

} // namespace fw
