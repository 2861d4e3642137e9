#pragma once

#include "framework/loop/MessageLoop.h"
#include "framework/net/WinSock.h"
#include "framework/text/CString.h"

#include <cstdint>
#include <memory>

// A non-blocking TCP socket whose events arrive as notification calls on the UI thread, through
// the message loop: OnAccept, OnReceive, OnSend and OnClose. A socket asks for the events it
// wants with AsyncSelect and is told about each for as long as it holds (a readable socket is
// reported again until it has been read; re-selecting FD_WRITE on a socket that can take data
// reports it again at once). The peer's orderly close is reported once, as FD_CLOSE, after the
// data that came before it. Failed calls answer FALSE or SOCKET_ERROR and leave the reason in the
// thread's last socket error (WSAGetLastError), in the platform's numbers.
//
// A notification may delete the socket it was called on; nothing of the socket is touched after
// that. Addresses are IPv4 in dotted form.
//
// Threads: UI thread only (the message loop must run on it for notifications to arrive).
class CAsyncSocket {
public:
    CAsyncSocket();
    virtual ~CAsyncSocket();

    CAsyncSocket(const CAsyncSocket&) = delete;
    CAsyncSocket& operator=(const CAsyncSocket&) = delete;

    // Makes the socket, binds it to the port (0: one the system picks) on the address (every
    // local address when null) and selects the events. On failure nothing stays open.
    BOOL Create(UINT socketPort = 0, int socketType = SOCK_STREAM,
                long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
                LPCSTR socketAddress = nullptr);
    BOOL Bind(UINT socketPort, LPCSTR socketAddress = nullptr);
    BOOL Listen(int backlog = 5);
    // Takes the next waiting connection into the given socket object, which must not hold one.
    virtual BOOL Accept(CAsyncSocket& connected);
    BOOL AsyncSelect(long events = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE);
    virtual int Receive(void* buffer, int length, int flags = 0);
    virtual int Send(const void* buffer, int length, int flags = 0);
    // Sends the head bytes (when given) and then up to length bytes of a file opened for reading,
    // from offset on, as many as the socket takes now, without blocking and without copying the
    // file through the process. Answers the bytes sent, the head's counted first; 0 when there is
    // no head and the file has no byte at offset (it ended, or is shorter than the caller thought);
    // SOCKET_ERROR otherwise, with WSAEWOULDBLOCK when the socket takes nothing now: the rest goes
    // at the next FD_WRITE. A peer that went away is an error of the call, never a signal.
    virtual int TransmitFile(HANDLE file, LONGLONG offset, LONGLONG length, const void* head = nullptr,
                             int headLength = 0);
    // The bytes sent on the socket that its peer has not taken yet: still queued, or on their way
    // and not yet acknowledged. -1 when the socket cannot say.
    std::int64_t UnacknowledgedBytes() const;
    // The bytes a receive would take now, without waiting for the FD_READ that says so.
    int BytesWaiting() const;
    BOOL GetPeerName(CString& address, UINT& port);
    BOOL GetSockName(CString& address, UINT& port);
    BOOL ShutDown(int how = SD_SEND);
    virtual void Close();

    static int GetLastError() { return WSAGetLastError(); }

    SOCKET m_hSocket = INVALID_SOCKET;

protected:
    virtual void OnAccept(int errorCode);
    virtual void OnReceive(int errorCode);
    virtual void OnSend(int errorCode);
    virtual void OnClose(int errorCode);

private:
    void Watch();
    void Unwatch(bool closing = false);
    // Calls the notification the readiness stands for; false once the socket is gone or closed.
    bool Dispatch(unsigned ready);

    long events_ = 0;
    fw::LoopSourceId watch_ = 0;
    unsigned watchedConditions_ = 0;
    bool closeReported_ = false;
    // The peer's address as accept gave it (network order), which GetPeerName answers.
    bool peerKnown_ = false;
    std::uint32_t peerAddress_ = 0;
    std::uint16_t peerPort_ = 0;
    // Cleared by the destructor, so a notification that deleted the socket stops at once.
    std::shared_ptr<bool> alive_;
};
