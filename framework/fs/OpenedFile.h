#pragma once

#include "framework/base/WinTypes.h"
#include "framework/time/WinTime.h"

// A file as its open found it. Opening a file looks at it anyway; one who opens a file to send it
// at once takes its attributes, size and last write time from that look instead of asking again
// (GetFileSizeEx and GetFileTime each look anew, and see later changes).
//
// Threads: any. One handle is used by one thread at a time.
struct OpenedFileState {
    DWORD attributes = 0;
    LONGLONG size = 0;
    FILETIME lastWrite{};
};

namespace fw {

// False (with ERROR_INVALID_HANDLE) when the handle is no file opened by CreateFileA as a file.
bool StateAtOpen(HANDLE file, OpenedFileState& state);

} // namespace fw
