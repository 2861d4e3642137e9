/*
 * Checks the file helpers the client uses. ParseConfigTime reads stored dates with a fixed
 * fallback. WriteTextFile and ReadTextFile store text with converted line ends and no sharing.
 * GetFileTimePart and TouchFileTime read and set file times, and FindFileData reports a size. A
 * forked writer checks that a reader in another process never sees a half-written file.
 */
#include "client/services/FileUtils.h"

#include "client/services/Folders.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using FileUtilsTest = ServicesTest;

TEST_F(FileUtilsTest, ParseConfigTimeReadsItsFormsAndRejectsTheRest) {
    const CTime fallback = MakeDefaultTime();
    // The fallback is 1971-01-01, returned for any text that is rejected.
    EXPECT_EQ(fallback, CTime(1971, 1, 1, 0, 0, 0));
    struct Case {
        const char* text;
        CTime expected;
    };
    // Separators may be '-' or '/', and a time counts only with all three parts. Years outside
    // 1970-2070 and out-of-range fields are rejected, but a day up to 31 that the month lacks
    // rolls over, so April 31 becomes May 1.
    const Case cases[] = {
        {"2026-12-08 14:05:09", CTime(2026, 12, 8, 14, 5, 9)},
        {"2026/12/08 14:05:09", CTime(2026, 12, 8, 14, 5, 9)},
        {"2026-12-08 14:05:09 ", CTime(2026, 12, 8, 14, 5, 9)},
        {"2026-12-08", CTime(2026, 12, 8, 0, 0, 0)},
        {"2026-12-08 14", CTime(2026, 12, 8, 0, 0, 0)},
        {"2026-12-08 14:05", CTime(2026, 12, 8, 0, 0, 0)},
        {"2026-04-31 10:00:00", CTime(2026, 5, 1, 10, 0, 0)},
        {"1969-12-31 23:59:59", fallback},
        {"2071-01-01 00:00:00", fallback},
        {"2026-00-10 10:00:00", fallback},
        {"2026-13-10 10:00:00", fallback},
        {"2026-12-32 10:00:00", fallback},
        {"2026-12-08 24:00:00", fallback},
        {"2026-12-08 10:60:00", fallback},
        {"2026-12-08 10:00:60", fallback},
        {"", fallback},
        {"garbage", fallback},
        {"+2026-+12-08 1:2:3:extra", CTime(2026, 12, 8, 1, 2, 3)},
    };
    // Leading plus signs are accepted, and text after the seconds is ignored.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseConfigTime(c.text).GetTime(), c.expected.GetTime()) << c.text;
    }
}

TEST_F(FileUtilsTest, ParseConfigTimeIsSafeOnAnyLength) {
    // Ten thousand digits give the fallback rather than a huge year; after a valid date, any
    // padding is ignored.
    EXPECT_EQ(ParseConfigTime(CString('9', 10000)), MakeDefaultTime());
    CString longDate = CString("2026-12-08 14:05:09") + CString(' ', 10000) + CString('7', 10000);
    EXPECT_EQ(ParseConfigTime(longDate), CTime(2026, 12, 8, 14, 5, 9));
    // Digits beyond 16 bits wrap instead of overflowing: 67506 is 1970 modulo 65536.
    EXPECT_EQ(ParseConfigTime("67506-01-02"), CTime(1970, 1, 2, 0, 0, 0));
}

TEST_F(FileUtilsTest, TextFilesStoreLfAsCrLfAndReadBackLineByLine) {
    EXPECT_TRUE(WriteTextFile("C:\\t.txt", "a\r\nb\r\n"));
    // Each LF becomes CRLF on write, so a "\r\n" in the text is stored as "\r\r\n".
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\t.txt")), "a\r\r\nb\r\r\n");
    EXPECT_EQ(ReadTextFile("C:\\t.txt"), "a\r\r\nb\r\r\n");

    testenv::WriteHostFile(fw::ToHostPath("C:\\u.txt"), "a\nb");
    // Reading gives every line back ending in "\r\n" and adds one to a last line that lacked it; a
    // missing file reads as empty.
    EXPECT_EQ(ReadTextFile("C:\\u.txt"), "a\r\nb\r\n");
    EXPECT_EQ(ReadTextFile("C:\\missing.txt"), "");
}

TEST_F(FileUtilsTest, TextFilesAreNotShared) {
    // The holder lets others only read, so the write fails; the read fails too, which shows it
    // opens without sharing.
    HANDLE holder = CreateFileA("C:\\held.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_FALSE(WriteTextFile("C:\\held.txt", "x"));
    EXPECT_EQ(ReadTextFile("C:\\held.txt"), "");
    CloseHandle(holder);
}

TEST_F(FileUtilsTest, UnreadableAndUnwritableFilesGiveDefinedAnswers) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\locked.txt"), "secret\n");
    chmod(fw::ToHostPath("C:\\locked.txt").c_str(), 0);
    EXPECT_EQ(ReadTextFile("C:\\locked.txt"), "");
    EXPECT_FALSE(WriteTextFile("C:\\locked.txt", "x"));
    // A device that refuses every byte fails the write at close, not silently.
    EXPECT_FALSE(WriteTextFile("Z:\\dev\\full", "x"));
}

TEST_F(FileUtilsTest, AReaderInAnotherProcessFindsTheOldTextOrTheNewOneWhole) {
    // Two instances on one data folder: one saves its configuration over and over while another
    // reads it. Texts of two lengths show a file that was emptied or half written.
    const CString shortText = "versionLocal=1\r\n";
    const CString longText = "versionLocal=2\r\nlld=2026-12-08 10:00:00\r\nljud=2026-12-08 10:00:00\r\n";
    ASSERT_TRUE(WriteTextFile("C:\\config.txt", longText));
    // The reference texts are taken through ReadTextFile, since it changes line ends, so a whole
    // file of either kind compares equal.
    const CString longRead = ReadTextFile("C:\\config.txt");
    ASSERT_TRUE(WriteTextFile("C:\\config.txt", shortText));
    const CString shortRead = ReadTextFile("C:\\config.txt");
    // The child writes 400 times, alternating the texts, and exits with 1 at the first failed
    // write; the parent keeps reading until the child has ended.
    pid_t writer = fork();
    if (writer == 0) {
        bool ok = true;
        for (int i = 0; i < 400 && ok; ++i) {
            ok = WriteTextFile("C:\\config.txt", i % 2 ? shortText : longText);
        }
        _exit(ok ? 0 : 1);
    }
    int torn = 0;
    int status = 0;
    while (waitpid(writer, &status, WNOHANG) == 0) {
        CString text = ReadTextFile("C:\\config.txt");
        torn += text != shortRead && text != longRead ? 1 : 0;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(torn, 0);
    WIN32_FIND_DATAA found;
    // The writes must leave no file whose name starts with '~' beside the target.
    HANDLE search = FindFirstFileA("C:\\~*", &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "a temporary file was left: " << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

TEST_F(FileUtilsTest, FileTimePartsPickCreationAccessAndWrite) {
    HANDLE file = CreateFileA("C:\\times.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    // File times are set from Unix nanoseconds through the framework's FILETIME conversion.
    FILETIME creation = fw::UnixNanosToFileTime(1'000'000'000LL * CTime(2020, 1, 2, 3, 4, 5).GetTime());
    FILETIME access = fw::UnixNanosToFileTime(1'000'000'000LL * CTime(2021, 1, 2, 3, 4, 5).GetTime());
    FILETIME write = fw::UnixNanosToFileTime(1'000'000'000LL * CTime(2022, 1, 2, 3, 4, 5).GetTime());
    ASSERT_TRUE(SetFileTime(file, &creation, &access, &write));
    CloseHandle(file);
    // Part 1 is the creation time, 2 the last access and 0 the last write; a missing file gives
    // the fallback date without a box.
    EXPECT_EQ(GetFileTimePart("C:\\times.bin", 1), CTime(2020, 1, 2, 3, 4, 5));
    EXPECT_EQ(GetFileTimePart("C:\\times.bin", 2), CTime(2021, 1, 2, 3, 4, 5));
    EXPECT_EQ(GetFileTimePart("C:\\times.bin", 0), CTime(2022, 1, 2, 3, 4, 5));
    EXPECT_EQ(GetFileTimePart("C:\\none.bin", 1), MakeDefaultTime());
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FileUtilsTest, TouchChangesTheCreationTimeOnly) {
    HANDLE file = CreateFileA("C:\\touch.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    FILETIME old = fw::UnixNanosToFileTime(1'000'000'000LL * CTime(2020, 1, 1, 0, 0, 0).GetTime());
    ASSERT_TRUE(SetFileTime(file, &old, &old, &old));
    CloseHandle(file);
    SetNow(2026, 12, 8, 9, 0, 0);
    TouchFileTime("C:\\touch.bin");
    // Only the creation time moves to the set clock; the write time stays, and touching a missing
    // file does not create it.
    EXPECT_EQ(GetFileTimePart("C:\\touch.bin", 1), CTime(2026, 12, 8, 9, 0, 0));
    EXPECT_EQ(GetFileTimePart("C:\\touch.bin", 0), CTime(2020, 1, 1, 0, 0, 0));
    TouchFileTime("C:\\none.bin");
    EXPECT_FALSE(FileExists("C:\\none.bin"));
}

TEST_F(FileUtilsTest, FindFileDataReportsSizeOrZero) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\rec.wav"), std::string(4321, 'w'));
    EXPECT_EQ(FindFileData("C:\\rec.wav").nFileSizeLow, 4321u);
    // A wildcard pattern finds the same file; when nothing matches, the size reads as zero.
    EXPECT_EQ(FindFileData("C:\\*.wav").nFileSizeLow, 4321u);
    EXPECT_EQ(FindFileData("C:\\absent.wav").nFileSizeLow, 0u);
}

} // namespace
