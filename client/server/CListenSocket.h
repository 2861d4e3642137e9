#pragma once

#include "framework/loop/MessageLoop.h"
#include "framework/net/CAsyncSocket.h"

// The local server's listening socket: every connection it accepts from 127.0.0.1 becomes a
// CRequestSocket, which lives on by itself; one from anywhere else is closed at once. When the
// process runs out of descriptors, or the connections hold all the memory they may together
// (ConnectionLimits::heldBytes), it stops accepting for a while instead of spinning, and goes on
// serving the connections it has.
//
// Threads: UI thread. Owned by the main dialog.
class CListenSocket : public CAsyncSocket {
public:
    CListenSocket() = default;
    ~CListenSocket() override;

    // How long accepting pauses after it failed for lack of resources, and how often a pause for
    // memory looks whether enough was given back. Tests shorten it.
    static unsigned acceptPauseMs;

protected:
    void OnAccept(int errorCode) override;

private:
    void PauseAccepting();

    fw::LoopSourceId resumeTimer_ = 0;
};
