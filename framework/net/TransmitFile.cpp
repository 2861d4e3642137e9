// The host's headers come first: WinSock.h leaves the names they define to them.
// clang-format off
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include "framework/fs/FileObject.h"
#include "framework/net/BrokenPipe.h"
#include "framework/net/CAsyncSocket.h"
// clang-format on

#include <algorithm>

// CAsyncSocket::TransmitFile over sendfile: the page cache goes straight to the socket.

namespace {

// The most one sendfile call moves, as the host caps it anyway.
constexpr LONGLONG kLargestTransmit = 0x7ffff000;

// sendfile has no MSG_NOSIGNAL: unless the process ignores SIGPIPE, the signal is held back for this
// thread while it runs, and one it raised for a peer that went away is taken off again, so the
// error stays an error of the call.
class PipeSignalHeld {
public:
    PipeSignalHeld() : active_(!fw::BrokenPipeSignalsIgnored()) {
        if (!active_) {
            return;
        }
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &saved_);
    }
    ~PipeSignalHeld() {
        if (!active_) {
            return;
        }
        // A caller that holds SIGPIPE back itself keeps whatever is pending.
        if (raised_ && !sigismember(&saved_, SIGPIPE)) {
            timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    PipeSignalHeld(const PipeSignalHeld&) = delete;
    PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

    void Raised() { raised_ = true; }

private:
    bool active_;
    sigset_t pipe_;
    sigset_t saved_;
    bool raised_ = false;
};

// The errors sendfile reports, in the platform's numbers.
int SocketErrorOfTransmit(int error) {
    switch (error) {
    case EAGAIN:
        return WSAEWOULDBLOCK;
    case EPIPE:
        return WSAESHUTDOWN;
    case ECONNRESET:
        return WSAECONNRESET;
    case ENOTCONN:
        return WSAENOTCONN;
    case EINTR:
        return WSAEINTR;
    case EBADF:
    case ENOTSOCK:
        return WSAENOTSOCK;
    case ENOMEM:
    case ENOBUFS:
        return WSAENOBUFS;
    case ETIMEDOUT:
        return WSAETIMEDOUT;
    default:
        return WSAEINVAL;
    }
}

} // namespace

int CAsyncSocket::TransmitFile(HANDLE file, LONGLONG offset, LONGLONG length, const void* head,
                               int headLength) {
    auto* object = fw::HandleObject<fw::FileObject>(file);
    if (m_hSocket == INVALID_SOCKET) {
        WSASetLastError(WSAENOTSOCK);
        return SOCKET_ERROR;
    }
    if (object == nullptr || object->IsDirectory() || offset < 0 || length < 0 || headLength < 0 ||
        (head == nullptr && headLength > 0)) {
        WSASetLastError(WSAEINVAL);
        return SOCKET_ERROR;
    }
    int sent = 0;
    if (headLength > 0) {
        // The head waits for the file's first bytes, so that both share packets.
        sent = Send(head, headLength, length > 0 ? MSG_MORE : 0);
        if (sent == SOCKET_ERROR || sent < headLength || length == 0) {
            return sent;
        }
    }
    if (length == 0) {
        return 0;
    }
    off_t position = static_cast<off_t>(offset);
    ssize_t moved;
    int error = 0;
    {
        PipeSignalHeld held;
        do {
            moved = sendfile(static_cast<int>(m_hSocket), object->Fd(), &position,
                             static_cast<size_t>(std::min(length, kLargestTransmit - sent)));
        } while (moved < 0 && errno == EINTR);
        error = moved < 0 ? errno : 0;
        if (error == EPIPE) {
            held.Raised();
        }
    }
    if (moved < 0) {
        // The head went out; the file's error, if it lasts, is reported by the next call.
        if (sent > 0) {
            return sent;
        }
        WSASetLastError(SocketErrorOfTransmit(error));
        return SOCKET_ERROR;
    }
    return sent + static_cast<int>(moved);
}
