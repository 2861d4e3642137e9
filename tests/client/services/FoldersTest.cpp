/*
 * Checks where the client keeps its files. GetDataFolder places a named subfolder under the common
 * program-data folder and makes it. If that fails, it shows a message box and falls back to the
 * executable's folder from GetModuleFolder. MakeDirectories makes each level of a path.
 */
#include "client/services/Folders.h"

#include "framework/fs/ShellApi.h"
#include "tests/client/services/ServicesTestSupport.h"

#include <sys/stat.h>

namespace {

using FoldersTest = ServicesTest;

TEST_F(FoldersTest, DataFolderLiesUnderTheCommonFolderAndIsMade) {
    EXPECT_EQ(GetDataFolder(""), CString("C:\\ProgramData\\diduzi\\"));
    EXPECT_EQ(GetDataFolder("w3"), CString("C:\\ProgramData\\diduzi\\w3\\"));
    struct stat st {};
    EXPECT_EQ(stat(DataHost("w3").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(FoldersTest, MissingCommonFolderFallsBackToTheProgramFolderWithAMessage) {
    std::string common = testenv::PrefixDir() + "/drive_c/ProgramData";
    rmdir(common.c_str());
    // A plain file where ProgramData should be makes the common folder unusable.
    testenv::WriteHostFile(common, "a file where the folder should be");
    fw::SetModuleFileNameOverride("C:\\Program Files\\diduzi\\diduzi.exe");

    EXPECT_EQ(GetDataFolder(""), CString("C:\\Program Files\\diduzi\\"));
    EXPECT_EQ(GetDataFolder("w3"), CString("C:\\Program Files\\diduzi\\w3\\"));
    // Each GetDataFolder call on the fallback shows its own box.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "获取web目录失败");
    // Nothing is made in the program folder on this path.
    EXPECT_FALSE(FileExists("C:\\Program Files\\diduzi\\w3\\"));
    fw::SetModuleFileNameOverride("");
}

TEST_F(FoldersTest, ModuleFolderEndsWithABackslashOrIsEmpty) {
    CString folder = GetModuleFolder();
    ASSERT_FALSE(folder.IsEmpty());
    EXPECT_EQ(folder.Right(1), "\\");
    fw::SetModuleFileNameOverride("diduzi.exe");
    // A module name with no backslash has no folder part, so the result is empty.
    EXPECT_EQ(GetModuleFolder(), CString());
    fw::SetModuleFileNameOverride("");
}

TEST_F(FoldersTest, MakeDirectoriesMakesEachFolderButNeverTheDriveRoot) {
    EXPECT_TRUE(MakeDirectories("C:\\one\\two"));
    EXPECT_TRUE(FileExists("C:\\one\\"));
    EXPECT_TRUE(FileExists("C:\\one\\two\\"));
    // A single name directly under the drive root is refused and not made.
    EXPECT_FALSE(MakeDirectories("C:\\a"));
    EXPECT_FALSE(FileExists("C:\\a"));
    // A path too long for the platform makes the folders that fit and reports nothing.
    CString deep = "C:\\deep\\" + CString('x', 300);
    EXPECT_TRUE(MakeDirectories(deep));
    EXPECT_TRUE(FileExists("C:\\deep\\"));
}

} // namespace
