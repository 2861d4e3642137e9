/*
 * Checks ClientConfig, which keeps a few values in config.txt in the data folder. LoadConfig reads
 * key=value lines into the fields, and SaveConfig writes them back through the text-file helpers.
 * The tests cover the defaults, a first run without a file, the exact saved bytes, a round trip,
 * tolerant parsing and the two-hour update interval.
 */
#include "client/services/ClientConfig.h"

#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "tests/client/services/ServicesTestSupport.h"

namespace {

class ClientConfigTest : public ServicesTest {
protected:
    void WriteConfig(const std::string& bytes) {
        // GetDataFolder makes the data folder, which must exist before the file can be written
        // into it.
        GetDataFolder("");
        testenv::WriteHostFile(DataHost("config.txt"), bytes);
    }
};

TEST_F(ClientConfigTest, StartsWithItsDefaults) {
    ClientConfig config;
    EXPECT_EQ(config.clientVersion, "2.30");
    EXPECT_EQ(config.timerPeriod, 16000);
    EXPECT_EQ(config.lld.GetTime(), 0);
    EXPECT_EQ(config.localPort, 0);
    EXPECT_EQ(config.useLocalServer, 0);
    EXPECT_FALSE(config.serviceHost.IsEmpty());
}

TEST_F(ClientConfigTest, FirstRunWithoutAFile) {
    ClientConfig config;
    config.LoadConfig();
    // With no file, versionLocal becomes "0" and both times take the fallback date, so an update
    // is due at once.
    EXPECT_EQ(config.versionLocal, "0");
    EXPECT_EQ(config.lld, MakeDefaultTime());
    EXPECT_EQ(config.ljud, MakeDefaultTime());
    EXPECT_TRUE(config.UpdateIntervalElapsed());
}

TEST_F(ClientConfigTest, SavesFourLinesEndingInCrCrLf) {
    ClientConfig config;
    config.versionLocal = "7";
    config.lld = CTime(2026, 12, 8, 14, 5, 9);
    config.latestVersion = "2.31";
    // WriteTextFile turns each LF into CRLF, so every line ends in CR CR LF; the v+ line joins
    // clientVersion and latestVersion with nothing between them.
    ASSERT_TRUE(config.SaveConfig());
    // ljud was never loaded: the epoch, shown at UTC+8.
    EXPECT_EQ(
        testenv::ReadHostFile(DataHost("config.txt")),
        "versionLocal=7\r\r\nlld=2026-12-08 14:05:09\r\r\nljud=1970-01-01 08:00:00\r\r\nv+=2.302.31\r\r\n");
}

TEST_F(ClientConfigTest, RoundTripsItsThreeValues) {
    ClientConfig saved;
    saved.versionLocal = "12";
    saved.lld = CTime(2025, 6, 1, 8, 30, 0);
    saved.ljud = CTime(2026, 1, 2, 3, 4, 5);
    ASSERT_TRUE(saved.SaveConfig());
    ClientConfig loaded;
    loaded.LoadConfig();
    EXPECT_EQ(loaded.versionLocal, "12");
    EXPECT_EQ(loaded.lld, saved.lld);
    EXPECT_EQ(loaded.ljud, saved.ljud);
    EXPECT_TRUE(loaded.latestVersion.IsEmpty());
}

TEST_F(ClientConfigTest, KeysInAnyCaseAndAnyLineEnds) {
    WriteConfig(
        "VERSIONLOCAL=AbC\nother=1\r\n\r\nlld=2026-12-08\r\r\nljud=2026-13-01 00:00:00\nversionlocal=Last\n");
    ClientConfig config;
    // Keys match in any case and the last one wins; values are lower-cased, unknown keys and blank
    // lines are skipped, a date alone means midnight, and the invalid ljud date falls back.
    config.LoadConfig();
    EXPECT_EQ(config.versionLocal, "last");
    EXPECT_EQ(config.lld, CTime(2026, 12, 8, 0, 0, 0));
    EXPECT_EQ(config.ljud, MakeDefaultTime());
}

TEST_F(ClientConfigTest, GarbageLeavesEveryFieldDefined) {
    std::string garbage;
    for (int i = 0; i < 70000; ++i) {
        garbage.push_back(static_cast<char>((i * 37 + 11) % 256));
    }
    WriteConfig(garbage + "\nlld=" + std::string(10000, '1'));
    ClientConfig config;
    config.versionLocal = "kept";
    // A key that is absent leaves its field as it was, so ljud stays at the constructor's zero
    // rather than the fallback that a missing file gives; the unparsable lld does take the
    // fallback.
    config.LoadConfig();
    EXPECT_EQ(config.versionLocal, "kept");
    EXPECT_EQ(config.lld, MakeDefaultTime());
    EXPECT_EQ(config.ljud.GetTime(), 0);
}

TEST_F(ClientConfigTest, UpdateIntervalIsTwoWholeHours) {
    SetNow(2026, 12, 8, 12, 0, 0);
    const CTime now(2026, 12, 8, 12, 0, 0);
    ClientConfig config;
    config.ljud = now - CTimeSpan(7199);
    // Due means at least 7200 seconds since ljud: 7199 is not due, 7200 is, and a ljud in the
    // future is not.
    EXPECT_FALSE(config.UpdateIntervalElapsed());
    config.ljud = now - CTimeSpan(7200);
    EXPECT_TRUE(config.UpdateIntervalElapsed());
    config.ljud = now + CTimeSpan(1);
    EXPECT_FALSE(config.UpdateIntervalElapsed());
}

} // namespace

namespace {

TEST_F(ClientConfigTest, ALineBreakInTheServersVersionNeverBecomesALineOfItsOwn) {
    ClientConfig config;
    config.versionLocal = "3";
    config.latestVersion = "2.31\r\nversionLocal=9.9\n\r";
    ASSERT_TRUE(config.SaveConfig());
    std::string bytes = testenv::ReadHostFile(DataHost("config.txt"));
    // The line breaks inside latestVersion are dropped on save, so the second key stays part of
    // the v+ value and versionLocal reloads as 3.
    EXPECT_NE(bytes.find("v+=2.302.31versionLocal=9.9\r\r\n"), std::string::npos);
    ClientConfig reloaded;
    reloaded.LoadConfig();
    EXPECT_EQ(reloaded.versionLocal, "3");
    // The record in memory keeps what the server said.
    EXPECT_EQ(config.latestVersion, "2.31\r\nversionLocal=9.9\n\r");
}

} // namespace
