/*
 * Tests CString, which holds GBK bytes, so literals written in the UTF-8 source are converted on
 * the way in. Find, Replace, Remove, Trim and case changes step over whole double-byte characters,
 * so a trail byte equal to an ASCII byte is never matched or changed. It also checks clamped
 * substrings, Format, buffer access and the GBK/UTF-8 conversions.
 */
#include "framework/text/CString.h"

#include "framework/text/Gbk.h"

#include <gtest/gtest.h>

namespace {

// "乗" is 0x81 0x5C in GBK: its trail byte is a backslash. "丄" is 0x81 0x41: its trail byte is 'A'.
constexpr const char* kBackslashTrail = "乗";
constexpr const char* kLetterTrail = "丄";

TEST(CStringTest, LiteralsAreStoredAsGbk) {
    EXPECT_EQ(CString(kBackslashTrail), CString("\x81\x5C"));
    EXPECT_EQ(CString(kLetterTrail), CString("\x81\x41"));
    EXPECT_EQ(fw::GbkToUtf8("获取web目录失败"),
              "\xE8\x8E\xB7\xE5\x8F\x96web\xE7\x9B\xAE\xE5\xBD\x95\xE5\xA4\xB1\xE8\xB4\xA5");
}

TEST(CStringTest, SearchNeverMatchesInsideADoubleByteCharacter) {
    CString text = CString("a") + kBackslashTrail + "\\b";
    // 'a' is at 0, the double-byte character fills 1 and 2, and the real backslash is at 3. The
    // 0x5C at 2 is skipped.
    EXPECT_EQ(text.Find('\\'), 3);
    EXPECT_EQ(text.Find("\\"), 3);
    EXPECT_EQ(text.ReverseFind('\\'), 3);
    EXPECT_EQ(text.FindOneOf("\\/"), 3);
    // A start index inside the character moves on to the next boundary.
    EXPECT_EQ(text.Find("\\", 2), 3);
    EXPECT_EQ(CString(kBackslashTrail).Find('\\'), -1);
}

TEST(CStringTest, GbkTextWithBackslashTrailSurvivesEveryReplace) {
    CString original = CString("C:\\数据\\") + kBackslashTrail + "\\" + kLetterTrail + "A.txt";
    CString text = original;
    // Only the three separator backslashes count. Leaving the trail byte alone lets the reverse
    // Replace restore the original exactly.
    EXPECT_EQ(text.Replace("\\", "/"), 3);
    EXPECT_EQ(text, CString("C:/数据/") + kBackslashTrail + "/" + kLetterTrail + "A.txt");
    EXPECT_EQ(text.Replace("/", "\\"), 3);
    EXPECT_EQ(text, original);
    EXPECT_EQ(text.Replace('\\', '/'), 3);
    EXPECT_EQ(text.Remove('/'), 3);
    EXPECT_EQ(text, CString("C:数据") + kBackslashTrail + kLetterTrail + "A.txt");
}

// Replace scans left to right and resumes after each match. For example, "aaaa" gives matches at 0
// and 2, so "aa" and count 2. An empty search text changes nothing and counts 0.
TEST(CStringTest, ReplaceIsOneNonOverlappingPass) {
    struct Case {
        const char* text;
        const char* from;
        const char* to;
        const char* expected;
        int count;
    };
    const Case cases[] = {
        {"a///b", "//", "/", "a//b", 1},
        {"aaaa", "aa", "a", "aa", 2},
        {"abc", "b", "bb", "abbc", 1}, // the inserted text is not searched again
        {"http:/x", "http:/", "http://", "http://x", 1},
        {"AbAB", "ab", "x", "AbAB", 0}, // case-sensitive
        {"", "a", "b", "", 0},
        {"abc", "", "x", "abc", 0},
    };
    for (const Case& c : cases) {
        CString text(c.text);
        EXPECT_EQ(text.Replace(c.from, c.to), c.count) << c.text;
        EXPECT_EQ(text, c.expected) << c.text;
    }
}

// The letter-like trail byte and '[' come through both case changes untouched.
TEST(CStringTest, LowerCasingChangesOnlyAsciiLetters) {
    CString text = CString("ABC") + kLetterTrail + "Z[" + "数据";
    text.MakeLower();
    EXPECT_EQ(text, CString("abc") + kLetterTrail + "z[" + "数据");
    text.MakeUpper();
    EXPECT_EQ(text, CString("ABC") + kLetterTrail + "Z[" + "数据");
    EXPECT_EQ(CString("ABC").CompareNoCase("abc"), 0);
}

// Trim drops space, tab, CR, LF, VT and FF. TrimRight("\\") must not cut the trail byte of
// kBackslashTrail.
TEST(CStringTest, TrimRemovesWhiteSpaceOnly) {
    CString text(" \t\r\n\v\f a b \r\n");
    text.Trim();
    EXPECT_EQ(text, "a b");
    CString chinese(" 数据 ");
    chinese.Trim();
    EXPECT_EQ(chinese, "数据");
    CString trail = CString("x") + kBackslashTrail;
    trail.TrimRight("\\");
    EXPECT_EQ(trail, CString("x") + kBackslashTrail);
}

// Out-of-range counts clamp to the text. A negative Mid start counts as 0, so Mid(-3, 2) is "ab".
TEST(CStringTest, SubstringsClampToTheText) {
    CString text("abcdef");
    EXPECT_EQ(text.Left(2), "ab");
    EXPECT_EQ(text.Left(99), "abcdef");
    EXPECT_EQ(text.Mid(4), "ef");
    EXPECT_EQ(text.Mid(9), "");
    EXPECT_EQ(text.Mid(-3, 2), "ab");
    EXPECT_EQ(text.Right(2), "ef");
    EXPECT_EQ(text.Right(-1), "");
}

// 5000 x's, '=' and "-7" make 5003 characters, longer than a small fixed buffer would hold.
TEST(CStringTest, FormatHandlesLongOutput) {
    CString text;
    text.Format("%s=%d", std::string(5000, 'x').c_str(), -7);
    EXPECT_EQ(text.GetLength(), 5003);
    EXPECT_EQ(text.Right(3), "=-7");
    text.AppendFormat("%02x", 10);
    EXPECT_EQ(text.Right(2), "0a");
}

// ReleaseBuffer with no length sets the length at the first zero byte, here 2.
TEST(CStringTest, BufferAccessCutsAtTheFirstZero) {
    CString text;
    char* buffer = text.GetBuffer(10);
    buffer[0] = 'h';
    buffer[1] = 'i';
    buffer[2] = '\0';
    text.ReleaseBuffer();
    EXPECT_EQ(text.GetLength(), 2);
    EXPECT_EQ(text, "hi");
}

// The invalid byte 0xFF becomes '?' and the bytes around it are kept.
TEST(CStringTest, GbkConversionReplacesInvalidBytes) {
    EXPECT_EQ(fw::GbkToUtf8("a\xFF"
                            "b"),
              "a?b");
    EXPECT_EQ(fw::Utf8ToGbk("\xE6\x95\xB0\xE6\x8D\xAE"), CString("数据"));
}

} // namespace
