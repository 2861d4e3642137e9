#pragma once

#include <string>

// A blocking loopback client for the server under test. The host's socket headers stay in its
// .cpp: they define names that the framework's socket header defines the platform's way.
namespace client {

// Connects to 127.0.0.1:port, from the given local address when one is named; -1 on failure.
// Receives give up after 10 s of silence.
int Connect(int port, const char* from = nullptr);
// Connects with the receive window held to the given size (TCP_WINDOW_CLAMP) from the handshake
// on, so the server's sends stop once that much is in flight; SetWindowClamp raises it later.
int ConnectWithWindow(int port, int windowBytes);
// Connects without waiting longer than the given time for the handshake; -1 when it did not
// complete (a listener whose queue is full drops the handshake, and the peer retries only later).
int ConnectWithin(int port, int milliseconds);
void SendAll(int fd, const std::string& bytes);
// Everything until the server closes (or 10 s of silence).
std::string ReceiveAll(int fd);
// What arrives until nothing more has come for the given time; stops at the server's close.
std::string ReceiveUntilQuiet(int fd, int quietMs);
void SetReceiveBuffer(int fd, int bytes);
// Fixes a socket's send buffer (SO_SNDBUF), which the host otherwise grows as it sees fit; sockets
// a listener accepts take its size.
void SetSendBuffer(int fd, int bytes);
void SetWindowClamp(int fd, int bytes);
// Makes closing the socket reset the connection, so it leaves nothing in TIME_WAIT behind: a
// loop of many short connections would otherwise run out of ports.
void ResetOnClose(int fd);
// Whether a receive would not wait now (data, or the server's close, has arrived).
bool Readable(int fd);
// Takes up to maxBytes of what has arrived, without waiting: the count taken, 0 at the server's
// close (or a reset), -1 when nothing has arrived.
long ReceiveNow(int fd, long maxBytes);
void Close(int fd);

} // namespace client
