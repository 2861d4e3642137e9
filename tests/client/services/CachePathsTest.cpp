/*
 * Checks how a resource URL becomes a cache location. GetCacheFileName turns the path after the
 * host into a 32-character hex name. GetCachePath puts that name under the data folder's w3
 * folder, in a one-letter subfolder that AppendCacheSubdir picks from the name's seventh
 * character. The tests pin exact names, the URL forms that collapse to one name, the marker that
 * keeps a query in the key, the inputs that give no name, and the path used when the hash provider
 * fails.
 */
#include "client/services/CachePaths.h"

#include "client/services/ServerHosts.h"
#include "framework/crypto/WinCrypt.h"
#include "tests/client/services/ServicesTestSupport.h"

namespace {

using CachePathsTest = ServicesTest;

TEST_F(CachePathsTest, NameIsTheSaltedDigestOfTheLowerCasedPath) {
    // Worked example: the first name's seventh character is 'c', which maps to folder e; for the
    // second URL it is '4', which maps to l.
    EXPECT_EQ(GetCacheFileName("http://localhost/beta/res/a.swf"), "56403acc4e150e20ac549ac884232367");
    EXPECT_EQ(GetCachePath("http://localhost/beta/res/a.swf"),
              "C:\\ProgramData\\diduzi\\w3\\e\\56403acc4e150e20ac549ac884232367");
    EXPECT_EQ(GetCachePath("http://localhost:5611/kvclient.swf"),
              "C:\\ProgramData\\diduzi\\w3\\l\\03d453436842fd650b5c5cefeb982b66");
}

TEST_F(CachePathsTest, EveryFormOfOnePathNamesOneFile) {
    // Port, host, backslashes, repeated slashes, letter case and a plain query all drop out of the
    // key.
    const CString expected = GetCachePath("http://localhost/beta/res/a.swf");
    const char* forms[] = {
        "http://localhost:5166/beta/res/a.swf",  "http://res.dz.example/beta/res/a.swf",
        "http:\\\\localhost\\beta\\res\\a.swf",  "http://localhost//beta//res/a.swf",
        "http://localhost///beta/res/a.swf",     "HTTP://LOCALHOST/Beta/RES/A.SWF",
        "http://localhost/beta/res/a.swf?t=123", "http://localhost:5611/beta/res/a.swf?x=1&y=2",
    };
    for (const char* form : forms) {
        EXPECT_EQ(GetCachePath(form), expected) << form;
    }
}

TEST_F(CachePathsTest, KeepMarkerKeepsTheQueryInTheKey) {
    CString a = GetCachePath("http://localhost/a.xml?#a0s1px#&v=1");
    CString b = GetCachePath("http://localhost/a.xml?#a0s1px#&v=2");
    EXPECT_NE(a, b);
    EXPECT_NE(a, GetCachePath("http://localhost/a.xml"));
    CString url("http://h/a?q=1#a0s1px#");
    // Without the marker, everything from the first '?' goes, including a second '?'.
    StripUrlQuery(url);
    EXPECT_EQ(url, "http://h/a?q=1#a0s1px#");
    CString plain("http://h/a?q=1?r");
    StripUrlQuery(plain);
    EXPECT_EQ(plain, "http://h/a");
}

TEST_F(CachePathsTest, ShortHostsLoseTheirFirstSegmentAndShortUrlsHaveNoName) {
    // The path is looked for from offset 10: with a one-letter host "/x" is still part of the host.
    EXPECT_EQ(GetCacheFileName("http://h/x/y"), GetCacheFileName("http://localhost/y"));
    // Nothing lies past offset 10 in this URL, and in the two below no path follows the host, so
    // all three give an empty name.
    EXPECT_EQ(GetCacheFileName("http://h/"), "");
    EXPECT_EQ(GetCachePath("http://ab"), "");
    EXPECT_EQ(GetCachePath("http://localhost"), "");
}

TEST_F(CachePathsTest, SubFolderLettersSpanFifteenFolders) {
    const char* digits = "0123456789abcdef";
    // Digits 0-9 give h to q and a-f give c to h, so 0 and f share folder h.
    const char* letters = "hijklmnopqcdefgh";
    for (int i = 0; i < 16; ++i) {
        CString name = CString("000000") + digits[i] + "0";
        EXPECT_EQ(AppendCacheSubdir("C:\\w3\\", name), CString("C:\\w3\\") + letters[i] + "\\") << digits[i];
    }
}

TEST_F(CachePathsTest, GbkPathsKeepTheirTrailBytes) {
    // "乗" ends in 0x5C: if it were taken for a backslash the key would change.
    CString withTrail = GetCacheFileName("http://localhost/乗/a.mp3");
    EXPECT_EQ(withTrail.GetLength(), 32);
    EXPECT_EQ(GetCacheFileName("http://localhost\\乗\\a.mp3"), withTrail);
}

TEST_F(CachePathsTest, ProviderFailureFilesUnderTheErrorText) {
    fw::SetCryptoFailure(fw::CryptoStep::CreateHash);
    // The error text is used as the file name; its seventh character 'c' picks folder e, just as a
    // digest's would.
    EXPECT_EQ(GetCachePath("http://localhost/a.swf"), "C:\\ProgramData\\diduzi\\w3\\e\\error creating hash");
    fw::SetCryptoFailure(fw::CryptoStep::None);
}

TEST_F(CachePathsTest, VeryLongUrlsStillGiveShortPaths) {
    CString url = "http://localhost/" + CString('a', 5000) + ".swf";
    CString path = GetCachePath(url);
    EXPECT_LT(path.GetLength(), 80);
}

} // namespace
