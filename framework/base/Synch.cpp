/*
 * Auto-reset and manual-reset events live as kernel objects in the handle table, and the exported
 * calls reach them through their handles. CreateEventA registers an EventObject. SetEvent,
 * ResetEvent and WaitForSingleObject each look up the handle as an EventObject and fail when it is
 * not one. Each event guards its flag with its own mutex, and a condition variable wakes the
 * waiters.
 */
#include "framework/base/Synch.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fw {
namespace {

class EventObject : public KernelObject {
public:
    EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

    // The flag is set under the lock, but the notify happens after the lock is released. A
    // manual-reset event wakes every waiter, since all of them may pass. An auto-reset event wakes
    // only one, because the first waiter through clears the flag.
    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        if (manualReset_) {
            changed_.notify_all();
        } else {
            changed_.notify_one();
        }
    }

    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    bool Wait(DWORD milliseconds) {
        std::unique_lock lock(mutex_);
        // The predicate rechecks the flag after every wakeup. A spurious wakeup, or a waiter that
        // lost the race to an auto-reset, goes back to waiting.
        auto ready = [this] { return signalled_; };
        if (milliseconds == INFINITE) {
            changed_.wait(lock, ready);
        } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), ready)) {
            return false;
        }
        // An auto-reset event is consumed by the waiter that passes. This clear happens under the
        // same lock, so a second waiter sees it unsignalled.
        if (!manualReset_) {
            signalled_ = false;
        }
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool manualReset_;
    bool signalled_;
};

} // namespace
} // namespace fw

HANDLE CreateEventA(SECURITY_ATTRIBUTES* /*security*/, BOOL manualReset, BOOL initialState, LPCSTR /*name*/) {
    return fw::RegisterHandle(new fw::EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    auto* object = fw::HandleObject<fw::EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto* object = fw::HandleObject<fw::EventObject>(event);
    if (!object) {
        return FALSE;
    }
    object->Reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto* object = fw::HandleObject<fw::EventObject>(handle);
    if (!object) {
        return WAIT_FAILED;
    }
    return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
