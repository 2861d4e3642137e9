/*
 * Implements CTime on the C library: a time is kept only as Unix seconds, and each field getter
 * breaks it down afresh with localtime_r, so answers follow the host's zone rules at that instant.
 * Construction from fields goes through mktime, which also normalises out-of-range fields.
 * FILETIME input passes through the Win32-style FileTimeToLocalFileTime and FileTimeToSystemTime
 * before mktime. GetCurrentTime reads fw::NowNanos, so a test's time source applies here too.
 */
#include "framework/time/CTime.h"

#include "framework/time/Clock.h"

#include <ctime>

namespace {

// Each getter calls this anew, so reading several fields of one time costs one conversion each.
struct tm LocalFields(std::int64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm fields {};
    localtime_r(&t, &fields);
    return fields;
}

// strftime answers 0 when the result and its terminator do not fit in 512 bytes, so an overlong
// result comes back empty, like a null or empty format.
CString FormatFields(const struct tm& fields, const char* format) {
    if (!format || !*format) {
        return CString();
    }
    char buffer[512];
    size_t length = std::strftime(buffer, sizeof buffer, format, &fields);
    return CString(buffer, static_cast<int>(length));
}

} // namespace

// Fields move to tm's bases: 2024-02-30 becomes tm_year 124, tm_mon 1, tm_mday 30, which mktime
// turns into 1 March.
CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
    struct tm fields {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = dst;
    time_t t = mktime(&fields);
    seconds_ = t == static_cast<time_t>(-1) ? -1 : static_cast<std::int64_t>(t);
}

CTime::CTime(const SYSTEMTIME& localTime, int dst)
    : CTime(localTime.wYear, localTime.wMonth, localTime.wDay, localTime.wHour, localTime.wMinute,
            localTime.wSecond, dst) {}

// A failed conversion also gives 0; otherwise the local fields go back through mktime, so dst
// decides wall-clock times that occur twice.
CTime::CTime(const FILETIME& fileTime, int dst) {
    FILETIME local;
    SYSTEMTIME fields;
    if (!FileTimeToLocalFileTime(&fileTime, &local) || !FileTimeToSystemTime(&local, &fields) ||
        fields.wYear < 1900) {
        seconds_ = 0;
        return;
    }
    *this = CTime(fields, dst);
}

// Rounds toward negative infinity: -1 ns gives (-1 - 999999999) / 1000000000 = -1, not 0, so
// instants before 1970 land in the right second.
CTime CTime::GetCurrentTime() {
    std::int64_t nanos = fw::NowNanos();
    return CTime(nanos >= 0 ? nanos / 1'000'000'000 : (nanos - 999'999'999) / 1'000'000'000);
}

int CTime::GetYear() const {
    return LocalFields(seconds_).tm_year + 1900;
}
int CTime::GetMonth() const {
    return LocalFields(seconds_).tm_mon + 1;
}
int CTime::GetDay() const {
    return LocalFields(seconds_).tm_mday;
}
int CTime::GetHour() const {
    return LocalFields(seconds_).tm_hour;
}
int CTime::GetMinute() const {
    return LocalFields(seconds_).tm_min;
}
int CTime::GetSecond() const {
    return LocalFields(seconds_).tm_sec;
}
// tm_wday is 0 for Sunday, so this runs 1 to 7, while GetAsSystemTime stores tm_wday unshifted.
int CTime::GetDayOfWeek() const {
    return LocalFields(seconds_).tm_wday + 1;
}

CString CTime::Format(const char* format) const {
    return FormatFields(LocalFields(seconds_), format);
}

CString CTime::FormatGmt(const char* format) const {
    time_t t = static_cast<time_t>(seconds_);
    struct tm fields {};
    gmtime_r(&t, &fields);
    return FormatFields(fields, format);
}

bool CTime::GetAsSystemTime(SYSTEMTIME& localTime) const {
    struct tm fields = LocalFields(seconds_);
    // Same year range that SystemTimeToFileTime accepts.
    if (fields.tm_year + 1900 < 1601 || fields.tm_year + 1900 > 30827) {
        return false;
    }
    localTime.wYear = static_cast<WORD>(fields.tm_year + 1900);
    localTime.wMonth = static_cast<WORD>(fields.tm_mon + 1);
    localTime.wDayOfWeek = static_cast<WORD>(fields.tm_wday);
    localTime.wDay = static_cast<WORD>(fields.tm_mday);
    localTime.wHour = static_cast<WORD>(fields.tm_hour);
    localTime.wMinute = static_cast<WORD>(fields.tm_min);
    localTime.wSecond = static_cast<WORD>(fields.tm_sec);
    localTime.wMilliseconds = 0;
    return true;
}
