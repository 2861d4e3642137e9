#include "framework/fs/CrtFile.h"

#include "framework/fs/PathRules.h"
#include "framework/fs/Prefix.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The open flags of an fopen mode: "r", "w" or "a", then any of "+", "b", "t" and "x". False for
// any other mode.
bool OpenFlagsOfMode(const char* mode, int& flags) {
    bool update = false;
    bool exclusive = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+') {
            update = true;
        } else if (*c == 'x') {
            exclusive = true;
        } else if (*c != 'b' && *c != 't') {
            return false;
        }
    }
    switch (mode[0]) {
    case 'r':
        flags = update ? O_RDWR : O_RDONLY;
        return !exclusive;
    case 'w':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (exclusive ? O_EXCL : 0);
        return true;
    case 'a':
        flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        return !exclusive;
    default:
        return false;
    }
}

} // namespace

errno_t fopen_s(FILE** stream, const char* fileName, const char* mode) {
    if (!stream) {
        return EINVAL;
    }
    *stream = nullptr;
    int flags = 0;
    if (!fileName || !mode || !OpenFlagsOfMode(mode, flags)) {
        return EINVAL;
    }
    // An empty name names no file (the host would take it as the working folder).
    if (!*fileName) {
        return ENOENT;
    }
    // Opened as every file is, so that a FIFO, a device or a folder under the name is refused at
    // once.
    struct stat st {};
    int fd = fw::OpenHostFile(fw::ToHostPath(fileName), flags, 0666, st);
    if (fd < 0) {
        return errno;
    }
    *stream = fdopen(fd, mode);
    if (!*stream) {
        int error = errno;
        close(fd);
        return error;
    }
    return 0;
}
