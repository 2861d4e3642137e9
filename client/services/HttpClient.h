#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

// The client's four blocking HTTP operations. Each call makes its own Internet session, one
// request, and closes everything before it returns. Only status 200 yields a body or a reply.
//
// Threads: any; calls share nothing but the log.

// The body of a GET on status 200 (up to its first zero byte); an empty text for another status;
// "-1:net error" when the request failed.
CString HttpGetString(CString url);

// Stores the body of a GET on status 200 at the local path and stamps the file with the reply's
// Last-Modified; false when the request, the status or the local file failed. Sound files that
// are larger than expected are logged.
bool DownloadUrlToFile(CString url, CString localPath);

// Whether a cached file is current:
//   0 there is no local file,
//   1 it was made less than 168 hours ago (no request),
//   2 its last-write time matches the server's Last-Modified (its creation time is renewed),
//  -1 it differs or the server gave no Last-Modified,
//   9 the request failed.
int CheckCachedFileFresh(CString url, CString localPath);

// Posts the whole local file; on status 200 the reply receives the body. False when the URL does
// not parse or the file cannot be read or is empty; true otherwise, the failure of the request
// itself being shown in a message box. When status is given it receives the reply's status, 0 when
// the request failed or was never sent.
bool HttpPostFile(const char* url, const char* localPath, CString& reply, DWORD* status = nullptr);
