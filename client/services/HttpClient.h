#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

#include <atomic>
#include <cstddef>
#include <memory>

// The client's four blocking HTTP operations. Each call makes its own Internet session, one
// request, and closes everything before it returns. Only status 200 yields a body or a reply.
//
// Threads: any; calls share nothing but the log.

// Bounds on what a server may do to the client. A text fetch may take at most textTotalMs in all
// and maxTextBytes of body; a download fails when its body moves fewer than
// lowSpeedBytesPerSecond for lowSpeedSeconds. The defaults are the program's; tests shorten them.
struct HttpLimits {
    size_t maxTextBytes = 16 * 1024 * 1024;
    DWORD textTotalMs = 30000;
    DWORD lowSpeedBytesPerSecond = 1024;
    DWORD lowSpeedSeconds = 30;
};
void SetHttpLimits(const HttpLimits& limits);

// Requests made afterwards on the calling thread end as failed requests (a network error) once
// another thread sets the flag; nullptr: none. Lets a thread's owner stop it in mid-transfer.
void SetThreadHttpCancelFlag(std::shared_ptr<const std::atomic<bool>> flag);

// The body of a GET on status 200 (up to its first zero byte); an empty text for another status;
// "-1:net error" when the request failed or went beyond the text bounds of HttpLimits.
CString HttpGetString(CString url);

// Stores the body of a GET on status 200 at the local path and stamps the file with the reply's
// Last-Modified; false when the request, the status or the local file failed. The body is written
// to a temporary file in the same folder that replaces the local path only once it is whole, so a
// failure leaves the earlier file (or none) and no partial one. Sound files that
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
