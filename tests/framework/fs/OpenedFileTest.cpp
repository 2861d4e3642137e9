/*
 * Tests fw::StateAtOpen, which fills an OpenedFileState with the size, attributes and last-write
 * time of an open handle. Each test writes a host file through testenv::WriteHostFile at the path
 * fw::ToHostPath gives, opens it with CreateFileA, and compares the state against GetFileSizeEx,
 * GetFileTime and GetFileAttributesA. The state must keep describing the file as the open found
 * it, even after the host file changes. The call must fail for an open that truncates the file and
 * for an invalid handle.
 */
#include "framework/fs/OpenedFile.h"

#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"
#include "tests/support/TestEnvironment.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Callers compare the result with INVALID_HANDLE_VALUE before trusting it; access and disposition
// are chosen by each test.
HANDLE Open(const char* path, DWORD access, DWORD disposition) {
    return CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(OpenedFileTest, AnswersWhatTheOpenFoundAndNotLaterChanges) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\a.bin"), "12345");
    HANDLE file = Open("C:\\a.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OpenedFileState state;
    ASSERT_TRUE(fw::StateAtOpen(file, state));
    LARGE_INTEGER size{};
    FILETIME lastWrite{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &lastWrite));
    // The five bytes of "12345" give a size of 5.
    EXPECT_EQ(state.size, 5);
    EXPECT_EQ(state.attributes, GetFileAttributesA("C:\\a.bin"));
    EXPECT_EQ(state.lastWrite.dwLowDateTime, lastWrite.dwLowDateTime);
    EXPECT_EQ(state.lastWrite.dwHighDateTime, lastWrite.dwHighDateTime);
    // The file grows afterwards: the open's look stays what it was.
    testenv::WriteHostFile(fw::ToHostPath("C:\\a.bin"), "1234567890");
    // The host file now holds ten bytes, but the state must still show the 5 seen when the handle
    // was opened.
    ASSERT_TRUE(fw::StateAtOpen(file, state));
    EXPECT_EQ(state.size, 5);
    CloseHandle(file);
}

TEST(OpenedFileTest, ALastWriteAfterTheYear2262IsTheOneGetFileTimeAnswers) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\late.bin"), "x");
    // 2300-06-05 15:12:30 UTC: past what nanoseconds since 1970 hold in 64 bits.
    struct timespec times[2] = {{10'427'238'750, 0}, {10'427'238'750, 123'456'700}};
    ASSERT_EQ(utimensat(AT_FDCWD, fw::ToHostPath("C:\\late.bin").c_str(), times, 0), 0);
    HANDLE file = Open("C:\\late.bin", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    OpenedFileState state;
    // The state is taken before GetFileTime so both readings describe the same, unchanged file.
    ASSERT_TRUE(fw::StateAtOpen(file, state));
    FILETIME lastWrite{};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &lastWrite));
    CloseHandle(file);
    SYSTEMTIME fields{};
    ASSERT_TRUE(FileTimeToSystemTime(&state.lastWrite, &fields));
    EXPECT_EQ(fields.wYear, 2300);
    // Both DWORD halves are compared so the whole 64-bit FILETIME must match, not just the year.
    EXPECT_EQ(state.lastWrite.dwLowDateTime, lastWrite.dwLowDateTime);
    EXPECT_EQ(state.lastWrite.dwHighDateTime, lastWrite.dwHighDateTime);
}

TEST(OpenedFileTest, HiddenNamesAndEmptyingOpensAndOtherHandles) {
    testenv::WriteHostFile(fw::ToHostPath("C:\\.hidden"), "x");
    HANDLE hidden = Open("C:\\.hidden", GENERIC_READ, OPEN_EXISTING);
    OpenedFileState state;
    ASSERT_TRUE(fw::StateAtOpen(hidden, state));
    // A name that starts with a dot must report FILE_ATTRIBUTE_HIDDEN.
    EXPECT_TRUE(state.attributes & FILE_ATTRIBUTE_HIDDEN);
    CloseHandle(hidden);
    // An open that empties the file has nothing true to tell of what it found.
    HANDLE emptied = Open("C:\\.hidden", GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(emptied, INVALID_HANDLE_VALUE);
    // CREATE_ALWAYS truncates the existing file, so StateAtOpen must answer false here.
    EXPECT_FALSE(fw::StateAtOpen(emptied, state));
    CloseHandle(emptied);
    EXPECT_FALSE(fw::StateAtOpen(INVALID_HANDLE_VALUE, state));
    // A failure on a bad handle must also set the last error that callers read.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
