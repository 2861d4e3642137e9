#include "tests/support/LoopbackClient.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace client {

namespace {

// Takes ownership of fd: it is closed when the connect fails. A negative fd from socket() passes
// straight through as -1, so callers need not check it.
int ConnectSocket(int fd, int port, const char* from) {
    if (fd < 0) {
        return -1;
    }
    if (from != nullptr) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        // Binding first fixes the local source address that the server sees.
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    timeval wait{10, 0};
    // recv then fails after ten seconds of silence instead of waiting forever.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

} // namespace

int Connect(int port, const char* from) {
    return ConnectSocket(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), port, from);
}

int ConnectWithWindow(int port, int windowBytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        // The clamp is set before connect so that it already holds during the handshake.
        SetWindowClamp(fd, windowBytes);
    }
    return ConnectSocket(fd, port, nullptr);
}

int ConnectWithin(int port, int milliseconds) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    // A non-blocking connect normally answers EINPROGRESS; any other error fails at once.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd wait{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    // poll answers 0 when the time runs out; SO_ERROR then tells whether a handshake that did end
    // was refused. The socket returned stays non-blocking and has no receive timeout.
    if (poll(&wait, 1, milliseconds) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
        error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer give EPIPE rather than SIGPIPE; on any error the rest
        // is silently not sent.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return;
        }
        sent += static_cast<size_t>(n);
    }
}

std::string ReceiveAll(int fd) {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // 0 is the server's close; a negative count is an error or the ten-second timeout.
        if (n <= 0) {
            return bytes;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
}

std::string ReceiveUntilQuiet(int fd, int quietMs) {
    std::string bytes;
    char buffer[65536];
    pollfd more{fd, POLLIN, 0};
    // Each new chunk may take up to quietMs to arrive; the first wait that passes without data
    // ends the loop.
    while (poll(&more, 1, quietMs) == 1) {
        // poll has reported data, so this recv does not wait.
        ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

void SetReceiveBuffer(int fd, int bytes) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void SetSendBuffer(int fd, int bytes) {
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void SetWindowClamp(int fd, int bytes) {
    setsockopt(fd, IPPROTO_TCP, TCP_WINDOW_CLAMP, &bytes, sizeof bytes);
}

void ResetOnClose(int fd) {
    linger reset{1, 0};
    // Linger on with a zero time makes close send a reset instead of a FIN.
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

bool Readable(int fd) {
    pollfd wait{fd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1;
}

long ReceiveNow(int fd, long maxBytes) {
    // Reused per thread to avoid reallocating; the received bytes are thrown away and only the
    // count is answered.
    static thread_local std::string buffer;
    buffer.resize(static_cast<size_t>(maxBytes));
    ssize_t got = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got < 0) {
        // EAGAIN means nothing has arrived; any other error, such as a reset, is reported as 0,
        // the same as a close.
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
    return static_cast<long>(got);
}

void Close(int fd) {
    close(fd);
}

} // namespace client
