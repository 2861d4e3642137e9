/*
 * Table-driven checks of the three name functions ZipNames.h provides: cleaning a stored name,
 * detecting a ".." step out of the target, and recognising an absolute target.
 */
#include "client/unzip/ZipNames.h"

#include <gtest/gtest.h>

namespace {

TEST(ZipNamesTest, CleaningTakesOffDrivesLeadingSeparatorsAndStepsUp) {
    struct Case {
        const char* stored;
        const char* cleaned;
    };
    // Each ".." cancels the component before it. An unmatched one stays, as in "a\\..\\..\\b"
    // becoming "..\\b". Cleaning therefore never clamps a name, and it is ReachesOutside that must
    // catch what remains.
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"dir/file.txt", "dir/file.txt"},
        {"/rooted", "rooted"},
        {"\\\\server\\share", "server\\share"},
        {"x:file", "file"},
        {"x:\\dir\\..\\file", "file"},
        {"a/../b", "b"},
        {"a\\../b", "b"},
        {"a/..\\b", "b"},
        {"a\\..\\..\\b", "..\\b"},
        {"../up", "../up"},
        {"a:b:c", "c"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanZipName(c.stored), c.cleaned) << c.stored;
    }
}

TEST(ZipNamesTest, OnlyADotDotComponentReachesOutside) {
    EXPECT_TRUE(ReachesOutside("../a"));
    EXPECT_TRUE(ReachesOutside("..\\a"));
    EXPECT_TRUE(ReachesOutside("a/../b"));
    EXPECT_TRUE(ReachesOutside(".."));
    // Only a component that is exactly ".." counts. Dots inside a longer component, or three of
    // them, do not.
    EXPECT_FALSE(ReachesOutside("..a/b.."));
    EXPECT_FALSE(ReachesOutside("a/.../b"));
    EXPECT_FALSE(ReachesOutside("./a"));
}

TEST(ZipNamesTest, AbsoluteTargetsBeginWithASeparatorOrADrive) {
    EXPECT_TRUE(IsAbsoluteZipPath("/a"));
    EXPECT_TRUE(IsAbsoluteZipPath("\\a"));
    EXPECT_TRUE(IsAbsoluteZipPath("C:\\a"));
    EXPECT_FALSE(IsAbsoluteZipPath("a\\b"));
    EXPECT_FALSE(IsAbsoluteZipPath(""));
}

} // namespace
