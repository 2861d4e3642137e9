#include "framework/fs/FileApi.h"
#include "framework/fs/FileObject.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"
#include "framework/fs/Prefix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

bool HostPathForCall(LPCSTR path, std::string& hostPath) {
    if (!path || !*path) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (std::strlen(path) >= static_cast<size_t>(MAX_PATH)) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    hostPath = ToHostPath(path);
    return true;
}

namespace {

// Never making a terminal the controlling one, never handing a descriptor to a started program.
constexpr int kAlwaysFlags = O_NOCTTY | O_CLOEXEC;
// Looks at a path that is missing and then found by the make of a new file: each time, something
// was made there in between.
constexpr int kLookAttempts = 3;

// Closes the descriptor, if any, and fails with the error; a device without its device, or a
// FIFO without a reader for a writer, is a file that cannot be opened.
int FailOpen(int fd, int error) {
    if (fd >= 0) {
        close(fd);
    }
    errno = error == ENXIO || error == ENODEV ? EACCES : error;
    return -1;
}

// Whether what was found is what the open is for: a folder when it asks for one (O_DIRECTORY),
// a regular file otherwise.
bool IsWhatIsOpened(const struct stat& st, int flags) {
    return (flags & O_DIRECTORY) != 0 ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The end of an open by name: the descriptor, in blocking mode, when it is what the open is for.
int Checked(int fd, struct stat& st, int flags) {
    if (fd < 0) {
        return FailOpen(-1, errno);
    }
    if (fstat(fd, &st) != 0) {
        return FailOpen(fd, errno);
    }
    if (!IsWhatIsOpened(st, flags)) {
        return FailOpen(fd, EACCES);
    }
    int status = fcntl(fd, F_GETFL);
    if (status < 0 || ((status & O_NONBLOCK) && fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)) {
        return FailOpen(fd, errno);
    }
    return fd;
}

// Opens what a path descriptor stands for with the flags, and closes the path
// descriptor. Through /proc/self/fd the open reaches the very file that was looked at, whatever has
// taken the path's place since. Without /proc, or without a descriptor to spare beside the path
// descriptor, the path is opened again, without waiting, and what it opened must be what was looked
// at: an open that the process has one descriptor left for still succeeds.
int OpenThroughPath(int pathFd, const struct stat& seen, const std::string& hostPath, int flags,
                    struct stat& st) {
    int reopenFlags = (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW)) | kAlwaysFlags | O_NONBLOCK;
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", pathFd);
    int fd = open(name, reopenFlags);
    int error = errno;
    close(pathFd);
    if (fd < 0 && (error == ENOENT || error == EMFILE)) {
        fd = open(hostPath.c_str(), reopenFlags | (flags & O_NOFOLLOW));
        error = errno;
    }
    if (fd < 0) {
        return FailOpen(-1, error);
    }
    fd = Checked(fd, st, flags);
    if (fd >= 0 && (st.st_dev != seen.st_dev || st.st_ino != seen.st_ino)) {
        return FailOpen(fd, EACCES);
    }
    return fd;
}

} // namespace

int OpenHostFile(const std::string& hostPath, int flags, mode_t mode, struct stat& st) {
    // An open that may only make a new file never opens what stands at the path.
    if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) {
        return Checked(open(hostPath.c_str(), flags | kAlwaysFlags, mode), st, flags);
    }
    // Anything else is looked at first through a descriptor that opens nothing: an open of a FIFO
    // waits for its other end and releases a process waiting at that end, one of some devices
    // waits for the device. Only what the open is for is then opened.
    bool linkSeen = false;
    for (int attempt = 0; attempt < kLookAttempts; ++attempt) {
        int pathFd = open(hostPath.c_str(), O_PATH | O_CLOEXEC | (flags & (O_DIRECTORY | O_NOFOLLOW)));
        if (pathFd >= 0) {
            struct stat seen {};
            if (fstat(pathFd, &seen) != 0) {
                return FailOpen(pathFd, errno);
            }
            if (!IsWhatIsOpened(seen, flags)) {
                // With O_NOFOLLOW the look finds a link itself, which an open refuses so.
                return FailOpen(pathFd, S_ISLNK(seen.st_mode) ? ELOOP : EACCES);
            }
            return OpenThroughPath(pathFd, seen, hostPath, flags, st);
        }
        if (errno != ENOENT || !(flags & O_CREAT)) {
            return -1;
        }
        if (linkSeen) {
            // A symbolic link whose target is missing, which the look finds missing and the make
            // of a new file finds there: the target is made through the link, as an open that may
            // make a file does. Not waited on, and what it opened is looked at.
            return Checked(open(hostPath.c_str(), flags | kAlwaysFlags | O_NONBLOCK, mode), st, flags);
        }
        // Nothing there: the file is made new, so that what appears in between is never opened.
        int fd = open(hostPath.c_str(), flags | O_EXCL | kAlwaysFlags, mode);
        if (fd >= 0 || errno != EEXIST) {
            return Checked(fd, st, flags);
        }
        // Something appeared in between, or a link stands there: looked at again.
        struct stat link {};
        linkSeen = lstat(hostPath.c_str(), &link) == 0 && S_ISLNK(link.st_mode);
    }
    errno = EACCES;
    return -1;
}

namespace {

// Whether the folder that would hold the path exists, to tell a missing file from a missing path.
DWORD MissingError(const std::string& hostPath) {
    size_t slash = hostPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) {
        return ERROR_FILE_NOT_FOUND;
    }
    struct stat st {};
    return stat(hostPath.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                    : ERROR_PATH_NOT_FOUND;
}

int OpenFlagsFor(DWORD access) {
    bool reads = AccessReads(access);
    bool writes = AccessWrites(access);
    int flags = reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if ((access & FILE_APPEND_DATA) && !(access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA))) {
        flags |= O_APPEND;
    }
    return flags;
}

HANDLE Refuse(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

FileObject* FileOf(HANDLE handle) {
    return HandleObject<FileObject>(handle);
}

// The end of every open of a file, once the descriptor is there: the sharing check, the truncation,
// the creation stamp of a new file and the handle.
HANDLE AdoptOpenedFile(int fd, const struct stat& st, const std::string& host, DWORD access, DWORD share,
                       DWORD disposition, bool existed) {
    FileIdentity identity{st.st_dev, st.st_ino};
    auto object = std::make_unique<FileObject>(fd, identity, access, share, host, false);
    // The sharing is checked before anything changes the file: a refused CREATE_ALWAYS must not
    // have emptied a file someone else holds.
    if (!RegisterOpen(object.get(), identity, access, share)) {
        object.reset();
        if (!existed) {
            unlink(host.c_str());
        }
        return Refuse(ERROR_SHARING_VIOLATION);
    }
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        S_ISREG(st.st_mode)) {
        if (ftruncate(fd, 0) != 0) {
            FailWithErrno();
            return INVALID_HANDLE_VALUE;
        }
    } else {
        // What the open found is still what the file is (a truncated file is not remembered).
        object->openedAs = st;
    }
    if (!existed) {
        StampCreationTime(fd);
    }
    SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return RegisterHandle(object.release());
}

// Most opens are of a regular file that is there. Opening it first and looking at what was opened
// spares a lookup of the whole path; the answers are those of the full way below. Anything else
// (no file, a folder, a refusal of the host's) is left to the full way: the result is then nullptr.
HANDLE OpenExistingFile(const std::string& host, DWORD access, DWORD share, DWORD disposition) {
    if (disposition == CREATE_NEW) {
        return nullptr;
    }
    struct stat st {};
    int fd = OpenHostFile(host, OpenFlagsFor(access), 0, st);
    if (fd < 0) {
        return nullptr;
    }
    bool writes = AccessWrites(access);
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    DWORD refusal = ERROR_SUCCESS;
    if ((writes || truncates) && (st.st_mode & 0222) == 0) {
        refusal = ERROR_ACCESS_DENIED;
    } else if (AccessReads(access) && (st.st_mode & 0444) == 0) {
        refusal = ERROR_ACCESS_DENIED;
    } else if (disposition == TRUNCATE_EXISTING && !writes) {
        refusal = ERROR_INVALID_PARAMETER;
    }
    if (refusal != ERROR_SUCCESS) {
        close(fd);
        return Refuse(refusal);
    }
    return AdoptOpenedFile(fd, st, host, access, share, disposition, true);
}

} // namespace
} // namespace fw

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD share, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD disposition, DWORD flags, HANDLE /*templateFile*/) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(fileName, host)) {
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        return Refuse(ERROR_INVALID_PARAMETER);
    }
    if (HANDLE opened = OpenExistingFile(host, access, share, disposition)) {
        return opened;
    }
    struct stat st {};
    bool exists = stat(host.c_str(), &st) == 0;
    bool writes = AccessWrites(access);

    if (exists && S_ISDIR(st.st_mode)) {
        // Folders open only for their attributes and times, and only with backup semantics.
        if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || writes || disposition == CREATE_NEW ||
            disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
            return Refuse(ERROR_ACCESS_DENIED);
        }
        int fd = OpenHostFile(host, O_RDONLY | O_DIRECTORY, 0, st);
        if (fd < 0) {
            FailWithErrno();
            return INVALID_HANDLE_VALUE;
        }
        auto object =
            std::make_unique<FileObject>(fd, FileIdentity{st.st_dev, st.st_ino}, access, share, host, true);
        if (!RegisterOpen(object.get(), {st.st_dev, st.st_ino}, access, share)) {
            return Refuse(ERROR_SHARING_VIOLATION);
        }
        return RegisterHandle(object.release());
    }

    if (exists) {
        if (disposition == CREATE_NEW) {
            return Refuse(ERROR_FILE_EXISTS);
        }
        // A FIFO, socket or device of the host is no file of the platform's.
        if (!S_ISREG(st.st_mode)) {
            return Refuse(ERROR_ACCESS_DENIED);
        }
        bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
        if ((writes || truncates) && (st.st_mode & 0222) == 0) {
            return Refuse(ERROR_ACCESS_DENIED);
        }
        if (AccessReads(access) && (st.st_mode & 0444) == 0) {
            return Refuse(ERROR_ACCESS_DENIED);
        }
        if (disposition == TRUNCATE_EXISTING && !writes) {
            return Refuse(ERROR_INVALID_PARAMETER);
        }
    } else {
        if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
            return Refuse(MissingError(host));
        }
    }

    int openFlags = OpenFlagsFor(access);
    if (!exists) {
        openFlags |= O_CREAT | O_EXCL;
    }
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = OpenHostFile(host, openFlags, mode, st);
    if (fd < 0 && !exists && errno == EEXIST && disposition != CREATE_NEW) {
        // Another opener made the file between the test and the open: open what is there.
        exists = true;
        fd = OpenHostFile(host, OpenFlagsFor(access), 0, st);
    }
    if (fd < 0) {
        if (errno == ENOENT) {
            return Refuse(MissingError(host));
        }
        FailWithErrno();
        return INVALID_HANDLE_VALUE;
    }
    return AdoptOpenedFile(fd, st, host, access, share, disposition, exists);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* /*overlapped*/) {
    using namespace fw;
    if (bytesRead) {
        *bytesRead = 0;
    }
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    if (!AccessReads(object->Access()) || object->IsDirectory()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (!buffer && bytesToRead > 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD total = 0;
    while (total < bytesToRead) {
        ssize_t n = read(object->Fd(), static_cast<char*>(buffer) + total, bytesToRead - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (bytesRead) {
                *bytesRead = total;
            }
            return Fail(errno == EIO ? ERROR_READ_FAULT : ErrorFromErrno(errno));
        }
        if (n == 0) {
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesRead) {
        *bytesRead = total;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* /*overlapped*/) {
    using namespace fw;
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    if (!AccessWrites(object->Access())) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (!buffer && bytesToWrite > 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    DWORD total = 0;
    while (total < bytesToWrite) {
        ssize_t n = write(object->Fd(), static_cast<const char*>(buffer) + total, bytesToWrite - total);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (bytesWritten) {
                *bytesWritten = total;
            }
            return FailWithErrno();
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesWritten) {
        *bytesWritten = total;
    }
    return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    using namespace fw;
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    int whence = moveMethod == FILE_BEGIN     ? SEEK_SET
                 : moveMethod == FILE_CURRENT ? SEEK_CUR
                 : moveMethod == FILE_END     ? SEEK_END
                                              : -1;
    if (whence < 0) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // One call does it: the host refuses a position before the start with EINVAL and leaves the
    // file where it was, as the platform does.
    off_t position = lseek(object->Fd(), distance.QuadPart, whence);
    if (position < 0) {
        return errno == EINVAL ? Fail(ERROR_NEGATIVE_SEEK) : FailWithErrno();
    }
    if (newPosition) {
        newPosition->QuadPart = position;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    LARGE_INTEGER move;
    if (distanceHigh) {
        move.QuadPart = static_cast<LONGLONG>(
            (static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) | static_cast<DWORD>(distance));
    } else {
        move.QuadPart = distance;
    }
    LARGE_INTEGER position;
    if (!SetFilePointerEx(file, move, &position, moveMethod)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(position.QuadPart >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position.QuadPart & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
    using namespace fw;
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    struct stat st {};
    if (fstat(object->Fd(), &st) != 0) {
        return FailWithErrno();
    }
    if (size) {
        size->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
}

BOOL SetEndOfFile(HANDLE file) {
    using namespace fw;
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    if (!AccessWrites(object->Access())) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    off_t position = lseek(object->Fd(), 0, SEEK_CUR);
    if (position < 0 || ftruncate(object->Fd(), position) != 0) {
        return FailWithErrno();
    }
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
    using namespace fw;
    FileObject* object = FileOf(file);
    if (!object) {
        return FALSE;
    }
    // Writes go straight to the host; a flush only has to report a device that refuses them.
    if (fdatasync(object->Fd()) != 0 && errno != EINVAL && errno != EROFS) {
        return FailWithErrno();
    }
    return TRUE;
}
