#pragma once

#include "framework/text/CString.h"

#include <functional>
#include <string>

// How the player control gets a movie named by an http or https URL: over the framework's HTTP
// sessions (HttpMovieFetcher.h) unless another fetcher is set here. Without one such a load fails.
//
// Threads: the fetcher is called on a worker thread of its own; it may block for as long as the
// transfer takes. Setting it is for start-up, before movies load.
namespace fw {

// Answers whether the whole movie arrived; its bytes go to body.
using MovieFetcher = std::function<bool(const CString& url, std::string& body)>;

void SetMovieFetcher(MovieFetcher fetcher);
MovieFetcher GetMovieFetcher();

} // namespace fw
