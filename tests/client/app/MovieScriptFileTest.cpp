/*
 * Plays the dialog's movie from a script file named by DIDUZI_MOVIE_SCRIPT, writing what happens
 * to the file named by DIDUZI_MOVIE_TRANSCRIPT. RunScript writes the script, sets both variables
 * and has UseScriptFileFromEnvironment load it. It then runs the real dialog until the transcript
 * shows the script's close, and Transcript splits that file into lines for the checks. The tests
 * cover requests, awaited calls, fetches, repeats with time limits and closing. A separate test
 * checks how unusable scripts are refused.
 */
#include "framework/player/ScriptedMovie.h"
#include "tests/client/app/MainDialogFixture.h"

#include <sstream>

namespace {

// The movie played from a script file, as a person outside the process would write it, through
// the real dialog, bridge and control.
class MovieScriptFileTest : public MainDialogTest {
protected:
    void TearDown() override {
        // Both variables are removed before the base TearDown ends the display and loop, so a
        // later UseScriptFileFromEnvironment does not find this script.
        unsetenv("DIDUZI_MOVIE_SCRIPT");
        unsetenv("DIDUZI_MOVIE_TRANSCRIPT");
        MainDialogTest::TearDown();
    }

    // Installs the script through the environment, as the program does, and runs the dialog
    // until the script closes it.
    void RunScript(const std::string& text) {
        std::string scriptPath = testenv::PrefixDir() + "/movie-script.txt";
        transcriptPath = testenv::PrefixDir() + "/transcript.txt";
        testenv::WriteHostFile(scriptPath, text);
        setenv("DIDUZI_MOVIE_SCRIPT", scriptPath.c_str(), 1);
        setenv("DIDUZI_MOVIE_TRANSCRIPT", transcriptPath.c_str(), 1);
        std::string problem;
        // The script is parsed here, before the dialog exists; a parse problem stops the test and
        // prints its message.
        ASSERT_TRUE(fw::UseScriptFileFromEnvironment(problem)) << problem;
        InstallLoadingMovie();
        // waitForMovie is false because the script names the movie itself. The body only waits, up
        // to RunLoopUntil's 15000 limit, for a whole "close" line to appear in the transcript.
        RunDialog(
            [this](RIrorozUdarurUvi&) {
                EXPECT_TRUE(fw::RunLoopUntil(
                    [this] {
                        return testenv::ReadHostFile(transcriptPath).find("\nclose\n") != std::string::npos;
                    },
                    15000, 5));
            },
            false);
    }

    std::vector<std::string> Transcript() const {
        std::vector<std::string> lines;
        std::istringstream in(testenv::ReadHostFile(transcriptPath));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    std::string transcriptPath;
};

TEST_F(MovieScriptFileTest, RaisesRequestsAwaitsCallsFetchesAndClosesTheWindow) {
    server.SetVersion("1.5-2.30");
    std::string versionUrl = server.LoopbackUrl("/version.txt");
    RunScript("movie clientloading.swf\n"
              "request _ac_setloginuser status 1\n"
              "await setJExtInfo 5000 port\n"
              "request _ac_getvar local\n"
              "note \"local={answer}\"\n"
              "fetch " +
              versionUrl +
              "\n"
              "fetch " +
              server.LoopbackUrl("/nothing-here.swf") +
              "\n"
              "wait 20\n"
              "close\n"
              "note never\n");
    // The close box ends the dialog as OK, as it does for a user.
    EXPECT_EQ(dialogResult, IDOK);
    // Lines are matched by prefix, so the setJExtInfo line leaves the port value open. The version
    // file holds "1.5-2.30", hence size=8, and the missing file gives 404.
    std::vector<std::string> expected = {
        "movie \"C:\\\\Program Files\\\\diduzi\\\\clientloading.swf\"",
        // The port is the local server's, whichever it got.
        "call setJExtInfo \"port\" \"",
        "request _ac_setloginuser \"status\" \"1\" -> \"0\"",
        "await setJExtInfo -> \"port\"",
        "request _ac_getvar \"local\" -> \"0\"",
        "note \"local=0\"",
        "fetch \"" + versionUrl + "\" -> status=200 size=8 md5=647305e72c7d4142317c685f8d7bdd0f",
        "fetch \"" + server.LoopbackUrl("/nothing-here.swf") + "\" -> status=404",
        "wait 20",
        "close",
    };
    std::vector<std::string> lines = Transcript();
    ASSERT_GE(lines.size(), expected.size() + 1) << testenv::ReadHostFile(transcriptPath);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(lines[i].substr(0, expected[i].size()), expected[i]) << "line " << i;
    }
    // Closing the window ends the section; the step after it never runs.
    EXPECT_EQ(lines[expected.size()], "end");
    EXPECT_EQ(testenv::ReadHostFile(transcriptPath).find("never"), std::string::npos);
}

TEST_F(MovieScriptFileTest, AnAwaitThatNothingAnswersTimesOutAndTheScriptGoesOn) {
    RunScript("request _ac_log\n"
              "await showface 50\n"
              "close\n");
    std::vector<std::string> lines = Transcript();
    ASSERT_GE(lines.size(), 4u) << testenv::ReadHostFile(transcriptPath);
    // Calling _ac_log with no arguments answers "-2". The await with a limit of 50 ends in
    // timeout, and the script goes on to close.
    EXPECT_EQ(lines[1], "request _ac_log -> \"-2\"");
    EXPECT_EQ(lines[2], "await showface -> timeout");
    EXPECT_EQ(lines[3], "close");
}

TEST_F(MovieScriptFileTest, RepeatAndFetchWithATimeOutTryAgainUntilTheyGetWhatTheyWaitFor) {
    std::string url = server.LoopbackUrl("/sound/a.mp3");
    server.AddContentFile("sound/a.mp3", "ID3 sound");
    testenv::ServerFailure failure;
    failure.times = 2;
    failure.status = 500;
    server.SetFailure("/sound/a.mp3", failure);
    // repeat 5000 0 wants the answer 0 and gets it at once. repeat 250 1 wants 1, never gets it,
    // and reports timeout together with the last answer, 0.
    RunScript("repeat 5000 0 _ac_getvar local\n"
              "repeat 250 1 _ac_getvar local\n"
              "fetch " +
              url +
              " 5000\n"
              "close\n");
    std::vector<std::string> lines = Transcript();
    ASSERT_GE(lines.size(), 5u) << testenv::ReadHostFile(transcriptPath);
    EXPECT_EQ(lines[1], "repeat _ac_getvar \"local\" -> \"0\"");
    EXPECT_EQ(lines[2], "repeat _ac_getvar \"local\" -> timeout \"0\"");
    // Two answers of 500 first, then the file.
    EXPECT_EQ(lines[3].substr(0, lines[3].find(" md5=")), "fetch \"" + url + "\" -> status=200 size=9");
    // The server failed twice with 500 before serving the 9 bytes of "ID3 sound", so it saw three
    // requests for the file.
    int fetches = 0;
    for (const auto& request : server.Requests()) {
        fetches += request.target == "/sound/a.mp3" ? 1 : 0;
    }
    EXPECT_EQ(fetches, 3);
}

TEST(MovieScriptFileEnvironmentTest, AScriptThatCannotBeUsedIsRefusedWithItsNameLineAndProblem) {
    const std::string path = testenv::PrefixDir() + "/bad-script.txt";
    testenv::WriteHostFile(path, "note ok # fine\nwait forever\n");
    struct Case {
        std::string script;
        std::string problem;
    };
    const Case cases[] = {
        {path, "movie script " + path + ", line 2: wait takes a number of milliseconds"},
        {path + ".missing", "movie script " + path + ".missing cannot be read: No such file or directory"},
        {testenv::PrefixDir(), "movie script " + testenv::PrefixDir() + " cannot be read: Is a directory"},
    };
    for (const Case& c : cases) {
        setenv("DIDUZI_MOVIE_SCRIPT", c.script.c_str(), 1);
        std::string problem;
        EXPECT_FALSE(fw::UseScriptFileFromEnvironment(problem)) << c.script;
        EXPECT_EQ(problem, c.problem);
    }
    // With no script variable set, nothing is refused and the problem stays empty.
    unsetenv("DIDUZI_MOVIE_SCRIPT");
    std::string problem;
    EXPECT_TRUE(fw::UseScriptFileFromEnvironment(problem));
    EXPECT_EQ(problem, "");
}

} // namespace
