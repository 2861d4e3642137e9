/*
 * Sends the movie's requests as invoke XML through the real dialog, bridge and control, and
 * compares the replies the movie receives, which Reply wraps in a string element. With no capture
 * device installed, the recording commands answer fixed failure codes. The tests cover variable
 * lookups, the result codes of the command table, the login record and the movie calls it
 * triggers, leaving full screen, an exception inside a command, log queuing, the trace id read
 * from the site cookie and malformed or oversized requests.
 */
#include "client/services/ServerHosts.h"
#include "tests/client/app/MainDialogFixture.h"
#include "tests/support/SoundFixtures.h"

namespace {

// The movie's requests, answered through the real dialog, bridge and control.
class DispatchTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        InstallLoadingMovie();
        // Without a capture device, _ac_startrecord answers -1 and recording has nothing to stop
        // or send.
        testenv::UseNoCaptureDevice();
    }

    static std::string Reply(const std::string& text) { return "<string>" + text + "</string>"; }
};

TEST_F(DispatchTest, VariablesAnswerAsTexts) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"port"})), Reply("0"));
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"local"})), Reply("0"));
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"jsqversion"})), Reply("2.30"));
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"kvszversion"})), Reply("0"));
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"displaystate"})), Reply("0"));
        // The variable's name is compared as written.
        EXPECT_EQ(movie->Request(Invoke("_AC_GETVAR", {"PORT"})), Reply("none"));
        // Without a name the text set first is the answer, though the result is -2.
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar")), Reply("0"));
        // port and local follow these config fields: with useLocalServer set, port answers
        // localPort, here 5611.
        dialog.bridge.config.useLocalServer = 1;
        dialog.bridge.config.localPort = 5611;
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"port"})), Reply("5611"));
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"local"})), Reply("1"));
    });
}

TEST_F(DispatchTest, ResultCodesOfTheCommandTable) {
    RunDialog([this](RIrorozUdarurUvi&) {
        struct Case {
            std::string request;
            std::string reply;
        };
        // The table expects -1 for an unknown name, -2 for each of these calls with too few or
        // blank arguments, and an empty reply when no command name can be read from the request.
        const Case cases[] = {
            {Invoke("_ac_unknown", {"a"}), Reply("-1")},
            {Invoke("_ac_discardrecord"), Reply("-1")},
            {Invoke("_ac_startrecord"), Reply("-1")}, // no capture device
            {Invoke("_ac_endrecord"), Reply("-2")},
            {Invoke("_ac_endrecord", {"word1"}), Reply("-21")},
            {Invoke("_ac_uploadrecord", {"word1"}), Reply("-2")},
            {Invoke("_ac_uploadrecord", {"word1", "7"}), Reply("无录音")}, // no MP3 to send
            {Invoke("_ac_cachefile", {"http://res.dz.example/a.swf"}), Reply("-2")},
            {Invoke("_ac_cachefile", {" \r\n ", "a.swf"}), Reply("-2")},
            {Invoke("_ac_cachefile", {"http://res.dz.example/a.swf", "a.swf"}), Reply("0")},
            {Invoke("_ac_cacheexist"), Reply("-2")},
            {Invoke("_ac_setloginuser"), Reply("-2")},
            {Invoke("_ac_setloginuser", {"username", "小明"}), Reply("0")},
            {Invoke("_ac_log"), Reply("-2")},
            {Invoke("_ac_log", {"category"}), ""},
            {"<invoke returntype=\"xml\"><arguments></arguments></invoke>", ""},
            {"<invoke name=\"_ac_getvar><string>port</string>", ""},
        };
        for (const Case& c : cases) {
            EXPECT_EQ(movie->Request(c.request), c.reply) << c.request;
        }
    });
}

TEST_F(DispatchTest, LoginRecordAndItsMovieCalls) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        // The leading blank is trimmed and the digits are read up to the letters, so " 42abc"
        // gives uid 42.
        EXPECT_EQ(movie->Request(Invoke("_ac_setloginuser", {"UID", " 42abc"})), Reply("0"));
        EXPECT_EQ(dialog.bridge.login.uid, 42);
        EXPECT_NE(dialog.bridge.login.loginTime.GetTime(), 0);
        // Arguments arrive trimmed, with their entity references as written.
        movie->Request("<invoke name=\"_ac_setloginuser\"><arguments><string>\n username \n</string>"
                       "<string> 小明 &amp; 小红 </string></arguments></invoke>");
        EXPECT_EQ(dialog.bridge.login.username, "小明 &amp; 小红");

        // Three status requests produce two setJExtInfo calls carrying the port, and the last
        // status, 2, stays.
        for (const char* status : {"1", "01", "2"}) {
            movie->Request(Invoke("_ac_setloginuser", {"status", status}));
        }
        // The login record carries the port the local server listens on.
        ASSERT_NE(dialog.bridge.login.localPort, 0);
        EXPECT_EQ(movie->CallsOf("setJExtInfo"),
                  std::vector<std::string>(
                      2, "<invoke name=\"setJExtInfo\" returntype=\"xml\"><arguments><string>port"
                         "</string><string>" +
                             std::to_string(dialog.port) + "</string></arguments></invoke>"));
        EXPECT_EQ(dialog.bridge.login.status, 2);

        EXPECT_EQ(movie->Request(Invoke("_ac_setloginuser", {"leave"})), Reply("0"));
        EXPECT_EQ(movie->CallsOf("showface"),
                  std::vector<std::string>{
                      "<invoke name=\"showface\" returntype=\"xml\"><arguments></arguments></invoke>"});
        // An unknown key still answers 0.
        EXPECT_EQ(movie->Request(Invoke("_ac_setloginuser", {"nobody", "x"})), Reply("0"));
    });
}

TEST_F(DispatchTest, LeavingInFullScreenRestoresTheWindowFirst) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        movie->Request(Invoke("_ac_fullscreen"));
        ASSERT_EQ(dialog.bridge.fullScreen, 1);
        movie->Request(Invoke("_ac_setloginuser", {"leave"}));
        EXPECT_EQ(dialog.bridge.fullScreen, 0);
        EXPECT_EQ(movie->CallsOf("showface").size(), 1u);
    });
}

TEST_F(DispatchTest, ExceptionInsideACommandAnswersMinus999) {
    // A movie function the control lacks makes the call to setJExtInfo throw inside the command.
    missingFunctions = {"setJExtInfo"};
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_setloginuser", {"status", "1"})), Reply("-999"));
        // What the command did before the exception stays done.
        EXPECT_EQ(dialog.bridge.login.status, 1);
        // The dispatcher keeps answering after the exception.
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"jsqversion"})), Reply("2.30"));
    });
}

TEST_F(DispatchTest, LogCommandsQueueAndCacheExistLogsItsTail) {
    RunDialog([this](RIrorozUdarurUvi&) {
        movie->Request(Invoke("_ac_log", {"game", "round 1"}));
        // Log commands are queued as "category|text" with CRLF until the timer flushes them.
        EXPECT_NE(PendingLogBuffer.Find("game|round 1\r\n"), -1);
        EXPECT_EQ(movie->Request(Invoke("_ac_cacheexist", {"http://res.dz.example/beta/a.swf?t=5"})),
                  Reply("-21"));
        EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {"w1"})), Reply("-21"));
    });
    std::vector<std::string> lines = LogLines();
    CString tail("http://res.dz.example/beta/a.swf");
    // The logged tail is the second half of the URL without its query: its 32 characters give
    // "ample/beta/a.swf", which is scrambled the same way before being looked for.
    tail = tail.Mid(tail.GetLength() / 2);
    CString expected = CString("不存在：|") + tail;
    ScrambleLogText(expected);
    EXPECT_NE(std::find(lines.begin(), lines.end(), expected.Str()), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "rec|w1"), lines.end());
}

TEST_F(DispatchTest, TraceIdComesFromTheSiteCookie) {
    RunDialog([this](RIrorozUdarurUvi&) {
        EXPECT_EQ(movie->Request(Invoke("gettrace")), Reply("client"));
        testenv::WriteHostFile(fw::PrefixFile("cookies.txt"),
                               std::string(".") + kSiteRoot +
                                   "\tTRUE\t/\tFALSE\t0\t__jf_a_ouvrmjp\t31%7Cab\n");
        // The cookie value 31%7Cab is unescaped to 31|ab and |K is appended; unlike _ac_getvar,
        // the command name matches in upper case.
        EXPECT_EQ(movie->Request(Invoke("GETTRACE")), Reply("31|ab|K"));
    });
}

TEST_F(DispatchTest, HostileRequestsGetDefinedAnswers) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        std::string huge = Invoke("_ac_setloginuser", {"username", std::string(1 << 20, 'x')});
        // A value of 1 MiB is stored whole.
        EXPECT_EQ(movie->Request(huge), Reply("0"));
        EXPECT_EQ(dialog.bridge.login.username.GetLength(), 1 << 20);
        EXPECT_EQ(movie->Request("no quotes at all <string>a</string>"), "");
        // A stray closing element before the next string still leaves the first argument as
        // "port".
        EXPECT_EQ(movie->Request("<invoke name=\"_ac_getvar\"><string>port</string></string><string>"),
                  Reply("0"));
        // Bytes that name no command answer -1 rather than an empty reply.
        EXPECT_EQ(movie->Request(std::string("<invoke name=\"\xFF\x80\"><string>\xFE</string>")),
                  Reply("-1"));
        // The markers are found byte by byte, so a stray lead byte hides neither the closing quote
        // nor the string element after it.
        EXPECT_EQ(movie->Request(std::string("<invoke name=\"\x81\"><string>a</string>")), Reply("-1"));
        EXPECT_EQ(movie->Request(std::string("<invoke name=\"_ac_getvar\">\x81<string>jsqversion</string>")),
                  Reply("2.30"));
    });
}

} // namespace
