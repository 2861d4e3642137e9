/*
 * Parses the three HTTP date forms with a small cursor, Scanner, each of whose steps consumes
 * exactly what it expects or reports failure. ParseHttpDate trims the text, reads the day name,
 * picks a form by whether a comma follows, then walks that form's fields in order. Only once the
 * cursor has reached the end are the fields range-checked and the SYSTEMTIME filled, with the day
 * of the week computed rather than read. Every failure returns before gmt is written, so a failed
 * parse leaves it unchanged.
 */
#include "framework/net/HttpDate.h"

#include <array>
#include <cctype>
#include <string>

namespace fw {
namespace {

// Lower case because Word lower-cases what it reads, which makes name matching case-blind.
constexpr std::array<std::string_view, 7> kShortDays = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"sunday",   "monday", "tuesday", "wednesday",
                                                       "thursday", "friday", "saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                      "jul", "aug", "sep", "oct", "nov", "dec"};

// A cursor over the text; every step either consumes what it expects or fails.
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ == text_.size(); }

    bool Literal(char ch) {
        if (pos_ < text_.size() && text_[pos_] == ch) {
            ++pos_;
            return true;
        }
        return false;
    }

    // One or more blanks.
    bool Blanks() {
        // Only spaces count; a tab inside the text makes the form fail.
        size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] == ' ') {
            ++pos_;
        }
        return pos_ > start;
    }

    // A run of letters, lower-cased.
    std::string_view Word(std::string& storage) {
        // Stops at the first non-letter and may yield an empty view, which matches no name; the
        // view points into storage, so it is valid only until storage changes.
        storage.clear();
        while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) {
            storage += static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
            ++pos_;
        }
        return storage;
    }

    // Between minDigits and maxDigits decimal digits.
    bool Number(int minDigits, int maxDigits, int& value, int* digits = nullptr) {
        int count = 0;
        value = 0;
        // Reads at most maxDigits, then fails if another digit follows, so a run too long is
        // rejected rather than split; Number(2, 2) on "8:" fails with one digit.
        while (pos_ < text_.size() && count < maxDigits && text_[pos_] >= '0' && text_[pos_] <= '9') {
            value = value * 10 + (text_[pos_] - '0');
            ++pos_;
            ++count;
        }
        if (digits) {
            *digits = count;
        }
        bool moreDigits = pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
        return count >= minDigits && !moreDigits;
    }

private:
    std::string_view text_;
    size_t pos_ = 0;
};

template <size_t N> int IndexOf(const std::array<std::string_view, N>& names, std::string_view word) {
    for (size_t i = 0; i < N; ++i) {
        if (names[i] == word) {
            return static_cast<int>(i);
        }
    }
    // -1 when absent, so callers add 1 and test for 0 to get a month of 1 to 12.
    return -1;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12; callers pass only months found by IndexOf.
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// Day of the week (0 = Sunday) of a date in the proleptic Gregorian calendar.
int DayOfWeek(int year, int month, int day) {
    static constexpr int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as months of the previous year, so the leap day falls at that
    // year's end. For 6 Nov 1994: 1994 + 498 - 19 + 4 + 2 + 6 = 2485, and 2485 % 7 = 0, Sunday.
    if (month < 3) {
        year -= 1;
    }
    return (year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7;
}

bool Time(Scanner& scan, int& hour, int& minute, int& second) {
    // Exactly two digits each, so "8:49:37" is rejected.
    return scan.Number(2, 2, hour) && scan.Literal(':') && scan.Number(2, 2, minute) && scan.Literal(':') &&
           scan.Number(2, 2, second);
}

bool Zone(Scanner& scan) {
    std::string word;
    // "+0000" is the only numeric zone taken; any other offset fails, and "-0000" fails as an
    // unknown word.
    if (scan.Literal('+')) {
        int offset = 0;
        return scan.Number(4, 4, offset) && offset == 0;
    }
    scan.Word(word);
    return word == "gmt" || word == "utc";
}

} // namespace

bool ParseHttpDate(std::string_view text, SYSTEMTIME& gmt) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    // Trailing CR and LF are dropped too, so a header value with its line end still parses.
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }

    Scanner scan(text);
    std::string word;
    scan.Word(word);
    // The day name only selects the form; its value is never compared with the date.
    bool shortDay = IndexOf(kShortDays, word) >= 0;
    bool longDay = IndexOf(kLongDays, word) >= 0;
    if (!shortDay && !longDay) {
        return false;
    }

    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // A comma marks the preferred or obsolete form; without one only the C library form, with a
    // short day name, is accepted.
    if (scan.Literal(',')) {
        if (!scan.Blanks() || !scan.Number(1, 2, day)) {
            return false;
        }
        if (scan.Literal('-')) {
            // "06-Nov-94 08:49:37 GMT"
            int yearDigits = 0;
            if ((month = IndexOf(kMonths, scan.Word(word)) + 1) == 0 || !scan.Literal('-') ||
                !scan.Number(2, 4, year, &yearDigits) || (yearDigits != 2 && yearDigits != 4)) {
                return false;
            }
            if (yearDigits == 2) {
                // 94 becomes 1994 and 05 becomes 2005.
                year += year < 70 ? 2000 : 1900;
            }
        } else {
            // "06 Nov 1994 08:49:37 GMT"
            if (!scan.Blanks() || (month = IndexOf(kMonths, scan.Word(word)) + 1) == 0 || !scan.Blanks() ||
                !scan.Number(4, 4, year)) {
                return false;
            }
        }
        if (!scan.Blanks() || !Time(scan, hour, minute, second) || !scan.Blanks() || !Zone(scan)) {
            return false;
        }
    } else {
        // "Nov  6 08:49:37 1994"
        if (!shortDay || !scan.Blanks() || (month = IndexOf(kMonths, scan.Word(word)) + 1) == 0 ||
            !scan.Blanks() || !scan.Number(1, 2, day) || !scan.Blanks() ||
            !Time(scan, hour, minute, second) || !scan.Blanks() || !scan.Number(4, 4, year)) {
            return false;
        }
    }
    // Any text left after the zone or year fails the parse.
    if (!scan.AtEnd()) {
        return false;
    }
    // DaysInMonth takes the year, so 29 Feb passes only in leap years; 9999 as the top year
    // follows from the four-digit limit.
    if (year < 1601 || day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return false;
    }

    gmt.wYear = static_cast<WORD>(year);
    gmt.wMonth = static_cast<WORD>(month);
    gmt.wDay = static_cast<WORD>(day);
    gmt.wDayOfWeek = static_cast<WORD>(DayOfWeek(year, month, day));
    gmt.wHour = static_cast<WORD>(hour);
    gmt.wMinute = static_cast<WORD>(minute);
    gmt.wSecond = static_cast<WORD>(second);
    // HTTP dates carry whole seconds only.
    gmt.wMilliseconds = 0;
    return true;
}

} // namespace fw
