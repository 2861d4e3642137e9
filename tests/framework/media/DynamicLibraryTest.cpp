/*
 * Tests LoadLibraryA, GetProcAddress and FreeLibrary against a real library, the build's encoder,
 * copied into a folder under the prefix. SetUp sets the module file name so that the program
 * folder is C:\app, which is drive_c/app under the prefix, and saves the working directory, which
 * one test changes; TearDown clears the override and restores the directory. A library named
 * without a folder is looked up only in the program folder.
 */
#include "framework/media/DynamicLibrary.h"

#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "tests/support/TestEnvironment.h"

#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Libraries by name: in the program folder only. The encoder library of the build serves as the
// library to find.
class DynamicLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        char buffer[4096];
        ASSERT_NE(getcwd(buffer, sizeof buffer), nullptr);
        savedCwd = buffer;
        programFolder = testenv::PrefixDir() + "/drive_c/app";
        std::filesystem::create_directories(programFolder);
        // The module file name decides the program folder that bare library names are looked up
        // in.
        fw::SetModuleFileNameOverride("C:\\app\\diduzi.exe");
    }

    void TearDown() override {
        fw::SetModuleFileNameOverride("");
        // Restoring the directory keeps a test that changed it from affecting later tests.
        ASSERT_EQ(chdir(savedCwd.c_str()), 0);
    }

    void InstallEncoder(const std::string& folder) {
        std::filesystem::copy_file(testenv::BinDir() + "/lame_enc.dll", folder + "/lame_enc.dll",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    std::string savedCwd;
    std::string programFolder;
};

TEST_F(DynamicLibraryTest, FindsALibraryInTheProgramFolderAndItsEntryPoints) {
    InstallEncoder(programFolder);
    HMODULE library = LoadLibraryA("lame_enc.dll");
    ASSERT_NE(library, nullptr);
    EXPECT_NE(GetProcAddress(library, "beInitStream"), nullptr);
    EXPECT_NE(GetProcAddress(library, "beWriteVBRHeader"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "beNoSuchEntry"), nullptr);
    // A failed lookup of an entry point leaves ERROR_PROC_NOT_FOUND as the last error.
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // A name without an extension is a ".dll"; loading again answers the same library.
    EXPECT_EQ(LoadLibraryA("lame_enc"), library);
    // Two loads need two frees, so both succeed.
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_TRUE(FreeLibrary(library));
}

// The current folder is wherever the program was started from: a library there is never taken,
// alone or beside the program folder's.
TEST_F(DynamicLibraryTest, NeverLooksInTheCurrentFolder) {
    std::string elsewhere = testenv::PrefixDir() + "/drive_c/work";
    std::filesystem::create_directories(elsewhere);
    InstallEncoder(elsewhere);
    // The encoder is only in the current folder, which must not be searched, with or without the
    // extension.
    ASSERT_EQ(chdir(elsewhere.c_str()), 0);
    EXPECT_EQ(LoadLibraryA("lame_enc.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA("lame_enc"), nullptr);

    InstallEncoder(programFolder);
    HMODULE library = LoadLibraryA("lame_enc.dll");
    ASSERT_NE(library, nullptr);
    Dl_info info{};
    // dladdr names the file that the entry point came from, proving the program folder's copy was
    // loaded and not the current folder's.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(GetProcAddress(library, "beInitStream")), &info), 0);
    EXPECT_EQ(std::string(info.dli_fname), programFolder + "/lame_enc.dll");
    FreeLibrary(library);
}

TEST_F(DynamicLibraryTest, ReportsAMissingLibraryAndAFileThatIsNoLibrary) {
    EXPECT_EQ(LoadLibraryA("lame_enc.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(LoadLibraryA(""), nullptr);
    EXPECT_EQ(LoadLibraryA(nullptr), nullptr);

    // The file starts like a library but is not one, which gives ERROR_BAD_EXE_FORMAT rather than
    // ERROR_MOD_NOT_FOUND.
    testenv::WriteHostFile(programFolder + "/broken.dll", "MZ this is no library");
    EXPECT_EQ(LoadLibraryA("broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
    EXPECT_EQ(GetProcAddress(nullptr, "beInitStream"), nullptr);
}

TEST_F(DynamicLibraryTest, TakesANameWithAFolderAsAPath) {
    InstallEncoder(programFolder);
    // C:\app is the program folder, so this full path finds the installed copy; the folder in the
    // next path holds no library.
    EXPECT_NE(LoadLibraryA("C:\\app\\lame_enc.dll"), nullptr);
    EXPECT_EQ(LoadLibraryA("C:\\elsewhere\\lame_enc.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
