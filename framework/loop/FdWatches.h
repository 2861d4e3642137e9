#pragma once

// The loop's side of the descriptor watches (WatchFd and its kin in MessageLoop.h): what the loop
// itself calls when it ends.
//
// Threads: UI thread only.
namespace fw {

// Drops every descriptor watch; their callbacks are freed and never called again.
void RemoveAllFdWatches();

} // namespace fw
