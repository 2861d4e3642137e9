/*
 * Checks the connect-to redirection rules. fw::IsConnectToLine accepts a line only when it has
 * four non-empty fields: host, port, address, port. fw::ReadConnectToFile keeps only such lines
 * from a file, trimmed of blanks and CR. It drops comment and blank lines silently, warns on
 * standard error about each other line it skips, and gives an empty list for a missing file.
 */
#include "framework/net/ConnectTo.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

TEST(ConnectToTest, OnlyCompleteRedirectionsAreLines) {
    struct Case {
        const char* line;
        bool valid;
    };
    // Ports run from 1 to 65535 without leading zeros. An IPv6 address needs non-empty brackets
    // with nothing after them. A space, a control byte, a byte such as \x81 or a fifth field
    // rejects the line.
    const Case cases[] = {
        {"svc.dz.example:80:127.0.0.1:8080", true},
        {"[::1]:443:[::1]:8443", true},
        {"a:1:b:65535", true},
        {":::", false},                          // would redirect every host
        {"svc.dz.example:80:127.0.0.1", false},  // no port to go to
        {"svc.dz.example:80:127.0.0.1:", false}, // an empty port means "the same" to curl
        {"svc.dz.example::127.0.0.1:8080", false},
        {":80:127.0.0.1:8080", false},
        {"svc.dz.example:80::8080", false},
        {"svc.dz.example:0:127.0.0.1:8080", false},
        {"svc.dz.example:80:127.0.0.1:65536", false},
        {"svc.dz.example:8x:127.0.0.1:8080", false},
        {"svc.dz.example:80:127.0.0.1:8080:9", false},
        {"svc dz:80:127.0.0.1:8080", false},
        {"svc\rdz:80:127.0.0.1:8080", false},
        {"svc.dz.example:80:127.0.0.\x81" "1:8080", false},
        {"[::1:80:127.0.0.1:8080", false},
        {"[]:80:127.0.0.1:8080", false},
        {"[::1]x:80:127.0.0.1:8080", false},
        {"svc.dz.example:80:127.0.0.1:000080", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fw::IsConnectToLine(c.line), c.valid) << c.line;
    }
}

TEST(ConnectToTest, BadLinesAreSkippedWithOneWarningEach) {
    std::string path = testenv::PrefixDir() + "/connect-to";
    testenv::WriteHostFile(path, "# the course's hosts\n"
                                 "\n"
                                 "  svc.dz.example:80:127.0.0.1:8080 \r\n"
                                 ":::\n"
                                 "res.dz.example:80:127.0.0.1\n"
                                 "res.dz.example:80:127.0.0.1:8081\n");
    testing::internal::CaptureStderr();
    std::vector<std::string> lines = fw::ReadConnectToFile(path);
    // The second read must give the same list. Standard error is captured across both reads, so
    // the expected text below shows each bad line is warned about only once, not once per read.
    EXPECT_EQ(fw::ReadConnectToFile(path), lines);
    std::string said = testing::internal::GetCapturedStderr();

    EXPECT_EQ(lines, (std::vector<std::string>{"svc.dz.example:80:127.0.0.1:8080",
                                               "res.dz.example:80:127.0.0.1:8081"}));
    EXPECT_EQ(said, "warning: " + path + ": skipped \":::\": expected HOST:PORT:ADDR:PORT\n" + "warning: " +
                        path + ": skipped \"res.dz.example:80:127.0.0.1\": expected HOST:PORT:ADDR:PORT\n");
    EXPECT_TRUE(fw::ReadConnectToFile(path + ".missing").empty());
}

} // namespace
