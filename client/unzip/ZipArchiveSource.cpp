#include "client/unzip/ZipArchiveSource.h"

#include "framework/fs/FileApi.h"

ZipArchiveSource* OpenArchiveSource(const char* path, ZipResult* result) {
    HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *result = ZR_NOFILE;
        return nullptr;
    }
    auto* source = new ZipArchiveSource;
    source->handle = handle;
    DWORD position = SetFilePointer(handle, 0, nullptr, FILE_CURRENT);
    source->canSeek = position != INVALID_SET_FILE_POINTER;
    source->startOffset = source->canSeek ? position : 0;
    *result = ZR_OK;
    return source;
}

std::size_t ReadArchiveSource(ZipArchiveSource* source, void* buffer, std::size_t size, std::size_t count) {
    if (size == 0 || count == 0) {
        return 0;
    }
    // ReadFile takes 32 bits; minizip never asks for more than a buffer's worth at a time.
    std::size_t wanted = size * count;
    if (wanted / size != count || wanted > 0x7FFFFFFFu) {
        source->readError = true;
        return 0;
    }
    DWORD read = 0;
    if (!ReadFile(source->handle, buffer, static_cast<DWORD>(wanted), &read, nullptr)) {
        source->readError = true;
        return 0;
    }
    return read / size;
}

bool SeekArchiveSource(ZipArchiveSource* source, std::int64_t offset, bool fromEnd) {
    if (!source->canSeek) {
        return false;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = fromEnd ? offset : offset + source->startOffset;
    return SetFilePointerEx(source->handle, distance, nullptr, fromEnd ? FILE_END : FILE_BEGIN) != FALSE;
}

std::int64_t TellArchiveSource(ZipArchiveSource* source) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(source->handle, zero, &position, FILE_CURRENT)) {
        return -1;
    }
    return position.QuadPart - source->startOffset;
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
