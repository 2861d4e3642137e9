#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

#include <cstdint>
#include <functional>

// Background downloads: each waits a while, then stores the URL at the local path. The wait
// grows with the downloads already pending (35000 ms + 600 ms for each, back to 35000 ms above 50)
// so that a burst of them is spread out. Nothing reports back: the file appearing is the result.
//
// The waits hold no thread. A small pool of worker threads, started as downloads come and ended
// once none is left, runs the downloads whose wait is over, at most 16 at once and in the order
// their waits end (in the order they were started when two end together); the others wait their
// turn. So a burst of thousands of requests costs a queue entry each, not a thread and its
// connection each.
//
// Threads: StartAsyncDownload from any thread; the pool and the pending count are shared by the
// callers and the workers, behind one lock and an atomic.

// One background download, owned by the pool from StartAsyncDownload on.
struct AsyncDownloadJob {
    CString url;
    CString localPath;
    bool delayed = true;
};

// The most downloads that run at once.
constexpr int kMostDownloadsAtOnce = 16;

// Queues a download of the URL to the local path after its wait; false when no worker could be
// started to run it.
bool StartAsyncDownload(CString url, CString localPath);

// Runs a job whose wait is over: downloads, leaves the pending count and frees the job. 1 after
// the download ran, 0 without a job or after an exception.
UINT AsyncDownloadThread(LPVOID param);

// Releases a job.
void FreeDownloadJob(AsyncDownloadJob* job);

// The wait of a job that read the pending count n after adding itself, in milliseconds.
DWORD DownloadStaggerDelay(int pending);

// Delayed downloads that have begun their wait and not finished their download.
int PendingDownloadCount();

// Downloads whose wait has not ended yet.
int WaitingDownloadCount();

// Replaces the clock the waits are measured on (milliseconds; an empty function restores the
// steady clock), so that tests need not wait them out. After moving a replaced clock, call
// AsyncDownloadClockMoved so that the workers look at it again.
void SetAsyncDownloadClock(std::function<std::int64_t()> now);
void AsyncDownloadClockMoved();
