#include "client/services/Log.h"

#include "client/services/Folders.h"
#include "client/services/ServerHosts.h"
#include "framework/fs/FileApi.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <thread>
#include <vector>

namespace {

class LogTest : public ServicesTest {
protected:
    void TearDown() override {
        PendingLogBuffer.Empty();
        ServicesTest::TearDown();
    }

    std::string LogBytes() { return testenv::ReadHostFile(DataHost("log.txt")); }
};

TEST_F(LogTest, ResetLeavesExactlyTheStartLine) {
    SetNow(2026, 12, 8, 6, 50, 21);
    Log("sys", "before");
    EXPECT_TRUE(ResetLog());
    EXPECT_EQ(LogBytes(), "08d06:50:21:start|0\r\r\n");
}

TEST_F(LogTest, LinesCarryDayAndTimeAndEndWithCrCrLf) {
    SetNow(2027, 3, 1, 0, 0, 0);
    Log("step", "0000");
    Log("", "");
    Log("sys", "a\r\nb");
    EXPECT_EQ(LogBytes(), "01d00:00:00:step|0000\r\r\n01d00:00:00:|\r\r\n01d00:00:00:sys|a\r\r\nb\r\r\n");
}

TEST_F(LogTest, ChineseTextIsStoredAsGbk) {
    SetNow(2026, 12, 8, 1, 2, 3);
    Log("sys", "下载文件clientloading成功");
    EXPECT_EQ(LogBytes(), std::string("08d01:02:03:sys|") + "下载文件clientloading成功" + "\r\r\n");
}

TEST_F(LogTest, EmptyAppendTouchesNothing) {
    EXPECT_TRUE(AppendLog(""));
    EXPECT_FALSE(FileExists("C:\\ProgramData\\diduzi\\log.txt"));
    EXPECT_TRUE(FlushPendingLog());
    EXPECT_FALSE(FileExists("C:\\ProgramData\\diduzi\\log.txt"));
}

TEST_F(LogTest, SubstitutionsHideHostsAndApplyInOrder) {
    CString text = CString("http://") + kFileHost + "/kvclient.swf http://localhost:5611/a.mp3";
    ScrambleLogText(text);
    EXPECT_EQ(text, "~h@F/kvclient.w ~L:5611/a.m");
    CString plain("nothing to hide here");
    ScrambleLogText(plain);
    EXPECT_EQ(plain, "nothing to hide here");
    CString service(kServiceHost);
    ScrambleLogText(service);
    EXPECT_EQ(service, "@S");
}

TEST_F(LogTest, QueuedLinesReachTheFileOnlyWhenFlushed) {
    SetNow(2026, 12, 8, 10, 0, 0);
    QueueLogLine("movie", "http://localhost/x");
    EXPECT_EQ(PendingLogBuffer, "08d10:00:00:movie|http://localhost/x\r\n");
    EXPECT_FALSE(FileExists("C:\\ProgramData\\diduzi\\log.txt"));
    EXPECT_TRUE(FlushPendingLog());
    EXPECT_TRUE(PendingLogBuffer.IsEmpty());
    EXPECT_EQ(LogBytes(), "08d10:00:00:movie|~L/x\r\r\n");
}

TEST_F(LogTest, FailedFlushKeepsLinesUnsubstitutedSoNoneIsSubstitutedTwice) {
    SetNow(2026, 12, 8, 10, 0, 0);
    QueueLogLine("a", "http://localhost");
    // Someone else holds log.txt: the flush fails and keeps the buffer as queued.
    GetDataFolder("");
    HANDLE holder = CreateFileA("C:\\ProgramData\\diduzi\\log.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FlushPendingLog());
    EXPECT_EQ(PendingLogBuffer, "08d10:00:00:a|http://localhost\r\n");
    CloseHandle(holder);
    QueueLogLine("b", "~h~l");
    EXPECT_TRUE(FlushPendingLog());
    // "~h~l" written by the movie is substituted once, and the first line exactly once too.
    EXPECT_EQ(LogBytes(), "08d10:00:00:a|~L\r\r\n08d10:00:00:b|~L\r\r\n");
}

TEST_F(LogTest, ConcurrentWritersLoseNoLine) {
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                CString text;
                text.Format("%d-%d", t, i);
                Log("sys", text);
            }
        });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    std::string bytes = LogBytes();
    size_t lines = 0;
    for (size_t pos = bytes.find("\r\r\n"); pos != std::string::npos; pos = bytes.find("\r\r\n", pos + 3)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogTest, ResetFailsWhenTheFileIsHeldAndSaysSo) {
    GetDataFolder("");
    HANDLE holder = CreateFileA("C:\\ProgramData\\diduzi\\log.txt", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_FALSE(ResetLog());
    CloseHandle(holder);
    EXPECT_EQ(LogBytes(), "");
}

} // namespace
