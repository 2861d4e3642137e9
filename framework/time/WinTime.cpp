/*
 * Provides Win32-style time calls on the C library: a FILETIME is a 64-bit count of 100-ns ticks
 * split into two DWORDs, and conversions pass through Unix seconds shifted by
 * kFileTimeEpochOffset. Calendar fields come from day counts through DaysFromCivil and
 * CivilFromDays in UTC; local time enters only by adding the offset localtime_r reports. The
 * current time comes from fw::NowNanos, so a test's source reaches every caller.
 */
#include "framework/time/WinTime.h"

#include "framework/time/Clock.h"

#include <ctime>

namespace fw {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so the leap day falls last; 1970-01-01 gives y 1969, era 4, yoe
    // 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    // Inverse of DaysFromCivil, counting 146097-day eras; z = 0 yields 1970-01-01, and the last
    // step moves January and February back into the calendar year.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12; SystemTimeToFileTime checks that before calling.
int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// Offset of local time from UTC, in seconds, at the given UTC second.
std::int64_t LocalOffsetAt(std::int64_t utcSeconds) {
    time_t t = static_cast<time_t>(utcSeconds);
    struct tm local {};
    // A failed conversion counts as offset 0; tm_gmtoff is seconds east of UTC, e.g. 28800 for
    // UTC+8.
    if (!localtime_r(&t, &local)) {
        return 0;
    }
    return local.tm_gmtoff;
}

} // namespace

// A high word of 0x80000000 or more gives negative ticks, which FileTimeToSystemTime refuses.
std::int64_t FileTimeToTicks(const FILETIME& fileTime) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) |
                                     fileTime.dwLowDateTime);
}

FILETIME TicksToFileTime(std::int64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    return ft;
}

FILETIME UnixNanosToFileTime(std::int64_t nanos) {
    // Floor division: -1 ns gives seconds -1 and rest 999999999, so 9999999 ticks into the second
    // before the epoch.
    std::int64_t seconds = nanos / 1'000'000'000;
    std::int64_t rest = nanos % 1'000'000'000;
    if (rest < 0) {
        rest += 1'000'000'000;
        --seconds;
    }
    return TicksToFileTime((seconds + kFileTimeEpochOffset) * kFileTimeTicksPerSecond + rest / 100);
}

std::int64_t FileTimeToUnixNanos(const FILETIME& fileTime) {
    return (FileTimeToTicks(fileTime) - kFileTimeEpochOffset * kFileTimeTicksPerSecond) * 100;
}

} // namespace fw

void GetSystemTimeAsFileTime(FILETIME* fileTime) {
    if (fileTime) {
        *fileTime = fw::UnixNanosToFileTime(fw::NowNanos());
    }
}

// Truncates to whole milliseconds of the same clock; a failed conversion leaves systemTime as it
// was.
void GetSystemTime(SYSTEMTIME* systemTime) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, systemTime);
}

void GetLocalTime(SYSTEMTIME* systemTime) {
    FILETIME now;
    FILETIME local;
    GetSystemTimeAsFileTime(&now);
    FileTimeToLocalFileTime(&now, &local);
    FileTimeToSystemTime(&local, systemTime);
}

// Day validity uses the month length: 2024-02-30 fails since February 2024 has 29 days; wDayOfWeek
// is not read.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
    if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
        st->wDay < 1 || st->wDay > fw::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t days = fw::DaysFromCivil(st->wYear, st->wMonth, st->wDay);
    std::int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *fileTime = fw::TicksToFileTime((seconds + fw::kFileTimeEpochOffset) * fw::kFileTimeTicksPerSecond +
                                    st->wMilliseconds * 10'000);
    return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* st) {
    if (!fileTime || !st) {
        return FALSE;
    }
    std::int64_t ticks = fw::FileTimeToTicks(*fileTime);
    if (ticks < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::int64_t seconds = ticks / fw::kFileTimeTicksPerSecond - fw::kFileTimeEpochOffset;
    // Floor division keeps secondOfDay in 0..86399 before 1970: seconds -1 gives day -1 and
    // 23:59:59.
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    std::int64_t secondOfDay = seconds - days * 86400;
    std::int64_t year;
    unsigned month;
    unsigned day;
    fw::CivilFromDays(days, year, month, day);
    st->wYear = static_cast<WORD>(year);
    st->wMonth = static_cast<WORD>(month);
    st->wDay = static_cast<WORD>(day);
    // 1970-01-01 was a Thursday.
    st->wDayOfWeek = static_cast<WORD>(((days % 7) + 7 + 4) % 7);
    st->wHour = static_cast<WORD>(secondOfDay / 3600);
    st->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    st->wSecond = static_cast<WORD>(secondOfDay % 60);
    // Remainder ticks within the second over 10000 per millisecond: 1234567 ticks gives 123 ms.
    st->wMilliseconds = static_cast<WORD>(ticks % fw::kFileTimeTicksPerSecond / 10'000);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
    if (!fileTime || !localFileTime) {
        return FALSE;
    }
    std::int64_t ticks = fw::FileTimeToTicks(*fileTime);
    // The offset in force at this instant is used, so a summer time stamp gets summer's offset
    // even in winter.
    std::int64_t utcSeconds = ticks / fw::kFileTimeTicksPerSecond - fw::kFileTimeEpochOffset;
    *localFileTime = fw::TicksToFileTime(ticks + fw::LocalOffsetAt(utcSeconds) * fw::kFileTimeTicksPerSecond);
    return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
    if (!localFileTime || !fileTime) {
        return FALSE;
    }
    std::int64_t ticks = fw::FileTimeToTicks(*localFileTime);
    // In a UTC+8 zone local 08:00 first finds 28800 at 08:00 UTC, then looks again at 00:00 UTC,
    // giving 00:00 UTC.
    std::int64_t localSeconds = ticks / fw::kFileTimeTicksPerSecond - fw::kFileTimeEpochOffset;
    // The offset is looked up at the UTC instant the local time most likely stands for.
    std::int64_t offset = fw::LocalOffsetAt(localSeconds - fw::LocalOffsetAt(localSeconds));
    *fileTime = fw::TicksToFileTime(ticks - offset * fw::kFileTimeTicksPerSecond);
    return TRUE;
}
