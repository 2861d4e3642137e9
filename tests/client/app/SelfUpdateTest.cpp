/*
 * Drives the self-update straight on a display-less main dialog against the fake course server,
 * with the wall clock pinned to kNow. RunUpdate waits until the start-up worker has logged
 * step|1004, sets the latest version and the last attempt on the bridge's config, then calls
 * RunSelfUpdate. PackageRequests, UpdateLogLines and StatusTexts then read back what the server
 * recorded, what was logged and what the movie was told to show. Together the tests cover when an
 * update is due, failing or unusable packages, the fallback to the second package, URL forming and
 * ExtractUpdateZip.
 */
#include "client/app/SelfUpdate.h"

#include "client/services/Folders.h"
#include "framework/time/Clock.h"
#include "tests/client/app/MainDialogFixture.h"
#include "tests/client/unzip/ZipFixtures.h"

#include <algorithm>

namespace {

constexpr std::int64_t kNow = 1765000000; // 2025-12-06 13:46:40 at UTC+8

std::string DataHost(const std::string& name) {
    // Both the fixture and the client name the data folder in Windows form, so the folder is
    // mapped to its host path before a name is appended.
    return fw::ToHostPath("C:\\ProgramData\\diduzi\\") + name;
}

// The self-update run straight on the dialog (the program runs it from its start-up worker). These
// tests stop short of the hand-over, which ends the process; the end-to-end test covers it.
class SelfUpdateTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        // The announcement that the dialog fetches at its start names no newer version, so only the
        // test's own calls update.
        server.SetVersion("1.5-2.30");
        // The time source answers in nanoseconds, so the seconds of kNow are scaled by 10^9.
        fw::SetTimeSource([] { return kNow * 1'000'000'000; });
        InstallLoadingMovie();
    }
    void TearDown() override {
        // Resetting the time source keeps later tests in the process from inheriting the fixed
        // clock.
        fw::SetTimeSource(nullptr);
        MainDialogTest::TearDown();
    }

    // Runs the update with a latest version and the time of the last attempt, once the start-up
    // worker has passed its own self-update step (it then waits for the held content list).
    void RunUpdate(RIrorozUdarurUvi& dialog, const char* latest, std::int64_t lastAttempt = 0) {
        // Waiting for step|1004 keeps the worker's own self-update step from overlapping the
        // test's call; if that line never appears, ASSERT_TRUE returns from RunUpdate before
        // anything is set or run.
        ASSERT_TRUE(fw::RunLoopUntil(
            [this] {
                std::vector<std::string> lines = LogLines();
                return std::find(lines.begin(), lines.end(), "step|1004") != lines.end();
            },
            10000, 2));
        dialog.bridge.config.latestVersion = latest;
        // The default lastAttempt of 0 places the last attempt far before kNow, so only the
        // version decides whether the update is due.
        dialog.bridge.config.ljud = CTime(lastAttempt);
        dialog.RunSelfUpdate();
    }

    // The paths (without their query) of the package requests, in order.
    std::vector<std::string> PackageRequests() const {
        std::vector<std::string> paths;
        for (const testenv::RecordedRequest& request : server.Requests()) {
            // When there is no '?', find gives npos and substr keeps the whole target, so
            // "/virava.ver?t=5" and "/virava.ver" both become "/virava.ver".
            std::string path = request.target.substr(0, request.target.find('?'));
            // Only the two package names count; the announcement and content-list requests made at
            // start-up are left out.
            if (path == "/virava.ver" || path == "/redode.ro.vad") {
                paths.push_back(path);
            }
        }
        return paths;
    }

    std::vector<std::string> UpdateLogLines() const {
        std::vector<std::string> lines;
        for (const std::string& line : LogLines()) {
            // rfind with position 0 is a prefix test.
            if (line == "step|1003" || line.rfind("sys|", 0) == 0) {
                lines.push_back(line);
            }
        }
        // Start-up logs lines mentioning localconfig, version= or sys|port= whether or not an
        // update runs, so they are dropped to leave the update's own lines to compare.
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [](const std::string& l) {
                                       return l.find("localconfig") != std::string::npos ||
                                              l.find("version=") != std::string::npos ||
                                              l.rfind("sys|port=", 0) == 0;
                                   }),
                    lines.end());
        return lines;
    }

    std::vector<std::string> StatusTexts() const {
        std::vector<std::string> texts;
        for (const std::string& call : movie->CallsOf("setMsg")) {
            std::size_t start = call.find("<string>");
            std::size_t end = call.find("</string>");
            if (start != std::string::npos && end != std::string::npos) {
                // 8 is the length of "<string>"; calls missing either marker are skipped.
                texts.push_back(call.substr(start + 8, end - start - 8));
            }
        }
        return texts;
    }

    static constexpr const char* kFailureBox =
        "非常抱歉：软件更新失败，可能有些功能不能正常运行，请联系Diduzi客服处理.";
};

// The cases expect "2.4" to be newer than the current 2.30 while "2.10" is not, and a gap of 7200
// seconds, two hours, to be due while 7199 is not; empty or non-numeric versions are never due.
TEST_F(SelfUpdateTest, IsDueOnlyForANewerVersionTwoWholeHoursAfterTheLastAttempt) {
    struct Case {
        const char* latest;
        std::int64_t lastAttempt;
        bool due;
    };
    const Case cases[] = {
        {"2.4", 0, true},  {"2.10", 0, false},           {"2.30", 0, false},          {"", 0, false},
        {"abc", 0, false}, {"2.31", kNow - 7199, false}, {"2.31", kNow - 7200, true},
    };
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        for (const Case& c : cases) {
            // A case counts as due when the run adds at least one package request to those seen
            // before it.
            std::size_t before = PackageRequests().size();
            RunUpdate(dialog, c.latest, c.lastAttempt);
            EXPECT_EQ(PackageRequests().size() > before, c.due) << c.latest << " " << c.lastAttempt;
        }
    });
    std::vector<std::string> lines = UpdateLogLines();
    // One step|1003 per due attempt: only "2.4" at 0 and "2.31" at kNow - 7200 are due.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "step|1003"), 2);
}

TEST_F(SelfUpdateTest, BothPackagesFailingShowsOneBoxAndTheStartGoesOn) {
    // Leftovers from an earlier attempt; the test then checks that new.zip does not survive the
    // failed update.
    testenv::WriteHostFile(DataHost("new.zip"), "stale package");
    testenv::WriteHostFile(DataHost("new.dat"), "stale program");
    RunDialog([&](RIrorozUdarurUvi& dialog) { RunUpdate(dialog, "2.4"); });

    EXPECT_EQ(boxes, std::vector<std::string>{kFailureBox});
    // The default server serves neither package, so the first is tried and then the second, in
    // that order.
    EXPECT_EQ(PackageRequests(), (std::vector<std::string>{"/virava.ver", "/redode.ro.vad"}));
    // Nothing was downloaded, so no unpacking step reaches the log.
    EXPECT_EQ(UpdateLogLines(), std::vector<std::string>{"step|1003"});
    std::vector<std::string> texts = StatusTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "正在更新软件版本,可能需要30秒时间，请稍后..."),
              texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "正在重试更新软件版本,可能需要30秒时间，请稍后..."),
              texts.end());
    EXPECT_FALSE(FileExists("C:\\ProgramData\\diduzi\\new.zip"));
    // The attempt was recorded before anything was downloaded.
    std::string config = testenv::ReadHostFile(DataHost("config.txt"));
    // ljud is written in the %Y-%m-%d %H:%M:%S form of kNow.
    EXPECT_NE(config.find("ljud=" + CTime(kNow).Format("%Y-%m-%d %H:%M:%S").Str()), std::string::npos)
        << config;
    // IDOK shows that the dialog's start continued after the failure box.
    EXPECT_EQ(dialogResult, IDOK);
}

TEST_F(SelfUpdateTest, APackageWithoutNewDatAtItsTopFallsBackToTheSecondPackage) {
    // new.dat sits only under sub/, so unpacking succeeds while the top-level new.dat the update
    // checks for is missing.
    ASSERT_TRUE(ziptest::RunPython(R"(
with zipfile.ZipFile('first.zip', 'w') as z:
    z.writestr('sub/new.dat', b'#!/bin/sh\n')
)"));
    server.SetPackage("/virava.ver", fw::ToHostPath("C:\\first.zip"));
    RunDialog([&](RIrorozUdarurUvi& dialog) { RunUpdate(dialog, "2.4"); });

    EXPECT_EQ(UpdateLogLines(),
              (std::vector<std::string>{"step|1003", "sys|更新下载完毕，正在解压", "sys|解压后文件不存在"}));
    EXPECT_EQ(PackageRequests(), (std::vector<std::string>{"/virava.ver", "/redode.ro.vad"}));
    EXPECT_EQ(boxes, std::vector<std::string>{kFailureBox});
    // Every entry is unpacked even though the package is then refused, so sub\new.dat stays
    // behind.
    EXPECT_TRUE(FileExists("C:\\ProgramData\\diduzi\\sub\\new.dat"));
    std::vector<std::string> texts = StatusTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "更新完毕，正在重新启动，请稍后..."), texts.end());
}

TEST_F(SelfUpdateTest, AnEmptySecondPackageIsNotHandedOver) {
    // An archive that is not a zip and a second package of zero bytes; the log shows only one
    // unpacking, and the empty second package still ends in the failure box.
    testenv::WriteHostFile(fw::ToHostPath("C:\\junk.zip"), "no zip at all");
    testenv::WriteHostFile(fw::ToHostPath("C:\\empty.dat"), "");
    server.SetPackage("/virava.ver", fw::ToHostPath("C:\\junk.zip"));
    server.SetPackage("/redode.ro.vad", fw::ToHostPath("C:\\empty.dat"));
    RunDialog([&](RIrorozUdarurUvi& dialog) { RunUpdate(dialog, "2.4"); });

    EXPECT_EQ(UpdateLogLines(),
              (std::vector<std::string>{"step|1003", "sys|更新下载完毕，正在解压", "sys|解压后文件不存在"}));
    EXPECT_EQ(boxes, std::vector<std::string>{kFailureBox});
}

TEST_F(SelfUpdateTest, PackageUrlsKeepSingleSlashesWhateverTheServiceHostEndsWith) {
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        // The original host is kept so that each trailing character is appended to it separately.
        CString host = dialog.bridge.config.serviceHost;
        dialog.bridge.config.serviceHost = host + "/";
        RunUpdate(dialog, "2.4");
        dialog.bridge.config.serviceHost = host + "\\";
        RunUpdate(dialog, "2.4");
    });
    // "/<package>?t=<n>": one slash before the name, a decimal time after it.
    auto wellFormed = [](const std::string& target) {
        std::size_t query = target.find("?t=");
        std::string path = target.substr(0, query);
        std::string number = query == std::string::npos ? "" : target.substr(query + 3);
        // A leading minus sign is allowed before the digits are checked.
        if (!number.empty() && number[0] == '-') {
            number.erase(0, 1);
        }
        return (path == "/virava.ver" || path == "/redode.ro.vad") && !number.empty() &&
               number.find_first_not_of("0123456789") == std::string::npos;
    };
    int packages = 0;
    for (const testenv::RecordedRequest& request : server.Requests()) {
        if (request.target.find(".ver") != std::string::npos ||
            request.target.find(".vad") != std::string::npos) {
            ++packages;
            EXPECT_TRUE(wellFormed(request.target)) << request.target;
            EXPECT_EQ(request.host, testenv::CourseServer::ServiceHost());
        }
    }
    // Two runs, each requesting both packages, make 4 package requests.
    EXPECT_EQ(packages, 4);
    // Neither run finds a package, so each shows one failure box.
    EXPECT_EQ(boxes.size(), 2u);
}

TEST(ExtractUpdateZipTest, UnpacksEveryEntryAndAnswersTrueEvenForNoArchive) {
    ASSERT_TRUE(ziptest::RunPython(R"(
with zipfile.ZipFile('pkg.zip', 'w') as z:
    z.writestr('new.dat', b'program')
    z.writestr('lib/lame_enc.dll', b'library')
)"));
    EXPECT_TRUE(ExtractUpdateZip("C:\\pkg.zip", "C:\\data"));
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\data\\new.dat")), "program");
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\data\\lib\\lame_enc.dll")), "library");
    // A missing archive still answers true.
    EXPECT_TRUE(ExtractUpdateZip("C:\\missing.zip", "C:\\data"));
}

} // namespace
