#include "client/services/TemporaryFiles.h"

#include "client/services/Folders.h"
#include "framework/fs/FileApi.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

class TemporaryFilesTest : public ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        MakeDirectories("C:\\temp-test\\");
    }

    static std::string Host(const std::string& name) {
        return fw::ToHostPath(("C:\\temp-test\\" + name).c_str());
    }
    static bool Exists(const std::string& name) { return access(Host(name).c_str(), F_OK) == 0; }

    // The id of a process that has ended and been collected.
    static unsigned long EndedProcessId() {
        pid_t child = fork();
        if (child == 0) {
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return static_cast<unsigned long>(child);
    }

    static std::string Name(const std::string& target, unsigned long processId, int number,
                            const std::string& suffix) {
        return "~" + target + "." + std::to_string(processId) + "." + std::to_string(number) + suffix;
    }
};

TEST_F(TemporaryFilesTest, ATemporaryNameCarriesTheProcessIdAndNeverTakesAnExistingFile) {
    CString first;
    fw::UniqueHandle file = fw::CreateTemporaryBeside("C:\\temp-test\\a.swf", ".part", first);
    ASSERT_TRUE(file);
    std::string prefix = "C:\\temp-test\\~a.swf." + std::to_string(getpid()) + ".";
    ASSERT_EQ(first.Left(static_cast<int>(prefix.size())).Str(), prefix);
    ASSERT_EQ(first.Right(5), ".part");
    int number = std::stoi(first.Mid(static_cast<int>(prefix.size())).Str());

    // Files that another process of this id left under the next two numbers are skipped, untouched.
    for (int next : {number + 1, number + 2}) {
        testenv::WriteHostFile(Host(Name("a.swf", getpid(), next, ".part")), "someone else's");
    }
    CString second;
    fw::UniqueHandle other = fw::CreateTemporaryBeside("C:\\temp-test\\a.swf", ".part", second);
    ASSERT_TRUE(other);
    EXPECT_EQ(second, (prefix + std::to_string(number + 3) + ".part").c_str());
    EXPECT_EQ(testenv::ReadHostFile(Host(Name("a.swf", getpid(), number + 1, ".part"))), "someone else's");
    EXPECT_EQ(testenv::ReadHostFile(Host(Name("a.swf", getpid(), number + 2, ".part"))), "someone else's");

    CString none;
    EXPECT_FALSE(fw::CreateTemporaryBeside("C:\\no-such-folder\\a.swf", ".part", none));
    EXPECT_TRUE(none.IsEmpty());
}

TEST_F(TemporaryFilesTest, OnlyTheTemporariesOfEndedProcessesAreRemoved) {
    unsigned long ended = EndedProcessId();
    unsigned long running = static_cast<unsigned long>(getppid());
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {Name("a.swf", ended, 1, ".part"), true},
        {Name("a.swf", ended, 12, ".part"), true},
        {Name("a.swf", running, 1, ".part"), false},
        {Name("a.swf", getpid(), 3, ".part"), false},
        {Name("a.swf", ended, 1, ".tmp"), false},   // another suffix
        {Name("b.swf", ended, 1, ".part"), false},  // another target
        {Name("a.swfx", ended, 1, ".part"), false}, // another target whose name begins alike
        {"~a.swf.5.part", false},                   // no process id in the name
        {"~a.swf.x1.2.part", false},
        {"a.swf", false},
    };
    for (const Case& c : cases) {
        testenv::WriteHostFile(Host(c.name), "x");
    }
    RemoveStaleTemporaries("C:\\temp-test\\a.swf", ".part");
    for (const Case& c : cases) {
        EXPECT_EQ(!Exists(c.name), c.removed) << c.name;
    }
}

TEST_F(TemporaryFilesTest, AWholeFileReplacesTheTargetOrLeavesItAsItWas) {
    const std::string text = "versionLocal=1\r\r\n";
    EXPECT_TRUE(ReplaceFileWhole("C:\\temp-test\\c.txt", text.data(), static_cast<DWORD>(text.size())));
    EXPECT_EQ(testenv::ReadHostFile(Host("c.txt")), text);
    EXPECT_TRUE(ReplaceFileWhole("C:\\temp-test\\c.txt", "v", 1));
    EXPECT_EQ(testenv::ReadHostFile(Host("c.txt")), "v");

    // A read-only target is not replaced, and no temporary file stays behind.
    chmod(Host("c.txt").c_str(), 0444);
    EXPECT_FALSE(ReplaceFileWhole("C:\\temp-test\\c.txt", "new", 3));
    EXPECT_EQ(testenv::ReadHostFile(Host("c.txt")), "v");
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\temp-test\\~*", &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << found.cFileName;
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

} // namespace
