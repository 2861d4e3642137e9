#include "client/app/ContentList.h"
#include "client/app/RIrorozUdarurUvi.h"
#include "client/services/CachePaths.h"
#include "client/services/Cmd5Capi.h"
#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/Log.h"
#include "client/services/ReplyFetch.h"
#include "framework/fs/FileApi.h"
#include "framework/net/WinInet.h"
#include "framework/ui/MessageBox.h"

#include <algorithm>
#include <functional>

// The check of the course's content list: every listed file is brought into the cache, where the
// local content server finds it.

namespace {

// The code that makes the service host answer in plain text.
constexpr const char* kPlainCode = "x_k_fault_2019";
constexpr const char* kNetError = "-1:net error";
constexpr const char* kNetworkFailure = "网络连接失败，可能无法正常启动，请检查网络连接是否正常。";
// The cache key of a listed file; its host and port never enter the cache name.
constexpr const char* kCacheKeyPrefix = "http://localhost:5166/";
constexpr int kLoggedReplyBytes = 30;

// A line with fewer than three separators: its fields mean nothing.
struct MalformedLine {};

// A cached file that the process has no descriptor or memory to open is tried this many times in
// all, with a wait before each further try: room comes back as connections and downloads end.
constexpr int kOpenTries = 3;
constexpr DWORD kReopenWaitMs = 100;

// The sampled digest of a cached file that exists. False, with shortOfResources set, when it could
// not be opened for a lack of descriptors or memory in any of its tries; while shortOfResources is
// set a file gets one try only. Any other failure is raised as DigestKVFile raises it.
bool DigestCachedFile(CString& path, CString& digest, const std::function<void(DWORD)>& wait,
                      bool& shortOfResources) {
    const int tries = shortOfResources ? 1 : kOpenTries;
    for (int attempt = 1;; ++attempt) {
        try {
            Cmd5Capi md5;
            digest = md5.DigestKVFile(path);
            shortOfResources = false;
            return true;
        } catch (const CFileException& error) {
            if (!OpenFailedForLackOfResources(error)) {
                throw;
            }
            if (attempt >= tries) {
                shortOfResources = true;
                return false;
            }
        }
        wait(kReopenWaitMs);
    }
}

} // namespace

bool RIrorozUdarurUvi::FetchContentList(std::vector<CString>& lines) {
    CString url = "http://" + bridge.config.serviceHost + "/basic.aspx";
    CString reply = FetchText(url, CString());
    // A fetch cut off by the closing dialog is no failure of the server's: nothing is said.
    if (*closing) {
        return false;
    }
    if (StartsWithContentListMarker(reply)) {
        Log("sys", "加载基础配置成功");
    } else {
        Log("sys", "加载基础配置失败," + url + "," +
                       QuoteOutsideBytes(reply.Left(std::min(reply.GetLength() / 10, kLoggedReplyBytes))));
        reply = FetchText(url, kPlainCode);
        if (*closing) {
            return false;
        }
        if (!StartsWithContentListMarker(reply)) {
            Log("sys", "加载基础配置失败2," + url + "," +
                           QuoteOutsideBytes(reply.Left(std::min(reply.GetLength() / 2, kLoggedReplyBytes))));
            if (reply == kNetError) {
                SetMsg(kNetworkFailure);
                AfxMessageBox(kNetworkFailure, MB_OK);
            }
            return false;
        }
        Log("sys", "加载基础配置成功2");
    }
    lines = SplitContentListLines(reply);
    // The first line is the marker's own.
    lines.erase(lines.begin());
    return true;
}

void RIrorozUdarurUvi::CheckContentFile(CString line, int& outcome) {
    try {
        std::optional<ContentLine> parsed = ParseContentLine(line);
        // Every line's check is logged as begun, one without its fields too, before it fails.
        Log("step", "10061");
        if (!parsed) {
            throw MalformedLine();
        }
        const ContentLine& fields = *parsed;
        CString downloadUrl = "http://" + fields.host + "/" + fields.path;
        CString localPath = GetCachePath(kCacheKeyPrefix + fields.path);
        if (FileExists(localPath)) {
            CString fileDigest;
            bool opened = DigestCachedFile(localPath, fileDigest, reopenWait, cacheOpensShort);
            SetMsg("正在检查：kivano://server/" + fields.path);
            if (!opened) {
                // Neither missing nor differing: the file stays as it is, for the next start.
                Log("sys", QuoteOutsideBytes(downloadUrl) + "暂时无法打开,保留");
                return;
            }
            if (fileDigest != fields.digest) {
                outcome = 1;
                SetMsg("正在加载：kivano://server/" + fields.path);
                Log("sys", QuoteOutsideBytes(downloadUrl) + "md5不匹配");
                if (fields.kind.Left(2) == "co") {
                    Log("sys", "删除过期的co");
                    DeleteFileA(localPath);
                    return;
                }
                DeleteUrlCacheEntry(downloadUrl);
                bridge.CacheFile(downloadUrl, fields.path, true, false, true);
                return;
            }
            Log("sys", QuoteOutsideBytes(downloadUrl + "Omd5=" + fields.digest));
            TouchFileTime(localPath);
            outcome = 0;
            return;
        }
        if (fields.kind == "co") {
            return;
        }
        SetMsg("正在加载：kivano://server/" + fields.path);
        Log("sys", QuoteOutsideBytes(downloadUrl + "无缓冲加载t=" + fields.kind));
        Log("step", "10062");
        outcome = 2;
        DeleteUrlCacheEntry(downloadUrl);
        bridge.CacheFile(downloadUrl, fields.path, true, false, true);
    } catch (...) {
        outcome = -1;
        Log("step", "10063");
    }
}
