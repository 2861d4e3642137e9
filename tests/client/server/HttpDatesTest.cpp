#include "client/server/CRequestSocket.h"
#include "resources/ClientResources.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace {

class HttpDatesTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        RegisterClientResources();
    }
};

// 1994-11-06 08:49:37 UTC.
constexpr std::int64_t kNov6 = 784111777;

// The file time of a second since 1970 UTC, also beyond the nanoseconds that 64 bits count.
FILETIME FileTimeOfSecond(std::int64_t seconds) {
    return fw::TicksToFileTime((seconds + fw::kFileTimeEpochOffset) * fw::kFileTimeTicksPerSecond);
}

TEST_F(HttpDatesTest, TheThreeFormsNameTheSameTime) {
    for (const char* text :
         {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
          "Sun, 06 NOV 1994 08:49:37 GMT", "Sun, 06 nov 1994 08:49:37 GMT"}) {
        CTime parsed;
        ASSERT_TRUE(ParseHttpDate(text, parsed)) << text;
        // Built from the UTC fields through the local-time conversion, as the file side is.
        EXPECT_EQ(parsed.GetTime(), kNov6 - 8 * 3600) << text;
    }
}

TEST_F(HttpDatesTest, TwoDigitYearsAroundFifty) {
    CTime parsed;
    ASSERT_TRUE(ParseHttpDate("Saturday, 01-Jan-50 00:00:00 GMT", parsed));
    EXPECT_EQ(parsed.GetYear(), 2050);
    ASSERT_TRUE(ParseHttpDate("Friday, 31-Dec-99 00:00:00 GMT", parsed));
    EXPECT_EQ(parsed.GetYear(), 1999);
    ASSERT_TRUE(ParseHttpDate("Monday, 01-Jan-51 00:00:00 GMT", parsed));
    EXPECT_EQ(parsed.GetYear(), 1951);
}

TEST_F(HttpDatesTest, TextsThatAreNoDates) {
    CTime untouched(12345);
    for (const char* text :
         {"", "S", "Su", "Sun, 06 Foo 1994 08:49:37 GMT", "Sunday 06-Nov-94 08:49:37 GMT",
          "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:60:00 GMT", "Sun, 32 Nov 1994 08:49:37 GMT",
          "Sun, 06 Nov 0000 08:49:37 GMT", "Sun, 06 Nov 1994 08:4x:37 GMT",
          // A year that four characters spell beyond 9999, and one of five digits.
          "Sun, 06 Nov 99:9 08:49:37 GMT", "Sat, 01 Jan 10082 00:00:00 GMT"}) {
        EXPECT_FALSE(ParseHttpDate(text, untouched)) << text;
        EXPECT_EQ(untouched.GetTime(), 12345) << text;
    }
}

TEST_F(HttpDatesTest, DayPastTheEndOfItsMonthCarriesOver) {
    CTime parsed;
    ASSERT_TRUE(ParseHttpDate("Thu, 31 Feb 2000 00:00:00 GMT", parsed));
    EXPECT_EQ(parsed.GetMonth(), 3);
    EXPECT_EQ(parsed.GetDay(), 2);
}

TEST_F(HttpDatesTest, FormatsFileTimesAsTheUtcTimeTheyName) {
    FILETIME nov6 = fw::UnixNanosToFileTime(kNov6 * 1'000'000'000);
    EXPECT_EQ(FormatHttpDate(&nov6), "Sun, 06 Nov 1994 08:49:37 GMT");
    CTime now;
    EXPECT_TRUE(ParseHttpDate(FormatHttpDate(), now));
}

TEST_F(HttpDatesTest, FileTimesBefore1900AreTheirDatesAndOnesThatCannotBeShownTheEarliest) {
    struct Case {
        FILETIME time;
        const char* written;
    };
    const Case cases[] = {
        {fw::UnixNanosToFileTime(-3786825600ll * 1'000'000'000), "Tue, 01 Jan 1850 00:00:00 GMT"},
        // The earliest date a file time holds.
        {FILETIME{}, "Mon, 01 Jan 1601 00:00:00 GMT"},
        // A file time below that (its top bit set, as the file layer gives a file dated before
        // 1601) has no date: it is written as the earliest.
        {FILETIME{0, 0x80000000u}, "Mon, 01 Jan 1601 00:00:00 GMT"},
        {FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}, "Mon, 01 Jan 1601 00:00:00 GMT"},
    };
    for (const Case& c : cases) {
        // A date formatted just before must not stand in for one that cannot be shown.
        FILETIME nov6 = fw::UnixNanosToFileTime(kNov6 * 1'000'000'000);
        FormatHttpDate(&nov6);
        EXPECT_EQ(FormatHttpDate(&c.time), CString(c.written));
    }
    // Such a date read back from If-Modified-Since leaves the file unmodified: both sides are 0.
    CTime parsed(12345);
    ASSERT_TRUE(ParseHttpDate("Mon, 01 Jan 1601 00:00:00 GMT", parsed));
    EXPECT_EQ(parsed.GetTime(), 0);
}

TEST_F(HttpDatesTest, FormatsTheUtcTimeWhereTheLocalClocksSkipIt) {
    // 02:30 on the day New York's clocks go from 02:00 to 03:00.
    setenv("TZ", "America/New_York", 1);
    tzset();
    FILETIME skipped = fw::UnixNanosToFileTime(1772937000ll * 1'000'000'000);
    EXPECT_EQ(FormatHttpDate(&skipped), "Sun, 08 Mar 2026 02:30:00 GMT");
}

TEST_F(HttpDatesTest, FormattedDatesReadBack) {
    // Ordinary dates, dates before 1970 in UTC or only in local time, and the latest a date's four
    // digits hold.
    for (std::int64_t seconds : {kNov6, std::int64_t{951782400}, std::int64_t{1700000000}, std::int64_t{0},
                                 std::int64_t{-43200}, std::int64_t{10800}, std::int64_t{-2147461200},
                                 std::int64_t{32535216000}, std::int64_t{253402300799}}) {
        FILETIME time = FileTimeOfSecond(seconds);
        CTime parsed;
        ASSERT_TRUE(ParseHttpDate(FormatHttpDate(&time), parsed));
        EXPECT_EQ(parsed.GetTime(), seconds - 8 * 3600);
    }
}

TEST(ParseDecimalTest, AddsEveryCharacterAsADigit) {
    EXPECT_EQ(ParseDecimal(" 6"), 6);
    EXPECT_EQ(ParseDecimal("6 "), 44);
    EXPECT_EQ(ParseDecimal(""), 0);
    EXPECT_EQ(ParseDecimal("1994"), 1994);
    EXPECT_EQ(ParseDecimal("4294967297"), 1);
}

TEST(MonthFromNameTest, WholeNamesInAnyCase) {
    EXPECT_EQ(MonthFromName("jan"), 1);
    EXPECT_EQ(MonthFromName("NOV"), 11);
    EXPECT_EQ(MonthFromName("Dec"), 12);
    EXPECT_EQ(MonthFromName("nove"), 13);
    EXPECT_EQ(MonthFromName(""), 13);
}

} // namespace
