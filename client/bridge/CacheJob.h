#pragma once

#include "framework/text/CString.h"

// One queued cache download: the URL, the path it is cached under, a spare text and whether it
// has been done.
struct CacheJob {
    CString url;
    CString relativePath;
    CString spare;
    int done = 0;
};
