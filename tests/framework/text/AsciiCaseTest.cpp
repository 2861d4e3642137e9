/*
 * Tests comparison, lowering and prefix checks that fold only A-Z and a-z, one byte at a time, and
 * treat embedded zeros as ordinary bytes.
 */
#include "framework/text/AsciiCase.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiCaseTest, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    const Case cases[] = {
        {"Content-Length", "content-length", true},
        {"HTTP", "http", true},
        {"", "", true},
        {"http", "https", false},
        {"@[`{", "`{@[", false},        // the neighbours of A-Z and a-z are not letters
        {"\xC0", "\xE0", false},        // Latin-1 capitals are not folded
        {"\xB0\x41", "\xB0\x61", true}, // bytes are folded one by one, as protocol names are bytes
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), "a", false},
    };
    // Each pair is checked in both orders, so the comparison must give the same answer either way
    // round.
    for (const Case& c : cases) {
        EXPECT_EQ(fw::EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(fw::EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    // The 0xC0 byte stays as it is, while the Z after it is lowered.
    EXPECT_EQ(fw::AsciiLowered("Res.DZ.Example\xC0Z"), "res.dz.example\xC0z");
}

// A prefix longer than the text never matches, and an empty prefix always does.
TEST(AsciiCaseTest, PrefixNeedsTheWholePrefix) {
    EXPECT_TRUE(fw::StartsWithIgnoringAsciiCase("Content-Type: text/plain", "content-type:"));
    EXPECT_TRUE(fw::StartsWithIgnoringAsciiCase("http/1.1 200", "HTTP/"));
    EXPECT_TRUE(fw::StartsWithIgnoringAsciiCase("abc", ""));
    EXPECT_FALSE(fw::StartsWithIgnoringAsciiCase("HTT", "HTTP/"));
    EXPECT_FALSE(fw::StartsWithIgnoringAsciiCase("Content-Typ", "content-type:"));
}

} // namespace
