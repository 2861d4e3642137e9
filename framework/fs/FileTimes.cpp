#include "framework/fs/FileApi.h"
#include "framework/fs/FileObject.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"
#include "framework/time/Clock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fw {
namespace {

constexpr const char* kCreationAttribute = "user.diduzi.ctime";

std::int64_t ToNanos(const struct timespec& ts) {
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct timespec ToTimespec(std::int64_t nanos) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(nanos / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(nanos % 1'000'000'000);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1'000'000'000;
        ts.tv_sec -= 1;
    }
    return ts;
}

bool StoreCreationTime(int fd, std::int64_t nanos) {
    std::string text = std::to_string(nanos);
    return fsetxattr(fd, kCreationAttribute, text.data(), text.size(), 0) == 0;
}

// The creation time: the stored attribute, else the birth time, else the change time.
std::int64_t CreationNanos(int fd, const struct stat& st) {
    char text[32] = {};
    ssize_t length = fgetxattr(fd, kCreationAttribute, text, sizeof text - 1);
    if (length > 0) {
        char* end = nullptr;
        long long value = std::strtoll(text, &end, 10);
        if (end && *end == '\0') {
            return value;
        }
    }
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        return static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1'000'000'000 + sx.stx_btime.tv_nsec;
    }
    return ToNanos(st.st_ctim);
}

bool CanWriteAttributes(DWORD access) {
    return AccessWrites(access) || (access & FILE_WRITE_ATTRIBUTES);
}

} // namespace

void StampCreationTime(int fd) {
    StoreCreationTime(fd, NowNanos());
}

} // namespace fw

BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
    using namespace fw;
    FileObject* object = HandleObject<FileObject>(file);
    if (!object) {
        return FALSE;
    }
    struct stat st {};
    if (fstat(object->Fd(), &st) != 0) {
        return FailWithErrno();
    }
    if (creation) {
        *creation = UnixNanosToFileTime(CreationNanos(object->Fd(), st));
    }
    if (lastAccess) {
        *lastAccess = UnixNanosToFileTime(ToNanos(st.st_atim));
    }
    if (lastWrite) {
        *lastWrite = UnixNanosToFileTime(ToNanos(st.st_mtim));
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
    using namespace fw;
    FileObject* object = HandleObject<FileObject>(file);
    if (!object) {
        return FALSE;
    }
    if (!CanWriteAttributes(object->Access())) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (creation && !StoreCreationTime(object->Fd(), FileTimeToUnixNanos(*creation))) {
        return FailWithErrno();
    }
    if (lastAccess || lastWrite) {
        struct timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (lastAccess) {
            times[0] = ToTimespec(FileTimeToUnixNanos(*lastAccess));
        }
        if (lastWrite) {
            times[1] = ToTimespec(FileTimeToUnixNanos(*lastWrite));
        }
        if (futimens(object->Fd(), times) != 0) {
            return FailWithErrno();
        }
    }
    return TRUE;
}
