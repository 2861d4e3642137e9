#pragma once

#include "client/unzip/ZipItem.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The file source that minizip reads an archive through: an archive file opened with the
// platform's file calls, so that archives are read as the rest of the program reads files (drive
// mapping, sharing).
//
// minizip reads the central directory a byte or two at a time and seeks between the pieces, so the
// source reads the file through a buffer of its own and keeps the position itself: small reads and
// seeks cost no system call, and neither does a read past the end of the file, whose size is taken
// at opening (others may only read the file while it is open).
//
// Threads: the thread of the reader that owns it.
struct ZipArchiveSource {
    static constexpr std::size_t kBufferSize = 64 * 1024;

    bool isFile = true;
    bool canSeek = false;
    HANDLE handle = nullptr;
    bool readError = false;
    std::uint32_t startOffset = 0; // file position at opening; archive offsets are relative to it
    bool closeHandle = true;

    std::int64_t fileSize = -1; // -1 when unknown: every read then asks the file
    std::int64_t position = 0;  // file position of the next read
    std::unique_ptr<unsigned char[]> buffer;
    std::int64_t bufferStart = 0; // file position of buffer[0]
    std::size_t bufferLength = 0;

    std::uint64_t reads = 0;     // reads asked for by minizip
    std::uint64_t fileReads = 0; // reads made of the file
};

// Opens the archive file for reading (others may read it too); nullptr, with *result 0x200, when
// it cannot be opened.
ZipArchiveSource* OpenArchiveSource(const char* path, ZipResult* result);

// Reads size x count bytes and answers the number of whole units read; a failed read sets
// readError.
std::size_t ReadArchiveSource(ZipArchiveSource* source, void* buffer, std::size_t size, std::size_t count);

// Moves to an archive offset from the start (fromEnd false) or to an offset from the end; false
// when the source cannot seek or the move would go before the start of the file.
bool SeekArchiveSource(ZipArchiveSource* source, std::int64_t offset, bool fromEnd);

// The position as an archive offset.
std::int64_t TellArchiveSource(ZipArchiveSource* source);

// Closes the file when the source owns it, then frees the source.
void CloseArchiveSource(ZipArchiveSource* source);
