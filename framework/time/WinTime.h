#pragma once

#include "framework/base/WinTypes.h"

// The platform's time records and their conversions.
//
// A FILETIME counts 100-nanosecond intervals since 1601-01-01 00:00:00 UTC; a SYSTEMTIME holds the
// broken-down fields of a time, in UTC or in local time as the call that filled it says. Local time
// is the host's zone (TZ).
//
// Threads: any.
struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

struct SYSTEMTIME {
    WORD wYear = 0;
    WORD wMonth = 0;
    WORD wDayOfWeek = 0;
    WORD wDay = 0;
    WORD wHour = 0;
    WORD wMinute = 0;
    WORD wSecond = 0;
    WORD wMilliseconds = 0;
};

void GetSystemTimeAsFileTime(FILETIME* fileTime);
void GetSystemTime(SYSTEMTIME* systemTime);
void GetLocalTime(SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);

namespace fw {

constexpr std::int64_t kFileTimeTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeEpochOffset = 11'644'473'600;

std::int64_t FileTimeToTicks(const FILETIME& fileTime);
FILETIME TicksToFileTime(std::int64_t ticks);

// Nanoseconds since 1970 UTC <-> FILETIME.
FILETIME UnixNanosToFileTime(std::int64_t nanos);
std::int64_t FileTimeToUnixNanos(const FILETIME& fileTime);

} // namespace fw
