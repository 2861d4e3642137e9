#include "client/bridge/FlashBridge.h"
#include "client/services/AsyncDownload.h"
#include "client/services/CachePaths.h"
#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/HttpClient.h"
#include "client/services/Log.h"
#include "framework/time/CTime.h"
#include "framework/time/Clock.h"

#include <exception>

// The content cache commands and the queue of the movie's cache requests. The movie asks in
// bursts, so its requests are only queued here; the dialog's timer drains the queue once the
// movie has been quiet for a whole timer period, and each download then runs in the background.

namespace {

// A cached file younger than this is not fetched again unless the caller forces it.
constexpr std::int64_t kFreshSeconds = 900;

// The relative path as the cache names it: forward slashes, no blanks around it, and at most one
// leading slash dropped.
CString NormaliseRelativePath(CString relativePath) {
    relativePath.Replace("\\", "/");
    relativePath.Trim();
    if (relativePath.Left(1) == "/") {
        relativePath = relativePath.Mid(1);
    }
    return relativePath;
}

// The folder of a path, ending with "\": the path without its last component.
CString FolderOf(const CString& path) {
    int slash = path.ReverseFind('\\');
    return slash >= 0 ? path.Left(slash + 1) : CString();
}

} // namespace

bool FlashBridge::CacheFile(CString url, CString relativePath, bool sync, bool queue, bool force) {
    CString localPath;
    if (!relativePath.IsEmpty()) {
        relativePath = NormaliseRelativePath(relativePath);
        localPath = GetCachePath("http://localhost/" + relativePath);
    } else {
        localPath = GetCachePath(url);
    }
    // A URL without a path names no cache file: there is nowhere to put it.
    if (localPath.IsEmpty()) {
        return false;
    }
    MakeDirectories(FolderOf(localPath));

    if (queue) {
        CacheJob job;
        job.url = url;
        job.relativePath = relativePath;
        AddCacheJob(job);
        return true;
    }
    if (FileExists(localPath) && !force) {
        std::int64_t age = (CTime::GetCurrentTime() - GetFileTimePart(localPath, 0)).GetTimeSpan();
        if (age < kFreshSeconds) {
            return true;
        }
    }
    return sync ? DownloadUrlToFile(url, localPath) : StartAsyncDownload(url, localPath);
}

void FlashBridge::AddCacheJob(CacheJob& job) {
    cacheJobs.push_back(job);
    lastCacheAdd = static_cast<std::int32_t>(fw::Clock());
}

bool FlashBridge::CacheExist(CString url, CString /*second*/) {
    CString localPath = GetCachePath(url);
    if (localPath.IsEmpty()) {
        return false;
    }
    if (url.Find("localhost") >= 0) {
        return FileExists(localPath);
    }
    int fresh = CheckCachedFileFresh(url, localPath);
    return fresh == 1 || fresh == 2;
}

void FlashBridge::PumpCacheQueue() {
    if (pumpBusy == 1 || cacheJobs.empty()) {
        return;
    }
    pumpBusy = 1;
    if (static_cast<std::int32_t>(fw::Clock()) - lastCacheAdd < config.timerPeriod) {
        pumpBusy = 0;
        return;
    }
    try {
        // The count is read on every round: a job added meanwhile (by a request served in a
        // nested loop) is handed over in the same pump.
        for (size_t i = 0; i < cacheJobs.size(); ++i) {
            if (cacheJobs[i].done != 1) {
                CacheJob job = cacheJobs[i];
                CacheFile(job.url, job.relativePath, false, false, false);
                cacheJobs[i].done = 1;
            }
        }
        for (size_t i = 0; i < cacheJobs.size();) {
            if (cacheJobs[i].done == 1) {
                cacheJobs.erase(cacheJobs.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    } catch (...) {
        Log("sys", "缓存数据发生错误");
    }
    pumpBusy = 0;
}
