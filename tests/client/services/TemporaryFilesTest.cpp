#include "client/services/TemporaryFiles.h"

#include "client/services/Folders.h"
#include "framework/fs/FileApi.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <atomic>
#include <csignal>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

    // A process that runs until the test ends: its id is taken by a live process throughout.
    struct RunningProcess {
        pid_t id = fork();
        RunningProcess() {
            if (id == 0) {
                for (;;) {
                    pause();
                }
            }
        }
        ~RunningProcess() {
            kill(id, SIGKILL);
            waitpid(id, nullptr, 0);
        }
    };

    // Two temporaries of the target that this process makes, and between their numbers one with
    // this process's id that an earlier process of the same id left (the maker passes over it).
    struct OwnTemporaries {
        std::string made[2];
        std::string earlier;
    };
    static OwnTemporaries MakeOwnTemporaries(const std::string& target, const std::string& suffix) {
        OwnTemporaries own;
        CString first;
        fw::CreateTemporaryBeside(("C:\\temp-test\\" + target).c_str(), suffix.c_str(), first);
        own.made[0] = first.Mid(first.ReverseFind('\\') + 1).Str();
        unsigned long number = std::stoul(
            own.made[0].substr(own.made[0].rfind('.', own.made[0].size() - suffix.size() - 1) + 1));
        own.earlier = Name(target, getpid(), number + 1, suffix);
        testenv::WriteHostFile(Host(own.earlier), "an earlier process's");
        CString second;
        fw::CreateTemporaryBeside(("C:\\temp-test\\" + target).c_str(), suffix.c_str(), second);
        own.made[1] = second.Mid(second.ReverseFind('\\') + 1).Str();
        return own;
    }

    static std::string Name(const std::string& target, unsigned long processId, unsigned long number,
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
    OwnTemporaries own = MakeOwnTemporaries("a.swf", ".part");
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {Name("a.swf", ended, 1, ".part"), true},
        {Name("a.swf", ended, 12, ".part"), true},
        {Name("a.swf", running, 1, ".part"), false},
        {own.made[0], false},
        {own.made[1], false},
        // This process's id, with a number it passed over or never gave out: an earlier process's.
        {own.earlier, true},
        {Name("a.swf", getpid(), 4000000000ul, ".part"), true},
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

TEST_F(TemporaryFilesTest, ATemporaryNameReadsBackOnlyInTheFormTheMakerWrites) {
    CString made;
    ASSERT_TRUE(fw::CreateTemporaryBeside("C:\\temp-test\\config.txt", ".tmp", made));
    CString target;
    DWORD owner = 0;
    ASSERT_TRUE(fw::ParseTemporaryName(made.Mid(made.ReverseFind('\\') + 1), ".tmp", target, owner));
    EXPECT_EQ(target, "config.txt");
    EXPECT_EQ(owner, static_cast<DWORD>(getpid()));

    ASSERT_TRUE(fw::ParseTemporaryName("~a.b.4294967295.7.part", ".part", target, owner));
    EXPECT_EQ(target, "a.b");
    EXPECT_EQ(owner, 4294967295u);

    const char* const lookAlikes[] = {
        "~config.txt.12.tmp",           // one number only
        "config.txt.12.3.tmp",          // no "~"
        "x~config.txt.12.3.tmp",        //
        "~config.txt.012.3.tmp",        // a leading zero the maker never writes
        "~config.txt.12.03.tmp",        //
        "~config.txt.0.3.tmp",          // no process has id 0
        "~config.txt.12.0.tmp",         // numbers start at 1
        "~config.txt.4294967296.3.tmp", // more than an id holds
        "~config.txt.1 2.3.tmp",        //
        "~config.txt..3.tmp",           //
        "~.12.3.tmp",                   // no target
        "~config.txt.12.3.tmp.bak",     // another suffix
        "~config.txt.12.3.part",        //
        "~config.txt.12.3.TMP",         //
        "~config.txt.12.3",             //
        "~12.3.tmp",                    //
    };
    for (const char* name : lookAlikes) {
        EXPECT_FALSE(fw::ParseTemporaryName(name, ".tmp", target, owner)) << name;
    }
}

TEST_F(TemporaryFilesTest, AFolderIsSweptOfTheTemporariesOfEndedProcessesAndOfNothingElse) {
    unsigned long ended = EndedProcessId();
    RunningProcess running;
    ASSERT_GT(running.id, 0);
    auto live = static_cast<unsigned long>(running.id);
    OwnTemporaries own = MakeOwnTemporaries("config.txt", ".tmp");
    struct Case {
        std::string name;
        bool removed;
    };
    const Case cases[] = {
        {Name("config.txt", ended, 1, ".tmp"), true},
        {Name("0123456789abcdef0123456789abcdef", ended, 12, ".part"), true},
        {Name("new.dat", ended, 3, ".tmp"), true},
        {Name("config.txt", live, 1, ".tmp"), false},
        {Name("0123456789abcdef0123456789abcdef", live, 2, ".part"), false},
        {own.made[0], false},
        {own.made[1], false},
        {own.earlier, true},
        {"config.txt", false},
        {"~config.txt." + std::to_string(ended) + ".tmp", false},
        {"~config.txt.0" + std::to_string(ended) + ".1.tmp", false},
        {Name("config.txt", ended, 1, ".tmp.bak"), false},
        {Name("config.txt", ended, 1, ".txt"), false},
        {"x" + Name("config.txt", ended, 1, ".tmp"), false},
    };
    for (const Case& c : cases) {
        testenv::WriteHostFile(Host(c.name), "x");
    }
    // An unzipped entry's temporary may be read-only; it goes all the same.
    chmod(Host(Name("new.dat", ended, 3, ".tmp")).c_str(), 0444);
    // A folder and a symbolic link with a stale temporary's name are no temporaries.
    std::string folder = Name("w3", ended, 1, ".tmp");
    ASSERT_EQ(mkdir(Host(folder).c_str(), 0755), 0);
    testenv::WriteHostFile(Host(folder) + "/inside", "kept");
    testenv::WriteHostFile(Host("user.txt"), "the user's");
    std::string link = Name("user.txt", ended, 1, ".tmp");
    ASSERT_EQ(symlink(Host("user.txt").c_str(), Host(link).c_str()), 0);
    // Nor is a FIFO, which is not even opened: an open of it would wait for a writer.
    std::string pipe = Name("pipe", ended, 1, ".part");
    ASSERT_EQ(mkfifo(Host(pipe).c_str(), 0600), 0);

    EXPECT_EQ(RemoveStaleTemporariesIn("C:\\temp-test\\"), 4);
    for (const Case& c : cases) {
        EXPECT_EQ(!Exists(c.name), c.removed) << c.name;
    }
    EXPECT_EQ(testenv::ReadHostFile(Host(folder) + "/inside"), "kept");
    struct stat st {};
    EXPECT_EQ(lstat(Host(link).c_str(), &st), 0);
    ASSERT_EQ(lstat(Host(pipe).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(testenv::ReadHostFile(Host("user.txt")), "the user's");

    // Where only some targets are the program's, the others' temporaries stay.
    testenv::WriteHostFile(Host(Name("clientloading.swf", ended, 1, ".part")), "x");
    testenv::WriteHostFile(Host(Name("other.swf", ended, 1, ".part")), "x");
    EXPECT_EQ(RemoveStaleTemporariesIn("C:\\temp-test\\",
                                       [](const CString& target) { return target == "clientloading.swf"; }),
              1);
    EXPECT_FALSE(Exists(Name("clientloading.swf", ended, 1, ".part")));
    EXPECT_TRUE(Exists(Name("other.swf", ended, 1, ".part")));
}

TEST_F(TemporaryFilesTest, TheStartSweepsTheDataFolderAndEveryCacheFolder) {
    unsigned long ended = EndedProcessId();
    RunningProcess running;
    ASSERT_GT(running.id, 0);
    auto live = static_cast<unsigned long>(running.id);
    const std::string cacheName = "0123456789abcdef0123456789abcdef";
    const std::string stale[] = {
        "C:\\ProgramData\\diduzi\\" + Name("config.txt", ended, 1, ".tmp"),
        "C:\\ProgramData\\diduzi\\" + Name("new.zip", ended, 2, ".part"),
        "C:\\ProgramData\\diduzi\\w3\\h\\" + Name(cacheName, ended, 3, ".part"),
        "C:\\ProgramData\\diduzi\\w3\\h\\" + Name(cacheName + "x", ended, 4, ".tmp"),
        "C:\\ProgramData\\diduzi\\w3\\q\\" + Name(cacheName, ended, 5, ".tmp"),
    };
    const std::string kept[] = {
        "C:\\ProgramData\\diduzi\\config.txt",
        "C:\\ProgramData\\diduzi\\" + Name("config.txt", live, 1, ".tmp"),
        "C:\\ProgramData\\diduzi\\w3\\h\\" + cacheName,
        "C:\\ProgramData\\diduzi\\w3\\h\\" + Name(cacheName, live, 1, ".part"),
        // Deeper than the cache's folders the program keeps nothing.
        "C:\\ProgramData\\diduzi\\w3\\h\\deeper\\" + Name(cacheName, ended, 6, ".part"),
    };
    for (const std::string& path : stale) {
        MakeDirectories(path.substr(0, path.rfind('\\') + 1).c_str());
        testenv::WriteHostFile(fw::ToHostPath(path.c_str()), "x");
    }
    for (const std::string& path : kept) {
        MakeDirectories(path.substr(0, path.rfind('\\') + 1).c_str());
        testenv::WriteHostFile(fw::ToHostPath(path.c_str()), "x");
    }
    // A link in the cache root to a folder elsewhere is not followed.
    MakeDirectories("C:\\elsewhere\\");
    std::string outside = "C:\\elsewhere\\" + Name(cacheName, ended, 7, ".part");
    testenv::WriteHostFile(fw::ToHostPath(outside.c_str()), "x");
    ASSERT_EQ(symlink(fw::ToHostPath("C:\\elsewhere").c_str(),
                      fw::ToHostPath("C:\\ProgramData\\diduzi\\w3\\z").c_str()),
              0);

    EXPECT_EQ(RemoveStaleTemporariesAtStart(), 5);
    for (const std::string& path : stale) {
        EXPECT_NE(access(fw::ToHostPath(path.c_str()).c_str(), F_OK), 0) << path;
    }
    for (const std::string& path : kept) {
        EXPECT_EQ(access(fw::ToHostPath(path.c_str()).c_str(), F_OK), 0) << path;
    }
    EXPECT_EQ(access(fw::ToHostPath(outside.c_str()).c_str(), F_OK), 0);
}

TEST_F(TemporaryFilesTest, OfThisProcessIdOnlyTheVeryFilesItMadeAreKept) {
    const std::string data = "C:\\ProgramData\\diduzi\\";
    const std::string cacheFolder = data + "w3\\h\\";
    MakeDirectories(cacheFolder.c_str());
    CString made;
    ASSERT_TRUE(fw::CreateTemporaryBeside((data + "config.txt").c_str(), ".tmp", made));
    std::string madeName = made.Mid(made.ReverseFind('\\') + 1).Str();
    std::string numberText = madeName.substr(0, madeName.size() - 4);
    unsigned long number = std::stoul(numberText.substr(numberText.rfind('.') + 1));
    ASSERT_EQ(madeName, Name("config.txt", getpid(), number, ".tmp"));

    // An earlier process that had this id used the same number for other names, and for the same
    // name in another folder and with another suffix.
    const std::string stale[] = {
        data + Name("x", getpid(), number, ".tmp"),
        cacheFolder + Name("0123456789abcdef0123456789abcdef", getpid(), number, ".part"),
        cacheFolder + Name("config.txt", getpid(), number, ".tmp"),
        data + Name("config.txt", getpid(), number, ".part"),
    };
    for (const std::string& path : stale) {
        testenv::WriteHostFile(fw::ToHostPath(path.c_str()), "an earlier process's");
    }
    EXPECT_EQ(RemoveStaleTemporariesAtStart(), 4);
    for (const std::string& path : stale) {
        EXPECT_NE(access(fw::ToHostPath(path.c_str()).c_str(), F_OK), 0) << path;
    }
    EXPECT_EQ(access(fw::ToHostPath(made).c_str(), F_OK), 0);
}

// A download sweeps its target's stale temporaries while the start's sweep and other downloads
// make theirs: a sweep that lists a temporary the moment it is made must know it for this
// process's, or a download in progress loses its part file.
TEST_F(TemporaryFilesTest, ATemporaryIsNeverSweptTheMomentItIsMade) {
    constexpr int kTemporaries = 20000;
    std::atomic<bool> making{true};
    std::thread sweeper([&making] {
        while (making.load()) {
            RemoveStaleTemporariesIn("C:\\temp-test\\");
        }
    });
    // Each temporary is looked for once the next is made, and then deleted: the folder holds two at
    // most, so that the sweep lists it many times while each is being made.
    int lost = 0;
    CString previous;
    for (int i = 0; i < kTemporaries; ++i) {
        CString path;
        fw::UniqueHandle file = fw::CreateTemporaryBeside("C:\\temp-test\\file.bin", kPartSuffix, path);
        ASSERT_TRUE(file);
        file.Reset();
        if (!previous.IsEmpty() && !DeleteFileA(previous)) {
            ++lost;
        }
        previous = path;
    }
    making = false;
    sweeper.join();
    if (!DeleteFileA(previous)) {
        ++lost;
    }
    EXPECT_EQ(lost, 0) << "of " << kTemporaries << " temporaries made while their folder was swept";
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
