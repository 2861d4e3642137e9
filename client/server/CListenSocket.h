#pragma once

#include "framework/loop/MessageLoop.h"
#include "framework/net/CAsyncSocket.h"

// The local server's listening socket: every connection it accepts from 127.0.0.1 becomes a
// CRequestSocket, which lives on by itself; one from anywhere else is closed at once. When the
// server holds as many connections or as much memory as it may (ConnectionRoom), or accept finds
// no descriptor, the connection that stalled longest is dropped to make room, so a new request is
// taken at once. It stops accepting for a while, instead of spinning, only when memory cannot be
// had at all, or when every connection it holds is being served at a reasonable rate.
//
// Threads: UI thread. Owned by the main dialog.
class CListenSocket : public CAsyncSocket {
public:
    CListenSocket() = default;
    ~CListenSocket() override;

    // How long accepting pauses when no room can be made. Tests shorten it.
    static unsigned acceptPauseMs;

protected:
    void OnAccept(int errorCode) override;

private:
    void PauseAccepting();

    fw::LoopSourceId resumeTimer_ = 0;
};
