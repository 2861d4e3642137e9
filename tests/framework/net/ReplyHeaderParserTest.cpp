/*
 * Table-driven checks of fw::ReplyHeaderParser: each case feeds raw reply lines one at a time to a
 * new parser, then compares the status, the status text, the headers in order and whether a blank
 * line closed the block. The cases show three things: an informational reply is replaced by the
 * reply after it, and so is a redirection that has a location when redirects are followed; header
 * names keep their case; blanks are trimmed and a folded line joins the value before it. A second
 * test feeds one long header line at a time until the parser refuses. It checks that the refusal
 * lands within one line of kReplyHeaderLimit, and that both a new status line and Reset start
 * over.
 */
#include "framework/net/ReplyHeaderParser.h"

#include <gtest/gtest.h>

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One scenario: the lines are fed in order with the given follow-redirects setting. The other
// fields are what the parser must report afterwards.
struct Case {
    const char* description;
    bool followRedirects;
    std::vector<std::string> lines;
    int status;
    std::string statusText;
    Headers headers;
    bool ended;
};

TEST(ReplyHeaderParserTest, KeepsTheFinalReplysStatusAndHeaders) {
    const Case cases[] = {
        {"plain reply",
         true,
         {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", "Last-Modified: Mon, 01 Jan 2024 00:00:00 GMT\r\n",
          "\r\n"},
         200,
         "OK",
         {{"Content-Length", "5"}, {"Last-Modified", "Mon, 01 Jan 2024 00:00:00 GMT"}},
         true},
        {"block not yet ended", true, {"HTTP/1.1 200 OK\r\n", "A: 1\r\n"}, 200, "OK", {{"A", "1"}}, false},
        {"informational reply replaced",
         true,
         {"HTTP/1.1 100 Continue\r\n", "X: gone\r\n", "\r\n", "HTTP/1.1 201 Created\r\n", "Y: kept\r\n",
          "\r\n"},
         201,
         "Created",
         {{"Y", "kept"}},
         true},
        {"followed redirection replaced",
         true,
         {"HTTP/1.1 302 Found\r\n", "Location: /b\r\n", "\r\n", "HTTP/1.1 200 OK\r\n", "\r\n"},
         200,
         "OK",
         {},
         true},
        {"redirection not followed is the final reply",
         false,
         {"HTTP/1.1 302 Found\r\n", "location: /b\r\n", "\r\n"},
         302,
         "Found",
         {{"location", "/b"}},
         true},
        {"redirection without a location is the final reply",
         true,
         {"HTTP/1.1 304 Not Modified\r\n", "Location:\r\n", "\r\n"},
         304,
         "Not Modified",
         {{"Location", ""}},
         true},
        {"blanks trimmed, names as sent, folded value joined",
         true,
         {"HTTP/1.0 404  Not Found \r\n", " \tX-Name \t:\t a b \r\n", "\t c\r\n", "x-name: 2\r\n", "\r\n"},
         404,
         "Not Found",
         {{"X-Name", "a b c"}, {"x-name", "2"}},
         true},
        {"empty folded lines add nothing",
         true,
         {"HTTP/1.1 200 OK\r\n", "A:\r\n", " \r\n", "\t b\r\n", "C: c\r\n", "\t\r\n", "\r\n"},
         200,
         "OK",
         {{"A", "b"}, {"C", "c"}},
         true},
        {"lines without their line ends, lower-case protocol",
         true,
         {"http/1.1 500 Internal Server Error", "A:1", ""},
         500,
         "Internal Server Error",
         {{"A", "1"}},
         true},
        {"line without a colon ignored",
         true,
         {"HTTP/1.1 200 OK\r\n", "garbage\r\n", "\r\n"},
         200,
         "OK",
         {},
         true},
        {"folded line first taken as a header",
         true,
         {"HTTP/1.1 200 OK\r\n", "  A: 1\r\n"},
         200,
         "OK",
         {{"A", "1"}},
         false},
        {"status line without a text or a code",
         true,
         {"HTTP/1.1 2\r\n", "\r\n", "HTTP/1.1\r\n"},
         0,
         "",
         {},
         true},
        {"status code cut at three digits", true, {"HTTP/1.1 2000 Odd\r\n", "\r\n"}, 200, "Odd", {}, true},
    };
    for (const Case& c : cases) {
        // A new parser for each case, so no state carries over from the case before. No block here
        // comes near the size limit, so Feed must accept every line.
        fw::ReplyHeaderParser parser(c.followRedirects);
        for (const std::string& line : c.lines) {
            // ASSERT ends the whole test at the first refused line, and the description names the
            // case.
            ASSERT_TRUE(parser.Feed(line)) << c.description;
        }
        EXPECT_EQ(parser.Status(), c.status) << c.description;
        EXPECT_EQ(parser.StatusText(), c.statusText) << c.description;
        // Headers compares as a vector of pairs, so order and duplicates count: in the folding
        // case "X-Name" and "x-name" stay two entries.
        EXPECT_EQ(parser.Headers(), c.headers) << c.description;
        EXPECT_EQ(parser.Ended(), c.ended) << c.description;
    }
}

TEST(ReplyHeaderParserTest, RefusesABlockBeyondTheLimitAndStartsAfreshAfterReset) {
    fw::ReplyHeaderParser parser(true);
    ASSERT_TRUE(parser.Feed("HTTP/1.1 200 OK\r\n"));
    // "X: " plus 1000 'v' plus CRLF makes 1005 bytes, so the refusal can be placed to within one
    // line.
    std::string line = "X: " + std::string(1000, 'v') + "\r\n";
    size_t fed = 0;
    bool accepted = true;
    // The loop stops at the first refusal; the bound of twice the limit keeps it finite if no
    // refusal ever comes.
    while (accepted && fed < 2 * fw::kReplyHeaderLimit) {
        accepted = parser.Feed(line);
        fed += line.size();
    }
    EXPECT_FALSE(accepted);
    // fed includes the refused line, so the two bounds allow one line of slack on either side of
    // the limit.
    EXPECT_GT(fed, fw::kReplyHeaderLimit - line.size());
    EXPECT_LE(fed, fw::kReplyHeaderLimit + line.size());

    // Each block has a limit of its own: the next reply's block starts counting afresh.
    ASSERT_TRUE(parser.Feed("HTTP/1.1 200 OK\r\n"));
    // After the refused block, a new status line starts a block with its own byte count, so the
    // same 1005-byte line is accepted again.
    EXPECT_TRUE(parser.Feed(line));
    // Only the new block's single header is kept; the long headers belonged to the replaced block.
    EXPECT_EQ(parser.Headers().size(), 1u);

    // Reset returns the parser to its initial state: status 0, no headers, block not ended.
    parser.Reset();
    EXPECT_EQ(parser.Status(), 0);
    EXPECT_TRUE(parser.Headers().empty());
    EXPECT_FALSE(parser.Ended());
}

} // namespace
