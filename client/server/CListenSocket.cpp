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
    // Past the memory the connections may hold together, the waiting connection stays queued
    // until some of it is given back; the connections already served go on.
    if (ConnectionMemoryExhausted()) {
        PauseAccepting();
        return;
    }
    CRequestSocket* socket = new (std::nothrow) CRequestSocket;
    if (socket == nullptr) {
        PauseAccepting();
        return;
    }
    if (!Accept(*socket)) {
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
        // The timer repeats while the connections still hold too much.
        if (ConnectionMemoryExhausted()) {
            return;
        }
        fw::RemoveLoopTimer(resumeTimer_);
        resumeTimer_ = 0;
        AsyncSelect(FD_ACCEPT);
    });
}
