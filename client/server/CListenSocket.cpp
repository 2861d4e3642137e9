#include "client/server/CListenSocket.h"

#include "client/server/CRequestSocket.h"
#include "client/server/ServerState.h"
#include "client/services/Log.h"

#include <new>

unsigned CListenSocket::acceptPauseMs = 100;

CListenSocket::~CListenSocket() {
    if (resumeTimer_ != 0) {
        fw::RemoveLoopTimer(resumeTimer_);
    }
}

void CListenSocket::OnAccept(int) {
    // A full server makes room for the waiting connection: the connection that stalled longest
    // gives way (ConnectionRoom). Only when every connection is being served at a reasonable rate
    // does the waiting one stay queued for a while.
    while (ConnectionRoomFull()) {
        if (!DropStalledConnection()) {
            PauseAccepting();
            return;
        }
    }
    CRequestSocket* socket = new (std::nothrow) CRequestSocket;
    if (socket == nullptr) {
        PauseAccepting();
        return;
    }
    BOOL accepted = Accept(*socket);
    // Without a descriptor (the client's own work holds more than its reserve, or the system has
    // none left), room is made the same way, once.
    if (!accepted && WSAGetLastError() == WSAEMFILE && DropStalledConnection(socket)) {
        accepted = Accept(*socket);
    }
    if (!accepted) {
        int error = WSAGetLastError();
        delete socket;
        // The waiting connection stays queued, so the listener would be told of it again at once;
        // without descriptors or memory that would spin until something is freed.
        if (error == WSAEMFILE || error == WSAENOBUFS) {
            PauseAccepting();
        }
        return;
    }
    // Only the local machine is served. A peer elsewhere is dropped before anything of it is read.
    CString peer;
    UINT peerPort = 0;
    if (!socket->GetPeerName(peer, peerPort) || peer != "127.0.0.1") {
        if (!foreignPeerLogged) {
            Log("web", "###dorvel###");
            foreignPeerLogged = true;
        }
        socket->ReleaseReference();
        return;
    }
    socket->AsyncSelect(FD_READ | FD_CLOSE);
}

void CListenSocket::PauseAccepting() {
    if (resumeTimer_ != 0) {
        return;
    }
    AsyncSelect(0);
    resumeTimer_ = fw::AddLoopTimer(acceptPauseMs, [this] {
        // The timer repeats while the server is full and every connection is being served.
        if (ConnectionRoomFull() && !DropStalledConnection()) {
            return;
        }
        fw::RemoveLoopTimer(resumeTimer_);
        resumeTimer_ = 0;
        AsyncSelect(FD_ACCEPT);
    });
}
