/*
 * Checks the HTTP helpers against a local CourseServer that can serve files, set routes and inject
 * failures. HttpGetString fetches text, and DownloadUrlToFile writes a body to disk through a
 * temporary part file. CheckCachedFileFresh decides whether a cached file must be checked again,
 * and HttpPostFile uploads a file. Limits set with SetHttpLimits and the calling thread's cancel
 * flag hold for later calls until they are reset, so tests that change them set the defaults back
 * at the end. Downloads of some sounds leave a scrambled entry in log.txt in the data folder.
 */
#include "client/services/HttpClient.h"

#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/Log.h"
#include "tests/client/services/ServicesTestSupport.h"
#include "tests/support/CourseServer.h"

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testenv::CourseServer;
using testenv::ServerFailure;

class HttpClientTest : public ServicesTest {
protected:
    // Files added to the server are fetched from its file host, while version and upload requests
    // go to its service host.
    std::string FileUrl(const std::string& path) { return "http://" + CourseServer::FileHost() + path; }

    static std::string Bytes(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        return bytes;
    }

    std::string LogBytes() { return testenv::ReadHostFile(DataHost("log.txt")); }

    static void SetTimes(const char* path, CTime creation, CTime write) {
        HANDLE file =
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        FILETIME created = fw::UnixNanosToFileTime(creation.GetTime() * 1'000'000'000LL);
        FILETIME written = fw::UnixNanosToFileTime(write.GetTime() * 1'000'000'000LL);
        // The access time is passed as null, so it stays as it was.
        ASSERT_TRUE(SetFileTime(file, &created, nullptr, &written));
        CloseHandle(file);
    }

    CourseServer server;
};

TEST_F(HttpClientTest, GetStringAnswersTheBodyOnlyForStatus200) {
    server.SetVersion("1.5-2.31");
    EXPECT_EQ(HttpGetString(CString(("http://" + CourseServer::ServiceHost() + "/version.txt?t=1").c_str())),
              "1.5-2.31");
    // Only status 200 yields a body; a missing file and a 500 reply both give an empty string, not
    // the error text.
    EXPECT_EQ(HttpGetString(FileUrl("/absent.txt").c_str()), "");
    server.SetRoute("/broken.txt", 500, "server trouble");
    EXPECT_EQ(HttpGetString(FileUrl("/broken.txt").c_str()), "");
}

TEST_F(HttpClientTest, GetStringSaysNetErrorWhenTheRequestFails) {
    // A refused connection and a string that is not a URL both give the error text.
    EXPECT_EQ(HttpGetString("http://127.0.0.1:1/x"), "-1:net error");
    EXPECT_EQ(HttpGetString("not a url"), "-1:net error");
    server.AddContentFile("cut.txt", Bytes(5000));
    ServerFailure cut;
    cut.stopAfter = 100;
    server.SetFailure("/cut.txt", cut);
    // A reply cut after 100 of its 5000 bytes also counts as a failed request, and no part of the
    // body is returned.
    EXPECT_EQ(HttpGetString(FileUrl("/cut.txt").c_str()), "-1:net error");
}

TEST_F(HttpClientTest, GetStringCollectsBodiesOfEveryShape) {
    std::string body = Bytes(30000);
    server.AddContentFile("body.txt", body);
    struct Case {
        const char* name;
        ServerFailure failure;
    };
    ServerFailure chunked;
    chunked.chunked = true;
    ServerFailure noLength;
    noLength.noLength = true;
    ServerFailure extra;
    extra.extra = 5000;
    for (const Case& c :
         {Case{"chunked", chunked}, Case{"no length", noLength}, Case{"longer than announced", extra}}) {
        server.SetFailure("/body.txt", c.failure);
        // Chunked replies, replies with no length and replies with bytes beyond the announced
        // length all give exactly the 30000-byte body.
        EXPECT_EQ(HttpGetString(FileUrl("/body.txt").c_str()).Str(), body) << c.name;
    }
    ServerFailure zero;
    zero.zeroAt = 10;
    server.SetFailure("/body.txt", zero);
    // With zeroAt set to 10, only the first 10 bytes come back.
    EXPECT_EQ(HttpGetString(FileUrl("/body.txt").c_str()).Str(), body.substr(0, 10));
}

TEST_F(HttpClientTest, GetStringCopesWithLargeAndLyingReplies) {
    std::string big = Bytes(10 * 1024 * 1024);
    server.AddContentFile("big.txt", big);
    // With the default limits, a 10 MiB body arrives whole.
    EXPECT_EQ(HttpGetString(FileUrl("/big.txt").c_str()).GetLength(), static_cast<int>(big.size()));
    // A 4 GB Content-Length with a short body: nothing is sized from the header, and the reply
    // that ends early counts as a failed request.
    server.AddContentFile("liar.txt", "short");
    ServerFailure huge;
    huge.hugeLength = true;
    server.SetFailure("/liar.txt", huge);
    EXPECT_EQ(HttpGetString(FileUrl("/liar.txt").c_str()), "-1:net error");
}

TEST_F(HttpClientTest, DownloadStoresTheBodyAndStampsLastModified) {
    std::string host = server.AddContentFile("beta/res/a.swf", Bytes(20000));
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};
    utimensat(AT_FDCWD, host.c_str(), times, 0);
    ASSERT_TRUE(DownloadUrlToFile(FileUrl("/beta/res/a.swf").c_str(), "C:\\a.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\a.swf")), Bytes(20000));
    // The write time comes from Last-Modified, here the 1700000000 seconds set as the served
    // file's modification time.
    EXPECT_EQ(GetFileTimePart("C:\\a.swf", 0).GetTime(), 1'700'000'000);
}

TEST_F(HttpClientTest, DownloadFailureLeavesAnExistingFileAlone) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\keep.swf"), "old content");
    // A failed download, whether a 404 or an unreachable host, returns false and leaves the old
    // file as it was.
    EXPECT_FALSE(DownloadUrlToFile(FileUrl("/missing.swf").c_str(), "C:\\keep.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\keep.swf")), "old content");
    EXPECT_FALSE(DownloadUrlToFile("http://127.0.0.1:1/x.swf", "C:\\keep.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\keep.swf")), "old content");
    server.AddContentFile("ok.swf", "new");
    // A target folder that does not exist also fails the download.
    EXPECT_FALSE(DownloadUrlToFile(FileUrl("/ok.swf").c_str(), "C:\\no\\such\\folder\\ok.swf"));
}

TEST_F(HttpClientTest, DownloadWithoutUsableLastModifiedKeepsTheDownloadTime) {
    server.AddContentFile("plain.swf", "x");
    for (bool garbage : {false, true}) {
        ServerFailure failure;
        if (garbage) {
            failure.lastModified = std::string("not a date at all");
        } else {
            failure.noLastModified = true;
        }
        server.SetFailure("/plain.swf", failure);
        CTime before = CTime::GetCurrentTime();
        ASSERT_TRUE(DownloadUrlToFile(FileUrl("/plain.swf").c_str(), "C:\\plain.swf"));
        // Without a usable Last-Modified, the write time is the download time, with one second of
        // slack.
        EXPECT_GE(GetFileTimePart("C:\\plain.swf", 0).GetTime(), before.GetTime() - 1) << garbage;
    }
}

TEST_F(HttpClientTest, ADownloadThatBreaksOffLeavesNoPartialFile) {
    server.AddContentFile("cut.swf", Bytes(50000));
    ServerFailure cut;
    cut.stopAfter = 20000;
    server.SetFailure("/cut.swf", cut);
    MakeDirectories("C:\\cache\\");
    // A download cut at 20000 of 50000 bytes returns false and creates no target.
    EXPECT_FALSE(DownloadUrlToFile(FileUrl("/cut.swf").c_str(), "C:\\cache\\cut.swf"));
    EXPECT_FALSE(FileExists("C:\\cache\\cut.swf"));
    testenv::WriteHostFile(fw::ToHostPath("C:\\cache\\cut.swf"), "old");
    EXPECT_FALSE(DownloadUrlToFile(FileUrl("/cut.swf").c_str(), "C:\\cache\\cut.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\cache\\cut.swf")), "old");
    // Nothing but the target is in the folder: the temporary file went with the failure.
    EXPECT_EQ(FindFileData("C:\\cache\\*.part").nFileSizeLow, 0u);
    server.ClearFailure("/cut.swf");
    // Once the failure is cleared, a full download replaces the old content.
    EXPECT_TRUE(DownloadUrlToFile(FileUrl("/cut.swf").c_str(), "C:\\cache\\cut.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\cache\\cut.swf")), Bytes(50000));
}

TEST_F(HttpClientTest, ADownloadRemovesWhatAnEndedProcessLeftOfTheSameFileOnly) {
    server.AddContentFile("left.swf", Bytes(3000));
    MakeDirectories("C:\\cache\\");
    pid_t ended = fork();
    if (ended == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(ended, &status, 0);
    std::string stale = fw::ToHostPath("C:\\cache\\~left.swf.") + std::to_string(ended) + ".1.part";
    // The parent of the test process is still running, so its part file must stay.
    std::string live = fw::ToHostPath("C:\\cache\\~left.swf.") + std::to_string(getppid()) + ".1.part";
    std::string otherFile = fw::ToHostPath("C:\\cache\\~other.swf.") + std::to_string(ended) + ".1.part";
    for (const std::string& path : {stale, live, otherFile}) {
        testenv::WriteHostFile(path, "part");
    }
    EXPECT_TRUE(DownloadUrlToFile(FileUrl("/left.swf").c_str(), "C:\\cache\\left.swf"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\cache\\left.swf")), Bytes(3000));
    EXPECT_NE(access(stale.c_str(), F_OK), 0);
    EXPECT_EQ(access(live.c_str(), F_OK), 0);
    // Only the ended process's part of this same file is removed; the other file's part stays,
    // even though its process has ended too.
    EXPECT_EQ(access(otherFile.c_str(), F_OK), 0);
}

TEST_F(HttpClientTest, TwoDownloadsOfOneUrlAtOnceEachWriteTheirOwnFile) {
    server.AddContentFile("both.swf", Bytes(200000));
    ServerFailure stall;
    stall.stallAfter = 1000;
    stall.stallSeconds = 0.3;
    // Stalling 0.3 s after the first 1000 bytes keeps both downloads open at the same time.
    server.SetFailure("/both.swf", stall);
    bool first = false;
    std::thread other([&] { first = DownloadUrlToFile(FileUrl("/both.swf").c_str(), "C:\\both.swf"); });
    bool second = DownloadUrlToFile(FileUrl("/both.swf").c_str(), "C:\\both.swf");
    other.join();
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    // Both succeed, and the target ends up holding one whole body.
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\both.swf")), Bytes(200000));
}

TEST_F(HttpClientTest, TextFetchesAreBoundedInSizeAndTime) {
    HttpLimits limits;
    limits.maxTextBytes = 100000;
    limits.textTotalMs = 1500;
    SetHttpLimits(limits);
    server.AddContentFile("fits.txt", Bytes(100000));
    server.AddContentFile("long.txt", Bytes(100001));
    // A text of exactly maxTextBytes fits; one byte more fails the request.
    EXPECT_EQ(HttpGetString(FileUrl("/fits.txt").c_str()).GetLength(), 100000);
    EXPECT_EQ(HttpGetString(FileUrl("/long.txt").c_str()), "-1:net error");
    server.AddContentFile("slow.txt", Bytes(100));
    ServerFailure trickle;
    trickle.trickleSeconds = 0.1;
    server.SetFailure("/slow.txt", trickle);
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(HttpGetString(FileUrl("/slow.txt").c_str()), "-1:net error");
    // The trickled reply fails on the 1500 ms total limit, well within 5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    // Later tests would otherwise run with these limits.
    SetHttpLimits(HttpLimits());
}

TEST_F(HttpClientTest, ADownloadThatCrawlsBelowTheLowSpeedLimitIsAbandoned) {
    HttpLimits limits;
    limits.lowSpeedBytesPerSecond = 1024;
    limits.lowSpeedSeconds = 1;
    SetHttpLimits(limits);
    server.AddContentFile("crawl.swf", Bytes(100));
    ServerFailure trickle;
    trickle.trickleSeconds = 0.05;
    server.SetFailure("/crawl.swf", trickle);
    auto started = std::chrono::steady_clock::now();
    // The file arrives slower than 1024 bytes per second for longer than a second, so the download
    // is dropped, returns false and leaves no file.
    EXPECT_FALSE(DownloadUrlToFile(FileUrl("/crawl.swf").c_str(), "C:\\crawl.swf"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    EXPECT_FALSE(FileExists("C:\\crawl.swf"));
    SetHttpLimits(HttpLimits());
}

TEST_F(HttpClientTest, ACancelFlagEndsTheThreadsRequestsAtOnce) {
    server.AddContentFile("held.txt", "x");
    ServerFailure delay;
    delay.delaySeconds = 30;
    server.SetFailure("/held.txt", delay);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    SetThreadHttpCancelFlag(flag);
    std::thread setter([flag] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        *flag = true;
    });
    auto started = std::chrono::steady_clock::now();
    // The flag is set 200 ms into a request that the server holds for 30 s; the request ends with
    // the error text in under 3 s.
    EXPECT_EQ(HttpGetString(FileUrl("/held.txt").c_str()), "-1:net error");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    setter.join();
    // The flag is cleared so that later requests on this thread run uncancelled.
    SetThreadHttpCancelFlag(nullptr);
}

TEST_F(HttpClientTest, OversizedSoundsAreLoggedAtTheirThresholds) {
    struct Case {
        const char* path;
        size_t size;
        const char* logged;
    };
    // Sounds under soundw are logged above 8192 bytes as jerr, and those under sounds above 51200
    // bytes as jerr2, with the path lower-cased and the size appended; other folders are never
    // logged.
    const Case cases[] = {
        {"/beta/res/soundw/A.MP3", 8192, nullptr},
        {"/beta/res/soundw/A.MP3", 8193, "/beta/res/soundw/a.mp3#jerr=8193"},
        {"/beta/res/sounds/b.mp3", 9000, nullptr},
        {"/beta/res/sounds/b.mp3", 51200, nullptr},
        {"/beta/res/sounds/b.mp3", 51201, "/beta/res/sounds/b.mp3#jerr2=51201"},
        {"/beta/res/other/c.mp3", 60000, nullptr},
    };
    GetDataFolder("");
    for (const Case& c : cases) {
        // The log is removed before each case, so only that download's entry is seen.
        DeleteFileA("C:\\ProgramData\\diduzi\\log.txt");
        std::string relative = std::string(c.path).substr(1);
        server.AddContentFile(relative, Bytes(c.size));
        ASSERT_TRUE(DownloadUrlToFile(FileUrl(c.path).c_str(), "C:\\sound.mp3"));
        std::string log = LogBytes();
        if (c.logged) {
            EXPECT_NE(log.find(":sys2|"), std::string::npos) << c.path << " " << c.size;
            CString expected(c.logged);
            // The log holds scrambled text, so the expected entry is scrambled the same way before
            // the search.
            ScrambleLogText(expected);
            EXPECT_NE(log.find(expected.Str()), std::string::npos) << log;
        } else {
            EXPECT_EQ(log, "") << c.path << " " << c.size;
        }
    }
}

TEST_F(HttpClientTest, FreshnessAnswersFromTheFileAloneWithin168Hours) {
    // A file that is not there answers 0 without a request.
    EXPECT_EQ(CheckCachedFileFresh(FileUrl("/a.swf").c_str(), "C:\\none.swf"), 0);
    testenv::WriteHostFile(fw::ToHostPath("C:\\young.swf"), "x");
    CTime now = CTime::GetCurrentTime();
    SetTimes("C:\\young.swf", now - CTimeSpan(0, 167, 59, 0), now);
    // A creation time under 168 hours old answers 1 from the file alone, even with an unreachable
    // URL.
    EXPECT_EQ(CheckCachedFileFresh("http://127.0.0.1:1/a.swf", "C:\\young.swf"), 1);
    SetTimes("C:\\young.swf", now + CTimeSpan(0, 100, 0, 0), now);
    // A creation time in the future also counts as fresh.
    EXPECT_EQ(CheckCachedFileFresh("http://127.0.0.1:1/a.swf", "C:\\young.swf"), 1);
    EXPECT_TRUE(server.Requests().empty());
    // Exactly 168 hours old goes to the network, which here is unreachable.
    SetTimes("C:\\young.swf", now - CTimeSpan(0, 168, 0, 0), now);
    // When the server can't be reached, the answer is 9.
    EXPECT_EQ(CheckCachedFileFresh("http://127.0.0.1:1/a.swf", "C:\\young.swf"), 9);
}

TEST_F(HttpClientTest, FreshnessComparesLastModifiedFieldByFieldAllowingAnEightHourShift) {
    server.AddContentFile("a.swf", "x");
    testenv::WriteHostFile(fw::ToHostPath("C:\\old.swf"), "x");
    const CTime old = CTime::GetCurrentTime() - CTimeSpan(30, 0, 0, 0);
    const CTime written(2026, 12, 1, 10, 20, 30); // local, UTC+8
    struct Case {
        const char* lastModified;
        int expected;
    };
    // Last-Modified matches when every field equals the local write time, or when only the hour
    // differs, by exactly 8; any other hour, second or day gives -1.
    const Case cases[] = {
        {"Tue, 01 Dec 2026 10:20:30 GMT", 2}, // every field equal
        {"Tue, 01 Dec 2026 02:20:30 GMT", 2}, // the same instant: hours differ by 8
        {"Tue, 01 Dec 2026 06:20:30 GMT", -1}, {"Tue, 01 Dec 2026 10:20:31 GMT", -1},
        {"Wed, 02 Dec 2026 10:20:30 GMT", -1},
    };
    for (const Case& c : cases) {
        // The file is reset each round: its creation time is 30 days back, so the server is asked,
        // and its write time is 10:20:30 local.
        SetTimes("C:\\old.swf", old, written);
        ServerFailure failure;
        failure.lastModified = std::string(c.lastModified);
        server.SetFailure("/a.swf", failure);
        EXPECT_EQ(CheckCachedFileFresh(FileUrl("/a.swf").c_str(), "C:\\old.swf"), c.expected)
            << c.lastModified;
        if (c.expected == 2) {
            // The creation time is renewed, so the next 168 hours need no request.
            EXPECT_LE(CTime::GetCurrentTime().GetTime() - GetFileTimePart("C:\\old.swf", 1).GetTime(), 5);
        } else {
            // A mismatch leaves the creation time alone, so the next call asks the server again.
            EXPECT_EQ(GetFileTimePart("C:\\old.swf", 1), old);
        }
    }
    ServerFailure none;
    none.noLastModified = true;
    server.SetFailure("/a.swf", none);
    SetTimes("C:\\old.swf", old, written);
    // With no Last-Modified the answer is -1, and the check is made with a HEAD request.
    EXPECT_EQ(CheckCachedFileFresh(FileUrl("/a.swf").c_str(), "C:\\old.swf"), -1);
    EXPECT_EQ(server.Requests().back().method, "HEAD");
}

TEST_F(HttpClientTest, PostSendsTheWholeFileAndTakesTheReplyOn200) {
    server.SetCheckupReply("ok:42");
    std::string body = Bytes(70000);
    testenv::WriteHostFile(fw::ToHostPath("C:\\rec.mp3"), body);
    CString reply = "unchanged";
    std::string url = "http://" + CourseServer::ServiceHost() + "/checkup.aspx?a=r&u=kid&k=sig&id=7";
    EXPECT_TRUE(HttpPostFile(url.c_str(), "C:\\rec.mp3", reply));
    // On 200, the reply body replaces the caller's string.
    EXPECT_EQ(reply, "ok:42");
    auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/checkup.aspx?a=r&u=kid&k=sig&id=7");
    // The whole 70000-byte file is sent in one POST, with the query string kept.
    EXPECT_EQ(requests[0].bodySize, 70000);
}

TEST_F(HttpClientTest, PostRefusesWhatItCannotSendAndReportsFailedRequests) {
    CString reply = "unchanged";
    testenv::WriteHostFile(fw::ToHostPath("C:\\empty.mp3"), "");
    std::string url = "http://" + CourseServer::ServiceHost() + "/checkup.aspx";
    EXPECT_FALSE(HttpPostFile(url.c_str(), "C:\\empty.mp3", reply));
    EXPECT_FALSE(HttpPostFile(url.c_str(), "C:\\missing.mp3", reply));
    EXPECT_FALSE(HttpPostFile("no url", "C:\\empty.mp3", reply));
    // An empty file, a missing file and a bad URL are refused before any request is sent.
    EXPECT_TRUE(server.Requests().empty());

    testenv::WriteHostFile(fw::ToHostPath("C:\\rec.mp3"), "data");
    server.SetRoute("/checkup.aspx", 500, "trouble");
    EXPECT_TRUE(HttpPostFile(url.c_str(), "C:\\rec.mp3", reply));
    // A 500 reply still returns true but leaves the reply string as it was.
    EXPECT_EQ(reply, "unchanged");

    EXPECT_TRUE(HttpPostFile("http://127.0.0.1:1/checkup.aspx", "C:\\rec.mp3", reply));
    ASSERT_EQ(boxes.size(), 1u);
    // An unreachable server also returns true, shows one box with the error number and leaves the
    // reply unchanged.
    EXPECT_EQ(boxes[0], "Unknow Exception occur!\r\n12029");
    EXPECT_EQ(reply, "unchanged");
}

} // namespace
