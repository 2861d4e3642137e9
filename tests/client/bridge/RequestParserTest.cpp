/*
 * Checks that ParseFlashRequest takes an invoke request's text and fills the lowercased name and
 * the first two string arguments, trimmed, or reports NoName or NoClosingQuote. A table of cases
 * is checked field by field, and a second test runs very long and cut-off texts. The cases show
 * how far the parser goes by the markers alone: entities are not decoded, tags need not balance,
 * and bytes above 0x7F are kept as they are.
 */
#include "client/bridge/RequestParser.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: the request text, the result it must give and the three fields it must
// fill, which stay empty when no name is found; the description labels each failure.
struct Case {
    const char* description;
    std::string request;
    ParseResult result;
    const char* name;
    const char* first;
    const char* second;
};

// The name is lowercased but not trimmed, and the arguments are trimmed of spaces, tabs, CR, LF,
// VT and FF. An unclosed first argument leaves first empty, and the second is then looked for from
// the start of the text, which is how "early" lands in second.
TEST(RequestParserTest, FindsTheNameAndTheFirstTwoStringArguments) {
    const Case cases[] = {
        {"plain",
         "<invoke name=\"_ac_getvar\" "
         "returntype=\"xml\"><arguments><string>port</string></arguments></invoke>",
         ParseResult::Ok, "_ac_getvar", "port", ""},
        {"name in capitals",
         "<invoke name=\"_AC_FullScreen\" returntype=\"xml\"><arguments></arguments></invoke>",
         ParseResult::Ok, "_ac_fullscreen", "", ""},
        {"name not trimmed", "<invoke name=\" gettrace \">", ParseResult::Ok, " gettrace ", "", ""},
        {"two arguments, trimmed",
         "<invoke name=\"_ac_log\"><arguments><string> \r\n\tgame\v\f </string><string>\n a b "
         "\n</string></arguments>",
         ParseResult::Ok, "_ac_log", "game", "a b"},
        {"entities stay as written",
         "<invoke name=\"x\"><arguments><string>a &amp; &lt;b&gt;</string></arguments>", ParseResult::Ok, "x",
         "a &amp; &lt;b&gt;", ""},
        {"third argument ignored",
         "<invoke name=\"x\"><string>1</string><string>2</string><string>3</string>", ParseResult::Ok, "x",
         "1", "2"},
        {"other argument types ignored", "<invoke name=\"x\"><number>5</number><string>s</string>",
         ParseResult::Ok, "x", "s", ""},
        {"no name marker", "<invoke><arguments><string>a</string></arguments></invoke>", ParseResult::NoName,
         "", "", ""},
        {"no closing quote", "<invoke name=\"_ac_log><string>a</string>", ParseResult::NoClosingQuote, "", "",
         ""},
        {"empty", "", ParseResult::NoName, "", "", ""},
        {"unclosed first argument: the second is looked for from the start",
         "<string>early</string><invoke name=\"x\"><string>never closed", ParseResult::Ok, "x", "", "early"},
        {"string before the name only: no arguments", "<string>early</string><invoke name=\"x\">",
         ParseResult::Ok, "x", "", ""},
        {"unbalanced tags", "<invoke name=\"x\"><string><string>a</string></string></string>",
         ParseResult::Ok, "x", "<string>a", ""},
        {"lead byte before the closing quote", "<invoke name=\"\x81\"><string>a</string>", ParseResult::Ok,
         "\x81", "a", ""},
        {"lead byte before the first string element",
         "<invoke name=\"_ac_getvar\">\x81<string>jsqversion</string>", ParseResult::Ok, "_ac_getvar",
         "jsqversion", ""},
        {"lead byte before a closing tag", "<invoke name=\"x\"><string>a\xB0</string><string>b\xFE</string>",
         ParseResult::Ok, "x", "a\xB0", "b\xFE"},
        {"GBK and stray bytes", "<invoke name=\"x\"><string>小明\xFF\x80</string></invoke>", ParseResult::Ok,
         "x", "小明\xFF\x80", ""},
    };
    // A fresh FlashRequest for each case, so that no field is left over from the case before.
    for (const Case& c : cases) {
        FlashRequest parsed;
        EXPECT_EQ(ParseFlashRequest(CString(c.request), parsed), c.result) << c.description;
        EXPECT_EQ(parsed.name, c.name) << c.description;
        EXPECT_EQ(parsed.first, c.first) << c.description;
        EXPECT_EQ(parsed.second, c.second) << c.description;
    }
}

// The second argument is 1 << 20, or 1048576, bytes of 'x', and it must come back at exactly that
// length.
TEST(RequestParserTest, LargeRequestsAreReadWithoutGoingPastTheirEnd) {
    std::string big = "<invoke name=\"_ac_log\"><arguments><string>cat</string><string>" +
                      std::string(1 << 20, 'x') + "</string></arguments></invoke>";
    FlashRequest parsed;
    ASSERT_EQ(ParseFlashRequest(CString(big), parsed), ParseResult::Ok);
    EXPECT_EQ(parsed.second.GetLength(), 1 << 20);
    // Cut at every length near the markers' ends, nothing reads beyond the text.
    for (size_t cut = 0; cut < 80; ++cut) {
        // The result is not checked: each prefix of 0 to 79 bytes only has to be parsed without
        // reading past its end.
        ParseFlashRequest(CString(big.substr(0, cut)), parsed);
    }
    // The quote right after the name=" marker closes the name at once, so the name is empty and
    // the result is still Ok, whatever a million quotes follow.
    std::string quotes(1 << 20, '"');
    EXPECT_EQ(ParseFlashRequest(CString("name=\"" + quotes), parsed), ParseResult::Ok);
    EXPECT_EQ(parsed.name, "");
}

} // namespace
