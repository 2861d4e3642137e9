/*
 * Checks the framework's InternetGetCookieA, which answers from a Netscape-format cookies.txt
 * written in the test prefix directory. It joins every cookie whose domain, path, secure flag and
 * expiry fit the URL into one "name=value; name=value" text. It follows the Windows size rules:
 * success counts the terminator, a small buffer fails with the needed size, and no match fails
 * with ERROR_NO_MORE_ITEMS.
 */
#include "framework/net/WinInet.h"
#include "framework/time/Clock.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Fields are domain, subdomain flag, path, secure flag, expiry in seconds (0 never expires here),
// name and value. A leading dot lets subdomains match, the #HttpOnly_ line is never returned, and
// expiry 1000 is already past.
const char* const kCookieFile = "# Netscape HTTP Cookie File\n"
                                ".diduzi.example\tTRUE\t/\tFALSE\t0\t__jf_a_ouvrmjp\t123%7Cabc\n"
                                ".diduzi.example\tTRUE\t/\tFALSE\t0\tsite\t1\n"
                                "diduzi.example\tFALSE\t/\tFALSE\t0\texact\t2\n"
                                ".other.example\tTRUE\t/\tFALSE\t0\tother\t3\n"
                                ".diduzi.example\tTRUE\t/beta\tFALSE\t0\tbeta\t4\n"
                                ".diduzi.example\tTRUE\t/\tTRUE\t0\tsecure\t5\n"
                                "#HttpOnly_.diduzi.example\tTRUE\t/\tFALSE\t0\thidden\t6\n"
                                ".diduzi.example\tTRUE\t/\tFALSE\t1000\texpired\t7\n"
                                "www.diduzi.example\tFALSE\t/\tFALSE\t0\twww\t8\n"
                                ".diduzi.example\tTRUE\t/\tFALSE\t4102444800\tlasting\t9\n";

void WriteCookies(const std::string& text) {
    testenv::WriteHostFile(testenv::PrefixDir() + "/cookies.txt", text);
}

struct CookieCase {
    const char* url;
    const char* text; // nullptr: no cookie
};

void PrintTo(const CookieCase& c, std::ostream* out) {
    *out << c.url;
}

class CookieText : public ::testing::TestWithParam<CookieCase> {
protected:
    void SetUp() override { WriteCookies(kCookieFile); }
};

TEST_P(CookieText, HoldsEveryCookieWhoseDomainAndPathMatch) {
    const CookieCase& c = GetParam();
    char buffer[1024] = {};
    DWORD size = sizeof buffer;
    // The name does not filter: every matching cookie is in the text.
    BOOL ok = InternetGetCookieA(c.url, "__jf_a_ouvrmjp", buffer, &size);
    // A null expectation marks a URL that matches nothing, which fails rather than giving an empty
    // text.
    if (c.text == nullptr) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
        return;
    }
    ASSERT_TRUE(ok) << c.url;
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(size, std::string(c.text).size() + 1);
}

// The longer path /beta comes first; the rest keep file order. A path matches itself and paths
// below it, but not /betamax. The exact-host cookie is not sent to www, and the secure cookie goes
// only over https. Hosts compare without case, and a host that merely ends in the domain text, as
// evildiduzi.example, does not match.
INSTANTIATE_TEST_SUITE_P(
    Urls, CookieText,
    ::testing::Values(
        CookieCase{"http://diduzi.example", "__jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; lasting=9"},
        CookieCase{"http://DIDUZI.Example/", "__jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; lasting=9"},
        CookieCase{"http://www.diduzi.example/x", "__jf_a_ouvrmjp=123%7Cabc; site=1; www=8; lasting=9"},
        CookieCase{"http://diduzi.example/beta",
                   "beta=4; __jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; lasting=9"},
        CookieCase{"http://diduzi.example/beta/res/a.mp3?x=1",
                   "beta=4; __jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; lasting=9"},
        CookieCase{"http://diduzi.example/betamax", "__jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; lasting=9"},
        CookieCase{"https://diduzi.example/",
                   "__jf_a_ouvrmjp=123%7Cabc; site=1; exact=2; secure=5; lasting=9"},
        CookieCase{"http://other.example/", "other=3"}, CookieCase{"http://nothing.example/", nullptr},
        CookieCase{"http://evildiduzi.example/", nullptr}, CookieCase{"http://example/", nullptr}));

TEST(InternetGetCookie, NoCookieFileMeansNoCookie) {
    char buffer[128];
    DWORD size = sizeof buffer;
    EXPECT_FALSE(InternetGetCookieA("http://diduzi.example", "__jf_a_ouvrmjp", buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST(InternetGetCookie, ACookiePastItsExpiryIsLeftOut) {
    WriteCookies(kCookieFile);
    // 4102444801 seconds scaled by 10^9 is one second past the lasting cookie's expiry field, so
    // only cookies with expiry 0 remain.
    fw::SetTimeSource([] { return 4102444801LL * 1'000'000'000; });
    char buffer[256];
    DWORD size = sizeof buffer;
    BOOL ok = InternetGetCookieA("http://diduzi.example", nullptr, buffer, &size);
    // The default clock is restored before the assertion, which would return early and leave the
    // fake clock for later tests.
    fw::SetTimeSource({});
    ASSERT_TRUE(ok);
    EXPECT_STREQ(buffer, "__jf_a_ouvrmjp=123%7Cabc; site=1; exact=2");
}

TEST(InternetGetCookie, ABufferTooSmallAsksForTheSizeAndTheRetryGetsAll) {
    // Four cookies of 1 KB each: a text of more than 4 KB.
    std::string file;
    std::string expected;
    for (int i = 0; i < 4; ++i) {
        std::string name = "c" + std::to_string(i);
        std::string value(1020, static_cast<char>('a' + i));
        file += ".diduzi.example\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value + "\n";
        expected += (expected.empty() ? "" : "; ") + name + "=" + value;
    }
    WriteCookies(file);
    // Each cookie adds 2 + 1 + 1020 = 1023 characters and three separators add 6, so the text is
    // 4098 characters and the needed size is 4099.
    ASSERT_GT(expected.size(), 4096u);

    std::vector<char> buffer(128, 'z');
    DWORD size = 128;
    EXPECT_FALSE(InternetGetCookieA("http://diduzi.example", "c0", buffer.data(), &size));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, expected.size() + 1);
    // A failed call leaves the buffer's bytes as they were.
    EXPECT_EQ(buffer[0], 'z');

    // One byte short is still too small.
    buffer.assign(size - 1, 'z');
    DWORD shortSize = size - 1;
    EXPECT_FALSE(InternetGetCookieA("http://diduzi.example", "c0", buffer.data(), &shortSize));
    // 4098 bytes still fails, and the needed size, 4099, is reported again.
    EXPECT_EQ(shortSize, size);

    buffer.assign(size + 1, 'z');
    DWORD grownSize = size + 1;
    ASSERT_TRUE(InternetGetCookieA("http://diduzi.example", "c0", buffer.data(), &grownSize));
    EXPECT_EQ(std::string(buffer.data()), expected);
}

TEST(InternetGetCookie, WithoutABufferTellsTheSize) {
    WriteCookies(kCookieFile);
    DWORD size = 0;
    ASSERT_TRUE(InternetGetCookieA("http://other.example/", nullptr, nullptr, &size));
    EXPECT_EQ(size, 8u); // "other=3" and the terminator
}

TEST(InternetGetCookie, RefusesAUrlThatDoesNotParse) {
    WriteCookies(kCookieFile);
    char buffer[128];
    DWORD size = sizeof buffer;
    // A string with no scheme does not parse as a URL; a null URL is a different error.
    EXPECT_FALSE(InternetGetCookieA("diduzi.example", nullptr, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_INTERNET_INVALID_URL);
    EXPECT_FALSE(InternetGetCookieA(nullptr, nullptr, buffer, &size));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
