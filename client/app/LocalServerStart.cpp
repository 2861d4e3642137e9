#include "client/app/LocalServerStart.h"

#include "client/app/RIrorozUdarurUvi.h"
#include "client/server/CListenSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/app/Resources.h"

#include <new>

std::array<std::int32_t, 3> LocalServerPorts = {5611, 8816, 0};
std::function<void(std::int32_t)> LocalServerBeforeListen;

std::int32_t RIrorozUdarurUvi::StartLocalServer() {
    if (listenSocket != nullptr) {
        listenSocket->Close();
        delete listenSocket;
        listenSocket = nullptr;
    }
    CacheRootPath = GetCacheRoot();
    listenSocket = new (std::nothrow) CListenSocket;
    if (listenSocket == nullptr) {
        AfxMessageBox("监听失败", MB_OK);
        return 0;
    }
    std::int32_t port = LocalServerPorts[0];
    bool created = false;
    bool listening = false;
    for (std::int32_t candidate : LocalServerPorts) {
        if (!listenSocket->Create(static_cast<UINT>(candidate), SOCK_STREAM, FD_ACCEPT)) {
            continue;
        }
        created = true;
        if (LocalServerBeforeListen) {
            LocalServerBeforeListen(candidate);
        }
        // The movie fetches its files in bursts; a short backlog drops connections, and the peer
        // then waits a second before it tries again.
        listening = listenSocket->Listen(SOMAXCONN) != FALSE;
        // Another instance starting at the same moment may have bound the same port and listened
        // first: the port is taken as surely as if the bind had failed, and the next one is tried.
        if (!listening && WSAGetLastError() == WSAEADDRINUSE) {
            listenSocket->Close();
            created = false;
            continue;
        }
        break;
    }
    if (created) {
        CString address;
        UINT boundPort = 0;
        listenSocket->GetSockName(address, boundPort);
        port = static_cast<std::int32_t>(boundPort);
        if (port != 0) {
            ServerPort = port;
        }
        if (listening) {
            bridge.login.localPort = port;
        }
    }
    if (!listening) {
        CString text;
        text.Format(fw::LoadStringResource(WSAGetLastError() == WSAEADDRINUSE ? IDS_SERVER_PORT_IN_USE
                                                                              : IDS_SERVER_CANT_LISTEN),
                    port);
        AfxMessageBox(text, MB_ICONSTOP);
        listenSocket->Close();
        delete listenSocket;
        listenSocket = nullptr;
    }
    int error = WSAGetLastError();
    if (error != 0) {
        CString text;
        text.Format("启动加速器错误，错误号:%d", error);
        AfxMessageBox(text, MB_OK);
    }
    return port;
}
