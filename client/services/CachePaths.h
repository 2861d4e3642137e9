#pragma once

#include "framework/text/CString.h"

// The content cache: every URL has one file under the cache root w3 in the data folder,
//   <data folder>w3\<letter>\<name>
// where the name is the MD5 of the URL's lower-cased path joined with a fixed salt, and the letter
// comes from the name's seventh digit. Host and port never enter the name, so the start-up check,
// the movie's cache commands and the local server find the same file for the same path.
//
// Threads: any; CacheRootPath is written once on the UI thread before the local server serves.

// The cache root, ending in "\"; set when the local server starts.
extern CString CacheRootPath;

// Cuts the query off the URL, unless the URL holds the keep-marker "#a0s1px#".
void StripUrlQuery(CString& url);

// The 32-digit cache name of the URL, or an empty text when the URL has no path.
CString GetCacheFileName(CString url);

// The folder followed by the name's sub-folder letter and "\".
CString AppendCacheSubdir(CString folder, CString name);

// The cache root in the data folder, made when missing.
CString GetCacheRoot();

// The full cache path of the URL, or an empty text when the URL has no path.
CString GetCachePath(CString url);

// The same path under a root already known (ending in "\\"), without looking the data folder up
// again: the local server resolves every request under the root it was started with.
CString GetCachePathUnder(const CString& root, CString url);
