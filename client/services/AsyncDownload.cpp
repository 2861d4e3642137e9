#include "client/services/AsyncDownload.h"

#include "client/services/HttpClient.h"
#include "framework/loop/CWinThread.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

constexpr DWORD kBaseDelay = 35000;
constexpr DWORD kDelayPerPending = 600;
constexpr int kMostStaggered = 50;

std::atomic<int> pendingDownloads{0};

// A job in its wait, or whose wait is over and that waits for a worker.
struct ScheduledJob {
    std::int64_t due = 0; // milliseconds on the pool's clock
    std::uint64_t order = 0;
    AsyncDownloadJob* job = nullptr;
};

// Orders the heap so that its front is the job whose wait ends first, the earliest started of
// those that end together.
struct EndsLater {
    bool operator()(const ScheduledJob& a, const ScheduledJob& b) const {
        return a.due != b.due ? a.due > b.due : a.order > b.order;
    }
};

// The pool's shared state. It is never destroyed: workers still waiting when the process ends
// simply end with it.
struct Pool {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ScheduledJob> jobs; // a heap by EndsLater
    std::uint64_t nextOrder = 0;
    int workers = 0;
    int busy = 0; // workers running a download
    std::function<std::int64_t()> clock;

    std::int64_t Now() const {
        if (clock) {
            return clock();
        }
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

// Lowers the count, never below 0.
void LeavePending() {
    int count = pendingDownloads.load();
    while (count > 0 && !pendingDownloads.compare_exchange_weak(count, count - 1)) {
    }
}

// A worker: runs the jobs whose wait is over, one at a time and front first, and ends once no job
// is left.
UINT DownloadWorker(LPVOID) {
    Pool& pool = ThePool();
    std::unique_lock lock(pool.mutex);
    for (;;) {
        if (pool.jobs.empty()) {
            --pool.workers;
            return 0;
        }
        std::int64_t now = pool.Now();
        std::int64_t due = pool.jobs.front().due;
        if (due <= now) {
            std::pop_heap(pool.jobs.begin(), pool.jobs.end(), EndsLater());
            AsyncDownloadJob* job = pool.jobs.back().job;
            pool.jobs.pop_back();
            ++pool.busy;
            lock.unlock();
            AsyncDownloadThread(job);
            lock.lock();
            --pool.busy;
            continue;
        }
        if (pool.clock) {
            pool.changed.wait(lock);
        } else {
            pool.changed.wait_for(lock, std::chrono::milliseconds(due - now));
        }
    }
}

} // namespace

DWORD DownloadStaggerDelay(int pending) {
    // Compared unsigned, so a negative count also gets the base wait.
    if (static_cast<unsigned>(pending) > static_cast<unsigned>(kMostStaggered)) {
        return kBaseDelay;
    }
    return kBaseDelay + kDelayPerPending * static_cast<DWORD>(pending);
}

int PendingDownloadCount() {
    return pendingDownloads.load();
}

int WaitingDownloadCount() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    std::int64_t now = pool.Now();
    return static_cast<int>(
        std::count_if(pool.jobs.begin(), pool.jobs.end(),
                      [now](const ScheduledJob& scheduled) { return scheduled.due > now; }));
}

void SetAsyncDownloadClock(std::function<std::int64_t()> now) {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.clock = std::move(now);
    pool.changed.notify_all();
}

void AsyncDownloadClockMoved() {
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    pool.changed.notify_all();
}

void FreeDownloadJob(AsyncDownloadJob* job) {
    delete job;
}

UINT AsyncDownloadThread(LPVOID param) {
    auto* job = static_cast<AsyncDownloadJob*>(param);
    if (!job) {
        return 0;
    }
    UINT exitCode = 1;
    try {
        DownloadUrlToFile(job->url, job->localPath);
    } catch (...) {
        exitCode = 0;
    }
    if (job->delayed) {
        LeavePending();
    }
    FreeDownloadJob(job);
    return exitCode;
}

bool StartAsyncDownload(CString url, CString localPath) {
    auto* job = new AsyncDownloadJob{url, localPath, true};
    Pool& pool = ThePool();
    std::lock_guard lock(pool.mutex);
    // A worker more while those that are free are fewer than the jobs that will want one.
    int freeWorkers = pool.workers - pool.busy;
    if (pool.workers < kMostDownloadsAtOnce && freeWorkers < static_cast<int>(pool.jobs.size()) + 1) {
        if (AfxBeginThread(DownloadWorker, nullptr, THREAD_PRIORITY_NORMAL, 0, 0, nullptr)) {
            ++pool.workers;
        } else if (pool.workers == 0) {
            FreeDownloadJob(job);
            return false;
        }
    }
    // The job begins its wait now: it counts as pending, and its wait follows from the count.
    int pending = pendingDownloads.fetch_add(1) + 1;
    pool.jobs.push_back(
        {pool.Now() + static_cast<std::int64_t>(DownloadStaggerDelay(pending)), pool.nextOrder++, job});
    std::push_heap(pool.jobs.begin(), pool.jobs.end(), EndsLater());
    // The workers sleep until the front job's wait ends; only a new front changes that.
    if (pool.jobs.front().job == job) {
        pool.changed.notify_all();
    }
    return true;
}
