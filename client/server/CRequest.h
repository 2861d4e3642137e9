#pragma once

#include "framework/base/CByteArray.h"
#include "framework/fs/OpenedFile.h"
#include "framework/text/CMapStringToString.h"
#include "framework/text/CString.h"

#include <cstdint>

// Everything the local server knows about the one request of a connection: what the client sent,
// what resolution found and which status line was written. The connection (CRequestSocket) makes
// it on its first data and holds its one reference.
//
// Threads: UI thread, inside the connection's notifications.
class CRequest {
public:
    CRequest() = default;
    virtual ~CRequest() = default;

    // The value of a header, looked up by its name in lower case; empty when it was not sent.
    CString GetHeaderValue(CString name) const;

    int AddReference() { return ++refCount; }
    // Deletes the record when the last reference goes.
    int ReleaseReference();

    CString clientAddress;
    CString method;
    CString url; // up to the first "?", percent-decoded
    CMapStringToString headers{10};
    CByteArray body; // at most contentLength bytes, and never more than the body cap
    std::int32_t contentLength = 0;
    CString path; // the local file or folder, without a final "\"
    std::uint32_t attributes = 0;
    std::int32_t executeMark = 0;
    CString query; // after the first "?", not decoded
    std::uint32_t statusId = 0;
    std::int32_t refCount = 1;
    // The request cannot be answered as sent (a broken escape, a negative body length, a head
    // beyond its cap): it is answered 400 without being resolved.
    bool malformed = false;
    // Body bytes received, those dropped beyond the cap included.
    std::int64_t bodyReceived = 0;
    // The target file as its open found it, once the connection has opened it: the one look at
    // the file that attributes, length, Last-Modified and If-Modified-Since all answer from.
    OpenedFileState opened;
};
