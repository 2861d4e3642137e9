#include "framework/fs/CrtFile.h"

#include "framework/fs/Prefix.h"

#include <cerrno>

errno_t fopen_s(FILE** stream, const char* fileName, const char* mode) {
    if (!stream) {
        return EINVAL;
    }
    *stream = nullptr;
    if (!fileName || !mode) {
        return EINVAL;
    }
    // An empty name names no file (the host would take it as the working folder).
    if (!*fileName) {
        return ENOENT;
    }
    *stream = std::fopen(fw::ToHostPath(fileName).c_str(), mode);
    return *stream ? 0 : errno;
}
