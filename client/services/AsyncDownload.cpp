#include "client/services/AsyncDownload.h"

#include "client/services/HttpClient.h"
#include "framework/base/Synch.h"
#include "framework/loop/CWinThread.h"

#include <atomic>
#include <mutex>

namespace {

constexpr DWORD kBaseDelay = 35000;
constexpr DWORD kDelayPerPending = 600;
constexpr int kMostStaggered = 50;

std::atomic<int> pendingDownloads{0};

std::mutex waitMutex;
std::function<void(DWORD)> waitOverride;

void WaitBeforeDownload(DWORD milliseconds) {
    std::function<void(DWORD)> wait;
    {
        std::lock_guard lock(waitMutex);
        wait = waitOverride;
    }
    if (wait) {
        wait(milliseconds);
        return;
    }
    // An event that nothing signals: the wait ends by its time-out, and the event goes with it.
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    WaitForSingleObject(event, milliseconds);
    CloseHandle(event);
}

// Lowers the count, never below 0.
void LeavePending() {
    int count = pendingDownloads.load();
    while (count > 0 && !pendingDownloads.compare_exchange_weak(count, count - 1)) {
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

void SetAsyncDownloadWait(std::function<void(DWORD)> wait) {
    std::lock_guard lock(waitMutex);
    waitOverride = std::move(wait);
}

void FreeDownloadJob(AsyncDownloadJob* job) {
    delete job;
}

UINT AsyncDownloadThread(LPVOID param) {
    auto* job = static_cast<AsyncDownloadJob*>(param);
    if (!job) {
        return 0;
    }
    bool waited = false;
    if (job->delayed) {
        int pending = pendingDownloads.fetch_add(1) + 1;
        WaitBeforeDownload(DownloadStaggerDelay(pending));
        waited = true;
    }
    UINT exitCode = 1;
    try {
        DownloadUrlToFile(job->url, job->localPath);
    } catch (...) {
        exitCode = 0;
    }
    if (job->delayed && waited) {
        LeavePending();
    }
    FreeDownloadJob(job);
    return exitCode;
}

bool StartAsyncDownload(CString url, CString localPath) {
    auto* job = new AsyncDownloadJob{url, localPath, true};
    if (!AfxBeginThread(AsyncDownloadThread, job, THREAD_PRIORITY_NORMAL, 0, 0, nullptr)) {
        FreeDownloadJob(job);
        return false;
    }
    return true;
}
