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
    // gives way (ConnectionRoom). Where only connections whose requests have arrived unread, or
    // answers not yet taken, are left to give way, the waiting connection is taken once the loop
    // has read those requests: the listener stays ready and is told of it again. Only when every
    // connection is being served at a reasonable rate does the waiting one stay queued for a while.
    while (ConnectionRoomFull()) {
        NewcomerRoom room = MakeRoomForNewcomer();
        if (room == NewcomerRoom::ReadArrivalsFirst) {
            return;
        }
        if (room == NewcomerRoom::None) {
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
    int error = accepted ? 0 : WSAGetLastError();
    // Without a descriptor (the client's own work holds more than its reserve, or the system has
    // none left), room is made the same way, once.
    NewcomerRoom room = NewcomerRoom::None;
    if (error == WSAEMFILE) {
        room = MakeRoomForNewcomer(socket);
        if (room == NewcomerRoom::Made) {
            accepted = Accept(*socket);
            error = accepted ? 0 : WSAGetLastError();
        }
    }
    if (!accepted) {
        delete socket;
        if (room == NewcomerRoom::ReadArrivalsFirst) {
            return;
        }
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
        // Accepting resumes, and a connection still waiting makes room or pauses it again: no
        // connection gives way to one that has gone meanwhile.
        fw::RemoveLoopTimer(resumeTimer_);
        resumeTimer_ = 0;
        AsyncSelect(FD_ACCEPT);
    });
}
