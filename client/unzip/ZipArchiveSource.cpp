/*
 * Serves minizip's reads from a 64 KiB window over the archive file: ReadArchiveSource copies from
 * the window and refills it through FillBuffer, while SeekArchiveSource and TellArchiveSource only
 * change or report the kept position, so the file pointer moves only on refills. Seek and tell
 * work in archive offsets, which differ from file positions by startOffset.
 */
#include "client/unzip/ZipArchiveSource.h"

#include "framework/fs/FileApi.h"

#include <algorithm>
#include <cstring>

namespace {

// Fills the buffer from the file at the source's position; false when the file could not be read.
bool FillBuffer(ZipArchiveSource* source) {
    // The pointer is set on each refill because seeks never move it.
    LARGE_INTEGER distance;
    distance.QuadPart = source->position;
    DWORD read = 0;
    ++source->fileReads;
    if (!SetFilePointerEx(source->handle, distance, nullptr, FILE_BEGIN) ||
        !ReadFile(source->handle, source->buffer.get(), static_cast<DWORD>(ZipArchiveSource::kBufferSize),
                  &read, nullptr)) {
        // An empty window makes the next read try the file again.
        source->bufferLength = 0;
        return false;
    }
    source->bufferStart = source->position;
    source->bufferLength = read;
    return true;
}

} // namespace

ZipArchiveSource* OpenArchiveSource(const char* path, ZipResult* result) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *result = ZR_NOFILE;
        return nullptr;
    }
    auto* source = new ZipArchiveSource;
    source->handle = handle;
    source->buffer.reset(new unsigned char[ZipArchiveSource::kBufferSize]);
    // A freshly opened handle stands at 0; a failed query marks the source as unable to seek.
    DWORD position = SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
    source->canSeek = position != INVALID_SET_FILE_POINTER;
    source->startOffset = source->canSeek ? position : 0;
    source->position = source->startOffset;
    LARGE_INTEGER size;
    // If the size is unknown, fileSize stays -1 and reads stop only when a refill brings no bytes.
    if (GetFileSizeEx(handle, &size)) {
        source->fileSize = size.QuadPart;
    }
    *result = ZR_OK;
    return source;
}

std::size_t ReadArchiveSource(ZipArchiveSource* source, void* buffer, std::size_t size, std::size_t count) {
    if (size == 0 || count == 0) {
        return 0;
    }
    ++source->reads;
    // ReadFile takes 32 bits; minizip never asks for more than a buffer's worth at a time.
    std::size_t wanted = size * count;
    // The division catches a wrapped product, where wanted / size no longer equals count.
    if (wanted / size != count || wanted > 0x7FFFFFFFu) {
        source->readError = true;
        return 0;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < wanted) {
        if (source->fileSize >= 0 && source->position >= source->fileSize) {
            break;
        }
        std::int64_t offset = source->position - source->bufferStart;
        // Refill whenever the position falls outside [bufferStart, bufferStart + bufferLength), as
        // it does after a seek.
        if (offset < 0 || offset >= static_cast<std::int64_t>(source->bufferLength)) {
            if (!FillBuffer(source)) {
                source->readError = true;
                break;
            }
            if (source->bufferLength == 0) {
                break;
            }
            offset = 0;
        }
        std::size_t piece = std::min(wanted - done, source->bufferLength - static_cast<std::size_t>(offset));
        std::memcpy(out + done, source->buffer.get() + offset, piece);
        done += piece;
        source->position += static_cast<std::int64_t>(piece);
    }
    // Example: size 4 and count 3 with 10 bytes left copies 10 bytes and answers 2; the 2 bytes of
    // the partial unit still advance the position.
    return done / size;
}

bool SeekArchiveSource(ZipArchiveSource* source, std::int64_t offset, bool fromEnd) {
    if (!source->canSeek) {
        return false;
    }
    std::int64_t target = 0;
    if (fromEnd) {
        if (source->fileSize < 0) {
            LARGE_INTEGER size;
            if (!GetFileSizeEx(source->handle, &size)) {
                return false;
            }
            source->fileSize = size.QuadPart;
        }
        target = source->fileSize + offset;
    } else {
        // Targets past the end are accepted; reads from there return nothing.
        target = offset + source->startOffset;
    }
    if (target < 0) {
        return false;
    }
    source->position = target;
    return true;
}

std::int64_t TellArchiveSource(ZipArchiveSource* source) {
    return source->position - source->startOffset;
}

void CloseArchiveSource(ZipArchiveSource* source) {
    if (!source) {
        return;
    }
    if (source->closeHandle && source->handle) {
        CloseHandle(source->handle);
    }
    delete source;
}
