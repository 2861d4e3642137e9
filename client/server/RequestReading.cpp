#include "client/server/CRequestSocket.h"
#include "framework/base/Heap.h"
#include "framework/loop/MessageLoop.h"
#include "framework/time/Clock.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

// Reading the request, sending the response, and the connection's life.

namespace {

// A crowd of at least this many connections, once all but an eighth of it has gone, has the heap
// give its free memory back: glibc would otherwise keep it for good.
constexpr size_t kCrowd = 256;

// What a connection holds before its request arrives: its object, its socket's watch in the loop
// and its place in the room.
constexpr std::int64_t kConnectionBytes = sizeof(CRequestSocket) + 256;
// What a header line costs in the request record beyond its bytes: the map's node and bucket, and
// the allocations of its name and value.
constexpr std::int64_t kHeaderLineBytes = 160;

struct LiveConnections {
    ConnectionRoom room{CurrentConnectionLimits()};
    fw::LoopSourceId sweepTimer = 0;
    // The most connections alive at once since the heap was last compacted.
    int peak = 0;
};

LiveConnections& Live() {
    static LiveConnections live;
    return live;
}

ConnectionRoom& Room() {
    return Live().room;
}

CRequestSocket* SocketAt(const ConnectionRoom::Place* place) {
    return static_cast<const ConnectionPlace*>(place)->socket;
}

// What the connections' sockets tell of their peers.
const ConnectionRoom::PeerSigns& SocketSigns() {
    static const ConnectionRoom::PeerSigns signs{
        [](const ConnectionRoom::Place& place) {
            const CRequestSocket* socket = SocketAt(&place);
            return socket->request == nullptr && socket->BytesWaiting() > 0;
        },
        [](const ConnectionRoom::Place& place) { return SocketAt(&place)->PeerTaken(); }};
    return signs;
}

// The most descriptors the connections may hold now.
std::int64_t DescriptorCapacity() {
    return std::min(CurrentConnectionLimits().descriptors, ConnectionRoom::CurrentCapacity());
}

// Closes every connection that has outlived its limits, the one that passed them first first.
void Sweep() {
    long now = fw::Clock();
    while (ConnectionRoom::Place* expired = Room().Expired(now, SocketSigns())) {
        SocketAt(expired)->Drop();
    }
}

void Register(ConnectionPlace& place) {
    LiveConnections& live = Live();
    live.room.Enter(place, fw::Clock());
    live.peak = std::max(live.peak, live.room.Count());
    if (live.sweepTimer == 0) {
        live.sweepTimer = fw::AddLoopTimer(CurrentConnectionLimits().sweepPeriodMs, Sweep);
    }
}

void Unregister(ConnectionPlace& place) {
    LiveConnections& live = Live();
    live.room.Leave(place);
    int count = live.room.Count();
    if (count == 0 && live.sweepTimer != 0) {
        fw::RemoveLoopTimer(live.sweepTimer);
        live.sweepTimer = 0;
    }
    if (live.peak >= static_cast<int>(kCrowd) && count <= live.peak / 8) {
        HeapCompact(GetProcessHeap(), 0);
        live.peak = count;
    }
}

bool IsBlank(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

// The leading decimal number of a text, read as atoi reads it, but held within 32 bits.
std::int64_t LeadingNumber(const CString& text) {
    int i = 0;
    int length = text.GetLength();
    while (i < length && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), INT_MAX);
    }
    return negative ? -value : value;
}

} // namespace

int LiveConnectionCount() {
    return Room().Count();
}

std::int64_t ConnectionMemoryHeld() {
    return Room().HeldBytes();
}

bool ConnectionRoomFull() {
    return Room().Full(DescriptorCapacity());
}

bool DropStalledConnection(const CRequestSocket* spare) {
    ConnectionRoom::Place* victim =
        Room().Victim(fw::Clock(), SocketSigns(), spare != nullptr ? &spare->place_ : nullptr);
    if (victim == nullptr) {
        return false;
    }
    SocketAt(victim)->Drop();
    return true;
}

NewcomerRoom MakeRoomForNewcomer(const CRequestSocket* spare) {
    bool readArrivalsFirst = false;
    ConnectionRoom::Place* victim = Room().VictimForNewcomer(
        fw::Clock(), SocketSigns(), spare != nullptr ? &spare->place_ : nullptr, readArrivalsFirst);
    if (victim == nullptr) {
        return readArrivalsFirst ? NewcomerRoom::ReadArrivalsFirst : NewcomerRoom::None;
    }
    SocketAt(victim)->Drop();
    return NewcomerRoom::Made;
}

CRequestSocket::CRequestSocket() {
    place_.socket = this;
    Register(place_);
    CountHeldMemory();
}

CRequestSocket::~CRequestSocket() {
    Unregister(place_);
    CloseFile();
    if (request != nullptr) {
        request->ReleaseReference();
        request = nullptr;
    }
}

int CRequestSocket::AddReference() {
    return ++refCount;
}

int CRequestSocket::ReleaseReference() {
    int count = --refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}

void CRequestSocket::OnReceive(int) {
    // A read notification that was already on its way when the response began changes nothing.
    if (parseState == RequestComplete) {
        return;
    }
    if (request == nullptr) {
        request = new (std::nothrow) CRequest;
        if (request == nullptr) {
            ShutDown(SD_BOTH);
            ReleaseReference();
            return;
        }
    }
    // The receive buffer is made with the first bytes, not with the connection.
    if (ioBuffer.GetSize() < kReceiveBufferSize) {
        ioBuffer.SetSize(kReceiveBufferSize);
    }
    int received = Receive(ioBuffer.GetData(), ioBuffer.GetSize());
    if (received == SOCKET_ERROR) {
        WSAGetLastError();
        CountHeldMemory();
        return;
    }
    int position = 0;
    std::int32_t stateOnEntry = parseState;
    if (parseState == ReadingRequestLine || parseState == ReadingHeaders) {
        const ConnectionLimits& limits = CurrentConnectionLimits();
        BOOL complete = ReadLine(ioBuffer.GetData(), received, position);
        while (complete && headBytes_ <= limits.headBytes && headerLines_ <= limits.headerLines) {
            if (lineText.IsEmpty()) {
                parseState = ReadingBody;
                break;
            }
            ParseLine();
            complete = ReadLine(ioBuffer.GetData(), received, position);
        }
        if (headBytes_ > limits.headBytes || headerLines_ > limits.headerLines) {
            // A head beyond the caps is never taken in whole: it is answered 400 at once. Each
            // header line costs the record far more than its bytes, so their number is capped too.
            lineText.Empty();
            request->malformed = true;
            parseState = RequestComplete;
        } else if (parseState == ReadingBody) {
            if (!HasBody()) {
                parseState = RequestComplete;
            } else if (request->contentLength < 0) {
                request->malformed = true;
                parseState = RequestComplete;
            } else {
                AppendBody(received, position);
            }
        }
    }
    if (stateOnEntry == ReadingBody) {
        AppendBody(received, 0);
    }
    if (parseState == RequestComplete) {
        ioBuffer.SetSize(0);
        pendingBytes = 0;
        Room().BeginResponse(place_, fw::Clock());
        if (BeginResponse() == 0) {
            CountHeldMemory();
            MakeRoomForFile();
            MakeRoomForMemory();
            // The socket nearly always takes a response, or its first part, at once: it is sent
            // now, and OnSend selects FD_WRITE | FD_CLOSE for whatever is left. This may end the
            // connection, and delete it.
            OnSend(0);
            return;
        }
    }
    CountHeldMemory();
    MakeRoomForMemory();
}

BOOL CRequestSocket::ReadLine(const BYTE* buffer, int received, int& position) {
    const int cap = CurrentConnectionLimits().headBytes;
    while (position < received) {
        // The bytes up to the line's end, and never more than one beyond the head's cap, are
        // taken as runs between the CRs, which are dropped wherever they stand.
        std::int64_t room = std::max<std::int64_t>(std::int64_t{cap} - headBytes_, 0) + 1;
        int stop = static_cast<int>(std::min<std::int64_t>(received, position + room));
        const void* lineEnd = std::memchr(buffer + position, '\n', static_cast<size_t>(stop - position));
        int end = lineEnd != nullptr ? static_cast<int>(static_cast<const BYTE*>(lineEnd) - buffer) : stop;
        headBytes_ += end - position;
        while (position < end) {
            const void* cr = std::memchr(buffer + position, '\r', static_cast<size_t>(end - position));
            int runEnd = cr != nullptr ? static_cast<int>(static_cast<const BYTE*>(cr) - buffer) : end;
            lineText.Append(reinterpret_cast<const char*>(buffer + position), runEnd - position);
            position = cr != nullptr ? runEnd + 1 : runEnd;
        }
        if (lineEnd != nullptr) {
            ++position;
            ++headBytes_;
            return TRUE;
        }
        if (headBytes_ > cap) {
            return FALSE;
        }
    }
    return FALSE;
}

void CRequestSocket::ParseLine() {
    if (parseState == ReadingRequestLine) {
        int space = lineText.Find(' ');
        if (!lineText.IsEmpty() && space >= 0) {
            CString method = lineText.Left(space);
            CString rest = lineText.Mid(space + 1);
            rest.TrimLeft();
            CString url;
            int secondSpace = rest.Find(' ');
            if (secondSpace >= 0) {
                url = rest.Left(secondSpace);
            } else {
                url = rest;
                url.TrimRight();
            }
            CString query;
            int mark = url.Find('?');
            if (!url.IsEmpty() && mark >= 0) {
                query = url.Mid(mark + 1);
                url = url.Left(mark);
            }
            bool malformed = false;
            url = DecodeUrl(url, &malformed);
            request->malformed = request->malformed || malformed;
            request->method = method;
            request->url = url;
            request->query = query;
        }
        parseState = ReadingHeaders;
    } else if (parseState == ReadingHeaders) {
        ++headerLines_;
        int colon = lineText.Find(':');
        if (colon >= 0) {
            CString name = lineText.Left(colon);
            name.MakeLower();
            CString value = lineText.Mid(colon + 1);
            value.TrimLeft();
            request->headers.SetAt(name, value);
        }
    }
    lineText.Empty();
}

BOOL CRequestSocket::HasBody() {
    CString value = request->GetHeaderValue("Content-Length");
    if (value.IsEmpty()) {
        return FALSE;
    }
    request->contentLength = static_cast<std::int32_t>(LeadingNumber(value));
    return TRUE;
}

void CRequestSocket::AppendBody(int received, int offset) {
    if (offset < received) {
        int count = received - offset;
        request->bodyReceived += count;
        // Only the first bytes of a body are kept; answers never depend on the body's bytes, and a
        // peer must not be able to make the server hold any amount of memory.
        int room =
            std::min(request->contentLength, CurrentConnectionLimits().bodyBytes) - request->body.GetSize();
        if (room > 0) {
            request->body.Append(ioBuffer.GetData() + offset, std::min(room, count));
        }
    }
    if (request->bodyReceived >= request->contentLength) {
        parseState = RequestComplete;
    }
}

void CRequestSocket::OnSend(int) {
    // The buffer holds what is left of the head (or the whole of a bodiless or listing response);
    // a file's body follows it straight from the file.
    bool transmitting = fileHandle != INVALID_HANDLE_VALUE;
    int sent = transmitting
                   ? TransmitFile(fileHandle, fileOffset_, fileLeft_, ioBuffer.GetData(), pendingBytes)
                   : Send(ioBuffer.GetData(), pendingBytes, 0);
    if (sent == SOCKET_ERROR) {
        if (WSAGetLastError() == WSAEWOULDBLOCK) {
            AsyncSelect(FD_WRITE | FD_CLOSE);
            return;
        }
        EndConnection();
        return;
    }
    handed_ += sent;
    int fromBuffer = std::min(sent, static_cast<int>(pendingBytes));
    if (fromBuffer < pendingBytes) {
        ioBuffer.RemoveAt(0, fromBuffer);
        pendingBytes -= fromBuffer;
        AsyncSelect(FD_WRITE | FD_CLOSE);
        return;
    }
    if (pendingBytes > 0) {
        // All of the buffer went out: a connection busy with a long file keeps no memory for it.
        ioBuffer = CByteArray();
        pendingBytes = 0;
        CountHeldMemory();
    }
    if (transmitting) {
        int fromFile = sent - fromBuffer;
        fileOffset_ += fromFile;
        fileLeft_ -= fromFile;
        // Nothing at all sent: the file ended before its length (it was cut while being sent).
        if (fileLeft_ > 0 && sent > 0) {
            AsyncSelect(FD_WRITE | FD_CLOSE);
            return;
        }
        CloseFile();
    }
    EndConnection();
}

void CRequestSocket::OnClose(int) {
    ReleaseReference();
}

void CRequestSocket::EndConnection() {
    ShutDown(SD_BOTH);
    ReleaseReference();
}

void CRequestSocket::Drop() {
    // Out of the room at once, so that whoever makes room or sweeps never meets it again.
    Room().Leave(place_);
    EndConnection();
}

std::int64_t CRequestSocket::PeerTaken() const {
    std::int64_t unacknowledged = UnacknowledgedBytes();
    return unacknowledged < 0 ? -1 : handed_ - unacknowledged;
}

void CRequestSocket::CountHeldMemory() {
    // The connection itself; the buffer while it holds the request's bytes or the response; the
    // line being assembled; and the request record with the head's texts, its parsed header lines
    // and its kept body.
    std::int64_t held =
        kConnectionBytes + ioBuffer.GetSize() + static_cast<std::int64_t>(lineText.Str().capacity());
    if (request != nullptr) {
        held += static_cast<std::int64_t>(sizeof(CRequest)) + headBytes_ + headerLines_ * kHeaderLineBytes +
                request->body.GetSize();
    }
    Room().Hold(place_, held);
    Room().HoldDescriptors(place_, fileHandle != INVALID_HANDLE_VALUE ? 2 : 1);
}

void CRequestSocket::MakeRoomForFile() {
    // The file an answer is sent from holds a descriptor, made room for like a connection's, once
    // it is open: an answer that keeps none (a 404, a HEAD, a 304) makes no room.
    while (Room().Descriptors() > DescriptorCapacity() && DropStalledConnection(this)) {
    }
}

void CRequestSocket::MakeRoomForMemory() {
    // Past the memory all connections may hold, the ones that stalled longest give way; this one,
    // which is being read now, stays.
    while (Room().MemoryFull() && DropStalledConnection(this)) {
    }
}
