#include "client/bridge/FlashBridge.h"

// The content cache commands. Nothing is queued or downloaded for the movie: each command reports
// that it did not happen, so the movie never waits for a file that will not come.

bool FlashBridge::CacheFile(CString /*url*/, CString /*relativePath*/, bool /*sync*/, bool /*queue*/,
                            bool /*force*/) {
    return false;
}

bool FlashBridge::CacheExist(CString /*url*/, CString /*second*/) {
    return false;
}

void FlashBridge::PumpCacheQueue() {}
