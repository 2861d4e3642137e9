/*
 * Tests how HKEY_CLASSES_ROOT extension keys expose a REG_SZ "Content Type" value taken from a
 * mime.types table named by fw::SetMimeTypesFile. The fixture writes the table into the prefix
 * directory before each test and clears the setting afterwards. The tests cover lookups that
 * ignore case, the rule that the first entry wins, unknown extensions, a buffer that is too short
 * and keeping the table after its first read. A separate test checks that .mp3 still resolves when
 * the fixture has not set a table.
 */
#include "framework/fs/Registry.h"

#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>
#include <string>

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string table = testenv::PrefixDir() + "/mime.types";
        // The table mixes tab and space separators, a comment line, a type with no extensions, and
        // "HTML" listed under a second type.
        testenv::WriteHostFile(table, "# comment line\n"
                                      "application/x-shockwave-flash\tswf\n"
                                      "audio/mpeg\t\tmpga mp3\n"
                                      "text/html html htm\n"
                                      "text/x-other\tHTML\n"
                                      "application/empty\n");
        fw::SetMimeTypesFile(table.c_str());
    }
    // The setting is cleared after each test so this table does not carry into tests that do not
    // use the fixture.
    void TearDown() override { fw::SetMimeTypesFile(nullptr); }

    // The content type as the client reads it, or "<none>".
    static std::string ContentType(const char* extension) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) != 0) {
            return "<none>";
        }
        DWORD type = 0;
        DWORD size = 0;
        // This first query passes null data, so it asks only for the size. That size includes the
        // terminating null.
        EXPECT_EQ(RegQueryValueExA(key, "Content Type", nullptr, &type, nullptr, &size), 0);
        std::string value(size, '?');
        EXPECT_EQ(RegQueryValueExA(key, "Content Type", nullptr, &type, reinterpret_cast<BYTE*>(value.data()),
                                   &size),
                  0);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(RegCloseKey(key), 0);
        EXPECT_EQ(value.back(), '\0');
        // The null counted in size is checked and dropped so the result compares equal to a plain
        // literal.
        value.pop_back();
        return value;
    }
};

TEST_F(RegistryTest, ContentTypesComeFromTheMimeTable) {
    EXPECT_EQ(ContentType(".swf"), "application/x-shockwave-flash");
    EXPECT_EQ(ContentType(".mp3"), "audio/mpeg");
    // ".MP3" finds the lowercase "mp3" entry.
    EXPECT_EQ(ContentType(".MP3"), "audio/mpeg");
    // The first line that names an extension wins.
    EXPECT_EQ(ContentType(".html"), "text/html");
    EXPECT_EQ(ContentType(".zip"), "<none>");
    // Without the leading dot, "swf" does not name an extension key.
    EXPECT_EQ(ContentType("swf"), "<none>");
}

TEST_F(RegistryTest, ShortBufferAsksForMore) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".swf", 0, KEY_READ, &key), 0);
    BYTE small[4];
    DWORD size = sizeof small;
    EXPECT_EQ(RegQueryValueExA(key, "Content Type", nullptr, nullptr, small, &size), 234);
    // On a short buffer, size is set to the full length including the null, which is what sizeof
    // counts for the literal.
    EXPECT_EQ(size, sizeof "application/x-shockwave-flash");
    EXPECT_EQ(RegQueryValueExA(key, "Other", nullptr, nullptr, nullptr, &size), 2);
    RegCloseKey(key);
}

TEST_F(RegistryTest, TableIsReadOnceNotPerLookup) {
    EXPECT_EQ(ContentType(".swf"), "application/x-shockwave-flash");
    testenv::WriteHostFile(testenv::PrefixDir() + "/mime.types", "text/changed swf\n");
    // The table was rewritten after the first lookup, yet the old type is still returned.
    EXPECT_EQ(ContentType(".swf"), "application/x-shockwave-flash");
}

TEST(SystemRegistryTest, KnowsTheSystemsTypes) {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ".mp3", 0, KEY_READ, &key), 0);
    RegCloseKey(key);
}

} // namespace
