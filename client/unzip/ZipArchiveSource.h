#pragma once

#include "client/unzip/ZipItem.h"

#include <cstddef>
#include <cstdint>

// The file source that minizip reads an archive through: an archive file opened with the
// platform's file calls, so that archives are read as the rest of the program reads files (drive
// mapping, sharing).
//
// Threads: the thread of the reader that owns it.
struct ZipArchiveSource {
    bool isFile = true;
    bool canSeek = false;
    HANDLE handle = nullptr;
    bool readError = false;
    std::uint32_t startOffset = 0; // file position at opening; archive offsets are relative to it
    bool closeHandle = true;
};

// Opens the archive file for reading (others may read it too); nullptr, with *result 0x200, when
// it cannot be opened.
ZipArchiveSource* OpenArchiveSource(const char* path, ZipResult* result);

// Reads size x count bytes and answers the number of whole units read; a failed read sets
// readError.
std::size_t ReadArchiveSource(ZipArchiveSource* source, void* buffer, std::size_t size, std::size_t count);

// Moves to an archive offset from the start (fromEnd false) or to an offset from the end; false
// when the source cannot seek or the move fails.
bool SeekArchiveSource(ZipArchiveSource* source, std::int64_t offset, bool fromEnd);

// The position as an archive offset; -1 when it cannot be read.
std::int64_t TellArchiveSource(ZipArchiveSource* source);

// Closes the file when the source owns it, then frees the source.
void CloseArchiveSource(ZipArchiveSource* source);
