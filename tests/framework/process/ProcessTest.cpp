/*
 * Tests Windows process calls running on a POSIX host. Windows paths are mapped with ToHostPath,
 * and shell scripts written there act as the programs. RunToEnd starts a command line and polls
 * GetExitCodeProcess for the exit code. The remaining cases check refusals, ExitProcess and how
 * OpenProcess treats ended and reaped children.
 */
#include "framework/fs/Prefix.h"
#include "framework/process/ProcessApi.h"
#include "framework/time/Clock.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Host file path for a Windows path, where the tests write the scripts and read back their output.
std::string Host(const char* windowsPath) {
    return fw::ToHostPath(windowsPath);
}

// Starts a command line and waits (up to ten seconds) for the process's exit code.
DWORD RunToEnd(const char* commandLine, const char* folder = nullptr, BOOL* started = nullptr) {
    // CreateProcessA may write into its command line, so it gets a modifiable copy.
    std::string writable = commandLine;
    STARTUPINFOA startup;
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    BOOL ok = CreateProcessA(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                             &process);
    if (started) {
        *started = ok;
    }
    // STILL_ACTIVE stands in for an exit code when nothing started, and started tells the caller
    // why.
    if (!ok) {
        return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    // Up to 1000 polls 10 ms apart. A process still running after that returns STILL_ACTIVE.
    for (int i = 0; i < 1000 && code == STILL_ACTIVE; ++i) {
        GetExitCodeProcess(process.hProcess, &code);
        if (code == STILL_ACTIVE) {
            Sleep(10);
        }
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// The script starts as mode 0644 and must be 0755 after the run. The unquoted program path
// contains a blank, the quoted "two three" must arrive as one argument, and exit 7 must come back
// as the code.
TEST(ProcessTest, AProgramFileWithoutTheExecuteBitIsMadeRunnable) {
    std::string program = Host("C:\\Program Files\\tool\\run.exe");
    testenv::WriteHostFile(program, "#!/bin/sh\necho \"$@\" > \"$(dirname \"$0\")/ran.txt\"\nexit 7\n");
    chmod(program.c_str(), 0644);

    BOOL started = FALSE;
    EXPECT_EQ(RunToEnd("C:\\Program Files\\tool\\run.exe one \"two three\"", nullptr, &started), 7u);
    EXPECT_TRUE(started);
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\Program Files\\tool\\ran.txt")), "one two three\n");
    struct stat st {};
    ASSERT_EQ(stat(program.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(ProcessTest, TheWorkingFolderIsTheCallersUnlessOneIsGiven) {
    std::string program = Host("C:\\bin\\where.exe");
    testenv::WriteHostFile(program, "#!/bin/sh\npwd > \"$(dirname \"$0\")/where.txt\"\n");
    // Writes a file into C:\elsewhere so that folder exists for the run.
    testenv::WriteHostFile(Host("C:\\elsewhere\\keep"), "");

    EXPECT_EQ(RunToEnd("C:\\bin\\where.exe", "C:\\elsewhere"), 0u);
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\bin\\where.txt")), Host("C:\\elsewhere") + "\n");

    char current[4096];
    ASSERT_NE(getcwd(current, sizeof current), nullptr);
    EXPECT_EQ(RunToEnd("C:\\bin\\where.exe"), 0u);
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\bin\\where.txt")), std::string(current) + "\n");
}

// A missing program sets ERROR_FILE_NOT_FOUND. A valid script given a missing working folder is
// not started either.
TEST(ProcessTest, AMissingProgramOrFolderIsNotStarted) {
    BOOL started = TRUE;
    RunToEnd("C:\\nothing\\here.exe", nullptr, &started);
    EXPECT_FALSE(started);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    testenv::WriteHostFile(Host("C:\\bin\\ok.exe"), "#!/bin/sh\n");
    RunToEnd("C:\\bin\\ok.exe", "C:\\no-such-folder", &started);
    EXPECT_FALSE(started);
}

TEST(ProcessTest, AFileThatHoldsNoProgramIsRefused) {
    testenv::WriteHostFile(Host("C:\\bin\\junk.exe"), std::string("\x01\x02garbage", 9));
    BOOL started = TRUE;
    RunToEnd("C:\\bin\\junk.exe", nullptr, &started);
    EXPECT_FALSE(started);
}

// EXPECT_EXIT runs the call in a child process, so the test binary keeps running.
TEST(ProcessTest, ExitProcessEndsAtOnceWithItsCode) {
    EXPECT_EXIT(ExitProcess(1), ::testing::ExitedWithCode(1), "");
}

// A forked child that has exited but is not yet reaped must stop opening within 500 tries 10 ms
// apart. Once waitpid reaps it, OpenProcess fails with ERROR_INVALID_PARAMETER.
TEST(ProcessTest, OpenProcessTellsARunningProcessFromOneThatEnded) {
    DWORD code = 0;
    HANDLE self = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(self, nullptr);
    EXPECT_TRUE(GetExitCodeProcess(self, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    CloseHandle(self);

    // An ended child not yet collected is no running process either.
    pid_t zombie = fork();
    if (zombie == 0) {
        _exit(0);
    }
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        HANDLE child = OpenProcess(0, FALSE, static_cast<DWORD>(zombie));
        ended = child == nullptr;
        if (child) {
            CloseHandle(child);
            Sleep(10);
        }
    }
    EXPECT_TRUE(ended);
    int status = 0;
    waitpid(zombie, &status, 0);
    // Clears the error so the next check sees only what this OpenProcess sets.
    SetLastError(0);
    EXPECT_EQ(OpenProcess(0, FALSE, static_cast<DWORD>(zombie)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace
