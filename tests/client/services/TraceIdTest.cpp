/*
 * Checks how a trace id is built from one cookie of the site root. The cookie's value is
 * URL-unescaped, then gives its leading decimal digits, then the text after a bar if there is one,
 * then a "|K" tail; with no such cookie the id is "client". Each test writes cookies.txt under the
 * program's prefix through WriteCookies and reads the id back with GetTraceId, so it goes through
 * the same cookie store the program reads.
 */
#include "client/services/TraceId.h"

#include "client/services/ServerHosts.h"
#include "tests/client/services/ServicesTestSupport.h"

namespace {

class TraceIdTest : public ServicesTest {
protected:
    // Writes cookies.txt with one cookie per (name, value) for the site root.
    static void WriteCookies(const std::vector<std::pair<std::string, std::string>>& cookies) {
        std::string text = "# Netscape HTTP Cookie File\n";
        for (const auto& [name, value] : cookies) {
            // Each line holds tab-separated fields in the layout the header names: domain with a
            // leading dot, subdomain flag, path, secure flag, an expiry of 0, name, value.
            text += std::string(".") + kSiteRoot + "\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value + "\n";
        }
        testenv::WriteHostFile(fw::PrefixFile("cookies.txt"), text);
    }
};

TEST_F(TraceIdTest, IdIsTheLeadingDigitsAndTheBarTail) {
    struct Case {
        const char* value;
        const char* id;
    };
    // "%7C" is unescaped before parsing, so "12%7Cxy" splits at a bar like "12|xy".
    const Case cases[] = {
        {"123|abc", "123|abc|K"},
        {"12a45|abc", "12|abc|K"},
        {"765", "765|K"},
        {"76x9", "76|K"},
        {"abc", "|K"},
        {"12%7Cxy", "12|xy|K"},
    };
    for (const Case& c : cases) {
        WriteCookies({{"__jf_a_ouvrmjp", c.value}});
        EXPECT_EQ(GetTraceId(), c.id) << c.value;
    }
}

TEST_F(TraceIdTest, WithoutTheCookieTheIdIsClient) {
    EXPECT_EQ(GetTraceId(), "client");
    WriteCookies({{"other", "1"}, {"more", "2"}});
    EXPECT_EQ(GetTraceId(), "client");
    // A name that only begins like the wanted one, with an empty value, does not match.
    EXPECT_EQ(TraceIdFromCookieText("__jf_a_ouvrmj="), "client");
}

TEST_F(TraceIdTest, TheWantedCookieEndsAtTheNextSemicolon) {
    WriteCookies({{"a", "1"}, {"__jf_a_ouvrmjp", "55|x"}, {"z", "9"}});
    EXPECT_EQ(GetTraceId(), "55|x|K");
}

TEST_F(TraceIdTest, LongCookieTextsAreReadInFull) {
    std::string longValue(4000, 'v');
    WriteCookies({{"padding", longValue}, {"__jf_a_ouvrmjp", "9|tail"}});
    // More than 4000 characters back shows that the padding cookie ahead of the wanted one was not
    // cut short.
    CString text = GetUrlCookie(CString("http://") + kSiteRoot, "__jf_a_ouvrmjp");
    EXPECT_GT(text.GetLength(), 4000);
    EXPECT_EQ(GetTraceId(), "9|tail|K");
}

TEST_F(TraceIdTest, UnescapeDecodesAndStopsAtAZeroByte) {
    EXPECT_EQ(UrlUnescapeInPlace("a%7Cb%20c"), "a|b c");
    // "%00" decodes to a zero byte, which ends the result; a lone "%" at the end is kept as it is.
    EXPECT_EQ(UrlUnescapeInPlace("ab%00cd"), "ab");
    EXPECT_EQ(UrlUnescapeInPlace("100%"), "100%");
}

} // namespace
