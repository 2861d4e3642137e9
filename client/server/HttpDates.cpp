#include "client/server/CRequestSocket.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

// The dates of the Date, Last-Modified and If-Modified-Since headers. A date is written as the
// UTC time it names. Values are built from UTC calendar fields through the local-time conversion
// on both sides of every comparison, so a file's date sent back compares equal to the file's.

namespace {

constexpr const char* kMonthNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthTitles[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The last year a date's four digits can carry: the server writes later ones with more digits,
// which no form of the date can be read back from.
constexpr int kLastReadableYear = 9999;

// A file time without a date (below the earliest one, 1601-01-01, as the file layer gives a file
// dated before it) counts as that earliest date, both where it is written and where it is
// compared, so that the date written compares equal.
FILETIME DatedFileTime(const FILETIME& fileTime) {
    return fw::FileTimeToTicks(fileTime) < 0 ? FILETIME{} : fileTime;
}

// The value of UTC calendar fields through the local-time conversion; 0 before 1900.
CTime ValueOfFields(const SYSTEMTIME& fields) {
    if (fields.wYear < 1900) {
        return CTime(0);
    }
    return CTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond);
}

// Written as the date they are, before 1900 too: a file's date is never written as another. The
// fields are written as they stand, not through local time, where a date that the local clocks
// skipped (at the start of daylight saving) would come back an hour later.
CString FormatFields(const FILETIME& fileTime, const SYSTEMTIME& fields) {
    CTime utc(fw::FileTimeToTicks(fileTime) / fw::kFileTimeTicksPerSecond - fw::kFileTimeEpochOffset);
    // Day and month names are English whatever the process's locale, as HTTP wants them.
    CString format = fw::LoadStringResource(IDS_SERVER_HTTP_DATE);
    format.Replace("%a", kDayNames[fields.wDayOfWeek % 7]);
    format.Replace("%b", kMonthTitles[(fields.wMonth + 11) % 12]);
    return utc.FormatGmt(format);
}

// The calendar fields down to the second, as one number that orders and tells them apart.
std::int64_t SecondOf(const SYSTEMTIME& fields) {
    std::int64_t days = (static_cast<std::int64_t>(fields.wYear) * 13 + fields.wMonth) * 32 + fields.wDay;
    return ((days * 24 + fields.wHour) * 60 + fields.wMinute) * 60 + fields.wSecond;
}

} // namespace

CString FormatHttpDate(const FILETIME* fileTime) {
    FILETIME time;
    if (fileTime != nullptr) {
        time = DatedFileTime(*fileTime);
    } else {
        GetSystemTimeAsFileTime(&time);
    }
    SYSTEMTIME fields;
    FileTimeToSystemTime(&time, &fields);
    // A date names a whole second, and every response writes one or two (Date, Last-Modified):
    // the last few are kept, so a burst of responses formats each second once. UI thread only.
    struct Formatted {
        std::int64_t second = -1;
        CString text;
    };
    static Formatted recent[2];
    static int replaced = 0;
    std::int64_t second = SecondOf(fields);
    for (const Formatted& entry : recent) {
        if (entry.second == second) {
            return entry.text;
        }
    }
    Formatted& entry = recent[replaced];
    replaced = (replaced + 1) % 2;
    entry.second = -1;
    entry.text = FormatFields(time, fields);
    entry.second = second;
    return entry.text;
}

bool ParseHttpDate(const CString& text, CTime& out) {
    if (text.GetLength() < 3) {
        return false;
    }
    int day, month, year, hour, minute, second;
    char form = text[3];
    if (form == ' ') {
        day = ParseDecimal(text.Mid(8, 2));
        month = MonthFromName(text.Mid(4, 3));
        year = ParseDecimal(text.Mid(20, 4));
        hour = ParseDecimal(text.Mid(11, 2));
        minute = ParseDecimal(text.Mid(14, 2));
        second = ParseDecimal(text.Mid(17, 2));
    } else if (form == ',') {
        day = ParseDecimal(text.Mid(5, 2));
        month = MonthFromName(text.Mid(8, 3));
        year = ParseDecimal(text.Mid(12, 4));
        hour = ParseDecimal(text.Mid(17, 2));
        minute = ParseDecimal(text.Mid(20, 2));
        second = ParseDecimal(text.Mid(23, 2));
    } else {
        int m = text.Find(", ");
        if (m < 0) {
            return false;
        }
        day = ParseDecimal(text.Mid(m + 2, 2));
        month = MonthFromName(text.Mid(m + 5, 3));
        year = ParseDecimal(text.Mid(m + 9, 2));
        hour = ParseDecimal(text.Mid(m + 12, 2));
        minute = ParseDecimal(text.Mid(m + 15, 2));
        second = ParseDecimal(text.Mid(m + 18, 2));
        year += year > 50 ? 1900 : 2000;
    }
    if (year == 0) {
        return false;
    }
    CTime value(0);
    if (year >= 1900) {
        if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
            minute > 59 || second < 0 || second > 59 || year > kLastReadableYear) {
            return false;
        }
        // Before 1970 too: the file's side gives such a file the same value.
        value = CTime(year, month, day, hour, minute, second);
        // A minute that the conversion moved (into a gap of the local clocks of less than an
        // hour) says the date is not one the local clocks showed.
        SYSTEMTIME local;
        if (!value.GetAsSystemTime(local) || local.wMinute != minute) {
            return false;
        }
    } else if (minute < 0 || minute > 59) {
        // Before 1900 the value is 0 whatever the date, so the date's minute is not compared
        // with that of the value; it must still be a minute.
        return false;
    }
    out = value;
    return true;
}

BOOL CRequestSocket::IsModifiedSince(CTime since) {
    // The last write time the file's open found.
    SYSTEMTIME fields;
    FILETIME lastWrite = DatedFileTime(request->opened.lastWrite);
    if (fileHandle == INVALID_HANDLE_VALUE || !FileTimeToSystemTime(&lastWrite, &fields)) {
        return TRUE;
    }
    return ValueOfFields(fields) > since;
}

std::int32_t ParseDecimal(const CString& text) {
    int i = 0;
    while (i < text.GetLength() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                                    text[i] == '\v' || text[i] == '\f')) {
        ++i;
    }
    // Nothing is checked: every character adds its code minus that of "0", in 32-bit arithmetic.
    std::uint32_t value = 0;
    for (; i < text.GetLength(); ++i) {
        value = value * 10u + static_cast<std::uint32_t>(static_cast<unsigned char>(text[i]) - 48);
    }
    return static_cast<std::int32_t>(value);
}

int MonthFromName(const CString& text) {
    for (int month = 0; month < 12; ++month) {
        if (text.CompareNoCase(kMonthNames[month]) == 0) {
            return month + 1;
        }
    }
    return 13;
}
