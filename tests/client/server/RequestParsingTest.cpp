/*
 * Tests the request socket's parsing and reply-building steps without a peer. The fixture's
 * Receive runs ReadLine, ParseLine and AppendBody the way one receive would. Each test then checks
 * the parse state, the decoded request fields and the kept body. Other tests empty ioBuffer, call
 * AppendText, AppendListing, AppendListingEntry or AppendFileResponse, and compare the first
 * pendingBytes bytes. DecodeUrl and SplitLastComponent are checked against tables of cases.
 * Fixture tests start the message loop in SetUp and end it in TearDown, while the late-read test
 * does both itself.
 */
#include "tests/client/server/ServerFixture.h"

#include <cstring>

namespace {

// A connection object without a peer, fed bytes as its receives would deliver them.
class ParsingTest : public ::testing::Test {
protected:
    // The loop is started before anything else. The limits are reset to their defaults so that a
    // cap one test lowers (bodyBytes below) does not reach the next test.
    void SetUp() override {
        ASSERT_TRUE(fw::StartMessageLoop());
        RegisterClientResources();
        CurrentConnectionLimits() = ConnectionLimits();
        socket = new CRequestSocket;
        socket->request = new CRequest;
        // A connection makes its receive buffer with its first bytes, as OnReceive does.
        socket->ioBuffer.SetSize(CRequestSocket::kReceiveBufferSize);
    }
    void TearDown() override {
        // The socket is released through its reference count rather than deleted, and before the
        // loop it was created under is ended.
        socket->ReleaseReference();
        fw::EndMessageLoop();
    }

    // Runs the reading steps of one receive over the bytes, as OnReceive does.
    void Receive(const std::string& bytes) {
        // The bytes must fit in kReceiveBufferSize. The largest call in these tests passes 1000
        // bytes.
        std::memcpy(socket->ioBuffer.GetData(), bytes.data(), bytes.size());
        int received = static_cast<int>(bytes.size());
        int position = 0;
        // The state is read once on entry. Without this, a receive that reaches the blank line and
        // appends its trailing bytes from position would fall into the ReadingBody branch below
        // and append the same bytes again from 0.
        std::int32_t stateOnEntry = socket->parseState;
        if (stateOnEntry == CRequestSocket::ReadingRequestLine ||
            stateOnEntry == CRequestSocket::ReadingHeaders) {
            // ReadLine moves position through the received bytes and returns true only once a
            // whole line is in lineText. A line cut off at the end of a receive is finished by the
            // next one, as the first test shows.
            while (socket->ReadLine(socket->ioBuffer.GetData(), received, position)) {
                // Only an empty line ends the headers. That is also true of an empty first line,
                // which leaves the request without a method.
                if (socket->lineText.IsEmpty()) {
                    socket->parseState = CRequestSocket::ReadingBody;
                    break;
                }
                socket->ParseLine();
            }
            if (socket->parseState == CRequestSocket::ReadingBody) {
                // With no digits in Content-Length the length stays 0, so the request completes at
                // the blank line.
                if (socket->HasBody()) {
                    // Only the bytes after the blank line count as body. AppendBody stops keeping
                    // them at the declared length, so "bodyEXTRA" with length 4 keeps "body".
                    socket->AppendBody(received, position);
                } else {
                    socket->parseState = CRequestSocket::RequestComplete;
                }
            }
        }
        if (stateOnEntry == CRequestSocket::ReadingBody) {
            socket->AppendBody(received, 0);
        }
    }

    std::string Body() const {
        return std::string(reinterpret_cast<const char*>(socket->request->body.GetData()),
                           static_cast<size_t>(socket->request->body.GetSize()));
    }

    CRequestSocket* socket = nullptr;
};

TEST_F(ParsingTest, LinesSplitAcrossReceivesAreAssembled) {
    // The request line is split inside its version and a header is split inside its name. The
    // escape is decoded in the path ("/a%41b" gives "/aAb") but left as it stands in the query.
    Receive("GET /a%41b?x=%41 HT");
    EXPECT_EQ(socket->parseState, CRequestSocket::ReadingRequestLine);
    Receive("TP/1.1\r\nCont");
    EXPECT_EQ(socket->parseState, CRequestSocket::ReadingHeaders);
    Receive("ent-Length: 0\r\n\r\n");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    EXPECT_EQ(socket->request->method, "GET");
    EXPECT_EQ(socket->request->url, "/aAb");
    EXPECT_EQ(socket->request->query, "x=%41");
    EXPECT_EQ(socket->request->contentLength, 0);
}

TEST_F(ParsingTest, CarriageReturnsAreDroppedAnywhereAndBareLineFeedsEndLines) {
    // "GE\rT" still reads as GET and the name loses its inner \r. Each lone \n ends a line, so
    // "\n\n" is the blank line that completes the request.
    Receive("GE\rT /x\r\nIf-Modified\r-Since:   Sun  \n\n");
    EXPECT_EQ(socket->request->method, "GET");
    EXPECT_EQ(socket->request->url, "/x");
    // Leading blanks of a value go, trailing ones stay.
    EXPECT_EQ(socket->request->GetHeaderValue("IF-MODIFIED-SINCE"), "Sun  ");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
}

TEST_F(ParsingTest, HeaderNamesAreLowerCasedAndTheLastOfARepeatWins) {
    // Lookups ignore case. "X-Name : spaced" keeps the blank before its colon in the name and so
    // becomes a second header, "x-name ". The line without a colon adds nothing, which leaves two
    // headers.
    Receive("GET / HTTP/1.1\r\nX-Name: one\r\nx-name: two\r\nX-Name : spaced\r\nno colon here\r\n\r\n");
    EXPECT_EQ(socket->request->GetHeaderValue("X-NAME"), "two");
    EXPECT_EQ(socket->request->GetHeaderValue("x-name "), "spaced");
    EXPECT_EQ(socket->request->GetHeaderValue("Missing"), "");
    EXPECT_EQ(socket->request->headers.GetCount(), 2);
}

TEST_F(ParsingTest, RequestLineWithoutVersionKeepsItsUrlTrimmed) {
    // Without a version the URL is whatever stands between the blanks, with the surrounding blanks
    // trimmed.
    Receive("GET   /a.swf  \r\n\r\n");
    EXPECT_EQ(socket->request->url, "/a.swf");
}

TEST_F(ParsingTest, BodyArrivingWithTheHeadersIsTakenAfterTheBlankLineAndCutAtItsLength) {
    Receive("POST /a HTTP/1.1\r\ncontent-length: 4\r\n\r\nbodyEXTRA");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    EXPECT_EQ(Body(), "body");
}

TEST_F(ParsingTest, BodyOverSeveralReceivesCompletesAtItsLength) {
    Receive("POST /a HTTP/1.1\r\nContent-Length: 6\r\n\r\nab");
    EXPECT_EQ(socket->parseState, CRequestSocket::ReadingBody);
    Receive("cd");
    Receive("efgh");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    EXPECT_EQ(Body(), "abcdef");
}

TEST_F(ParsingTest, LengthWithoutDigitsCompletesAtTheBlankLine) {
    Receive("POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    EXPECT_EQ(socket->request->contentLength, 0);
}

TEST_F(ParsingTest, BodyBeyondItsCapIsCountedButNotKept) {
    // With the cap at 1000 and a length of 3000, bodyReceived counts all 3000 bytes over three
    // receives while body keeps only the first 1000.
    CurrentConnectionLimits().bodyBytes = 1000;
    Receive("POST /a HTTP/1.1\r\nContent-Length: 3000\r\n\r\n");
    std::string chunk(1000, 'b');
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(socket->parseState, CRequestSocket::ReadingBody);
        Receive(chunk);
    }
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    EXPECT_EQ(socket->request->body.GetSize(), 1000);
    EXPECT_EQ(socket->request->bodyReceived, 3000);
}

TEST_F(ParsingTest, HugeLengthIsHeldWithinThirtyTwoBits) {
    // Twenty digits overflow 32 bits. The length is held at 2147483647 and, being positive, leaves
    // the socket waiting for a body.
    Receive("POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n");
    EXPECT_EQ(socket->request->contentLength, 2147483647);
    EXPECT_EQ(socket->parseState, CRequestSocket::ReadingBody);
}

TEST_F(ParsingTest, TextAppendedToAnEmptyBufferGrowsItInWholeKilobytes) {
    socket->ioBuffer.SetSize(0);
    socket->pendingBytes = 0;
    std::string text(1500, 't');
    // The 1500 bytes go into an empty buffer that grows to the next whole multiple of 1024, which
    // is 2048. The return value is the room left, 2048 - 1500 = 548.
    EXPECT_EQ(socket->AppendText(text.c_str(), static_cast<int>(text.size())), 2048 - 1500);
    EXPECT_EQ(socket->ioBuffer.GetSize(), 2048);
    EXPECT_EQ(socket->pendingBytes, 1500);
}

// At the URL "/" the page has no parent-folder link. A path with no entries lists "empty".
TEST_F(ParsingTest, RootListingExplainsAndHasNoParentLink) {
    socket->ioBuffer.SetSize(0);
    socket->request->url = "/";
    socket->request->path = "C:\\nowhere";
    socket->AppendListing();
    std::string page(reinterpret_cast<const char*>(socket->ioBuffer.GetData()),
                     static_cast<size_t>(socket->pendingBytes));
    EXPECT_EQ(page,
              "<html><h1>http://localhost/</h1><p>\n"
              "The URL specified is a folder that does not contain a default document or application. "
              "The following is a listing of what documents and subfolders it does have; please select "
              "one:<p>\n"
              "<pre> Last Modified       Size Name\n<hr>\n"
              "<strong>empty</strong>\n</pre>\n"
              "<hr><em>Do your part to beautify the web! Turn <strong>off</strong> link underlining!</em>\n"
              "\r\n");
}

TEST_F(ParsingTest, ListingEntrySizesAndLinks) {
    struct Case {
        DWORD attributes;
        DWORD high;
        DWORD low;
        const char* size;
    };
    // Sizes are shown in whole kilobytes, cut down: 5000 / 1024 gives 4K. Anything under 1024
    // shows as an escaped "< 1K", a nonzero high word as "> 4GB", and a folder as "Folder"
    // whatever its size.
    const Case cases[] = {
        {FILE_ATTRIBUTE_NORMAL, 0, 0, "    &lt; 1K"}, {FILE_ATTRIBUTE_NORMAL, 0, 1023, "    &lt; 1K"},
        {FILE_ATTRIBUTE_NORMAL, 0, 1024, "      1K"}, {FILE_ATTRIBUTE_NORMAL, 0, 5000, "      4K"},
        {FILE_ATTRIBUTE_NORMAL, 1, 0, "   &gt; 4GB"}, {FILE_ATTRIBUTE_DIRECTORY, 0, 9999, "  Folder"},
    };
    for (const Case& c : cases) {
        WIN32_FIND_DATAA entry;
        entry.dwFileAttributes = c.attributes;
        entry.nFileSizeHigh = c.high;
        entry.nFileSizeLow = c.low;
        std::strcpy(entry.cFileName, "my file.swf");
        socket->ioBuffer.SetSize(0);
        socket->pendingBytes = 0;
        EXPECT_EQ(socket->AppendListingEntry(entry, "/a/"), 1);
        std::string line(reinterpret_cast<const char*>(socket->ioBuffer.GetData()),
                         static_cast<size_t>(socket->pendingBytes));
        // The first 17 characters, the last-modified column, are not compared. The link escapes
        // the blank as %20 while the shown name keeps it.
        EXPECT_EQ(line.substr(17), std::string(c.size) + " <a href=\"/a/my%20file.swf\">my file.swf</a>\n")
            << line;
    }
    WIN32_FIND_DATAA dots;
    std::strcpy(dots.cFileName, "..");
    // A ".." entry writes nothing and returns 0, against 1 for each written entry.
    EXPECT_EQ(socket->AppendListingEntry(dots, "/a/"), 0);
}

TEST_F(ParsingTest, HiddenTargetIsForbiddenEvenWhenItCouldBeRead) {
    // A host file whose name starts with a dot has the hidden attribute, as the assertion below
    // confirms.
    testenv::WriteHostFile(fw::ToHostPath("C:\\cache\\.movie.swf"), "FWS");
    socket->ioBuffer.SetSize(0);
    socket->request->path = "C:\\cache\\.movie.swf";
    socket->request->attributes = GetFileAttributesA(socket->request->path);
    ASSERT_NE(socket->request->attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
    // A hidden target gets a complete 403 head, status 403 and no opened file handle.
    EXPECT_FALSE(socket->AppendFileResponse());
    std::string reply(reinterpret_cast<const char*>(socket->ioBuffer.GetData()),
                      static_cast<size_t>(socket->pendingBytes));
    EXPECT_EQ(reply.substr(0, 24), "HTTP/1.1 403 Forbidden\r\n");
    EXPECT_EQ(reply.substr(reply.size() - 4), "\r\n\r\n");
    EXPECT_EQ(socket->fileHandle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(socket->request->statusId, 403u);
}

// Lets a test deliver a notification itself.
class NotifiedSocket : public CRequestSocket {
public:
    using CRequestSocket::OnReceive;
};

// Once the request is complete, a read notification leaves the 17 queued bytes of "HTTP/1.1 200
// OK\r\n" and the state as they were.
TEST(LateReadTest, ReadNotificationAfterTheRequestChangesNothing) {
    ASSERT_TRUE(fw::StartMessageLoop());
    auto* socket = new NotifiedSocket;
    socket->request = new CRequest;
    socket->parseState = CRequestSocket::RequestComplete;
    socket->ioBuffer.SetSize(0);
    socket->AppendText("HTTP/1.1 200 OK\r\n", 17);
    socket->OnReceive(0);
    EXPECT_EQ(socket->pendingBytes, 17);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(socket->ioBuffer.GetData()), 17),
              "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(socket->parseState, CRequestSocket::RequestComplete);
    socket->ReleaseReference();
    fw::EndMessageLoop();
}

TEST(DecodeUrlTest, DecodesEscapesOnce) {
    struct Case {
        const char* text;
        std::string decoded;
        bool malformed;
    };
    // Decoding happens once: "%2541" gives "%41", not "A", and "%%" gives a single "%". "+" stays
    // "+" and hex digits may be either case. A "%" without two hex digits after it is copied as it
    // stands and marks the text malformed. "%00" gives a NUL byte inside the result.
    const Case cases[] = {
        {"/plain+text", "/plain+text", false},
        {"/a%41b", "/aAb", false},
        {"/x%2fy%2Fz", "/x/y/z", false},
        {"%%41", "%41", false},
        {"%2541", "%41", false},
        {"%e4%B8%AD", "\xe4\xb8\xad", false},
        {"/a%", "/a%", true},
        {"/a%4", "/a%4", true},
        {"/a%g1", "/a%g1", true},
        {"%00x", std::string("\0x", 2), false},
    };
    for (const Case& c : cases) {
        bool malformed = false;
        EXPECT_EQ(DecodeUrl(c.text, &malformed).Str(), c.decoded) << c.text;
        EXPECT_EQ(malformed, c.malformed) << c.text;
    }
}

TEST(SplitLastComponentTest, CutsTheLastComponentWithItsBackslash) {
    struct Case {
        const char* path;
        const char* component;
        const char* rest;
    };
    // The cut includes the last backslash and leaves what came before it. With no backslash the
    // whole path is returned and the path is left empty.
    const Case cases[] = {{"a\\b\\c", "\\c", "a\\b"}, {"abc", "abc", ""}, {"", "", ""}, {"\\a", "\\a", ""}};
    for (const Case& c : cases) {
        CString path = c.path;
        EXPECT_EQ(SplitLastComponent(path), c.component) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
    }
}

} // namespace
