/*
 * Maps file times between the platform's FILETIME and the host's timespec for GetFileTime and
 * SetFileTime. Access and write times are the host's atime and mtime. The creation time comes from
 * an extended attribute holding decimal nanoseconds since 1970, else from the host birth time,
 * else from the change time. SetFileTime and StampCreationTime write that attribute, and the
 * folder search also uses HostTimeToFileTime. Every conversion works in whole seconds plus
 * nanoseconds, so no date overflows 64 bits.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/FileObject.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"
#include "framework/time/Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace fw {
namespace {

constexpr const char* kCreationAttribute = "user.diduzi.ctime";

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerTick = 100;
// The furthest second either way whose FILETIME still fits its 64 bits.
constexpr std::int64_t kLastFileTimeSecond =
    std::numeric_limits<std::int64_t>::max() / kFileTimeTicksPerSecond - kFileTimeEpochOffset - 1;
// Both bounds keep a second of margin. So in HostTimeToFileTime, (seconds + epoch offset) * ticks
// per second, plus under a second of ticks, stays within 64 bits.
constexpr std::int64_t kFirstFileTimeSecond =
    std::numeric_limits<std::int64_t>::min() / kFileTimeTicksPerSecond - kFileTimeEpochOffset + 1;

// FILETIME <-> host time, by seconds and the nanoseconds within them: a count of nanoseconds since
// 1970 would overflow 64 bits after the year 2262.
struct timespec ToTimespec(const FILETIME& fileTime) {
    // Division truncates toward zero, so negative ticks leave a negative remainder. The fix-up
    // borrows a second: ticks -1 give seconds -1 and a rest one tick short of a second, which
    // keeps tv_nsec in 0..999999999.
    std::int64_t ticks = FileTimeToTicks(fileTime);
    std::int64_t seconds = ticks / kFileTimeTicksPerSecond;
    std::int64_t rest = ticks % kFileTimeTicksPerSecond;
    if (rest < 0) {
        rest += kFileTimeTicksPerSecond;
        --seconds;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(seconds - kFileTimeEpochOffset);
    ts.tv_nsec = static_cast<long>(rest * kNanosPerTick);
    return ts;
}

// The creation attribute holds nanoseconds since 1970 in decimal, of any length; it is written and
// read as seconds and the nanoseconds within them, so no date overflows it.
std::string NanosText(const struct timespec& ts) {
    // A negative time is written as a minus sign and its magnitude. tv_sec -2 with tv_nsec
    // 250000000 is -1.75 s, so seconds becomes 1 and nanos 750000000, giving "-1750000000".
    std::int64_t seconds = ts.tv_sec;
    std::int64_t nanos = ts.tv_nsec;
    std::string sign;
    if (seconds < 0) {
        sign = "-";
        if (nanos > 0) {
            seconds = -seconds - 1;
            nanos = kNanosPerSecond - nanos;
        } else {
            seconds = -seconds;
        }
    }
    if (seconds == 0) {
        return sign + std::to_string(nanos);
    }
    std::string fraction = std::to_string(nanos);
    return sign + std::to_string(seconds) + std::string(9 - fraction.size(), '0') + fraction;
}

bool ParseNanosText(const std::string& text, struct timespec& ts) {
    // The last nine digits are nanoseconds and any before them are seconds. "-1750000000" gives 1
    // and 750000000, which are negated to -1 and -750000000, then borrowed back to -2 and
    // 250000000.
    bool negative = !text.empty() && text[0] == '-';
    std::string digits = text.substr(negative ? 1 : 0);
    // Up to 18 digits of seconds and 9 of nanoseconds.
    if (digits.empty() || digits.size() > 27 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    size_t split = digits.size() > 9 ? digits.size() - 9 : 0;
    std::int64_t seconds = split > 0 ? std::stoll(digits.substr(0, split)) : 0;
    std::int64_t nanos = std::stoll(digits.substr(split));
    if (negative) {
        seconds = -seconds;
        nanos = -nanos;
        if (nanos < 0) {
            nanos += kNanosPerSecond;
            --seconds;
        }
    }
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>(nanos);
    return true;
}

bool StoreCreationTime(int fd, const struct timespec& ts) {
    std::string text = NanosText(ts);
    return fsetxattr(fd, kCreationAttribute, text.data(), text.size(), 0) == 0;
}

// The creation time: the stored attribute, else the birth time, else the change time.
struct timespec CreationTime(int fd, const struct stat& st) {
    // 40 bytes hold the longest accepted text, a sign and 27 digits, with the last byte held back.
    // A longer stored value makes fgetxattr fail, so the fallbacks below apply.
    char text[40] = {};
    ssize_t length = fgetxattr(fd, kCreationAttribute, text, sizeof text - 1);
    struct timespec stored {};
    if (length > 0 && ParseNanosText(std::string(text, static_cast<size_t>(length)), stored)) {
        return stored;
    }
    struct statx sx {};
    // STATX_BTIME is only a request. The birth time is used just when the file system reports it
    // by setting that bit in stx_mask.
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME)) {
        struct timespec birth {};
        birth.tv_sec = static_cast<time_t>(sx.stx_btime.tv_sec);
        birth.tv_nsec = static_cast<long>(sx.stx_btime.tv_nsec);
        return birth;
    }
    return st.st_ctim;
}

bool CanWriteAttributes(DWORD access) {
    return AccessWrites(access) || (access & FILE_WRITE_ATTRIBUTES);
}

} // namespace

void StampCreationTime(int fd) {
    std::int64_t now = NowNanos();
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(now / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(now % kNanosPerSecond);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += kNanosPerSecond;
        --ts.tv_sec;
    }
    StoreCreationTime(fd, ts);
}

FILETIME HostTimeToFileTime(const struct timespec& ts) {
    // Seconds outside FILETIME's range are clamped to its ends instead of wrapping. The
    // nanoseconds are added as 100-nanosecond ticks.
    std::int64_t seconds = std::clamp<std::int64_t>(ts.tv_sec, kFirstFileTimeSecond, kLastFileTimeSecond);
    return TicksToFileTime((seconds + kFileTimeEpochOffset) * kFileTimeTicksPerSecond +
                           ts.tv_nsec / kNanosPerTick);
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
        *creation = HostTimeToFileTime(CreationTime(object->Fd(), st));
    }
    if (lastAccess) {
        *lastAccess = HostTimeToFileTime(st.st_atim);
    }
    if (lastWrite) {
        *lastWrite = HostTimeToFileTime(st.st_mtim);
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
    // Creation is stored first, so a failed attribute write leaves the access and write times
    // untouched.
    if (creation && !StoreCreationTime(object->Fd(), ToTimespec(*creation))) {
        return FailWithErrno();
    }
    if (lastAccess || lastWrite) {
        // UTIME_OMIT tells futimens to leave that time alone, so a null lastAccess or lastWrite
        // keeps its current value. Index 0 is access and index 1 is modification.
        struct timespec times[2];
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_nsec = UTIME_OMIT;
        if (lastAccess) {
            times[0] = ToTimespec(*lastAccess);
        }
        if (lastWrite) {
            times[1] = ToTimespec(*lastWrite);
        }
        if (futimens(object->Fd(), times) != 0) {
            return FailWithErrno();
        }
    }
    return TRUE;
}
