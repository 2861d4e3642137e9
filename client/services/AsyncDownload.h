#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

#include <functional>

// Background downloads: each runs on a thread of its own, waits a while, then stores the URL at
// the local path. The wait grows with the downloads already pending (35000 ms + 600 ms for each,
// back to 35000 ms above 50) so that a burst of them is spread out. Nothing reports back: the file
// appearing is the result.
//
// Threads: StartAsyncDownload from any thread; the pending count is shared by the download
// threads and changed atomically.

// One background download, owned by its thread from the moment the thread starts.
struct AsyncDownloadJob {
    CString url;
    CString localPath;
    bool delayed = true;
};

// Starts a thread that downloads the URL to the local path after its wait; false when no thread
// could be started.
bool StartAsyncDownload(CString url, CString localPath);

// The thread's procedure: 1 after the download ran, 0 without a job or after an exception.
UINT AsyncDownloadThread(LPVOID param);

// Releases a job.
void FreeDownloadJob(AsyncDownloadJob* job);

// The wait of a job that read the pending count n after adding itself, in milliseconds.
DWORD DownloadStaggerDelay(int pending);

// Delayed downloads that have begun their wait and not finished their download.
int PendingDownloadCount();

// Replaces the wait (an empty function restores the real one), so tests need not wait it out.
void SetAsyncDownloadWait(std::function<void(DWORD milliseconds)> wait);
