// The host's socket headers come first: WinSock.h leaves the names they define to them.
// clang-format off
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/net/CAsyncSocket.h"
// clang-format on

namespace {

thread_local int lastSocketError = 0;

// The host's errno in the platform's socket error numbers; mapped here and nowhere else.
int SocketErrorFromErrno(int error) {
    switch (error) {
    case 0:
        return 0;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return WSAEWOULDBLOCK;
    case EINTR:
        return WSAEINTR;
    case EBADF:
        return WSAENOTSOCK;
    case EACCES:
    case EPERM:
        return WSAEACCES;
    case EFAULT:
        return WSAEFAULT;
    case EINVAL:
        return WSAEINVAL;
    case EMFILE:
    case ENFILE:
        return WSAEMFILE;
    case EINPROGRESS:
        return WSAEINPROGRESS;
    case ENOTSOCK:
        return WSAENOTSOCK;
    case EMSGSIZE:
        return WSAEMSGSIZE;
    case EAFNOSUPPORT:
        return WSAEAFNOSUPPORT;
    case EADDRINUSE:
        return WSAEADDRINUSE;
    case EADDRNOTAVAIL:
        return WSAEADDRNOTAVAIL;
    case ENETDOWN:
        return WSAENETDOWN;
    case ENETUNREACH:
        return WSAENETUNREACH;
    case ECONNABORTED:
        return WSAECONNABORTED;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM:
        return WSAENOBUFS;
    case EISCONN:
        return WSAEISCONN;
    case ENOTCONN:
        return WSAENOTCONN;
    case EPIPE:
        return WSAESHUTDOWN;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    case ECONNREFUSED:
        return WSAECONNREFUSED;
    case EHOSTUNREACH:
        return WSAEHOSTUNREACH;
    default:
        return WSAEINVAL;
    }
}

int FailWithErrno() {
    lastSocketError = SocketErrorFromErrno(errno);
    return SOCKET_ERROR;
}

int Fd(SOCKET socket) {
    return static_cast<int>(socket);
}

bool MakeAddress(UINT port, LPCSTR text, sockaddr_in& address) {
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (text == nullptr || *text == '\0') {
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        return true;
    }
    return inet_pton(AF_INET, text, &address.sin_addr) == 1;
}

void ReadAddress(const sockaddr_in& address, CString& text, UINT& port) {
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, dotted, sizeof dotted);
    text = dotted;
    port = ntohs(address.sin_port);
}

} // namespace

int WSAGetLastError() {
    return lastSocketError;
}

void WSASetLastError(int error) {
    lastSocketError = error;
}

CAsyncSocket::CAsyncSocket() : alive_(std::make_shared<bool>(true)) {}

CAsyncSocket::~CAsyncSocket() {
    *alive_ = false;
    Close();
}

BOOL CAsyncSocket::Create(UINT socketPort, int socketType, long events, LPCSTR socketAddress) {
    if (socketType != SOCK_STREAM || m_hSocket != INVALID_SOCKET) {
        lastSocketError = WSAEINVAL;
        return FALSE;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        FailWithErrno();
        return FALSE;
    }
    // The client's platform lets a server bind its port again while old connections linger in
    // TIME_WAIT; Linux does only with SO_REUSEADDR. A port someone listens on stays refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    m_hSocket = static_cast<SOCKET>(fd);
    if (!Bind(socketPort, socketAddress) || !AsyncSelect(events)) {
        int error = lastSocketError;
        Close();
        lastSocketError = error;
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Bind(UINT socketPort, LPCSTR socketAddress) {
    sockaddr_in address;
    if (!MakeAddress(socketPort, socketAddress, address)) {
        lastSocketError = WSAEINVAL;
        return FALSE;
    }
    if (bind(Fd(m_hSocket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        FailWithErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Listen(int backlog) {
    if (listen(Fd(m_hSocket), backlog) != 0) {
        FailWithErrno();
        return FALSE;
    }
    return TRUE;
}

BOOL CAsyncSocket::Accept(CAsyncSocket& connected) {
    if (connected.m_hSocket != INVALID_SOCKET) {
        lastSocketError = WSAEINVAL;
        return FALSE;
    }
    // The peer's address comes with the connection; GetPeerName answers it without asking again.
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd =
        accept4(Fd(m_hSocket), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        FailWithErrno();
        return FALSE;
    }
    connected.m_hSocket = static_cast<SOCKET>(fd);
    connected.peerKnown_ = peer.sin_family == AF_INET && length == sizeof peer;
    connected.peerAddress_ = peer.sin_addr.s_addr;
    connected.peerPort_ = peer.sin_port;
    // As on the client's platform, the accepted socket takes the listener's events until it
    // selects its own.
    connected.closeReported_ = false;
    connected.AsyncSelect(events_ & ~FD_ACCEPT);
    return TRUE;
}

BOOL CAsyncSocket::AsyncSelect(long events) {
    if (m_hSocket == INVALID_SOCKET) {
        lastSocketError = WSAENOTSOCK;
        return FALSE;
    }
    events_ = events;
    Watch();
    return TRUE;
}

int CAsyncSocket::Receive(void* buffer, int length, int flags) {
    if (length < 0) {
        lastSocketError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    ssize_t received = recv(Fd(m_hSocket), buffer, static_cast<size_t>(length), flags);
    if (received < 0) {
        return FailWithErrno();
    }
    return static_cast<int>(received);
}

int CAsyncSocket::Send(const void* buffer, int length, int flags) {
    if (length < 0) {
        lastSocketError = WSAEINVAL;
        return SOCKET_ERROR;
    }
    // A peer that went away is an error of this call, never a signal that ends the program.
    ssize_t sent = send(Fd(m_hSocket), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
    if (sent < 0) {
        return FailWithErrno();
    }
    return static_cast<int>(sent);
}

BOOL CAsyncSocket::GetPeerName(CString& address, UINT& port) {
    if (peerKnown_ && m_hSocket != INVALID_SOCKET) {
        sockaddr_in known{};
        known.sin_family = AF_INET;
        known.sin_addr.s_addr = peerAddress_;
        known.sin_port = peerPort_;
        ReadAddress(known, address, port);
        return TRUE;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(Fd(m_hSocket), reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        FailWithErrno();
        return FALSE;
    }
    ReadAddress(peer, address, port);
    return TRUE;
}

BOOL CAsyncSocket::GetSockName(CString& address, UINT& port) {
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (getsockname(Fd(m_hSocket), reinterpret_cast<sockaddr*>(&own), &length) != 0) {
        FailWithErrno();
        return FALSE;
    }
    ReadAddress(own, address, port);
    return TRUE;
}

std::int64_t CAsyncSocket::UnacknowledgedBytes() const {
    // For a stream socket the kernel counts from the last byte the peer acknowledged to the last
    // one written, whether sent already or not.
    int queued = 0;
    if (m_hSocket == INVALID_SOCKET || ioctl(Fd(m_hSocket), SIOCOUTQ, &queued) != 0) {
        return -1;
    }
    return queued;
}

int CAsyncSocket::BytesWaiting() const {
    int waiting = 0;
    if (m_hSocket == INVALID_SOCKET || ioctl(Fd(m_hSocket), FIONREAD, &waiting) != 0) {
        return 0;
    }
    return waiting;
}

BOOL CAsyncSocket::ShutDown(int how) {
    int hostHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : SHUT_RDWR;
    if (shutdown(Fd(m_hSocket), hostHow) != 0) {
        FailWithErrno();
        return FALSE;
    }
    return TRUE;
}

void CAsyncSocket::Close() {
    Unwatch(true);
    events_ = 0;
    peerKnown_ = false;
    if (m_hSocket != INVALID_SOCKET) {
        close(Fd(m_hSocket));
        m_hSocket = INVALID_SOCKET;
    }
}

void CAsyncSocket::OnAccept(int) {}
void CAsyncSocket::OnReceive(int) {}
void CAsyncSocket::OnSend(int) {}
void CAsyncSocket::OnClose(int) {}

void CAsyncSocket::Watch() {
    unsigned conditions = 0;
    // After the peer's close nothing more can be read: a socket at its end of stream would
    // otherwise be reported readable forever.
    if ((events_ & (FD_READ | FD_ACCEPT | FD_OOB)) && !closeReported_) {
        conditions |= fw::FdReadable;
    }
    if (events_ & (FD_WRITE | FD_CONNECT)) {
        conditions |= fw::FdWritable;
    }
    bool wantsClose = (events_ & FD_CLOSE) && !closeReported_;
    // The loop always reports errors and hang-ups, so a socket that asks for nothing (or only for a
    // close already reported) is not watched at all; otherwise a hang-up would be reported forever.
    if (conditions == 0 && !wantsClose) {
        Unwatch();
        return;
    }
    // The watch changes in place. Asking again for the same conditions has them looked at again
    // before the loop waits: re-selecting FD_WRITE on a socket that can take data reports it at once.
    if (watch_ != 0 && fw::ChangeFdWatch(watch_, conditions)) {
        watchedConditions_ = conditions;
        return;
    }
    Unwatch();
    std::shared_ptr<bool> alive = alive_;
    watch_ = fw::WatchFd(Fd(m_hSocket), conditions, [this, alive](unsigned ready) {
        if (*alive) {
            Dispatch(ready);
        }
    });
    watchedConditions_ = conditions;
}

void CAsyncSocket::Unwatch(bool closing) {
    if (watch_ != 0) {
        fw::UnwatchFd(watch_, closing);
        watch_ = 0;
        watchedConditions_ = 0;
    }
}

bool CAsyncSocket::Dispatch(unsigned ready) {
    std::shared_ptr<bool> alive = alive_;
    int pendingError = 0;
    if (ready & fw::FdError) {
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(Fd(m_hSocket), SOL_SOCKET, SO_ERROR, &error, &length);
        pendingError = SocketErrorFromErrno(error);
        if ((events_ & FD_CLOSE) && !closeReported_) {
            closeReported_ = true;
            Watch();
            OnClose(SocketErrorFromErrno(error != 0 ? error : ECONNRESET));
            return false;
        }
    }
    if ((ready & (fw::FdReadable | fw::FdHangUp)) && (events_ & FD_ACCEPT)) {
        OnAccept(0);
        return *alive;
    }
    if ((ready & (fw::FdReadable | fw::FdHangUp)) && (events_ & (FD_READ | FD_CLOSE))) {
        // Data first; the peer's close once everything before it has been read. A socket readable
        // before the peer's close holds data; after it, the count of bytes waiting tells.
        bool dataWaiting = true;
        if (!(ready & fw::FdReadable) || (ready & (fw::FdPeerClosed | fw::FdHangUp | fw::FdError))) {
            int waiting = 0;
            if (ioctl(Fd(m_hSocket), FIONREAD, &waiting) != 0 && pendingError == 0) {
                pendingError = SocketErrorFromErrno(errno);
            }
            dataWaiting = waiting > 0;
        }
        if (dataWaiting && (events_ & FD_READ)) {
            OnReceive(0);
            if (!*alive) {
                return false;
            }
        } else if (!dataWaiting) {
            if ((events_ & FD_CLOSE) && !closeReported_) {
                closeReported_ = true;
                Watch();
                OnClose(pendingError);
                return false;
            }
            if (events_ & FD_READ) {
                OnReceive(pendingError);
                return false;
            }
        }
    }
    // What the read handler selected decides whether writing is still wanted.
    if ((ready & fw::FdWritable) && (events_ & FD_WRITE)) {
        OnSend(0);
        return *alive;
    }
    if ((ready & fw::FdHangUp) && !(events_ & (FD_READ | FD_ACCEPT)) && (events_ & FD_CLOSE) &&
        !closeReported_) {
        closeReported_ = true;
        Watch();
        OnClose(WSAECONNRESET);
        return false;
    }
    return *alive;
}
