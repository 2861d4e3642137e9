#include "client/unzip/UnzipReader.h"

#include "client/unzip/ZipArchiveSource.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"
#include "framework/fs/TemporaryFile.h"
#include "tests/client/unzip/ZipFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using testenv::ReadHostFile;
using ziptest::RunPython;

constexpr const char* kArchive = "C:\\pkg.zip";
// Relative entry names are extracted under this folder.
constexpr const char* kOut = "C:\\out\\";

std::string Host(const std::string& windowsPath) {
    return fw::ToHostPath(windowsPath.c_str());
}

bool HostExists(const std::string& windowsPath) {
    struct stat st {};
    return stat(Host(windowsPath).c_str(), &st) == 0;
}

// Leaves out "." and ".."; a folder that does not exist gives an empty list, which the tests read
// as nothing extracted.
std::vector<std::string> HostNamesIn(const std::string& windowsFolder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(Host(windowsFolder).c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// FILETIME ticks are first divided down to whole seconds, then the gap between the FILETIME epoch
// and 1970 is taken off.
std::int64_t UnixSeconds(const FILETIME& time) {
    return fw::FileTimeToTicks(time) / fw::kFileTimeTicksPerSecond - fw::kFileTimeEpochOffset;
}

class UnzipReaderTest : public ::testing::Test {
protected:
    // With UTC+8, a DOS time of 2024-05-06 07:08:10 is 2024-05-05 23:08:10 UTC, which is
    // 1714950490.
    void SetUp() override {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        // The handle stays null when a test never opened an archive or the open failed.
        if (handle) {
            CloseZipHandle(handle);
        }
    }

    // Opens the archive with the output folder as base.
    UnzipReader* Open() {
        // A failed open leaves handle null, so TearDown has nothing to close and callers get
        // nullptr.
        handle = OpenZipReader(kArchive);
        if (!handle) {
            return nullptr;
        }
        // The base folder is set before any extraction, so relative entry names resolve under
        // C:\out\.
        handle->reader->SetBaseFolder(kOut);
        return handle->reader;
    }

    // Extracts every entry as the self-update does and answers each entry's result.
    std::vector<ZipResult> ExtractAll() {
        std::vector<ZipResult> results;
        UnzipReader* reader = Open();
        if (!reader) {
            return results;
        }
        ZipItem count;
        // Index -1 asks for the entry count, which comes back in count.index.
        reader->GetItem(-1, &count);
        for (int i = 0; i < count.index; ++i) {
            ZipItem item;
            reader->GetItem(i, &item);
            // Each entry goes to its own cleaned name. A failure does not stop the loop, so there
            // is one result per entry, in order.
            results.push_back(reader->UnzipToFile(i, item.name));
        }
        return results;
    }

    ZipHandle* handle = nullptr;
};

TEST_F(UnzipReaderTest, ExtractsStoredAndDeflatedEntriesAndTheirFolders) {
    // Three entries: stored text with a fixed DOS time, 76800 deflated bytes of a repeating 0..255
    // pattern, and a folder given by its trailing slash.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('top.txt', (2024, 5, 6, 7, 8, 10)), b'stored text', zipfile.ZIP_STORED)
    z.writestr('a/b/deep.bin', bytes(range(256)) * 300, zipfile.ZIP_DEFLATED)
    z.writestr('d1/d2/', b'')
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem count;
    ASSERT_EQ(reader->GetItem(-1, &count), ZR_OK);
    EXPECT_EQ(count.index, 3);
    EXPECT_STREQ(count.name, "");
    EXPECT_EQ(count.attr, 0u);
    EXPECT_EQ(count.uncompressedSize, 0);

    ZipItem item;
    // Valid indexes run from 0 to count - 1. For GetItem, -1 means the count, so -2 is the first
    // bad negative; UnzipToFile rejects -1 as well.
    EXPECT_EQ(reader->GetItem(-2, &item), ZR_ARGS);
    EXPECT_EQ(reader->GetItem(3, &item), ZR_ARGS);
    EXPECT_EQ(reader->UnzipToFile(3, "x"), ZR_ARGS);
    EXPECT_EQ(reader->UnzipToFile(-1, "x"), ZR_ARGS);

    ASSERT_EQ(reader->GetItem(1, &item), ZR_OK);
    EXPECT_STREQ(item.name, "a/b/deep.bin");
    EXPECT_EQ(item.uncompressedSize, 256 * 300);
    EXPECT_LT(item.compressedSize, item.uncompressedSize);
    EXPECT_EQ(reader->UnzipToFile(1, item.name), ZR_OK);
    // Backwards from the second entry to the first re-reads the directory from its start.
    ASSERT_EQ(reader->GetItem(0, &item), ZR_OK);
    EXPECT_STREQ(item.name, "top.txt");
    EXPECT_EQ(reader->UnzipToFile(0, item.name), ZR_OK);
    ASSERT_EQ(reader->GetItem(2, &item), ZR_OK);
    // The trailing slash marks the entry as a folder; extracting it makes d1\d2 as an empty
    // folder.
    EXPECT_TRUE(item.attr & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(reader->UnzipToFile(2, item.name), ZR_OK);

    EXPECT_EQ(ReadHostFile(Host("C:\\out\\top.txt")), "stored text");
    std::string deep = ReadHostFile(Host("C:\\out\\a\\b\\deep.bin"));
    ASSERT_EQ(deep.size(), 256u * 300);
    // Byte i of the pattern is i mod 256, so byte 1000 holds 232.
    EXPECT_EQ(static_cast<unsigned char>(deep[1000]), 1000 % 256);
    struct stat st {};
    ASSERT_EQ(stat(Host("C:\\out\\d1\\d2").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(HostNamesIn("C:\\out\\d1\\d2").empty());
}

TEST_F(UnzipReaderTest, CleansStoredNamesAndRefusesThoseThatLeaveTheBaseFolder) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    for name in ['../evil.txt', '/rooted.txt', 'x:\\drive\\..\\file.txt', 'a\\..\\..\\b.txt', 'k/../kept.txt', '\\back\\slash.txt']:
        z.writestr(name, name.encode())
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    struct Case {
        const char* cleaned;
        ZipResult result;
    };
    // A drive, leading slashes and a ".." cancelled by a folder are cleaned away. For example,
    // "x:\drive\..\file.txt" becomes "file.txt". A ".." left over, as in "..\b.txt", still climbs
    // out of the base folder, and UnzipToFile refuses it with ZR_ARGS.
    const Case cases[] = {
        {"../evil.txt", ZR_ARGS}, {"rooted.txt", ZR_OK}, {"file.txt", ZR_OK},
        {"..\\b.txt", ZR_ARGS},   {"kept.txt", ZR_OK},   {"back\\slash.txt", ZR_OK},
    };
    for (int i = 0; i < 6; ++i) {
        ZipItem item;
        ASSERT_EQ(reader->GetItem(i, &item), ZR_OK);
        EXPECT_STREQ(item.name, cases[i].cleaned) << i;
        EXPECT_EQ(reader->UnzipToFile(i, item.name), cases[i].result) << i;
    }
    // Neither refused entry was written above the base folder.
    EXPECT_FALSE(HostExists("C:\\evil.txt"));
    EXPECT_FALSE(HostExists("C:\\b.txt"));
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\rooted.txt")), "/rooted.txt");
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\back\\slash.txt")), "\\back\\slash.txt");
}

TEST_F(UnzipReaderTest, AbsoluteTargetNamesAreUsedAsTheyAre) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('f.txt', b'abs')
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    // A target with a drive letter is not joined to the base folder.
    EXPECT_EQ(reader->UnzipToFile(0, "C:\\else\\where\\g.txt"), ZR_OK);
    EXPECT_EQ(ReadHostFile(Host("C:\\else\\where\\g.txt")), "abs");
}

TEST_F(UnzipReaderTest, TakesTimesFromTheExtendedTimestampOverTheDosDate) {
    // 2021-03-04 05:06:08 UTC as the last write, 2001-09-09 01:46:40 UTC as the last access.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    i = zipfile.ZipInfo('stamped.txt', (2024, 5, 6, 7, 8, 10))
    i.extra = struct.pack('<HH', 0xCAFE, 2) + b'zz' + struct.pack('<HHBii', 0x5455, 9, 3, 1614834368, 1000000000)
    z.writestr(i, b'x')
    z.writestr(zipfile.ZipInfo('plain.txt', (2024, 5, 6, 7, 8, 10)), b'y')
    z.writestr(zipfile.ZipInfo('bad-date.txt', (1980, 0, 0, 0, 0, 0)), b'z')
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem item;
    // The first extra block has an id the reader does not use and is skipped by its length of 2.
    // The next block, with flags 3, carries the write and access times, which take the place of
    // the DOS date; the creation time stays at the DOS date.
    ASSERT_EQ(reader->GetItem(0, &item), ZR_OK);
    EXPECT_EQ(UnixSeconds(item.mtime), 1614834368);
    EXPECT_EQ(UnixSeconds(item.atime), 1000000000);
    // 2024-05-06 07:08:10 at UTC+8.
    const std::int64_t dosLocal = 1714950490;
    EXPECT_EQ(UnixSeconds(item.ctime), dosLocal);

    // Without an extended timestamp, all three times come from the DOS date.
    ASSERT_EQ(reader->GetItem(1, &item), ZR_OK);
    EXPECT_EQ(UnixSeconds(item.mtime), dosLocal);
    EXPECT_EQ(UnixSeconds(item.atime), dosLocal);
    EXPECT_EQ(UnixSeconds(item.ctime), dosLocal);

    // A month and day of 0 are no valid date, and the time falls back to the first DOS day.
    ASSERT_EQ(reader->GetItem(2, &item), ZR_OK);
    // 1980-01-01 00:00 at UTC+8.
    EXPECT_EQ(UnixSeconds(item.mtime), 315504000);

    ASSERT_EQ(reader->GetItem(0, &item), ZR_OK);
    ASSERT_EQ(reader->UnzipToFile(0, item.name), ZR_OK);
    struct stat st {};
    // Extraction gives the written file the entry's times, so the host sees the extended write and
    // access times.
    ASSERT_EQ(stat(Host("C:\\out\\stamped.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1614834368);
    EXPECT_EQ(st.st_atime, 1000000000);
}

TEST_F(UnzipReaderTest, MapsAttributesByTheHostThatMadeTheEntry) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    for name, system, attr in [('dos.txt', 0, 0x27), ('ntfs.txt', 11, 0x10), ('unix-ro.txt', 3, 0o100444 << 16),
                               ('unix-rw.txt', 3, 0o100644 << 16), ('unix-dir/', 3, 0o40755 << 16)]:
        i = zipfile.ZipInfo(name)
        i.create_system = system
        i.external_attr = attr
        z.writestr(i, b'')
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    // DOS (0) and NTFS (11) attributes pass through unchanged. For Unix (3) the mode in the high
    // 16 bits is mapped: each file gets 0x20, mode 444 adds read-only 0x01, and the folder mode
    // gives 0x10 as well.
    const std::uint32_t expected[] = {0x27, 0x10, 0x21, 0x20, 0x30};
    for (int i = 0; i < 5; ++i) {
        ZipItem item;
        ASSERT_EQ(reader->GetItem(i, &item), ZR_OK);
        EXPECT_EQ(item.attr, expected[i]) << item.name;
    }
}

TEST_F(UnzipReaderTest, AnEncryptedEntryFailsThePasswordCheckAndLeavesNoFile) {
    // The zip tool encrypts under a password the reader is never given, so the header check fails
    // and no file is created.
    if (!ziptest::RunShell("printf secret-data > plain.txt && zip -P pw pkg.zip plain.txt && rm plain.txt")) {
        GTEST_SKIP() << "Info-ZIP zip is not installed";
    }
    EXPECT_EQ(ExtractAll(), std::vector<ZipResult>{ZR_PASSWORD});
    EXPECT_TRUE(HostNamesIn(kOut).empty());
}

TEST_F(UnzipReaderTest, DecryptsEntriesWhoseHeaderMatchesTheEmptyPassword) {
    ASSERT_TRUE(RunPython(std::string(ziptest::kEncryptingWriter) + R"(
encrypt_zip('pkg.zip', b'', [('s.txt', b'stored secret', False), ('d.txt', b'deflated secret ' * 4000, True)])
)"));
    // An encrypted entry under the empty password decrypts with no password given, both stored and
    // deflated; the deflated one is 16 * 4000 = 64000 bytes.
    EXPECT_EQ(ExtractAll(), (std::vector<ZipResult>{ZR_OK, ZR_OK}));
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\s.txt")), "stored secret");
    std::string deflated = ReadHostFile(Host("C:\\out\\d.txt"));
    EXPECT_EQ(deflated.size(), 16u * 4000);
    EXPECT_EQ(deflated.substr(0, 16), "deflated secret ");
}

// Info-ZIP deflates and encrypts the entries; they are then given the empty password. Entries of
// zeros inflate a thousandfold, so for some sizes the last raw bytes still hold more than a buffer
// of output; the program-like entry mixes code-like runs with noise.
TEST_F(UnzipReaderTest, DecryptsWholeDeflatedEntriesOfEverySize) {
    ASSERT_TRUE(RunPython(std::string(ziptest::kEncryptingWriter) + R"(
import random, subprocess
os.makedirs('src', exist_ok=True)
names = []
for i in range(306):
    names.append('src/z%06d' % (300000 + i * 327))
    open(names[-1], 'wb').write(bytes(300000 + i * 327))
rng = random.Random(409700)
words = [bytes(rng.randrange(256) for _ in range(rng.randrange(2, 12))) for _ in range(400)]
program = bytearray()
while len(program) < 409700:
    program += rng.choice(words) if rng.random() < 0.8 else bytes(rng.randrange(64))
names.append('src/program.exe')
open(names[-1], 'wb').write(bytes(program[:409700]))
subprocess.check_call(['zip', '-q', '-j', '-P', 'x', 'pkg.zip'] + names)
reencrypt_zip('pkg.zip', b'x', b'')
)"));
    std::vector<ZipResult> results = ExtractAll();
    // 306 zero-filled entries plus program.exe. The -j flag stores bare names, so each entry lands
    // straight in C:\out\.
    ASSERT_EQ(results.size(), 307u);
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i], ZR_OK) << "entry " << i;
    }
    for (int i = 0; i < 306; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "C:\\out\\z%06d", 300000 + i * 327);
        EXPECT_EQ(ReadHostFile(Host(name)), std::string(static_cast<size_t>(300000 + i * 327), '\0')) << name;
    }
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\program.exe")), ReadHostFile(Host("C:\\src\\program.exe")));
}

TEST_F(UnzipReaderTest, ACorruptEntryKeepsTheFileItWouldReplaceAndTheOthersComeOut) {
    // The local header is 30 bytes plus the name, with no extra field, so start is where two.txt's
    // compressed data begins; ten bytes just past it are flipped.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('one.txt', b'first ' * 1000)
    z.writestr('two.txt', os.urandom(1) * 0 + b'second ' * 1000)
    z.writestr('three.txt', b'third ' * 1000)
data = bytearray(open('pkg.zip', 'rb').read())
with zipfile.ZipFile('pkg.zip') as z:
    info = z.getinfo('two.txt')
start = info.header_offset + 30 + len('two.txt')
for k in range(start + 2, start + 12):
    data[k] ^= 0x5A
open('pkg.zip', 'wb').write(data)
)"));
    testenv::WriteHostFile(Host("C:\\out\\two.txt"), "the old two");
    // two.txt fails to inflate with ZR_FLATE and the file it would replace keeps its old content,
    // while the entries on either side still come out.
    EXPECT_EQ(ExtractAll(), (std::vector<ZipResult>{ZR_OK, ZR_FLATE, ZR_OK}));
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\two.txt")), "the old two");
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\three.txt")).size(), 6000u);
    // The three names are the entries themselves; a leftover temporary file would make a fourth.
    EXPECT_EQ(HostNamesIn(kOut).size(), 3u) << "no temporary file stays behind";
}

TEST_F(UnzipReaderTest, AProcessEndedMidEntryLeavesATemporaryNamedByItsProcess) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('new.dat', b'\0' * (4 << 20))
)"));
    // The child's writes stop at 1 MiB, where the system ends it as it would end a killed one:
    // in the middle of the entry, with its temporary file on disk.
    pid_t child = fork();
    // After fork the child runs the extraction and the parent only waits and inspects.
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 1 << 20 bytes is 1 MiB, set as both soft and hard limit and only in the child; the 4 MiB
        // entry cannot fit under it.
        rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        ExtractAll();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Writing past RLIMIT_FSIZE raises SIGXFSZ, whose default ends the process, so any other
    // status means the limit was never reached.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;

    std::vector<std::string> left = HostNamesIn(kOut);
    ASSERT_EQ(left.size(), 1u);
    CString target;
    DWORD owner = 0;
    // The one file left is the temporary, named after new.dat and the child's process id, so it
    // can be told apart as a dead process's file.
    ASSERT_TRUE(fw::ParseTemporaryName(left[0].c_str(), fw::kTemporarySuffix, target, owner)) << left[0];
    EXPECT_EQ(target, "new.dat");
    EXPECT_EQ(owner, static_cast<DWORD>(child));
}

TEST_F(UnzipReaderTest, StoredDataThatFailsItsCrcIsNotPutInPlace) {
    // Byte 50 of the stored data is changed from A to B. Stored data has no inflate step to catch
    // this, so only the CRC check can, and it still answers ZR_FLATE.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('new.dat', b'A' * 100)
data = bytearray(open('pkg.zip', 'rb').read())
data[30 + len('new.dat') + 50] = ord('B')
open('pkg.zip', 'wb').write(data)
)"));
    // A failed CRC leaves neither the target nor a temporary in the folder.
    EXPECT_EQ(ExtractAll(), std::vector<ZipResult>{ZR_FLATE});
    EXPECT_TRUE(HostNamesIn(kOut).empty());
}

// bzip2 is neither stored nor deflated, so that entry answers ZR_FLATE while the deflated one next
// to it still extracts.
TEST_F(UnzipReaderTest, AnEntryOfAMethodOtherThanStoredOrDeflatedIsNotDecompressed) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('bz.txt', b'bzip2 ' * 100, zipfile.ZIP_BZIP2)
    z.writestr('ok.txt', b'ok', zipfile.ZIP_DEFLATED)
)"));
    // Only ok.txt is written; the refused entry leaves no file behind.
    EXPECT_EQ(ExtractAll(), (std::vector<ZipResult>{ZR_FLATE, ZR_OK}));
    EXPECT_EQ(HostNamesIn(kOut), std::vector<std::string>{"ok.txt"});
}

// A zero-length entry is still created as a file, and its time comes from the DOS date.
TEST_F(UnzipReaderTest, AZeroByteEntryIsAnEmptyFileWithItsTimes) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo('empty.txt', (2020, 1, 2, 3, 4, 6)), b'')
)"));
    EXPECT_EQ(ExtractAll(), std::vector<ZipResult>{ZR_OK});
    struct stat st {};
    ASSERT_EQ(stat(Host("C:\\out\\empty.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mtime, 1577905446); // 2020-01-02 03:04:06 at UTC+8
}

TEST_F(UnzipReaderTest, AReadOnlyFileInTheWayIsNotReplaced) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('locked.txt', b'new')
)"));
    testenv::WriteHostFile(Host("C:\\out\\locked.txt"), "old");
    // Once marked read-only, the file in the way makes the entry answer ZR_NOFILE, and its old
    // content stays.
    ASSERT_TRUE(SetFileAttributesA("C:\\out\\locked.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ExtractAll(), std::vector<ZipResult>{ZR_NOFILE});
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\locked.txt")), "old");
}

TEST_F(UnzipReaderTest, ArchivesThatAreNoZipDoNotOpen) {
    // Dropping the last 30 bytes removes the end-of-directory record (22 bytes with no comment)
    // and part of the directory, so the reader cannot find the entries.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('full.zip', 'w') as z:
    z.writestr('a.txt', b'a' * 5000)
data = open('full.zip', 'rb').read()
open('pkg.zip', 'wb').write(data[:len(data) - 30])
)"));
    // A cut archive, a missing file and plain text each fail to open, and no handle is returned.
    EXPECT_EQ(OpenZipReader(kArchive), nullptr);
    EXPECT_EQ(OpenZipReader("C:\\missing.zip"), nullptr);
    testenv::WriteHostFile(Host(kArchive), "this is not an archive");
    EXPECT_EQ(OpenZipReader(kArchive), nullptr);
}

TEST_F(UnzipReaderTest, EntriesPastABrokenDirectoryRecordAreOutOfReach) {
    // The second occurrence of the directory-record signature is the second record; changing its
    // last signature byte breaks that record and everything after it.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('one.txt', b'1')
    z.writestr('two.txt', b'2')
    z.writestr('three.txt', b'3')
data = bytearray(open('pkg.zip', 'rb').read())
second = data.find(b'PK\x01\x02', data.find(b'PK\x01\x02') + 4)
data[second + 3] = 0x09
open('pkg.zip', 'wb').write(data)
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem item;
    // Entry 0 comes before the break and still reads; entries 1 and 2 sit at or after the broken
    // record.
    EXPECT_EQ(reader->GetItem(0, &item), ZR_OK);
    EXPECT_EQ(reader->GetItem(1, &item), ZR_CORRUPT);
    EXPECT_EQ(reader->GetItem(2, &item), ZR_CORRUPT);
    EXPECT_EQ(reader->UnzipToFile(2, "three.txt"), ZR_CORRUPT);
    EXPECT_EQ(reader->UnzipToFile(0, "one.txt"), ZR_OK);
}

// A package of a few hundred bytes whose directory claims 65535 entries and whose second record
// runs its extra field far past the end of the file, which minizip reads two bytes at a time.
// Every entry from the one after it fails, and the directory is walked once however many entries
// are asked for: once past the broken record nothing more is read, and the file itself is read a
// buffer at a time.
TEST_F(UnzipReaderTest, ABrokenRecordIsWalkedToOnceAndTheFileReadInBuffers) {
    // Hand-built archive: a one-byte stored entry, a good directory record, a broken record whose
    // extra length is 0xFFFF, and an end record that claims 0xFFFF entries.
    ASSERT_TRUE(RunPython(R"(
name = b'new.dat'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 0, 0, 0x5021, zlib.crc32(b'A'), 1, 1, len(name), 0) + name + b'A'
good = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x5021, zlib.crc32(b'A'), 1, 1, len(name), 0, 0, 0, 0, 0, 0) + name
broken = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 0, 0, 0x5021, 0, 1, 1, 1, 0xFFFF, 0, 0, 0, 0, 0) + b'b'
central = good + broken
end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, len(central), len(local), 0)
open('pkg.zip', 'wb').write(local + central + end)
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem count;
    ASSERT_EQ(reader->GetItem(-1, &count), ZR_OK);
    ASSERT_EQ(count.index, 65535);
    std::vector<ZipResult> results;
    std::uint64_t readsPastTheBreak = 0;
    for (int i = 0; i < count.index; ++i) {
        ZipItem item;
        ZipResult got = reader->GetItem(i, &item);
        // When GetItem fails no name comes back, so "x" is passed instead; UnzipToFile must answer
        // ZR_CORRUPT from the index alone.
        ZipResult written = reader->UnzipToFile(i, got == ZR_OK ? item.name : "x");
        if (i < 3) {
            results.push_back(got);
            results.push_back(written);
            // The read count is taken after entry 2, once the broken record has been met.
            readsPastTheBreak = reader->Source()->reads;
        } else {
            ASSERT_EQ(got, ZR_CORRUPT) << i;
            ASSERT_EQ(written, ZR_CORRUPT) << i;
        }
    }
    EXPECT_EQ(results,
              (std::vector<ZipResult>{ZR_OK, ZR_OK, ZR_CORRUPT, ZR_CORRUPT, ZR_CORRUPT, ZR_CORRUPT}));
    // The count must not grow however many of the 65535 indexes are asked after that point.
    EXPECT_EQ(reader->Source()->reads, readsPastTheBreak);
    // fileReads counts reads of the file itself, and the whole small package takes at most four.
    EXPECT_LE(reader->Source()->fileReads, 4u);
    // Backwards, the entry before the broken record is still there.
    ZipItem first;
    EXPECT_EQ(reader->GetItem(2, &first), ZR_CORRUPT);
    EXPECT_EQ(reader->GetItem(0, &first), ZR_OK);
    EXPECT_STREQ(first.name, "new.dat");
    EXPECT_EQ(ReadHostFile(Host("C:\\out\\new.dat")), "A");
}

TEST_F(UnzipReaderTest, WhenTheFirstRecordIsBrokenNoEntryIsReached) {
    // Only the first directory record's signature is broken, so walking stops before any entry.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('one.txt', b'1')
    z.writestr('two.txt', b'2')
data = bytearray(open('pkg.zip', 'rb').read())
data[data.find(b'PK\x01\x02') + 3] = 0x09
open('pkg.zip', 'wb').write(data)
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem item;
    // Both indexes fail, whether asked forward or backward.
    EXPECT_EQ(reader->GetItem(1, &item), ZR_CORRUPT);
    EXPECT_EQ(reader->GetItem(0, &item), ZR_CORRUPT);
    EXPECT_EQ(reader->UnzipToFile(0, "one.txt"), ZR_CORRUPT);
    EXPECT_TRUE(HostNamesIn(kOut).empty());
}

TEST_F(UnzipReaderTest, ALocalHeaderThatDisagreesWithTheDirectoryIsCorrupt) {
    // Changing byte 0 breaks the local header's signature, while the directory still opens.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('one.txt', b'1')
data = bytearray(open('pkg.zip', 'rb').read())
data[0] = ord('X')
open('pkg.zip', 'wb').write(data)
)"));
    UnzipReader* reader = Open();
    ASSERT_NE(reader, nullptr);
    ZipItem item;
    // Even GetItem answers ZR_CORRUPT, so the local header is checked when an entry is listed, not
    // only when it is extracted.
    EXPECT_EQ(reader->GetItem(0, &item), ZR_CORRUPT);
    EXPECT_EQ(reader->UnzipToFile(0, "one.txt"), ZR_CORRUPT);
    EXPECT_TRUE(HostNamesIn(kOut).empty());
}

TEST_F(UnzipReaderTest, NamesAndPathsBeyondTheBoundsAreRefused) {
    // A 300-character name, and a 255-character path of 125 folders deep, are both refused; a
    // short name in the same archive still comes out.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('n' * 300, b'long')
    z.writestr('d/' * 125 + 'f.txt', b'deep')
    z.writestr('ok.txt', b'ok')
)"));
    // Entries refused for length leave no file or folder behind.
    EXPECT_EQ(ExtractAll(), (std::vector<ZipResult>{ZR_ARGS, ZR_ARGS, ZR_OK}));
    EXPECT_EQ(HostNamesIn(kOut), std::vector<std::string>{"ok.txt"});
}

TEST(ZipHandleTest, NullAndForeignHandlesGiveTheirCodes) {
    UnzipReader* reader = nullptr;
    EXPECT_EQ(ZipHandleReader(nullptr, &reader), ZR_ARGS);
    ZipHandle foreign;
    // A handle built by hand with kind 2 is not taken for a reader.
    foreign.kind = 2;
    EXPECT_EQ(ZipHandleReader(&foreign, &reader), ZR_NOTINITED);
    EXPECT_EQ(CloseZipHandle(nullptr), ZR_ARGS);
}

// Open on a reader that already holds an archive answers ZR_ALREADY. After Close, GetItem answers
// ZR_ARGS, and the same reader can then open another archive.
TEST(ZipHandleTest, AReaderOpensOneArchiveAtATime) {
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('a.txt', b'a')
)"));
    ZipHandle* handle = OpenZipReader(kArchive);
    ASSERT_NE(handle, nullptr);
    ZipItem item;
    ASSERT_EQ(handle->reader->GetItem(0, &item), ZR_OK);
    EXPECT_EQ(handle->reader->Open(kArchive), ZR_ALREADY);
    EXPECT_EQ(handle->reader->Close(), ZR_OK);
    EXPECT_EQ(handle->reader->GetItem(0, &item), ZR_ARGS);

    // Another archive in the same reader: nothing of the first one's entries is remembered.
    ASSERT_TRUE(RunPython(R"(
with zipfile.ZipFile('other.zip', 'w') as z:
    z.writestr('b.txt', b'b')
)"));
    // Entry 0 is now b.txt, so the cached directory position of the first archive was dropped on
    // Close.
    EXPECT_EQ(handle->reader->Open("C:\\other.zip"), ZR_OK);
    ASSERT_EQ(handle->reader->GetItem(0, &item), ZR_OK);
    EXPECT_STREQ(item.name, "b.txt");
    EXPECT_EQ(CloseZipHandle(handle), ZR_OK);
}

} // namespace
