#pragma once

#include "framework/base/WinTypes.h"
#include "framework/time/WinTime.h"

#include <cstdint>

// One entry of a zip archive as the unzip front end reports it (UnzipReader::GetItem): its
// cleaned name, its Windows attributes and its times in UTC.
struct ZipItem {
    std::int32_t index = 0; // the entry's number; for the request -1, the number of entries
    char name[MAX_PATH] = {};
    std::uint32_t attr = 0;
    FILETIME atime;
    FILETIME ctime;
    FILETIME mtime;
    std::int32_t compressedSize = 0;
    std::int32_t uncompressedSize = 0;
};

// The front end's result codes: bit values, 0 for success.
using ZipResult = std::uint32_t;
constexpr ZipResult ZR_OK = 0;
constexpr ZipResult ZR_NOFILE = 0x200;       // the archive or an output file cannot be opened or made
constexpr ZipResult ZR_WRITE = 0x400;        // writing an output file failed
constexpr ZipResult ZR_CORRUPT = 0x700;      // a local header disagrees with the central directory
constexpr ZipResult ZR_READ = 0x800;         // a local extra field cannot be reached or read
constexpr ZipResult ZR_PASSWORD = 0x1000;    // the password check of an encrypted entry failed
constexpr ZipResult ZR_ARGS = 0x10000;       // bad argument: index, name or path out of bounds
constexpr ZipResult ZR_NOTINITED = 0x80000;  // the handle is not a reader
constexpr ZipResult ZR_ALREADY = 0x01000000; // the reader already holds an open archive
constexpr ZipResult ZR_FLATE = 0x05000000;   // decompression failed, or the data ended early
