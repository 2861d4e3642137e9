/*
 * Runs worker threads as detached pthreads. AfxBeginThread makes the thread object, a Gate and a
 * start record. The new thread waits at the gate, which is open unless CREATE_SUSPENDED was given,
 * then runs proc, deletes the thread object when m_bAutoDelete is set, frees the gate and lowers
 * the running count. ResumeThread opens the gate.
 */
#include "framework/loop/CWinThread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>

namespace {
// Raised before pthread_create, and lowered when proc returns or the thread failed to start.
std::atomic<int> runningThreads{0};
std::atomic<DWORD> nextThreadId{1};
} // namespace

// Holds a suspended thread until ResumeThread.
struct CWinThread::Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

struct WorkerThreadStart {
    CWinThread* thread;
    AFX_THREADPROC proc;
    LPVOID param;

    static void* Run(void* data) {
        // The record is copied and freed at once, because the new thread owns it.
        WorkerThreadStart start = *static_cast<WorkerThreadStart*>(data);
        delete static_cast<WorkerThreadStart*>(data);
        // Taken before proc runs, since a self-deleting thread object is gone once proc returns.
        CWinThread::Gate* gate = start.thread->gate_;
        {
            std::unique_lock lock(gate->mutex);
            // The predicate also covers a resume that came before this wait began.
            gate->opened.wait(lock, [gate] { return gate->open; });
        }
        start.proc(start.param);
        if (start.thread->m_bAutoDelete) {
            delete start.thread;
        }
        delete gate;
        runningThreads.fetch_sub(1);
        return nullptr;
    }
};

DWORD CWinThread::ResumeThread() {
    if (!gate_) {
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(gate_->mutex);
    // Answers 1 for the first resume of a suspended thread, and 0 for any later one.
    DWORD previous = gate_->open ? 0 : 1;
    gate_->open = true;
    gate_->opened.notify_all();
    return previous;
}

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int, UINT stackSize, DWORD flags,
                           LPSECURITY_ATTRIBUTES) {
    if (!proc) {
        return nullptr;
    }
    auto* thread = new CWinThread;
    // The gate outlives the thread object: a self-deleting thread may be gone before ResumeThread
    // returns to its caller.
    auto* gate = new CWinThread::Gate;
    gate->open = (flags & CREATE_SUSPENDED) == 0;
    thread->gate_ = gate;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (stackSize > 0) {
        constexpr size_t minimumStack = 64 * 1024;
        // E.g. a request of 16384 bytes gets 65536.
        pthread_attr_setstacksize(&attributes, stackSize < minimumStack ? minimumStack : stackSize);
    }
    // Both are set before the thread starts: a self-deleting thread may be gone before
    // AfxBeginThread returns.
    thread->m_hThread = reinterpret_cast<HANDLE>(thread);
    thread->m_nThreadID = nextThreadId.fetch_add(1);
    auto* start = new WorkerThreadStart{thread, proc, param};
    runningThreads.fetch_add(1);
    pthread_t id;
    int error = pthread_create(&id, &attributes, &WorkerThreadStart::Run, start);
    pthread_attr_destroy(&attributes);
    // The thread never ran, so everything made above is undone here.
    if (error != 0) {
        runningThreads.fetch_sub(1);
        delete start;
        delete gate;
        delete thread;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return thread;
}

namespace fw {

int RunningWorkerThreads() {
    return runningThreads.load();
}

} // namespace fw
