#pragma once

#include "framework/base/WinTypes.h"

// The platform's socket types, event bits and error numbers, as the client's code names them.
// Error numbers are the platform's own (WSAEWOULDBLOCK is 10035, not EAGAIN), so texts that show
// an error number show what the client's users know.
//
// Threads: any; the last socket error is per thread.

using SOCKET = UINT_PTR;
inline constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~0);
inline constexpr int SOCKET_ERROR = -1;

// The socket layer's own source sees the host's definitions of these two first (same meaning).
#ifndef SOCK_STREAM
inline constexpr int SOCK_STREAM = 1;
#endif
// The largest backlog the system allows.
#ifndef SOMAXCONN
inline constexpr int SOMAXCONN = 0x7fffffff;
#endif

// Events a socket asks to be told about (AsyncSelect).
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

// How ShutDown ends a connection.
inline constexpr int SD_RECEIVE = 0;
inline constexpr int SD_SEND = 1;
inline constexpr int SD_BOTH = 2;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAEINPROGRESS = 10036;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNABORTED = 10053;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAEISCONN = 10056;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAESHUTDOWN = 10058;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;

int WSAGetLastError();
void WSASetLastError(int error);
