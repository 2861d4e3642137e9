/*
 * Tests the Win32-style file API that maps drive paths onto host files: C: lies under the prefix's
 * drive_c and Z: is the host root. CheckPrefix and ResolvePrefix read DIDUZI_PREFIX and HOME on
 * each call, so tests change the environment to switch prefixes. Anything at a path that is not a
 * regular file or folder (a FIFO, a socket, or a link to one or to a device) must be refused by
 * every way of opening it, without being opened. ExpectEveryOpenRefused walks through all those
 * ways. Further tests cover share modes, dispositions, error codes, times, appends, listings,
 * seeks and the shell folder queries.
 */
#include "framework/fs/FileApi.h"

#include "framework/fs/CFile.h"
#include "framework/fs/CrtFile.h"
#include "framework/fs/HostFile.h"
#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "tests/support/DescriptorHog.h"
#include "tests/support/FifoPeer.h"
#include "tests/support/TestEnvironment.h"

#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Shared shorthand: no security attributes, normal attributes and no template. On failure it
// returns INVALID_HANDLE_VALUE and leaves the reason in GetLastError.
HANDLE Open(const char* path, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(path, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Gives the host path a drive path maps to, for example C:\a to <prefix>/drive_c/a.
std::string Host(const char* path) {
    return fw::ToHostPath(path);
}

// Opens what stands at the path in every way the program opens a file, for reading and for
// writing, and expects each open refused at once as a file that cannot be opened.
void ExpectEveryOpenRefused(const char* path) {
    // One way of opening: the access wanted, the disposition, and the flags.
    struct Kind {
        DWORD access;
        DWORD disposition;
        DWORD flags;
    };
    // Covers reading and writing under every disposition that can meet an existing item, and
    // append-only access. The last entry is the attribute-only open with backup semantics that
    // succeeds on a folder, so it must be refused here too.
    const Kind opens[] = {
        {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {GENERIC_READ, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {GENERIC_WRITE, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {GENERIC_READ | GENERIC_WRITE, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL},
        {FILE_APPEND_DATA, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL},
        {FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS},
    };
    for (const Kind& o : opens) {
        HANDLE file = CreateFileA(path, o.access, FILE_SHARE_READ, nullptr, o.disposition, o.flags, nullptr);
        EXPECT_EQ(file, INVALID_HANDLE_VALUE) << path << " " << o.access << " " << o.disposition;
        // Each refusal has to report ERROR_ACCESS_DENIED, the same code as for a file that cannot
        // be opened, rather than not-found.
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << path << " " << o.access << " " << o.disposition;
        // A wrongly opened handle is closed so that one failing case does not leave a handle open
        // for the next.
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    CFile file;
    CFileException error;
    EXPECT_FALSE(file.Open(path, CFile::modeRead | CFile::shareDenyNone, &error)) << path;
    // CFile carries the host-level error code in m_lOsError as well as its own cause.
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_ACCESS_DENIED)) << path;
    for (const char* mode : {"rb", "wb+", "ab"}) {
        FILE* stream = nullptr;
        // The CRT route reports the errno value EACCES and leaves the stream null.
        EXPECT_EQ(fopen_s(&stream, path, mode), EACCES) << path << " " << mode;
        EXPECT_EQ(stream, nullptr);
        if (stream) {
            std::fclose(stream);
        }
    }
    std::string bytes;
    EXPECT_FALSE(fw::ReadHostFile(Host(path), bytes)) << path;
    EXPECT_FALSE(CopyFileA(path, "C:\\copied", FALSE)) << path;
    // The copy is removed in case it was made, so the next path's CopyFileA starts without a
    // destination.
    DeleteFileA("C:\\copied");
    DWORD attributes = GetFileAttributesA(path);
    // The item is still reported as a device and not as a folder. If GetFileAttributesA failed and
    // returned all bits set, both bits would show and this check would fail too.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_DIRECTORY), FILE_ATTRIBUTE_DEVICE) << path;
}

TEST(PrefixTest, DrivesMapIntoThePrefixAndTheHostRoot) {
    // A C: path maps below <prefix>/drive_c, keeping the components in order.
    EXPECT_EQ(Host("C:\\ProgramData\\diduzi\\log.txt"),
              testenv::PrefixDir() + "/drive_c/ProgramData/diduzi/log.txt");
    // The drive letter matches without regard to case, forward slashes work as separators, and
    // doubled separators collapse.
    EXPECT_EQ(Host("c:/a//b"), testenv::PrefixDir() + "/drive_c/a/b");
    EXPECT_EQ(Host("Z:\\opt\\diduzi\\diduzi.exe"), "/opt/diduzi/diduzi.exe");
    // FromHostPath is the inverse. A host path outside drive_c comes back on Z:, and a trailing
    // slash comes back as a backslash.
    EXPECT_EQ(fw::FromHostPath("/opt/diduzi/"), CString("Z:\\opt\\diduzi\\"));
    EXPECT_EQ(fw::FromHostPath(testenv::PrefixDir() + "/drive_c/ProgramData"), CString("C:\\ProgramData"));
}

TEST(PrefixTest, GbkNamesBecomeUtf8HostNamesWithTheirTrailBytesIntact) {
    // The second byte of "乗" is 0x5C: it must not split the name into two folders.
    EXPECT_EQ(Host("C:\\乗.txt"), testenv::PrefixDir() + "/drive_c/\xE4\xB9\x97.txt");
    EXPECT_EQ(fw::FromHostPath(testenv::PrefixDir() + "/drive_c/\xE4\xB9\x97.txt"), CString("C:\\乗.txt"));
}

TEST(PrefixTest, APrefixThatCannotHoldTheDriveIsReportedInOneLine) {
    // Three traps are set up: a plain file standing where a prefix should be, a file where drive_c
    // should be, and a file where drive_c/ProgramData should be.
    const std::string base = testenv::PrefixDir() + "/prefixes";
    testenv::WriteHostFile(base + "/a-file", "x");
    testenv::WriteHostFile(base + "/file-as-drive/drive_c", "x");
    testenv::WriteHostFile(base + "/file-as-data/drive_c/ProgramData", "x");
    struct Case {
        std::string prefix;
        bool usable;
        std::string folderNamed;
    };
    // Missing folders, including missing parents, are made on demand and count as usable. A file
    // at the prefix, above it, at drive_c or at ProgramData makes the prefix unusable. The problem
    // text then names the offending path; what follows ": " for a host error is not checked.
    const Case cases[] = {
        {base + "/fresh", true, ""},
        {base + "/fresh/", true, ""},
        {base + "/a-file", false, base + "/a-file: "},
        {base + "/missing/parent", true, ""},
        {base + "/a-file/child", false, base + "/a-file/child: "},
        {base + "/file-as-drive", false, base + "/file-as-drive/drive_c: not a folder"},
        {base + "/file-as-data", false, base + "/file-as-data/drive_c/ProgramData: not a folder"},
    };
    for (const Case& c : cases) {
        setenv("DIDUZI_PREFIX", c.prefix.c_str(), 1);
        std::string problem;
        EXPECT_EQ(fw::CheckPrefix(problem), c.usable) << c.prefix;
        // The problem is a single line in every case, including an empty one for a usable prefix.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
        if (!c.usable) {
            EXPECT_NE(problem.find(c.folderNamed), std::string::npos) << problem;
        }
    }
}

TEST(PrefixTest, AMadePrefixGetsItsParentsAndOnlyItsOwnerMayLookInsideWhileAnOldOneKeepsItsMode) {
    const std::string base = testenv::PrefixDir() + "/modes";
    // Three levels of folders are missing, and CheckPrefix has to make all of them.
    setenv("DIDUZI_PREFIX", (base + "/new/deeper/prefix").c_str(), 1);
    std::string problem;
    EXPECT_TRUE(fw::CheckPrefix(problem)) << problem;
    struct stat st {};
    ASSERT_EQ(stat((base + "/new/deeper/prefix").c_str(), &st), 0);
    // A prefix made by the program gets mode 0700, with no access for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(stat((base + "/new/deeper/prefix/drive_c/ProgramData").c_str(), &st), 0);

    // mkdir's mode is filtered by the umask, so chmod afterwards ensures the folder really has
    // 0751.
    ASSERT_EQ(mkdir((base + "/old").c_str(), 0751), 0);
    chmod((base + "/old").c_str(), 0751);
    setenv("DIDUZI_PREFIX", (base + "/old").c_str(), 1);
    EXPECT_TRUE(fw::CheckPrefix(problem)) << problem;
    ASSERT_EQ(stat((base + "/old").c_str(), &st), 0);
    // A prefix that already existed keeps its own mode.
    EXPECT_EQ(st.st_mode & 0777, 0751u);
}

// Without HOME (a service, a cron job, env -i) the prefix is the user's own all the same: in the
// home folder of the user's passwd entry, never in a folder shared with other users such as /tmp.
TEST(PrefixTest, WithoutHomeThePrefixLiesInTheHomeOfThePasswdEntry) {
    // The expected prefix comes from the passwd entry of the effective user.
    const passwd* entry = getpwuid(geteuid());
    ASSERT_NE(entry, nullptr) << "this user has no passwd entry";
    std::string home = entry->pw_dir;
    // Trailing slashes are trimmed. A home of "/" then yields "/.diduzi" rather than "//.diduzi",
    // as the next line spells out.
    while (home.size() > 1 && home.back() == '/') {
        home.pop_back();
    }
    const std::string expected = (home == "/" ? "" : home) + "/.diduzi";
    unsetenv("DIDUZI_PREFIX");
    // nullptr stands for HOME unset and "" for HOME set but empty. Both must fall back to the
    // passwd home.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value) {
            setenv("HOME", value, 1);
        } else {
            unsetenv("HOME");
        }
        EXPECT_EQ(fw::ResolvePrefix(), expected) << (value ? "HOME empty" : "HOME unset");
    }
    // A non-empty HOME takes precedence over the passwd entry.
    setenv("HOME", (testenv::PrefixDir() + "/home").c_str(), 1);
    EXPECT_EQ(fw::ResolvePrefix(), testenv::PrefixDir() + "/home/.diduzi");
}

// The prefix holds a child's recordings, the log, and what the program runs and serves: every
// folder made in it is the owner's alone, whatever the umask lets through. Outside the prefix the
// umask decides, as for any program.
TEST(PrefixTest, FoldersMadeInThePrefixAreTheOwnersAloneWhateverTheUmask) {
    const std::string prefix = testenv::PrefixDir() + "/inner";
    const std::string outside = testenv::PrefixDir() + "/outside";
    setenv("DIDUZI_PREFIX", prefix.c_str(), 1);
    // With the umask at 0 nothing is filtered. Any 0700 seen below was therefore forced by the
    // code, and the 0777 outside shows the umask deciding.
    mode_t saved = umask(0);
    auto modeOf = [](const std::string& path) {
        struct stat st {};
        // 01 is returned for a path that cannot be stat'ed. No folder has that mode, so a missing
        // folder fails its comparison.
        return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01;
    };
    std::string problem;
    EXPECT_TRUE(fw::CheckPrefix(problem)) << problem;
    EXPECT_TRUE(CreateDirectoryA("C:\\ProgramData\\diduzi", nullptr));
    EXPECT_TRUE(CreateDirectoryA("C:\\ProgramData\\diduzi\\w3", nullptr));
    // The outside folder lies beyond the active prefix, so it is reached through its Z: drive
    // path.
    EXPECT_TRUE(CreateDirectoryA(fw::FromHostPath(outside), nullptr));
    // The common data folder, taken away while the program runs, is made again the same way.
    ASSERT_EQ(rmdir((prefix + "/drive_c/ProgramData/diduzi/w3").c_str()), 0);
    ASSERT_EQ(rmdir((prefix + "/drive_c/ProgramData/diduzi").c_str()), 0);
    ASSERT_EQ(rmdir((prefix + "/drive_c/ProgramData").c_str()), 0);
    char common[MAX_PATH];
    // The common data folder is requested before its subfolders are made again. The loop below
    // also checks ProgramData's mode after the rmdir above.
    EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, common), S_OK);
    EXPECT_TRUE(CreateDirectoryA("C:\\ProgramData\\diduzi", nullptr));
    EXPECT_TRUE(CreateDirectoryA("C:\\ProgramData\\diduzi\\w3", nullptr));
    // The umask is restored before checking, so the test changes nothing for later tests.
    umask(saved);
    for (const char* folder : {"", "/drive_c", "/drive_c/ProgramData", "/drive_c/ProgramData/diduzi",
                               "/drive_c/ProgramData/diduzi/w3"}) {
        EXPECT_EQ(modeOf(prefix + folder), 0700u) << prefix + folder;
    }
    // 0777 is exactly what CreateDirectoryA's default allows when the umask is 0.
    EXPECT_EQ(modeOf(outside), 0777u);
}

TEST(FileApiTest, AMoveReplacesFilesButNoDeviceOrPipeOfTheHost) {
    testenv::WriteHostFile(Host("C:\\new.txt"), "new");
    testenv::WriteHostFile(Host("C:\\old.txt"), "old");
    ASSERT_EQ(mkfifo(Host("C:\\pipe").c_str(), 0600), 0);
    // MOVEFILE_REPLACE_EXISTING does not extend to a FIFO at the destination: the move is refused
    // as access denied.
    EXPECT_FALSE(MoveFileExA("C:\\new.txt", "C:\\pipe", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    struct stat st {};
    ASSERT_EQ(lstat(Host("C:\\pipe").c_str(), &st), 0);
    // The FIFO is still in place, so the refused move did not remove it first.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The same flag does replace a regular file, and the moved content arrives.
    EXPECT_TRUE(MoveFileExA("C:\\new.txt", "C:\\old.txt", MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\old.txt")), "new");
}

// What the host keeps under a name that is no file: a FIFO (whose open waits for its other end), a
// socket, and symbolic links to a device and to the FIFO. Each open of one is refused at once, as
// a file that cannot be opened, for reading and for writing alike, and the folder's listing shows
// it without opening it; a file beside them opens as ever.
TEST(FileApiTest, WhatIsNoFileIsRefusedAtOnceByEveryOpen) {
    ASSERT_EQ(mkfifo(Host("C:\\pipe").c_str(), 0600), 0);
    // A link to the FIFO and a link to a device must be refused just like what they point to.
    ASSERT_EQ(symlink(Host("C:\\pipe").c_str(), Host("C:\\to-pipe").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", Host("C:\\zero").c_str()), 0);
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = Host("C:\\socket");
    // sun_path must hold the path plus its terminating NUL, hence strictly less than its size.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    testenv::WriteHostFile(Host("C:\\file.txt"), "file");
    // A reader on the FIFO: an open for writing would not wait then, and must not write either.
    int reader = open(Host("C:\\pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    for (const char* path : {"C:\\pipe", "C:\\to-pipe", "C:\\zero", "C:\\socket"}) {
        ExpectEveryOpenRefused(path);
    }
    char byte = 0;
    // With no writer left, a nonblocking read returns 0. A byte written by any of the refused
    // opens would make it return 1 instead.
    EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written into the FIFO";
    close(reader);
    close(listener);
    struct stat st {};
    ASSERT_EQ(lstat(Host("C:\\pipe").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA("C:\\*", &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    int devices = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) {
            ++devices;
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    // The four items above are listed as devices without being opened, and file.txt is not one of
    // them.
    EXPECT_EQ(devices, 4);

    HANDLE file = Open("C:\\file.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    char text[8] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, text, sizeof text, &got, nullptr));
    EXPECT_EQ(std::string(text, got), "file");
    CloseHandle(file);
    FILE* stream = nullptr;
    // "ab" appends after the existing "file", showing that append mode works on a regular file.
    ASSERT_EQ(fopen_s(&stream, "C:\\file.txt", "ab"), 0);
    EXPECT_GE(std::fputs("!", stream), 0);
    EXPECT_EQ(std::fclose(stream), 0);
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\file.txt")), "file!");
    std::string bytes;
    // fw::ReadHostFile reads a regular file even though it refuses what is not one.
    EXPECT_TRUE(fw::ReadHostFile(Host("C:\\file.txt"), bytes));
    EXPECT_EQ(bytes, "file!");
}

// A process waiting in its open of a FIFO for the other end stays waiting however the program
// refuses the FIFO: looking at what stands there must not be an open of it, which would let the
// writer through to a write that fails, or the reader to an end of file.
TEST(FileApiTest, RefusingAFifoReleasesNoneWaitingAtIt) {
    ASSERT_EQ(mkfifo(Host("C:\\to-read").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(Host("C:\\to-write").c_str(), 0600), 0);
    ASSERT_EQ(symlink(Host("C:\\to-read").c_str(), Host("C:\\link-to-read").c_str()), 0);
    // FifoPeer takes each FIFO's other end: a writer waits in its open of to-read, and a reader in
    // its open of to-write. Going by the messages below, Interrupt returns false when the peer's
    // open got through.
    testenv::FifoPeer writer(Host("C:\\to-read"), O_WRONLY);
    testenv::FifoPeer reader(Host("C:\\to-write"), O_RDONLY);
    // The link is refused without its target FIFO being opened, so the waiting writer is not
    // released.
    for (const char* path : {"C:\\to-read", "C:\\link-to-read", "C:\\to-write"}) {
        ExpectEveryOpenRefused(path);
    }
    EXPECT_TRUE(writer.Interrupt()) << "a writer waiting at the FIFO was let through";
    EXPECT_TRUE(reader.Interrupt()) << "a reader waiting at the FIFO was let through";
}

// A library handed a held file by name reads the file that was looked at, even when a FIFO has
// taken the path's place since; nothing is held for what is no file.
TEST(FileApiTest, AHeldFileNamesTheFileThatWasOpenedWhateverTakesThePathsPlace) {
    const std::string path = Host("C:\\cookies.txt");
    testenv::WriteHostFile(path, "held");
    // HeldHostFile holds the file that is at the path now. Name gives a name that keeps reading
    // that same file.
    fw::HeldHostFile held(path);
    ASSERT_FALSE(held.Name().empty());
    ASSERT_EQ(mkfifo(Host("C:\\pipe").c_str(), 0600), 0);
    // The FIFO is renamed over the path. A lookup by path would now find the FIFO, but the held
    // name does not go through the path.
    ASSERT_EQ(rename(Host("C:\\pipe").c_str(), path.c_str()), 0);
    EXPECT_EQ(testenv::ReadHostFile(held.Name()), "held");
    held.Close();
    // Close releases the file and empties the name.
    EXPECT_TRUE(held.Name().empty());

    // Nothing is held for a FIFO, a missing file or a folder: Name is empty in each case.
    EXPECT_TRUE(fw::HeldHostFile(path).Name().empty());
    EXPECT_TRUE(fw::HeldHostFile(Host("C:\\missing.txt")).Name().empty());
    EXPECT_TRUE(fw::HeldHostFile(Host("C:\\")).Name().empty());
}

// A stream opened for writing makes its file, also where a symbolic link to a missing file
// stands: the link's target is made.
TEST(FileApiTest, AStreamForWritingMakesItsFileAlsoThroughALinkToNothing) {
    // The link's target does not exist yet, so the link dangles.
    ASSERT_EQ(symlink(Host("C:\\target.txt").c_str(), Host("C:\\link.txt").c_str()), 0);
    for (const char* path : {"C:\\new.txt", "C:\\link.txt"}) {
        FILE* stream = nullptr;
        ASSERT_EQ(fopen_s(&stream, path, "wb"), 0) << path;
        EXPECT_GE(std::fputs("made", stream), 0);
        EXPECT_EQ(std::fclose(stream), 0);
    }
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\new.txt")), "made");
    // Writing through the dangling link created its target, and the made file holds the written
    // text.
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\target.txt")), "made");
}

// A folder is no file: it streams, reads and copies as nothing, and a copy cannot take its place.
TEST(FileApiTest, AFolderIsNoFileToStreamReadOrCopy) {
    ASSERT_TRUE(CreateDirectoryA("C:\\folder", nullptr));
    testenv::WriteHostFile(Host("C:\\file.txt"), "file");
    for (const char* mode : {"rb", "wb+", "ab"}) {
        FILE* stream = nullptr;
        // A folder is refused in every stream mode with EACCES.
        EXPECT_EQ(fopen_s(&stream, "C:\\folder", mode), EACCES) << mode;
        if (stream) {
            std::fclose(stream);
        }
    }
    std::string bytes;
    EXPECT_FALSE(fw::ReadHostFile(Host("C:\\folder"), bytes));
    EXPECT_FALSE(CopyFileA("C:\\folder", "C:\\copied", FALSE));
    // A copy onto a folder is refused as well, and the check below shows the folder still stands.
    EXPECT_FALSE(CopyFileA("C:\\file.txt", "C:\\folder", FALSE));
    struct stat st {};
    ASSERT_EQ(stat(Host("C:\\folder").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(FileApiTest, ShareModesHoldInsideTheProcess) {
    HANDLE first = Open("C:\\shared.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The first handle shares nothing. Even an open offering every share is refused with a sharing
    // violation.
    EXPECT_EQ(Open("C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    // Attribute-only opens are not data opens and pass.
    HANDLE attributes = Open("C:\\shared.txt", 0, 0, OPEN_EXISTING);
    EXPECT_NE(attributes, INVALID_HANDLE_VALUE);
    CloseHandle(attributes);
    // Deleting is refused while a handle that shares nothing is open, and the reason is a sharing
    // violation.
    EXPECT_FALSE(DeleteFileA("C:\\shared.txt"));
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(first);

    HANDLE reader = Open("C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    HANDLE reader2 = Open("C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Two readers that each share reading can coexist.
    EXPECT_NE(reader2, INVALID_HANDLE_VALUE);
    // A writer is refused by the readers' sharing, and a refused CREATE_ALWAYS empties nothing.
    EXPECT_EQ(Open("C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    CloseHandle(reader2);
    // Once every handle is closed, nothing holds the file and deletion succeeds.
    EXPECT_TRUE(DeleteFileA("C:\\shared.txt"));
}

TEST(FileApiTest, RefusedCreateAlwaysKeepsTheContent) {
    HANDLE writer = Open("C:\\keep.txt", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, "data", 4, &written, nullptr));
    // The writer shares only reading, so a second writer is refused.
    HANDLE other = Open("C:\\keep.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    CloseHandle(writer);
    // The refused CREATE_ALWAYS did not truncate the file; the first writer's data is intact.
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\keep.txt")), "data");
}

TEST(FileApiTest, DispositionsAnswerAsThePlatform) {
    EXPECT_EQ(Open("C:\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Open("C:\\no\\such\\folder.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    // A missing folder in the path gives PATH_NOT_FOUND, not FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    HANDLE created = Open("C:\\new.txt", GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    CloseHandle(created);
    EXPECT_EQ(Open("C:\\new.txt", GENERIC_WRITE, 0, CREATE_NEW), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    HANDLE again = Open("C:\\new.txt", GENERIC_WRITE, 0, OPEN_ALWAYS);
    // OPEN_ALWAYS succeeds on an existing file and still sets ERROR_ALREADY_EXISTS, to tell that
    // case apart from creation.
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(again);
}

TEST(FileApiTest, ReadOnlyAndUnreadableFilesAreRefusedWhoeverRuns) {
    testenv::WriteHostFile(Host("C:\\ro.txt"), "x");
    // The read-only attribute set here must block both writing and deleting.
    ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributesA("C:\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(Open("C:\\ro.txt", GENERIC_WRITE, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));

    testenv::WriteHostFile(Host("C:\\secret.txt"), "x");
    // Mode 0 leaves no read bit. Going by the test's name, refusal is expected even for a user the
    // host lets past mode bits.
    chmod(Host("C:\\secret.txt").c_str(), 0);
    EXPECT_EQ(Open("C:\\secret.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FileApiTest, RefusedOpensOfAnExistingFileLeaveItAsItWas) {
    struct Case {
        DWORD access;
        DWORD disposition;
        bool readOnly;
        DWORD error;
    };
    // On a read-only file every open that would write or truncate is refused as access denied,
    // even GENERIC_READ with CREATE_ALWAYS. TRUNCATE_EXISTING without write access is an invalid
    // parameter even on a writable file.
    const Case cases[] = {
        {GENERIC_WRITE, CREATE_ALWAYS, true, ERROR_ACCESS_DENIED},
        {GENERIC_READ, CREATE_ALWAYS, true, ERROR_ACCESS_DENIED},
        {GENERIC_WRITE, TRUNCATE_EXISTING, true, ERROR_ACCESS_DENIED},
        {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, true, ERROR_ACCESS_DENIED},
        {GENERIC_READ, TRUNCATE_EXISTING, false, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        testenv::WriteHostFile(Host("C:\\kept.txt"), "content");
        chmod(Host("C:\\kept.txt").c_str(), c.readOnly ? 0444 : 0644);
        EXPECT_EQ(Open("C:\\kept.txt", c.access, 0, c.disposition), INVALID_HANDLE_VALUE) << c.disposition;
        EXPECT_EQ(GetLastError(), c.error) << c.disposition;
        // Whatever the reason for the refusal, the content is left untouched.
        EXPECT_EQ(testenv::ReadHostFile(Host("C:\\kept.txt")), "content") << c.disposition;
        // The mode is set back so that the next WriteHostFile can overwrite the file.
        chmod(Host("C:\\kept.txt").c_str(), 0644);
    }
    // A folder opens only for its attributes, with backup semantics.
    ASSERT_TRUE(CreateDirectoryA("C:\\folder", nullptr));
    // A data open of a folder is refused as access denied.
    EXPECT_EQ(Open("C:\\folder", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE folder = CreateFileA("C:\\folder", FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    EXPECT_NE(folder, INVALID_HANDLE_VALUE);
    CloseHandle(folder);
}

TEST(FileApiTest, AProcessOutOfDescriptorsIsToldFromAFileThatIsNotThere) {
    testenv::WriteHostFile(Host("C:\\there.txt"), "there");
    CFile file;
    CFileException error;
    // Once before the descriptors are gone: the undefined-behaviour sanitizer needs one to check
    // an object's type the first time it meets it.
    ASSERT_TRUE(file.Open("C:\\there.txt", CFile::modeRead | CFile::shareDenyNone, &error));
    file.Close();
    EXPECT_FALSE(file.Open("C:\\missing.txt", CFile::modeRead | CFile::shareDenyNone, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    // DescriptorHog takes the process's free descriptors until Release, so any open that needs a
    // descriptor fails.
    testenv::DescriptorHog hog;
    ASSERT_GT(hog.Held(), 0u);
    // Opening an existing file and creating a new one both report ERROR_TOO_MANY_OPEN_FILES.
    EXPECT_EQ(Open("C:\\there.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    EXPECT_EQ(Open("C:\\new.txt", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
    // A file that is not there is still reported as not found, so the two conditions stay
    // distinguishable.
    EXPECT_EQ(Open("C:\\missing.txt", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(file.Open("C:\\there.txt", CFile::modeRead | CFile::shareDenyNone, &error));
    // CFile maps the condition to tooManyOpenFiles and keeps the host-level code as well.
    EXPECT_EQ(error.m_cause, CFileException::tooManyOpenFiles);
    EXPECT_EQ(error.m_lOsError, static_cast<LONG>(ERROR_TOO_MANY_OPEN_FILES));
    hog.Release();
    // The refused CREATE_ALWAYS did not leave an empty file behind.
    EXPECT_FALSE(PathFileExistsA("C:\\new.txt"));
    EXPECT_TRUE(file.Open("C:\\there.txt", CFile::modeRead | CFile::shareDenyNone, &error));
}

TEST(FileApiTest, PathsOfMaxPathOrMoreAreRefused) {
    // "C:\\" plus MAX_PATH letters is 263 characters, past the limit.
    std::string longPath = "C:\\" + std::string(MAX_PATH, 'a');
    EXPECT_EQ(Open(longPath.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
    // The too-long path is neither created nor reported as existing.
    EXPECT_FALSE(PathFileExistsA(longPath.c_str()));
    EXPECT_FALSE(CreateDirectoryA(longPath.c_str(), nullptr));
}

TEST(FileApiTest, CreationTimeIsKeptApartFromTheWriteTime) {
    HANDLE file = Open("C:\\times.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // 1.6e9 and 1.7e9 seconds are converted to two distinct times, so a swap of creation and write
    // would show.
    FILETIME creation = fw::UnixNanosToFileTime(1'000'000'000LL * 1'600'000'000);
    FILETIME write = fw::UnixNanosToFileTime(1'000'000'000LL * 1'700'000'000);
    ASSERT_TRUE(SetFileTime(file, &creation, nullptr, &write));
    FILETIME gotCreation;
    FILETIME gotWrite;
    ASSERT_TRUE(GetFileTime(file, &gotCreation, nullptr, &gotWrite));
    // Times are compared as ticks, so they must come back exact and not just close.
    EXPECT_EQ(fw::FileTimeToTicks(gotCreation), fw::FileTimeToTicks(creation));
    EXPECT_EQ(fw::FileTimeToTicks(gotWrite), fw::FileTimeToTicks(write));
    CloseHandle(file);

    // A handle opened for reading only may not change times.
    HANDLE reader = Open("C:\\times.txt", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    // Changing times requires write access; a read-only handle is refused.
    EXPECT_FALSE(SetFileTime(reader, &creation, nullptr, nullptr));
    CloseHandle(reader);
}

TEST(FileApiTest, FileTimesOfAnyDateComeBackAsTheyWereSet) {
    struct Case {
        SYSTEMTIME time;
        bool hostHoldsIt; // the host's file system keeps write times from 1902 to 2446
    };
    // The cases span from 1601 to far past the host's write range. They include a time before 1970
    // with half a second, and a pair on either side of where signed 64-bit nanoseconds since 1970
    // run out in April 2262.
    const Case cases[] = {
        {{1601, 1, 1, 1, 0, 0, 0, 0}, false},        {{1969, 12, 3, 31, 23, 59, 59, 500}, true},
        {{2262, 4, 5, 11, 23, 47, 16, 854}, true},   {{2262, 4, 6, 12, 0, 0, 0, 0}, true},
        {{2300, 6, 5, 15, 12, 30, 45, 123}, true},   {{2446, 1, 2, 1, 0, 0, 0, 0}, true},
        {{9999, 12, 5, 31, 23, 59, 59, 999}, false}, {{30827, 12, 0, 31, 23, 59, 59, 999}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time.wYear);
        FILETIME set;
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &set));
        HANDLE file = Open("C:\\far.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // A write time is set only where the host can keep it; nullptr leaves the write time
        // alone. The creation time is set for every date.
        ASSERT_TRUE(SetFileTime(file, &set, nullptr, c.hostHoldsIt ? &set : nullptr));
        FILETIME creation;
        FILETIME write;
        ASSERT_TRUE(GetFileTime(file, &creation, nullptr, &write));
        CloseHandle(file);
        // The creation time comes back exact even for dates the host cannot hold, so it is stored
        // apart from the host's times.
        EXPECT_EQ(fw::FileTimeToTicks(creation), fw::FileTimeToTicks(set));
        if (!c.hostHoldsIt) {
            continue;
        }
        EXPECT_EQ(fw::FileTimeToTicks(write), fw::FileTimeToTicks(set));
        SYSTEMTIME back;
        // Converting back through SYSTEMTIME keeps the year and the second, including for the
        // fractional time before 1970.
        ASSERT_TRUE(FileTimeToSystemTime(&write, &back));
        EXPECT_EQ(back.wYear, c.time.wYear);
        EXPECT_EQ(back.wSecond, c.time.wSecond);
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA("C:\\far.txt", &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        FindClose(find);
        // A listing reports the same write time as the open handle.
        EXPECT_EQ(fw::FileTimeToTicks(found.ftLastWriteTime), fw::FileTimeToTicks(set));
        struct stat st {};
        ASSERT_EQ(stat(Host("C:\\far.txt").c_str(), &st), 0);
        struct tm fields {};
        gmtime_r(&st.st_mtime, &fields);
        // The host's own modification time carries the year, so the write time truly reached the
        // file system.
        EXPECT_EQ(fields.tm_year + 1900, c.time.wYear);
    }
}

TEST(FileApiTest, AppendOnlyWritesGoToTheEndWhateverOthersDoToTheFile) {
    // Both handles append and share writing, so they can be open at the same time.
    HANDLE first = Open("C:\\append.txt", FILE_APPEND_DATA, FILE_SHARE_WRITE | FILE_SHARE_READ, OPEN_ALWAYS);
    HANDLE second = Open("C:\\append.txt", FILE_APPEND_DATA, FILE_SHARE_WRITE | FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(first, "one\n", 4, &written, nullptr));
    ASSERT_TRUE(WriteFile(second, "two\n", 4, &written, nullptr));
    ASSERT_TRUE(WriteFile(first, "three\n", 6, &written, nullptr));
    // The writes from the two handles land in the order they were made, with none overwriting
    // another.
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\append.txt")), "one\ntwo\nthree\n");
    // Emptied by someone else: the next line starts the file again, with no gap before it.
    testenv::WriteHostFile(Host("C:\\append.txt"), "");
    ASSERT_TRUE(WriteFile(second, "four\n", 5, &written, nullptr));
    // The write goes to the file's current end. Writing at the handle's old end, byte 8, would
    // leave 8 zero bytes ahead of "four".
    EXPECT_EQ(testenv::ReadHostFile(Host("C:\\append.txt")), "four\n");
    CloseHandle(first);
    CloseHandle(second);
}

TEST(FileApiTest, FindListsSizesAndMatchesWildcardsWithoutCase) {
    ASSERT_TRUE(CreateDirectoryA("C:\\find", nullptr));
    testenv::WriteHostFile(Host("C:\\find\\a.SWF"), std::string(5, 'a'));
    testenv::WriteHostFile(Host("C:\\find\\b.swf"), std::string(7, 'b'));
    testenv::WriteHostFile(Host("C:\\find\\c.txt"), "c");
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA("C:\\find\\*.swf", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // "*.swf" matches "a.SWF" regardless of case, and the size comes from nFileSizeLow.
    EXPECT_STREQ(data.cFileName, "a.SWF");
    EXPECT_EQ(data.nFileSizeLow, 5u);
    ASSERT_TRUE(FindNextFileA(find, &data));
    EXPECT_STREQ(data.cFileName, "b.swf");
    EXPECT_FALSE(FindNextFileA(find, &data));
    // The end of a listing is reported as ERROR_NO_MORE_FILES.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    EXPECT_EQ(FindFirstFileA("C:\\find\\none.*", &data), INVALID_HANDLE_VALUE);
    // A pattern that matches nothing fails at FindFirstFileA with ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileApiTest, StaleHandlesAreRefused) {
    HANDLE file = Open("C:\\stale.txt", GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_TRUE(CloseHandle(file));
    DWORD written = 0;
    // A closed handle is no longer usable: both writing and a second close fail.
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(file));
}

TEST(FileApiTest, LargeOffsetsSeekBeyondFourGigabytes) {
    HANDLE file = Open("C:\\sparse.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    LARGE_INTEGER distance;
    // 5 GiB is past what 32 bits can hold, so the seek needs the full 64-bit offset.
    distance.QuadPart = (5LL << 30);
    ASSERT_TRUE(SetFilePointerEx(file, distance, nullptr, FILE_BEGIN));
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "z", 1, &written, nullptr));
    DWORD high = 0;
    DWORD low = GetFileSize(file, &high);
    // GetFileSize returns the low 32 bits and stores the high ones. Together they give 5 GiB plus
    // the one byte written.
    EXPECT_EQ((static_cast<ULONGLONG>(high) << 32) | low, (5ULL << 30) + 1);
    CloseHandle(file);
}

TEST(FileApiTest, SeeksCountFromEachOriginAndRefuseAPlaceBeforeTheStart) {
    HANDLE file = Open("C:\\seek.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    struct Case {
        LONGLONG distance;
        DWORD origin;
        LONGLONG expected; // -1: refused, the place stays where it was
    };
    // Trace from 10: 3 from the start gives 3, +2 gives 5, -4 from the end of 10 gives 6, 0 from
    // the end gives 10, and +4 from the end gives 14, past the end, which is allowed. Then -15
    // from 14, -11 from 10 and -1 from the start would each land before byte 0 and are refused.
    const Case cases[] = {
        {3, FILE_BEGIN, 3}, {2, FILE_CURRENT, 5},    {-4, FILE_END, 6},   {0, FILE_END, 10},
        {4, FILE_END, 14},  {-15, FILE_CURRENT, -1}, {-11, FILE_END, -1}, {-1, FILE_BEGIN, -1},
    };
    LONGLONG place = 10;
    for (const Case& c : cases) {
        LARGE_INTEGER distance;
        distance.QuadPart = c.distance;
        LARGE_INTEGER position;
        // Filled with a value no case expects, so an answer left unwritten would show.
        position.QuadPart = -7;
        BOOL moved = SetFilePointerEx(file, distance, &position, c.origin);
        if (c.expected < 0) {
            EXPECT_FALSE(moved) << c.distance << " from " << c.origin;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));
        } else {
            EXPECT_TRUE(moved) << c.distance << " from " << c.origin;
            EXPECT_EQ(position.QuadPart, c.expected);
            place = c.expected;
        }
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        // Reading the place back confirms that a refused seek left the position where it was.
        ASSERT_TRUE(SetFilePointerEx(file, zero, &position, FILE_CURRENT));
        EXPECT_EQ(position.QuadPart, place);
    }
    CloseHandle(file);
}

TEST(ShellApiTest, CommonAppDataFailsWhenItIsNotAFolder) {
    char path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    // The common data folder is C:\ProgramData, under the prefix's drive_c.
    EXPECT_STREQ(path, "C:\\ProgramData");
    std::string host = testenv::PrefixDir() + "/drive_c/ProgramData";
    rmdir(host.c_str());
    testenv::WriteHostFile(host, "not a folder");
    // Once a file stands where the folder should be, the query fails instead of returning the
    // path.
    EXPECT_NE(SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
}

TEST(ShellApiTest, ModuleFileNameIsAWindowsPathOfTheExecutable) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    ASSERT_GT(length, 3u);
    // The executable lies outside the prefix, so its path comes back on Z:.
    EXPECT_EQ(std::string(path, 3), "Z:\\");
    char small[8];
    // When the buffer is too small, the result is cut to the buffer's size, returned as the
    // length, and still ends with a NUL.
    EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), sizeof small);
    EXPECT_EQ(small[7], '\0');
}

} // namespace
