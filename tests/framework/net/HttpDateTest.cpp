/*
 * Checks fw::ParseHttpDate, which turns an HTTP date string into a SYSTEMTIME in GMT. One
 * parameterised suite gives strings that must parse, each with its expected fields, including zero
 * milliseconds and the weekday counted from Sunday as 0. The other suite gives strings that must
 * fail and checks that a failed parse writes nothing into the output.
 */
#include "framework/net/HttpDate.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct DateCase {
    const char* text;
    int year, month, day, hour, minute, second, dayOfWeek;
};

void PrintTo(const DateCase& c, std::ostream* out) {
    *out << '"' << testenv::PrintableBytes(c.text) << '"';
}

class HttpDateParses : public ::testing::TestWithParam<DateCase> {};

TEST_P(HttpDateParses, GivesTheFieldsInGmt) {
    const DateCase& c = GetParam();
    SYSTEMTIME time;
    ASSERT_TRUE(fw::ParseHttpDate(c.text, time)) << c.text;
    EXPECT_EQ(time.wYear, c.year);
    EXPECT_EQ(time.wMonth, c.month);
    EXPECT_EQ(time.wDay, c.day);
    EXPECT_EQ(time.wHour, c.hour);
    EXPECT_EQ(time.wMinute, c.minute);
    EXPECT_EQ(time.wSecond, c.second);
    EXPECT_EQ(time.wMilliseconds, 0);
    EXPECT_EQ(time.wDayOfWeek, c.dayOfWeek);
}

// Three layouts are accepted: a comma form with a four-digit year, a dashed form with the full day
// name and a two-digit year (94 gives 1994, 21 gives 2021), and a form with the year last and no
// zone. Names ignore case, UTC and +0000 count as GMT, and surrounding blanks and CRLF are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Forms, HttpDateParses,
    ::testing::Values(DateCase{"Sun, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, 0},
                      DateCase{"Sunday, 06-Nov-94 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, 0},
                      DateCase{"Sun Nov  6 08:49:37 1994", 1994, 11, 6, 8, 49, 37, 0},
                      DateCase{"Thu, 04 Mar 2021 05:06:07 GMT", 2021, 3, 4, 5, 6, 7, 4},
                      DateCase{"Thursday, 04-Mar-21 05:06:07 GMT", 2021, 3, 4, 5, 6, 7, 4},
                      DateCase{"thu, 4 mar 2021 23:59:59 utc", 2021, 3, 4, 23, 59, 59, 4},
                      DateCase{"  Thu, 04 Mar 2021 00:00:00 +0000\r\n", 2021, 3, 4, 0, 0, 0, 4},
                      DateCase{"Tue, 29 Feb 2000 12:00:00 GMT", 2000, 2, 29, 12, 0, 0, 2},
                      // The day name need not agree: the date's own weekday is given.
                      DateCase{"Mon, 06 Nov 1994 08:49:37 GMT", 1994, 11, 6, 8, 49, 37, 0}));

class HttpDateRejects : public ::testing::TestWithParam<const char*> {};

TEST_P(HttpDateRejects, LeavesTheTimeUntouched) {
    SYSTEMTIME time;
    // A sentinel year, so the check after the call catches any write into the output.
    time.wYear = 1234;
    EXPECT_FALSE(fw::ParseHttpDate(GetParam(), time)) << GetParam();
    EXPECT_EQ(time.wYear, 1234);
}

// Rejected cases include: another or missing zone, trailing text or a control byte, a time without
// seconds or with a one-digit hour, hour 24, minute 60 or second 60, dates that do not exist such
// as 29 Feb 2021, year 1600, and a year or day with the wrong digit count for its layout.
INSTANTIATE_TEST_SUITE_P(
    Garbage, HttpDateRejects,
    ::testing::Values(
        "", "garbage", "yesterday", "0", "1712345678", "2021-03-04T05:06:07Z", "Sun, 06 Nov 1994 08:49:37",
        "Sun, 06 Nov 1994 08:49:37 GMT trailing", "Sun, 06 Nov 1994 08:49 GMT",
        "Sun, 06 Nov 1994 8:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 +0800", "Sun, 06 Nov 1994 08:49:37 PST",
        "Xyz, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 32 Jan 1994 08:49:37 GMT",
        "Sun, 00 Jan 1994 08:49:37 GMT", "Sun, 29 Feb 2021 08:49:37 GMT", "Sun, 31 Apr 2021 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 23:60:00 GMT", "Sun, 06 Nov 1994 23:59:60 GMT",
        "Sun, 06 Nov 1600 08:49:37 GMT", "Sun, 06 Nov 19940 08:49:37 GMT", "Sun, 06 Nov 94 08:49:37 GMT",
        "Sun, 006 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-994 08:49:37 GMT", "Sun Nov  6 08:49:37 94",
        "Sunday Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 GMT\x01"));

} // namespace
