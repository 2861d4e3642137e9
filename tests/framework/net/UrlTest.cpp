/*
 * Table-driven tests of AfxParseURL and UrlUnescapeA. An accepted URL must yield its service type,
 * server, object and port, overwriting stale values set beforehand. A rejected URL must return
 * false and reset every output to unknown, empty or zero. The unescape tests cover in-place
 * decoding that keeps malformed escapes, the flag that leaves query and fragment alone, decoding
 * into a caller's buffer with size reporting, and refusal of missing arguments.
 */
#include "framework/net/Url.h"

#include "tests/support/TestEnvironment.h"

#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

// One accepted URL and the parts AfxParseURL must report for it.
struct ParseCase {
    const char* url;
    DWORD serviceType;
    const char* server;
    const char* object;
    INTERNET_PORT port;
};

// gtest prints a parameter through PrintTo; PrintableBytes is used because some URLs hold
// non-ASCII bytes.
void PrintTo(const ParseCase& c, std::ostream* out) {
    *out << testenv::PrintableBytes(c.url);
}

class AfxParseUrlAccepts : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AfxParseUrlAccepts, SplitsServerObjectAndPort) {
    const ParseCase& c = GetParam();
    // The outputs start with stale values, so the test shows that each one is written and not left
    // over.
    DWORD serviceType = 0;
    CString server = "old";
    CString object = "old";
    INTERNET_PORT port = 1;
    ASSERT_TRUE(AfxParseURL(c.url, serviceType, server, object, port)) << c.url;
    EXPECT_EQ(serviceType, c.serviceType);
    EXPECT_STREQ(server, c.server);
    EXPECT_STREQ(object, c.object);
    EXPECT_EQ(port, c.port);
}

// A URL without a path gives object "/". A query or fragment right after the host also gets a
// leading "/". User info is dropped from the server. IPv6 brackets stay in the server. The
// scheme's case does not matter while the host's case is kept. Spaces and non-ASCII bytes in the
// object stay as given, and the default ports are 80 and 443.
INSTANTIATE_TEST_SUITE_P(
    Urls, AfxParseUrlAccepts,
    ::testing::Values(ParseCase{"http://service.diduzi.example/version.txt?t=1712345678",
                                AFX_INET_SERVICE_HTTP, "service.diduzi.example", "/version.txt?t=1712345678",
                                80},
                      ParseCase{"http://host", AFX_INET_SERVICE_HTTP, "host", "/", 80},
                      ParseCase{"http://host/", AFX_INET_SERVICE_HTTP, "host", "/", 80},
                      ParseCase{"http://host:8080/a/b.swf", AFX_INET_SERVICE_HTTP, "host", "/a/b.swf", 8080},
                      ParseCase{"http://host:65535", AFX_INET_SERVICE_HTTP, "host", "/", 65535},
                      ParseCase{"HTTP://Host.Example/A", AFX_INET_SERVICE_HTTP, "Host.Example", "/A", 80},
                      ParseCase{"http://host?x=1", AFX_INET_SERVICE_HTTP, "host", "/?x=1", 80},
                      ParseCase{"http://host/a#frag", AFX_INET_SERVICE_HTTP, "host", "/a#frag", 80},
                      ParseCase{"http://user:pw@host:81/x", AFX_INET_SERVICE_HTTP, "host", "/x", 81},
                      ParseCase{"https://host/x", AFX_INET_SERVICE_HTTPS, "host", "/x", 443},
                      ParseCase{"http://[::1]:8080/x", AFX_INET_SERVICE_HTTP, "[::1]", "/x", 8080},
                      ParseCase{"http://127.0.0.1:5611/w3/a b.mp3", AFX_INET_SERVICE_HTTP, "127.0.0.1",
                                "/w3/a b.mp3", 5611},
                      ParseCase{"http://host/checkup.aspx?a=r&u=张三&k=0&id=1", AFX_INET_SERVICE_HTTP, "host",
                                "/checkup.aspx?a=r&u=张三&k=0&id=1", 80}));

class AfxParseUrlRejects : public ::testing::TestWithParam<const char*> {};

// Rejected: a missing or other scheme; an empty host; an empty, zero, too large or non-numeric
// port; a space, backslash or non-ASCII byte in the host; an unclosed bracket or text after the
// bracket.
TEST_P(AfxParseUrlRejects, AnswersFalseAndClearsTheParts) {
    // Non-default values, so the test shows that every output is reset.
    DWORD serviceType = AFX_INET_SERVICE_HTTP;
    CString server = "old";
    CString object = "old";
    INTERNET_PORT port = 80;
    EXPECT_FALSE(AfxParseURL(GetParam(), serviceType, server, object, port)) << GetParam();
    EXPECT_EQ(serviceType, AFX_INET_SERVICE_UNK);
    EXPECT_TRUE(server.IsEmpty());
    EXPECT_TRUE(object.IsEmpty());
    EXPECT_EQ(port, 0);
}

INSTANTIATE_TEST_SUITE_P(Urls, AfxParseUrlRejects,
                         ::testing::Values("", "host/path", "//host/path", "http:/host/x", "ftp://host/x",
                                           "file:///etc/passwd", "http://", "http:///path", "http://:80/",
                                           "http://host:/x", "http://host:0/", "http://host:65536/",
                                           "http://host:123456/", "http://host:12a/", "http://ho st/",
                                           "http://host\\x/", "http://[::1/x", "http://[::1]x/",
                                           "http://主机/"));

// A null URL is refused rather than read.
TEST(AfxParseUrl, NullUrlIsRejected) {
    DWORD serviceType = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    EXPECT_FALSE(AfxParseURL(nullptr, serviceType, server, object, port));
}

struct UnescapeCase {
    std::string in;
    std::string out;
};

void PrintTo(const UnescapeCase& c, std::ostream* out) {
    *out << '"' << c.in << '"';
}

class UrlUnescapeInPlace : public ::testing::TestWithParam<UnescapeCase> {};

// The copy gets a terminator, so in-place decoding works on a C string. Decoded text is never
// longer, so it fits.
TEST_P(UrlUnescapeInPlace, DecodesEscapesAndKeepsMalformedOnes) {
    const UnescapeCase& c = GetParam();
    std::string buffer = c.in;
    buffer.push_back('\0');
    ASSERT_EQ(UrlUnescapeA(buffer.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE), S_OK);
    // Only the first out.size() bytes are compared, then the terminator. For "%00x" the result is
    // NUL, 'x', and the terminator at index 2.
    EXPECT_EQ(std::string(buffer.data(), c.out.size()), c.out);
    EXPECT_EQ(buffer[c.out.size()], '\0');
}

// Malformed escapes stay as written ("100%", "%2", "%G1x"), '+' is not a space, and hex case does
// not matter. Decoding is a single pass: "%%41" keeps the first '%' and decodes "%41", and
// "%25%32%30" yields the literal "%20".
INSTANTIATE_TEST_SUITE_P(
    Texts, UrlUnescapeInPlace,
    ::testing::Values(UnescapeCase{"", ""}, UnescapeCase{"plain", "plain"}, UnescapeCase{"a%20b", "a b"},
                      UnescapeCase{"123%7Cabc", "123|abc"}, UnescapeCase{"123%7cabc", "123|abc"},
                      UnescapeCase{"a+b", "a+b"}, UnescapeCase{"100%", "100%"}, UnescapeCase{"%2", "%2"},
                      UnescapeCase{"%G1x", "%G1x"}, UnescapeCase{"%4G", "%4G"}, UnescapeCase{"%%41", "%A"},
                      UnescapeCase{"%25%32%30", "%20"}, UnescapeCase{"%D5%C5", "\xD5\xC5"},
                      UnescapeCase{"__jf_a_ouvrmjp=12%7C%7C; x=%3D", "__jf_a_ouvrmjp=12||; x=="},
                      UnescapeCase{"a?b%20c#d%21", "a?b c#d!"}, UnescapeCase{"%00x", std::string("\0x", 2)}));

// With URL_DONT_UNESCAPE_EXTRA_INFO only the part before the first '?' is decoded.
TEST(UrlUnescape, ExtraInfoFlagLeavesQueryAndFragmentAlone) {
    char text[] = "a%20b?c%20d#e%20f";
    ASSERT_EQ(UrlUnescapeA(text, nullptr, nullptr, URL_UNESCAPE_INPLACE | URL_DONT_UNESCAPE_EXTRA_INFO),
              S_OK);
    EXPECT_STREQ(text, "a b?c%20d#e%20f");
}

// An output that is too small gives E_POINTER, sets length to the size needed with the terminator,
// and changes neither buffer. On success, length is the text length without the terminator.
TEST(UrlUnescape, IntoABufferReportsTheSizeItNeeds) {
    char source[] = "a%20b%20c";
    char small[4] = "xyz";
    DWORD length = sizeof small;
    EXPECT_EQ(UrlUnescapeA(source, small, &length, 0), E_POINTER);
    EXPECT_EQ(length, 6u); // "a b c" and its terminator
    EXPECT_STREQ(small, "xyz");
    EXPECT_STREQ(source, "a%20b%20c");

    // Exactly 6 bytes hold "a b c" and its terminator.
    char big[6];
    length = sizeof big;
    ASSERT_EQ(UrlUnescapeA(source, big, &length, 0), S_OK);
    EXPECT_STREQ(big, "a b c");
    EXPECT_EQ(length, 5u);
}

// A null source, or a null destination without the in-place flag, gives E_INVALIDARG.
TEST(UrlUnescape, RejectsMissingArguments) {
    char text[] = "a";
    EXPECT_EQ(UrlUnescapeA(nullptr, nullptr, nullptr, URL_UNESCAPE_INPLACE), E_INVALIDARG);
    EXPECT_EQ(UrlUnescapeA(text, nullptr, nullptr, 0), E_INVALIDARG);
}

} // namespace
