#pragma once

// The platform's sockets never raise a signal: a send to a peer that has gone fails with an
// error. The host raises SIGPIPE instead, which ends the process unless it is ignored. Sends that
// can ask for no signal do (MSG_NOSIGNAL); a file transmit cannot, so it holds the signal back
// around each call unless the process ignores it once for all.
//
// Threads: IgnoreBrokenPipeSignals once at start, before other threads run; the query from any
// thread.
namespace fw {

// Ignores SIGPIPE for the whole process, as the socket layer's start-up does.
void IgnoreBrokenPipeSignals();

// Whether IgnoreBrokenPipeSignals ran, so that a send need not hold the signal back itself.
bool BrokenPipeSignalsIgnored();

} // namespace fw
