#include "client/services/Log.h"

#include "client/services/Folders.h"
#include "client/services/ServerHosts.h"
#include "framework/fs/FileApi.h"
#include "framework/time/CTime.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <algorithm>
#include <csignal>
#include <iconv.h>
#include <set>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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

TEST_F(LogTest, QuotedOutsideBytesAreWrittenAsHexSoTheyNeitherCutNorForgeALineNorBreakGbk) {
    SetNow(2027, 3, 1, 0, 0, 0);
    struct Case {
        std::string quoted;
        std::string written;
    };
    const Case cases[] = {
        {"/a\r\n01d00:00:00:sys|forged", "/a%0D%0A01d00:00:00:sys|forged"},
        {std::string("/a\0b.txt", 8), "/a%00b.txt"},
        {"\t\x01\x1F\x20\x7F%41", "%09%01%1F %7F%2541"},
        {"下载\n文件", "下载%0A文件"},
        // A lead byte without its trail, before DEL, before a byte that is no trail.
        {"/x\x81", "/x%81"},
        {"/\xFE\x7F", "/%FE%7F"},
        {"\xD7 b", "%D7 b"},
        // Bytes that are never part of a character.
        {"/\x80", "/%80"},
        {"\xFF\xFF", "%FF%FF"},
        // Characters stand as sent, a trail in the ASCII range included ("丂", "识字").
        {"\x81\x40|识字.txt", "\x81\x40|识字.txt"},
        // A code point of the user-defined area has no character.
        {"\xAA\xA1", "%AA%A1"},
        // A lone lead byte before a character leaves the character whole.
        {"\xFE识", "%FE识"},
    };
    for (const Case& c : cases) {
        ResetLog();
        Log("web", QuoteOutsideBytes(CString(c.quoted)));
        EXPECT_EQ(LogBytes(), "01d00:00:00:start|0\r\r\n01d00:00:00:web|" + c.written + "\r\r\n")
            << c.written;
    }
}

// The bytes a quoted text stands for: every %XX read back as its byte.
std::string Unquoted(const std::string& quoted) {
    std::string bytes;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '%' && i + 2 < quoted.size()) {
            bytes += static_cast<char>(std::stoi(quoted.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            bytes += quoted[i];
        }
    }
    return bytes;
}

// Whether iconv takes the whole text as GBK, as a reader of the log would.
bool ConvertsWholeFromGbk(const std::string& text) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    std::string out(text.size() * 4 + 4, '\0');
    char* outPtr = out.data();
    size_t outLeft = out.size();
    bool whole = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
    iconv_close(cd);
    return whole;
}

TEST_F(LogTest, EveryQuotedPairOfBytesIsGbkWithoutControlBytesAndReadsBackAsSent) {
    int failures = 0;
    for (int first = 0x7F; first <= 0xFF && failures < 5; ++first) {
        for (int second = 0; second <= 0xFF && failures < 5; ++second) {
            std::string sent = {'a', static_cast<char>(first), static_cast<char>(second), 'z'};
            std::string quoted = QuoteOutsideBytes(CString(sent)).Str();
            bool clean = std::none_of(quoted.begin(), quoted.end(), [](char c) {
                auto byte = static_cast<unsigned char>(c);
                return byte < 0x20 || byte == 0x7F;
            });
            if (!ConvertsWholeFromGbk(quoted) || !clean || Unquoted(quoted) != sent) {
                ++failures;
                ADD_FAILURE() << "bytes " << std::hex << first << " " << second << " quoted as " << quoted;
            }
        }
    }
}

TEST_F(LogTest, AZeroByteInATextDoesNotCutTheLine) {
    SetNow(2027, 3, 1, 0, 0, 0);
    Log("sys", CString(std::string("a\0b", 3)));
    Log("sys", "c");
    EXPECT_EQ(LogBytes(), std::string("01d00:00:00:sys|a\0b\r\r\n01d00:00:00:sys|c\r\r\n", 42));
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

// Whether a line is "<dd>d<HH>:<MM>:<SS>:sys|<text>"; the text when it is.
bool ParseSysLine(const std::string& line, std::string& text) {
    const std::string shape = "00d00:00:00:sys|";
    if (line.size() < shape.size()) {
        return false;
    }
    for (size_t i = 0; i < shape.size(); ++i) {
        bool digit = line[i] >= '0' && line[i] <= '9';
        if (shape[i] == '0' ? !digit : line[i] != shape[i]) {
            return false;
        }
    }
    text = line.substr(shape.size());
    return text.find_first_of("\r\n") == std::string::npos;
}

// Every line of log.txt, whole, in the line format; a line that is not in that format is a
// failure of the test.
std::multiset<std::string> WholeLineTexts(const std::string& bytes) {
    std::multiset<std::string> texts;
    size_t start = 0;
    for (size_t end = bytes.find("\r\r\n"); end != std::string::npos; end = bytes.find("\r\r\n", start)) {
        std::string line = bytes.substr(start, end - start);
        std::string text;
        EXPECT_TRUE(ParseSysLine(line, text)) << "not a whole line: " << line;
        texts.insert(text);
        start = end + 3;
    }
    EXPECT_EQ(start, bytes.size()) << "a broken-off end: " << bytes.substr(start);
    return texts;
}

// The texts "<writer>-<n>-<padding>" that kWriters writers log kLines times each; lines of
// different lengths show a line written over another.
std::multiset<std::string> ExpectedTexts(int writers, int lines) {
    std::multiset<std::string> texts;
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < lines; ++i) {
            texts.insert(std::to_string(w) + "-" + std::to_string(i) + "-" + std::string(i % 7 * 9, 'p'));
        }
    }
    return texts;
}

void LogLines(int writer, int lines) {
    for (int i = 0; i < lines; ++i) {
        Log("sys",
            (std::to_string(writer) + "-" + std::to_string(i) + "-" + std::string(i % 7 * 9, 'p')).c_str());
    }
}

TEST_F(LogTest, ConcurrentWritersWriteEveryLineWholeAndOnce) {
    constexpr int kThreads = 8;
    constexpr int kLines = 50;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] { LogLines(t, kLines); });
    }
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(WholeLineTexts(LogBytes()), ExpectedTexts(kThreads, kLines));
}

TEST_F(LogTest, TwoProcessesOnOneDataFolderWriteEveryLineWholeAndOnce) {
    constexpr int kProcesses = 3;
    constexpr int kLines = 300;
    GetDataFolder("");
    std::vector<pid_t> children;
    for (int p = 1; p < kProcesses; ++p) {
        pid_t child = fork();
        if (child == 0) {
            LogLines(p, kLines);
            _exit(0);
        }
        children.push_back(child);
    }
    LogLines(0, kLines);
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(WholeLineTexts(LogBytes()), ExpectedTexts(kProcesses, kLines));
}

TEST_F(LogTest, TheLogStopsAt64MiBWithOneLineThatSaysSo) {
    constexpr size_t kLimit = 64u * 1024 * 1024;
    SetNow(2026, 12, 8, 10, 0, 0);
    ResetLog();
    const CString big(std::string(1024 * 1024, 'x'));
    const std::string full = "08d10:00:00:sys|日志已满，此后的行不再写入\r\r\n";
    int written = 0;
    for (int i = 0; i < 70; ++i) {
        written += AppendLog(CTime::GetCurrentTime().Format("%dd%H:%M:%S") + ":sys|" + big + "\r\n") ? 1 : 0;
    }
    std::string bytes = LogBytes();
    EXPECT_LE(bytes.size(), kLimit);
    EXPECT_GT(bytes.size(), kLimit - 1024 * 1024);
    EXPECT_EQ(written, 63);
    ASSERT_GE(bytes.size(), full.size());
    EXPECT_EQ(bytes.substr(bytes.size() - full.size()), full);
    // Later lines, small or queued, are dropped without another word.
    Log("sys", "small");
    QueueLogLine("movie", "queued");
    EXPECT_FALSE(FlushPendingLog());
    EXPECT_TRUE(PendingLogBuffer.IsEmpty());
    EXPECT_EQ(LogBytes().size(), bytes.size());

    // Emptied by the start of another instance, the file takes lines again.
    testenv::WriteHostFile(DataHost("log.txt"), "");
    Log("sys", "again");
    EXPECT_EQ(LogBytes(), "08d10:00:00:sys|again\r\r\n");
    // And the next start of this one empties it as well.
    for (int i = 0; i < 70; ++i) {
        Log("sys", big);
    }
    EXPECT_TRUE(ResetLog());
    EXPECT_EQ(LogBytes(), "08d10:00:00:start|0\r\r\n");
}

TEST_F(LogTest, AFlushThatFillsTheLogWritesTheWholeLinesThatFit) {
    SetNow(2026, 12, 8, 10, 0, 0);
    ResetLog();
    const std::string start = LogBytes();
    const CString big(std::string(1024 * 1024, 'y'));
    for (int i = 0; i < 63; ++i) {
        Log("sys", big);
    }
    size_t before = LogBytes().size();
    QueueLogLine("movie", "fits");
    QueueLogLine("movie", big);
    EXPECT_FALSE(FlushPendingLog());
    std::string tail = LogBytes().substr(before);
    EXPECT_EQ(tail.substr(0, 200),
              "08d10:00:00:movie|fits\r\r\n08d10:00:00:sys|日志已满，此后的行不再写入\r\r\n");
}

// The host stops files of this process from growing past a size, as a full disk stops them: a write
// that crosses it is cut short there, and the next one fails. SIGXFSZ, which would end the process,
// is ignored meanwhile, so the refusal is an error of the write.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FileSizeLimit() { Lift(); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    void Lift() {
        if (lifted_) {
            return;
        }
        lifted_ = true;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
    bool lifted_ = false;
};

TEST_F(LogTest, ALineTheDiskCannotTakeWholeIsTakenBackAndTheNextLineStandsWhole) {
    SetNow(2026, 12, 8, 10, 0, 0);
    const std::string line = "08d10:00:00:web|/a-line-that-does-not-fit.txt\r\r\n";
    // Where the room runs out: before the line, after its first byte, inside it, before its last
    // byte.
    for (size_t room : {size_t{0}, size_t{1}, size_t{20}, line.size() - 1}) {
        ResetLog();
        // Lines of another instance stand before this one's and are not taken back with it.
        Log("sys", "kept");
        std::string before = LogBytes();
        {
            FileSizeLimit full(before.size() + room);
            EXPECT_FALSE(AppendLog("08d10:00:00:web|/a-line-that-does-not-fit.txt\r\n"));
            EXPECT_EQ(LogBytes(), before) << "room " << room;
        }
        Log("web", "/after");
        EXPECT_EQ(LogBytes(), before + "08d10:00:00:web|/after\r\r\n") << "room " << room;
    }
}

TEST_F(LogTest, AFlushTheDiskCannotTakeWholeKeepsEveryLineForTheNextFlush) {
    SetNow(2026, 12, 8, 10, 0, 0);
    ResetLog();
    std::string before = LogBytes();
    QueueLogLine("movie", "one");
    QueueLogLine("movie", "two");
    QueueLogLine("movie", "three");
    const CString queued = PendingLogBuffer;
    {
        // Room for the first line and part of the second.
        FileSizeLimit full(before.size() + 30);
        EXPECT_FALSE(FlushPendingLog());
        EXPECT_EQ(LogBytes(), before);
        EXPECT_EQ(PendingLogBuffer, queued);
    }
    EXPECT_TRUE(FlushPendingLog());
    EXPECT_TRUE(PendingLogBuffer.IsEmpty());
    EXPECT_EQ(LogBytes(),
              before + "08d10:00:00:movie|one\r\r\n08d10:00:00:movie|two\r\r\n08d10:00:00:movie|three\r\r\n");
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
