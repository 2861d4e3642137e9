#pragma once

#include "framework/text/CString.h"
#include "framework/time/WinTime.h"

#include <cstdint>

// A span between two times, in whole seconds.
class CTimeSpan {
public:
    CTimeSpan() = default;
    explicit CTimeSpan(std::int64_t seconds) : seconds_(seconds) {}
    CTimeSpan(long days, int hours, int minutes, int seconds)
        : seconds_(((static_cast<std::int64_t>(days) * 24 + hours) * 60 + minutes) * 60 + seconds) {}

    std::int64_t GetTimeSpan() const { return seconds_; }
    std::int64_t GetTotalHours() const { return seconds_ / 3600; }
    std::int64_t GetTotalMinutes() const { return seconds_ / 60; }
    std::int64_t GetTotalSeconds() const { return seconds_; }

private:
    std::int64_t seconds_ = 0;
};

// A point in time: signed 64-bit seconds since 1970-01-01 00:00:00 UTC, broken down and built in
// the host's local time zone.
//
// Threads: a value type.
class CTime {
public:
    CTime() = default;
    CTime(std::int64_t seconds) : seconds_(seconds) {}
    // Builds the time from local wall-clock fields; a day past the end of its month carries into
    // the next (mktime's normalisation). dst < 0 lets the system decide daylight saving.
    CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
    // Builds the time from the local wall-clock fields of a SYSTEMTIME.
    explicit CTime(const SYSTEMTIME& localTime, int dst = -1);
    // Converts a UTC file time to local time and builds the time from its fields; a file time whose
    // local year is before 1900 gives 0.
    explicit CTime(const FILETIME& fileTime, int dst = -1);

    static CTime GetCurrentTime();

    std::int64_t GetTime() const { return seconds_; }

    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const; // 1 = Sunday

    // strftime formatting in local time, or in UTC for FormatGmt.
    CString Format(const char* format) const;
    CString FormatGmt(const char* format) const;

    // Local broken-down time with milliseconds 0.
    bool GetAsSystemTime(SYSTEMTIME& localTime) const;

    CTimeSpan operator-(CTime other) const { return CTimeSpan(seconds_ - other.seconds_); }
    CTime operator-(CTimeSpan span) const { return CTime(seconds_ - span.GetTimeSpan()); }
    CTime operator+(CTimeSpan span) const { return CTime(seconds_ + span.GetTimeSpan()); }

    friend bool operator==(CTime a, CTime b) { return a.seconds_ == b.seconds_; }
    friend bool operator!=(CTime a, CTime b) { return a.seconds_ != b.seconds_; }
    friend bool operator<(CTime a, CTime b) { return a.seconds_ < b.seconds_; }
    friend bool operator>(CTime a, CTime b) { return a.seconds_ > b.seconds_; }
    friend bool operator<=(CTime a, CTime b) { return a.seconds_ <= b.seconds_; }
    friend bool operator>=(CTime a, CTime b) { return a.seconds_ >= b.seconds_; }

private:
    std::int64_t seconds_ = 0;
};
