/*
 * Exercises CStdioFile's text mode on host files: each LF is written as CR LF, reads split at LF
 * or CR LF, and write errors surface at Flush as CFileException. It also checks that CFile reports
 * an open failure both through the optional exception record and by throwing from the constructor,
 * and it checks the sizes and times GetStatus returns.
 */
#include "framework/fs/CStdioFile.h"
#include "framework/fs/Prefix.h"
#include "tests/support/TestEnvironment.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// Text mode is the flag that turns on the LF-to-CR-LF translation these tests check.
constexpr UINT kWriteText = CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeText;

TEST(CStdioFileTest, TextModeStoresEachLfAsCrLf) {
    CStdioFile file;
    ASSERT_TRUE(file.Open("C:\\text.txt", kWriteText));
    file.WriteString("a\r\nb\nc");
    file.Close();
    // The translation does not look at the byte before an LF. The "\r\n" already in the input
    // therefore becomes "\r\r\n", and a lone "\n" becomes "\r\n".
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\text.txt")), "a\r\r\nb\r\nc");
}

TEST(CStdioFileTest, ReadStringSplitsAtLfAndCrLfKeepingLoneCr) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\lines.txt"), "a\r\r\nb\nc\r\n\r\nlast");
    CStdioFile file("C:\\lines.txt", CFile::modeRead | CFile::typeText);
    std::vector<std::string> lines;
    CString line;
    while (file.ReadString(line)) {
        lines.push_back(line.Str());
    }
    // "a\r\r\n" ends at its CR LF and keeps the lone CR before it. "c\r\n\r\n" gives "c" and then
    // an empty line, and the final unterminated "last" is still returned.
    EXPECT_EQ(lines, (std::vector<std::string>{"a\r", "b", "c", "", "last"}));
}

TEST(CStdioFileTest, WriteErrorsSurfaceAtFlushAsFileExceptions) {
    // A file size limit of a few bytes makes the host refuse the rest of the line, as a full disk
    // would (the signal it sends for it is ignored, so the write fails instead).
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // With SIGXFSZ ignored, writing past the limit fails with an error instead of ending the test
    // process.
    void (*savedHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // A limit of 4 bytes is far below the 15 bytes the translated line needs. The text stays
    // buffered until Flush, which is where the exception has to come from.
    small.rlim_cur = 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CStdioFile file;
    ASSERT_TRUE(file.Open("C:\\limited.txt", kWriteText));
    file.WriteString("a longer line\n");
    EXPECT_THROW(file.Flush(), CFileException);
    file.Abort();
    // The limit and handler are restored so that later tests in the same process can write files
    // of any size.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, savedHandler);
}

TEST(CStdioFileTest, AppendAfterSeekToEnd) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\log.txt"), "one\r\n");
    CStdioFile file;
    ASSERT_TRUE(file.Open("C:\\log.txt", kWriteText | CFile::modeNoTruncate));
    // modeNoTruncate keeps "one\r\n", and SeekToEnd puts the new line after it rather than over
    // it.
    file.SeekToEnd();
    file.WriteString("two\n");
    file.Close();
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\log.txt")), "one\r\ntwo\r\n");
}

TEST(CFileTest, OpenFailureFillsTheExceptionRecord) {
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open("C:\\absent\\x.bin", CFile::modeRead, &error));
    // A missing folder in the path gives badPath rather than fileNotFound.
    EXPECT_EQ(error.m_cause, CFileException::badPath);
    EXPECT_THROW(CFile("C:\\absent.bin", CFile::modeRead), CFileException);
}

TEST(CFileTest, StaticStatusReportsSizeAndTimes) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\status.bin"), std::string(1234, 'x'));
    CFileStatus status;
    ASSERT_TRUE(CFile::GetStatus("C:\\status.bin", status));
    EXPECT_EQ(status.m_size, 1234u);
    // The full name comes back in its drive form, not as the host path.
    EXPECT_STREQ(status.m_szFullName, "C:\\status.bin");
    EXPECT_NE(status.m_mtime.GetTime(), 0);
    EXPECT_FALSE(CFile::GetStatus("C:\\nothing.bin", status));
}

} // namespace
