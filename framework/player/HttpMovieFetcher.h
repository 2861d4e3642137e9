#pragma once

#include "framework/text/CString.h"

#include <string>

namespace fw {

// Fetches a movie over HTTP through an Internet session: true when the reply had status 200 and
// its whole body arrived (at most 256 MB). This is the player's fetcher unless another is set.
//
// Threads: any; each call has its own session.
bool FetchMovieOverHttp(const CString& url, std::string& body);

// Fetches any URL the same way whatever the status: answers false when no reply came or the body
// was longer than 256 MB; else the reply's status and its body.
bool FetchOverHttp(const CString& url, unsigned long& status, std::string& body);

} // namespace fw
