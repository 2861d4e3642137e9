#include "framework/ui/WindowMessages.h"

#include "framework/loop/MessageLoop.h"
#include "framework/time/Clock.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowRecord.h"

#include <map>
#include <mutex>
#include <utility>

// Posted and sent messages, and window timers. Every window belongs to the UI thread: a message
// for it is handled there, whichever thread sent it.

namespace {

struct TimerKey {
    HWND hwnd;
    UINT_PTR id;
    bool operator<(const TimerKey& other) const {
        return hwnd != other.hwnd ? hwnd < other.hwnd : id < other.id;
    }
};

struct WindowTimer {
    fw::LoopSourceId source = 0;
    TIMERPROC proc = nullptr;
    bool tickQueued = false;
};

// UI thread only: timers are installed and removed there, also when a worker asked for them.
std::map<TimerKey, WindowTimer>& Timers() {
    static std::map<TimerKey, WindowTimer> timers;
    return timers;
}

void DeliverTimer(TimerKey key) {
    auto found = Timers().find(key);
    if (found == Timers().end()) {
        return; // killed while the tick waited in the queue
    }
    found->second.tickQueued = false;
    TIMERPROC proc = found->second.proc;
    if (proc) {
        proc(key.hwnd, WM_TIMER, key.id, static_cast<DWORD>(fw::Clock()));
    } else {
        fw::DeliverMessage(key.hwnd, WM_TIMER, key.id, 0);
    }
}

// A tick becomes a queued WM_TIMER, as on the client's platform: at most one waits per timer, so a
// slow handler is not buried under ticks, and a handler that opens a modal loop keeps getting them.
void OnTick(TimerKey key) {
    auto found = Timers().find(key);
    if (found == Timers().end() || found->second.tickQueued) {
        return;
    }
    found->second.tickQueued = true;
    fw::PostTask([key] { DeliverTimer(key); });
}

void InstallTimer(TimerKey key, UINT elapse, TIMERPROC proc) {
    if (key.hwnd && !fw::IsLiveWindow(key.hwnd)) {
        return;
    }
    auto& timers = Timers();
    auto found = timers.find(key);
    if (found != timers.end()) {
        fw::RemoveLoopTimer(found->second.source);
        timers.erase(found);
    }
    WindowTimer timer;
    timer.proc = proc;
    timer.source = fw::AddLoopTimer(elapse, [key] { OnTick(key); });
    if (timer.source) {
        timers[key] = timer;
    }
}

bool RemoveTimer(TimerKey key) {
    auto& timers = Timers();
    auto found = timers.find(key);
    if (found == timers.end()) {
        return false;
    }
    fw::RemoveLoopTimer(found->second.source);
    timers.erase(found);
    return true;
}

std::mutex threadTimerMutex;
UINT_PTR nextThreadTimerId = 0x7F000000;

} // namespace

namespace fw {

void KillWindowTimers(HWND hwnd) {
    auto& timers = Timers();
    for (auto it = timers.lower_bound(TimerKey{hwnd, 0}); it != timers.end() && it->first.hwnd == hwnd;) {
        RemoveLoopTimer(it->second.source);
        it = timers.erase(it);
    }
}

} // namespace fw

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!fw::IsLiveWindow(hwnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A window that dies before its turn gets nothing: DeliverMessage finds no record.
    return fw::PostTask([=] { fw::DeliverMessage(hwnd, message, wParam, lParam); }) ? TRUE : FALSE;
}

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!fw::IsLiveWindow(hwnd)) {
        return 0;
    }
    if (fw::IsUiThread()) {
        return fw::DeliverMessage(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    // Released with 0 when the loop ends first; a window destroyed meanwhile answers 0 as well.
    fw::RunOnUiThread([&] { result = fw::DeliverMessage(hwnd, message, wParam, lParam); });
    return result;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
    if (hwnd && !fw::IsLiveWindow(hwnd)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    if (!hwnd) {
        // A timer of no window is named by the id the framework gives it.
        std::lock_guard lock(threadTimerMutex);
        id = nextThreadTimerId++;
    }
    TimerKey key{hwnd, id};
    if (fw::IsUiThread()) {
        InstallTimer(key, elapse, proc);
        return Timers().count(key) ? (id ? id : 1) : 0;
    }
    if (!fw::PostTask([key, elapse, proc] { InstallTimer(key, elapse, proc); })) {
        return 0;
    }
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
    TimerKey key{hwnd, id};
    if (fw::IsUiThread()) {
        return RemoveTimer(key) ? TRUE : FALSE;
    }
    return fw::PostTask([key] { RemoveTimer(key); }) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    fw::RequestQuit(exitCode);
}
