#include "framework/fs/Prefix.h"
#include "tests/support/TestEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

using testenv::ReadHostFile;
using testenv::WriteHostFile;

// A program folder with a space in its name, as installations have.
const char* const kProgramFolder = "C:\\Program Files\\diduzi";

std::string Host(const std::string& windowsPath) {
    return fw::ToHostPath(windowsPath.c_str());
}

bool HostExists(const std::string& hostPath) {
    struct stat st {};
    return stat(hostPath.c_str(), &st) == 0;
}

// A small program (a shell script) that leaves a marker file beside itself when it runs.
std::string MarkerProgram(const std::string& marker) {
    return "#!/bin/sh\necho " + marker + " > \"$(dirname \"$0\")/ran-" + marker + "\"\n";
}

bool WaitForFile(const std::string& hostPath) {
    for (int i = 0; i < 500; ++i) {
        if (HostExists(hostPath)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        program = Host(kProgramFolder) + "/diduzi.exe";
        newProgram = Host("C:\\ProgramData\\diduzi\\new.dat");
        WriteHostFile(program, MarkerProgram("old"));
        chmod(program.c_str(), 0755);
    }

    // Runs the updater display-less from a working folder; answers its exit code and keeps what
    // it wrote to standard error (where a box's text goes without a display).
    int RunUpdater(const std::string& windowsFolder) {
        std::string errors = testenv::PrefixDir() + "/update-stderr.txt";
        std::string command = "cd '" + Host(windowsFolder) + "' && env -u DISPLAY '" + testenv::BinDir() +
                              "/update.exe' 2>'" + errors + "'";
        int status = std::system(command.c_str());
        stderrText = ReadHostFile(errors);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Without a display the box's caption and text reach standard error in UTF-8.
    bool ShowedFailureBox() const {
        return stderrText.find(u8"Diduzi识字") != std::string::npos &&
               stderrText.find(u8"下载最新版本重新安装") != std::string::npos;
    }

    std::string program;
    std::string newProgram;
    std::string stderrText;
};

TEST_F(UpdaterTest, PutsTheNewProgramInPlaceAndStartsIt) {
    WriteHostFile(newProgram, MarkerProgram("new"));
    EXPECT_EQ(RunUpdater(kProgramFolder), 0);
    EXPECT_TRUE(WaitForFile(Host(kProgramFolder) + "/ran-new"));
    EXPECT_EQ(ReadHostFile(program), MarkerProgram("new"));
    EXPECT_FALSE(HostExists(newProgram));
    EXPECT_FALSE(HostExists(program + ".old"));
    EXPECT_FALSE(HostExists(Host(kProgramFolder) + "/ran-old"));
    EXPECT_EQ(stderrText, "");
}

TEST_F(UpdaterTest, WithoutANewProgramItTellsTheUserAndChangesNothing) {
    EXPECT_EQ(RunUpdater(kProgramFolder), 0);
    EXPECT_TRUE(ShowedFailureBox()) << stderrText;
    EXPECT_EQ(ReadHostFile(program), MarkerProgram("old"));
}

TEST_F(UpdaterTest, LooksForTheProgramInItsWorkingFolderOnly) {
    WriteHostFile(newProgram, MarkerProgram("new"));
    WriteHostFile(Host("C:\\elsewhere\\keep"), "");
    EXPECT_EQ(RunUpdater("C:\\elsewhere"), 0);
    EXPECT_TRUE(ShowedFailureBox()) << stderrText;
    EXPECT_EQ(ReadHostFile(newProgram), MarkerProgram("new"));
    EXPECT_EQ(ReadHostFile(program), MarkerProgram("old"));
}

TEST_F(UpdaterTest, ANewProgramThatDoesNotStartBringsTheOldOneBack) {
    WriteHostFile(newProgram, std::string("\x7f\x01no program here", 17));
    EXPECT_EQ(RunUpdater(kProgramFolder), 0);
    EXPECT_TRUE(ShowedFailureBox()) << stderrText;
    EXPECT_EQ(ReadHostFile(program), MarkerProgram("old"));
    EXPECT_TRUE(WaitForFile(Host(kProgramFolder) + "/ran-old"));
    EXPECT_FALSE(HostExists(program + ".old"));
}

TEST_F(UpdaterTest, AMoveThatFailsLeavesTheOldProgramInPlace) {
    WriteHostFile(newProgram, MarkerProgram("new"));
    // A folder where the old program would step aside to makes the move fail.
    WriteHostFile(program + ".old/occupied", "");
    EXPECT_EQ(RunUpdater(kProgramFolder), 0);
    EXPECT_TRUE(ShowedFailureBox()) << stderrText;
    EXPECT_EQ(ReadHostFile(program), MarkerProgram("old"));
    EXPECT_EQ(ReadHostFile(newProgram), MarkerProgram("new"));
}

} // namespace
