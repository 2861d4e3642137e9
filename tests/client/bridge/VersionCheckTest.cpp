/*
 * Runs FlashBridge::CheckVersion against a local CourseServer and checks the config record, the
 * saved config file and the sys lines in the log. The reply is split at its first dash into remote
 * and latest versions, so "1-2-3" gives "1" and "2-3". A 404 reply saves nothing, while a network
 * failure or a failed save still leaves a version line. Each test starts from a fresh server and
 * bridge.
 */
#include "client/bridge/FlashBridge.h"
#include "client/services/Folders.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"
#include "tests/support/CourseServer.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using testenv::CourseServer;

class VersionCheckTest : public ::testing::Test {
protected:
    // Each log record ends in "\r\r\n" and starts with a 12-byte time stamp that is cut off. A
    // 30-byte segment, for example, gives its last 18 bytes.
    std::vector<std::string> SysLines() const {
        std::string bytes = testenv::ReadHostFile(fw::ToHostPath("C:\\ProgramData\\diduzi\\log.txt"));
        std::vector<std::string> lines;
        for (size_t start = 0, end; (end = bytes.find("\r\r\n", start)) != std::string::npos;
             start = end + 3) {
            std::string segment = bytes.substr(start, end - start);
            // A text that ends in CR LF leaves a piece without a time stamp behind its line.
            if (segment.size() < 12 && !lines.empty()) {
                lines.back() += "\r\n" + segment;
            } else {
                lines.push_back(segment.substr(12));
            }
        }
        return lines;
    }

    // Checks only that the file exists, not what it holds.
    bool ConfigSaved() const { return FileExists("C:\\ProgramData\\diduzi\\config.txt"); }

    CourseServer server;
    FlashBridge bridge;
};

// "1.5-" keeps latest at "old", and "-2.31" keeps both at "old", since a dash at the start changes
// nothing. The config file is still saved in every case.
TEST_F(VersionCheckTest, RepliesFillTheRecordAsTheyStand) {
    struct Case {
        const char* reply;
        const char* remote;
        const char* latest;
    };
    const Case cases[] = {
        {"1.5-2.31", "1.5", "2.31"}, {"1.5-2.31\r\n", "1.5", "2.31\r\n"},
        {"1-2-3", "1", "2-3"},       {"1.5-", "1.5", "old"},
        {"-2.31", "old", "old"},     {"no dash", "old", "old"},
    };
    for (const Case& c : cases) {
        // Both files are removed so that each case's save and log lines are its own.
        DeleteFileA("C:\\ProgramData\\diduzi\\config.txt");
        DeleteFileA("C:\\ProgramData\\diduzi\\log.txt");
        // The "old" seeds show which fields a reply left unchanged.
        bridge.config.remoteVersion = "old";
        bridge.config.latestVersion = "old";
        server.SetVersion(c.reply);
        bridge.CheckVersion();
        EXPECT_EQ(bridge.config.remoteVersion, c.remote) << c.reply;
        EXPECT_EQ(bridge.config.latestVersion, c.latest) << c.reply;
        EXPECT_TRUE(ConfigSaved()) << c.reply;
        // The log quotes the reply's line end as %0D%0A, on the one line.
        std::string latest = c.latest;
        // For example, "2.31\r\n" is expected in the log as "2.31%0D%0A".
        if (latest.size() >= 2 && latest.compare(latest.size() - 2, 2, "\r\n") == 0) {
            latest.replace(latest.size() - 2, 2, "%0D%0A");
        }
        std::vector<std::string> expected = {"sys|localconfig 更新成功",
                                             std::string("sys|version=") + c.remote + "-" + latest};
        EXPECT_EQ(SysLines(), expected) << c.reply;
    }
}

TEST_F(VersionCheckTest, AnEmptyReplyLogsOnlyTheVersionsHeldBefore) {
    server.SetRoute("/version.txt", 404, "missing");
    bridge.config.remoteVersion = "1";
    bridge.config.latestVersion = "2";
    bridge.CheckVersion();
    EXPECT_FALSE(ConfigSaved());
    // The one line carries the versions held before the call, "1-2".
    EXPECT_EQ(SysLines(), std::vector<std::string>{"sys|version=1-2"});
}

TEST_F(VersionCheckTest, ANetworkFailureIsSavedButChangesNoVersion) {
    // "-1:net error" starts with its dash: no field changes, the record is saved all the same.
    bridge.config.serviceHost = "127.0.0.1:1";
    bridge.CheckVersion();
    EXPECT_TRUE(ConfigSaved());
    // The fresh bridge's versions are both empty, so the line reads "version=-".
    EXPECT_EQ(SysLines(), (std::vector<std::string>{"sys|localconfig 更新成功", "sys|version=-"}));
}

TEST_F(VersionCheckTest, AHostWithATrailingSlashStillAsksForOnePath) {
    server.SetVersion("3-4");
    bridge.config.serviceHost = (CourseServer::ServiceHost() + "/").c_str();
    bridge.CheckVersion();
    ASSERT_EQ(server.Requests().size(), 1u);
    // rfind at position 0 tests a prefix: the one request asks for "/version.txt?t=...", with no
    // doubled slash.
    EXPECT_EQ(server.Requests()[0].target.rfind("/version.txt?t=", 0), 0u);
    EXPECT_EQ(bridge.config.latestVersion, "4");
}

TEST_F(VersionCheckTest, AFailedSaveIsLoggedAndTheVersionsKept) {
    server.SetVersion("5-6");
    GetDataFolder("");
    // A directory at config.txt's path makes the save fail. The failure is logged, yet the reply's
    // versions stay in the record.
    CreateDirectoryA("C:\\ProgramData\\diduzi\\config.txt", nullptr);
    bridge.CheckVersion();
    EXPECT_EQ(bridge.config.latestVersion, "6");
    EXPECT_EQ(SysLines(), (std::vector<std::string>{"sys|localconfig 更新失败", "sys|version=5-6"}));
}

} // namespace
