#include "client/services/CachePaths.h"
#include "client/services/Cmd5Capi.h"
#include "client/services/FileUtils.h"
#include "tests/client/app/MainDialogFixture.h"
#include "tests/support/DescriptorHog.h"

#include <algorithm>

// The check of one content line by the real dialog while the process has no descriptor left, as
// when a crowd of connections has taken them all: no server is involved, the check is run on the
// UI thread while the start-up worker waits for the held content list.

namespace {

class ContentCheckTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        InstallLoadingMovie();
    }

    static std::string CachedHostPath(const std::string& path) {
        return fw::ToHostPath(GetCachePath(("http://localhost/" + path).c_str()));
    }

    // Puts a valid file into the cache and answers its content line.
    static CString CacheValidFile(const std::string& path, const std::string& bytes,
                                  const std::string& kind) {
        CString local = GetCachePath(("http://localhost/" + path).c_str());
        MakeDirectories(local.Left(local.ReverseFind('\\') + 1));
        testenv::WriteHostFile(fw::ToHostPath(local), bytes);
        Cmd5Capi md5;
        CString digest = md5.DigestKVFile(local);
        return CString((testenv::CourseServer::FileHost() + "  " + path + "  " + kind + "  ").c_str()) +
               digest;
    }

    // Waits until the start-up worker waits for the held content list and the sweep of temporary
    // files beside it has ended, so that no open or close of theirs falls into the time the
    // descriptors are taken.
    void WaitForTheWorkerToWait(RIrorozUdarurUvi& dialog) {
        ASSERT_TRUE(fw::RunLoopUntil(
            [this, &dialog] {
                if (dialog.sweepRunning.load()) {
                    return false;
                }
                for (const testenv::RecordedRequest& request : server.Requests()) {
                    if (request.target.rfind("/basic.aspx", 0) == 0) {
                        return true;
                    }
                }
                return false;
            },
            10000, 5));
    }

    bool Logged(const std::string& wanted) const {
        std::vector<std::string> lines = LogLines();
        return std::find(lines.begin(), lines.end(), wanted) != lines.end();
    }
};

TEST_F(ContentCheckTest, CachedFilesThatCannotBeOpenedForLackOfDescriptorsAreKeptWithoutABox) {
    CString coLine = CacheValidFile("words/co.xml", "co words", "cofg");
    CString swLine = CacheValidFile("movies/a.swf", std::string(5000, 'a'), "sw");
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        WaitForTheWorkerToWait(dialog);
        int waits = 0;
        dialog.reopenWait = [&waits](DWORD) { ++waits; };
        const int untouched = 7;
        int coOutcome = untouched;
        int swOutcome = untouched;
        {
            testenv::DescriptorHog hog;
            dialog.CheckContentFile(coLine, coOutcome);
            // The second file's status text gives the descriptors back, so that the line which
            // says it was kept reaches the log.
            movie->onCall = [&hog](const std::string& call) {
                if (call.find("movies/a") != std::string::npos) {
                    hog.Release();
                }
            };
            dialog.CheckContentFile(swLine, swOutcome);
            movie->onCall = nullptr;
        }
        // Neither differing (deleted or fetched) nor missing (fetched), and no box.
        EXPECT_EQ(coOutcome, untouched);
        EXPECT_EQ(swOutcome, untouched);
        EXPECT_TRUE(boxes.empty());
        EXPECT_EQ(testenv::ReadHostFile(CachedHostPath("words/co.xml")), "co words");
        EXPECT_EQ(testenv::ReadHostFile(CachedHostPath("movies/a.swf")), std::string(5000, 'a'));
        // The first file waited between its tries; the next, with descriptors still short, had one.
        EXPECT_EQ(waits, 2);
        // With descriptors back, the next check verifies the file at its first try.
        int again = untouched;
        dialog.CheckContentFile(swLine, again);
        EXPECT_EQ(again, 0);
        EXPECT_EQ(waits, 2);
    });
    // As log.txt writes it: the file host as "@F", "http://" as "~h", ".swf" as ".w".
    EXPECT_TRUE(Logged("sys|~h@F/movies/a.w暂时无法打开,保留"));
    EXPECT_TRUE(Logged("sys|~h@F/movies/a.wOmd5=" + std::string(swLine.Right(32).Str())));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ContentCheckTest, ACachedFileIsVerifiedWhenDescriptorsComeBackDuringTheWait) {
    CString line = CacheValidFile("words/co2.xml", "more co words", "co");
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        WaitForTheWorkerToWait(dialog);
        testenv::DescriptorHog hog;
        int waits = 0;
        dialog.reopenWait = [&](DWORD) {
            ++waits;
            hog.Release();
        };
        int outcome = -1;
        dialog.CheckContentFile(line, outcome);
        EXPECT_EQ(outcome, 0);
        EXPECT_EQ(waits, 1);
    });
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(testenv::ReadHostFile(CachedHostPath("words/co2.xml")), "more co words");
    EXPECT_TRUE(Logged("sys|~h@F/words/co2.xOmd5=" + std::string(line.Right(32).Str())));
}

} // namespace
