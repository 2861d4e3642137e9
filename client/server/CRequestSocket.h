#pragma once

#include "client/server/CRequest.h"
#include "client/server/ConnectionRoom.h"
#include "framework/base/CByteArray.h"
#include "framework/fs/FileApi.h"
#include "framework/net/CAsyncSocket.h"
#include "framework/text/CString.h"
#include "framework/time/CTime.h"

#include <cstdint>

// Connections alive now (accepted and not yet deleted).
int LiveConnectionCount();

// The memory the connections alive now hold, as counted against ConnectionLimits::heldBytes.
std::int64_t ConnectionMemoryHeld();

class CRequestSocket;

// A connection's place in the server's room, with the way back to the connection.
struct ConnectionPlace : ConnectionRoom::Place {
    CRequestSocket* socket = nullptr;
};

// Drops the connection that gives way (ConnectionRoom::Victim), other than spare; false when none
// may. A connection asks it when the memory of all is full, when its answer keeps a file open at a
// full server, and when no descriptor is left to open the file; the listener asks
// MakeRoomForNewcomer.
bool DropStalledConnection(const CRequestSocket* spare = nullptr);

// What making room for a connection waiting to be accepted came to: a connection gave way; the
// requests that have arrived are to be read first (the loop reads them, and the listener is told
// of the waiting connection again); or none may give way.
enum class NewcomerRoom { Made, ReadArrivalsFirst, None };
// Drops the connection that gives way to one waiting to be accepted
// (ConnectionRoom::VictimForNewcomer), other than spare.
NewcomerRoom MakeRoomForNewcomer(const CRequestSocket* spare = nullptr);

// Whether the server's connections hold as many descriptors as they may, or as much memory.
bool ConnectionRoomFull();

// One accepted connection of the local server: it reads exactly one request, has the response
// built into its buffer, sends it (a file's body goes from the file to the socket as the socket
// takes it, without passing through the buffer) and then shuts the connection down and deletes
// itself. A connection that does not complete its request in time, whose peer takes its answer
// slower than a floor, or that gives way when the server is full (ConnectionRoom), is closed
// without a further word. Until its first bytes arrive a connection holds no
// buffer and no request record, so that many idle ones cost little.
//
// Threads: UI thread, inside its notifications. It lives on the heap and deletes itself through
// ReleaseReference.
class CRequestSocket : public CAsyncSocket {
public:
    enum ParseState : std::int32_t { ReadingRequestLine, ReadingHeaders, ReadingBody, RequestComplete };

    // The receive buffer while the request is read.
    static constexpr int kReceiveBufferSize = 1024;

    CRequestSocket();
    ~CRequestSocket() override;

    virtual int AddReference();
    virtual int ReleaseReference();

    // Request reading.
    BOOL ReadLine(const BYTE* buffer, int received, int& position);
    void ParseLine();
    BOOL HasBody();
    void AppendBody(int received, int offset);

    // Request resolution.
    int BeginResponse();
    BOOL ResolveTarget(CString& workingPath);
    BOOL MapUrlToPath(CString& path);
    // The attributes of the target path; a file that a GET or HEAD may be answered from is opened
    // on the way (fileHandle).
    DWORD ProbeTarget(const CString& path);
    // Opens the target for reading as the answer needs it, with what the open found in the request.
    HANDLE OpenTarget(const CString& path);
    BOOL IsServerApp();
    BOOL MatchExtension(const CString& extension, CString& list, std::int32_t mark);

    // Response writing; the text appenders answer the free bytes left in the buffer.
    int AppendText(const char* text, int length);
    int AppendText(const CString& text) { return AppendText(text.GetString(), text.GetLength()); }
    int AppendResourceText(UINT id);
    int AppendStatusLine(const CString& statusText);
    int AppendStatus(UINT statusId);
    int SendError(UINT statusId);
    int AppendHeader(const CString& name, const CString& value);
    int AppendHeaderInt(const CString& name, std::int64_t value);
    BOOL AppendFileResponse();
    void FillFromFile();
    // Closes the file being answered from, if one is open.
    void CloseFile();
    void AppendContentType();

    // Folder listing and dates.
    void AppendListing();
    int AppendListingEntry(const WIN32_FIND_DATAA& entry, const CString& folderUrl);
    BOOL IsModifiedSince(CTime since);

    // Closes the connection at once, without an answer (the sweep of connections past their
    // time, and the room made for a new one).
    void Drop();
    // The bytes of the answer its peer has taken so far; -1 when the socket cannot say.
    std::int64_t PeerTaken() const;

    CRequest* request = nullptr;
    CByteArray ioBuffer;
    std::int32_t pendingBytes = 0;
    CString lineText;
    std::int32_t parseState = ReadingRequestLine;
    HANDLE fileHandle = INVALID_HANDLE_VALUE;
    std::int32_t refCount = 1;

protected:
    void OnReceive(int errorCode) override;
    void OnSend(int errorCode) override;
    void OnClose(int errorCode) override;

private:
    void EndConnection();
    // Brings this connection's share of ConnectionMemoryHeld, and of the descriptors the
    // connections hold, up to date.
    void CountHeldMemory();
    // Drops other connections while all together hold more memory than they may.
    void MakeRoomForMemory();
    // Drops other connections while all together hold more descriptors than they may: the answer
    // has opened its file.
    void MakeRoomForFile();

    friend bool DropStalledConnection(const CRequestSocket* spare);
    friend NewcomerRoom MakeRoomForNewcomer(const CRequestSocket* spare);

    int headBytes_ = 0;
    int headerLines_ = 0;
    ConnectionPlace place_;
    // The part of the file still to be sent: from fileOffset_ on, fileLeft_ bytes.
    std::int64_t fileOffset_ = 0;
    std::int64_t fileLeft_ = 0;
    // The bytes of the answer handed to the socket.
    std::int64_t handed_ = 0;
};

// Percent-decoding of a request target: "%%" is "%", "%XY" the byte 0xXY. A "%" without two
// hexadecimal digits after it is kept as written and, when malformed is given, makes it true.
CString DecodeUrl(const CString& text, bool* malformed = nullptr);

// The last component of a Windows path, "\" included, cut off the path.
CString SplitLastComponent(CString& path);

// HTTP dates of the Date, Last-Modified and If-Modified-Since headers.
CString FormatHttpDate(const FILETIME* fileTime = nullptr);
bool ParseHttpDate(const CString& text, CTime& out);
std::int32_t ParseDecimal(const CString& text);
int MonthFromName(const CString& text);
