/*
 * Drives fw::MoviePlayer the way a client dialog would. A registered dialog template places the
 * player control at playerId, and HostDialog binds it to a PlayerWrapper that calls the control's
 * methods by dispatch id. An event sink map routes the control's call and ready-state events into
 * vectors the tests inspect. Tests load local or fetched movies, pump the UI loop with RunUntil,
 * and replace the fetcher and script provider, which TearDown restores. They also check attached
 * scripts: their calls, the host they are given, and that replacing or destroying the control
 * stops them and leaves their host answering empty.
 */
#include "framework/player/MoviePlayer.h"

#include "framework/fs/Prefix.h"
#include "framework/player/HttpMovieFetcher.h"
#include "framework/player/MovieFetcher.h"
#include "framework/player/ScriptedMovie.h"
#include "framework/ui/CDialog.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/controls/COleDispatchException.h"
#include "tests/framework/player/SwfFixtures.h"
#include "tests/framework/ui/UiTestFixture.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The id the template is registered under and Create looks up. playerId is the control's id in
// that template and in the event map.
constexpr UINT templateId = 102;
constexpr int playerId = 1000;

// The client's view of the control: the methods the way a wrapper class calls them.
class PlayerWrapper : public CWnd {
public:
    // Arguments pass through InvokeHelper's variadic list and must match the VTS_ types in params,
    // in order.
    void LoadMovie(long layer, const char* url) {
        static BYTE params[] = VTS_I4 VTS_BSTR;
        InvokeHelper(fw::DISPID_LOADMOVIE, DISPATCH_METHOD, VT_EMPTY, nullptr, params, layer, url);
    }
    void SetVariable(const char* name, const char* value) {
        static BYTE params[] = VTS_BSTR VTS_BSTR;
        InvokeHelper(fw::DISPID_SETVARIABLE, DISPATCH_METHOD, VT_EMPTY, nullptr, params, name, value);
    }
    // The only method with a result; the VT_BSTR return is stored in result.
    CString CallFunction(const char* request) {
        CString result;
        static BYTE params[] = VTS_BSTR;
        InvokeHelper(fw::DISPID_CALLFUNCTION, DISPATCH_METHOD, VT_BSTR, &result, params, request);
        return result;
    }
    void SetReturnValue(const char* answer) {
        static BYTE params[] = VTS_BSTR;
        InvokeHelper(fw::DISPID_SETRETURNVALUE, DISPATCH_METHOD, VT_EMPTY, nullptr, params, answer);
    }
};

class HostDialog : public CDialog {
public:
    HostDialog() : CDialog(templateId) {}

    PlayerWrapper player;
    // readyStates records each ready-state event in order, requests records each call event's
    // text, and answer decides whether OnFlashCall sets a return value.
    std::vector<long> readyStates;
    std::vector<std::string> requests;
    std::vector<int> loadsDuringCall;
    bool answer = true;

    std::shared_ptr<fw::MoviePlayer> Control() { return fw::MoviePlayer::Of(player.m_hWnd); }
    // True once any recorded state is 4, wherever it falls in the sequence.
    bool Completed() const {
        for (long s : readyStates) {
            if (s == 4) {
                return true;
            }
        }
        return false;
    }

protected:
    // DDX_Control attaches the control's window to player, so the wrapper's InvokeHelper reaches
    // the control and Control() can find the MoviePlayer through m_hWnd.
    void DoDataExchange(CDataExchange* exchange) override { DDX_Control(exchange, playerId, player); }
    void OnFlashCall(LPCTSTR request) {
        requests.push_back(request);
        if (answer) {
            player.SetReturnValue(CString("<string>") + CString(request).Mid(0, 4) + "</string>");
        }
    }
    void OnReadyStateChange(long state) { readyStates.push_back(state); }

    DECLARE_EVENTSINK_MAP()
};

// Event 197 carries the call request as a BSTR and -609 the ready state as a long; both come from
// the control with id playerId.
BEGIN_EVENTSINK_MAP(HostDialog, CDialog)
ON_EVENT(HostDialog, playerId, 197, HostDialog::OnFlashCall, VTS_BSTR)
ON_EVENT(HostDialog, playerId, -609, HostDialog::OnReadyStateChange, VTS_I4)
END_EVENTSINK_MAP()

class RecordingScript : public fw::MovieScript {
public:
    // Keeps the host it is started with, counts stops, records each call's bytes, and answers a
    // fixed string, or nothing when refuse is set.
    std::shared_ptr<fw::MovieHost> host;
    std::vector<std::string> calls;
    bool refuse = false;
    int stops = 0;

    void Started(std::shared_ptr<fw::MovieHost> h) override { host = std::move(h); }
    void Stopped() override { ++stops; }
    std::optional<CString> Call(const CString& request) override {
        calls.push_back(request.Str());
        if (refuse) {
            return std::nullopt;
        }
        return CString("<string>ok</string>");
    }
};

class MoviePlayerTest : public UiTest {
protected:
    // Registers a template with one control of the player's class id and creates the dialog from
    // it. Control() must find the player, or no test can run.
    void SetUp() override {
        UiTest::SetUp();
        fw::DialogTemplate t;
        t.id = templateId;
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
        t.cx = 323;
        t.cy = 199;
        t.font = fw::DialogFont{9, "MS Shell Dlg"};
        t.controls.push_back(
            {playerId, fw::MoviePlayerClassId, "", WS_CHILD | WS_VISIBLE, 0, 146, 26, 125, 56});
        fw::RegisterDialogTemplate(t);
        ASSERT_TRUE(dialog.Create(templateId));
        ASSERT_NE(dialog.Control(), nullptr);
    }
    // Destroys the dialog, then restores the HTTP fetcher and clears the provider, so one test's
    // replacements do not reach the next.
    void TearDown() override {
        dialog.DestroyWindow();
        fw::SetMovieFetcher(fw::FetchMovieOverHttp);
        fw::SetMovieScriptProvider(nullptr);
        UiTest::TearDown();
    }

    // Writes a movie under drive C: and answers its Windows path.
    static std::string WriteMovie(const std::string& name, const std::string& bytes) {
        // PrefixDir's drive_c is the C: drive, so the returned path reaches the file just written.
        testenv::WriteHostFile(fw::PrefixDir() + "/drive_c/movies/" + name, bytes);
        return "C:\\movies\\" + name;
    }

    HostDialog dialog;
};

} // namespace

TEST_F(MoviePlayerTest, LocalMovieReportsLoadingThenCompleteFromTheLoop) {
    std::string path = WriteMovie("clientloading.swf", swf::Uncompressed(10, 960, 540, 24, 3));
    dialog.player.SetVariable("allowFullScreen", "true");
    dialog.player.LoadMovie(0, path.c_str());
    // Nothing is reported while the call runs: the container resets its counts right after it.
    EXPECT_TRUE(dialog.readyStates.empty());
    // RunUntil pumps the loop until a 4 appears. The header comes from the uncompressed fixture,
    // whose width is 960.
    ASSERT_TRUE(RunUntil([&] { return dialog.Completed(); }));
    EXPECT_EQ(dialog.readyStates.front(), fw::ReadyStateLoading);
    EXPECT_EQ(dialog.readyStates.back(), fw::ReadyStateComplete);
    auto control = dialog.Control();
    ASSERT_TRUE(control->Header().has_value());
    EXPECT_EQ(control->Header()->WidthPixels(), 960);
    // Variables set before the load survive it.
    EXPECT_EQ(control->MovieUrl(), CString(path.c_str()));
    EXPECT_EQ(control->Variable("allowFullScreen"), CString("true"));
    EXPECT_TRUE(control->LoadError().empty());
}

// Each failure must set LoadError, never report state 4 even after pending work runs, and leave no
// header.
TEST_F(MoviePlayerTest, FailedLoadsReportNoCompletion) {
    std::string bad = swf::Uncompressed(10, 960, 540, 24, 3);
    // Changing the second byte breaks the signature.
    bad[1] = 'X';
    struct Case {
        const char* name;
        std::string path;
    };
    std::vector<Case> cases = {
        {"missing file", "C:\\movies\\absent.swf"},
        {"wrong signature", WriteMovie("bad.swf", bad)},
        {"cut short", WriteMovie("short.swf", swf::Uncompressed(10, 960, 540, 24, 3).substr(0, 20))},
        {"empty file", WriteMovie("empty.swf", "")},
        {"network without fetcher", "http://files.diduzi.example/kvclient.swf"},
    };
    // With no fetcher set, the http case cannot be fetched at all.
    fw::SetMovieFetcher(nullptr);
    for (const Case& c : cases) {
        dialog.readyStates.clear();
        dialog.player.LoadMovie(0, c.path.c_str());
        auto control = dialog.Control();
        ASSERT_TRUE(RunUntil([&] { return !control->LoadError().empty(); })) << c.name;
        // Drains anything queued after the error, so a late completion would show up in the checks
        // below.
        fw::RunPendingWork();
        EXPECT_FALSE(dialog.Completed()) << c.name;
        EXPECT_FALSE(control->Header().has_value()) << c.name;
    }
}

// The fetcher blocks until the test releases it, and meanwhile the loop must report a state:
// LoadMovie returned and the UI thread kept running. After release, the compressed body completes
// the load, and the fetch is shown to have run on another thread.
TEST_F(MoviePlayerTest, NetworkLoadRunsOffTheUiThreadAndCompletesLater) {
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::atomic<bool> fetchStarted{false};
    std::thread::id fetchThread;
    std::string requestedUrl;
    fw::SetMovieFetcher([&](const CString& url, std::string& body) {
        {
            std::unique_lock lock(mutex);
            fetchThread = std::this_thread::get_id();
            requestedUrl = url.Str();
            fetchStarted = true;
            release.wait(lock, [&] { return released; });
        }
        body = swf::Compressed('C', 10, 123456);
        return true;
    });
    dialog.player.LoadMovie(0, "http://localhost:5611/kvclient.swf");
    // The UI thread goes on while the transfer waits.
    ASSERT_TRUE(RunUntil([&] { return fetchStarted.load() && !dialog.readyStates.empty(); }));
    EXPECT_FALSE(dialog.Completed());
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    release.notify_all();
    ASSERT_TRUE(RunUntil([&] { return dialog.Completed(); }));
    EXPECT_NE(fetchThread, std::this_thread::get_id());
    EXPECT_EQ(requestedUrl, "http://localhost:5611/kvclient.swf");
    EXPECT_EQ(dialog.Control()->Header()->compression, 'C');
}

// A network load stays blocked while a local load completes. When the fetch is then released, its
// result must be dropped: exactly one completion, and header and URL stay those of the local,
// uncompressed movie.
TEST_F(MoviePlayerTest, LaterLoadSupersedesOneStillUnderWay) {
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::atomic<bool> fetchReturned{false};
    fw::SetMovieFetcher([&](const CString&, std::string& body) {
        std::unique_lock lock(mutex);
        release.wait(lock, [&] { return released; });
        body = swf::Compressed('Z', 10, 999);
        fetchReturned = true;
        return true;
    });
    dialog.player.LoadMovie(0, "http://files.diduzi.example/kvclient.swf");
    std::string local = WriteMovie("local.swf", swf::Uncompressed(8, 320, 200, 12, 1));
    dialog.player.LoadMovie(0, local.c_str());
    ASSERT_TRUE(RunUntil([&] { return dialog.Completed(); }));
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    release.notify_all();
    ASSERT_TRUE(RunUntil([&] { return fetchReturned.load(); }));
    // Pumps the loop for a short time with a condition that is never true, giving a late
    // completion from the released fetch the chance to arrive.
    fw::RunLoopUntil([] { return false; }, 20);
    int completions = 0;
    for (long s : dialog.readyStates) {
        completions += s == 4 ? 1 : 0;
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(dialog.Control()->Header()->compression, 'F');
    EXPECT_EQ(dialog.Control()->MovieUrl(), CString(local.c_str()));
}

// With a script attached, the request reaches Call as GBK bytes, its answer comes back, and the
// control records the last argument for each function name. A refused call becomes a
// COleDispatchException in the caller.
TEST_F(MoviePlayerTest, CallFunctionGoesToTheScriptWithItsGbkBytes) {
    auto control = dialog.Control();
    // Without a script the answer is empty.
    EXPECT_EQ(dialog.player.CallFunction("<invoke name=\"setMsg\"/>"), CString());

    auto script = std::make_shared<RecordingScript>();
    control->AttachScript(script);
    std::string request =
        "<invoke name=\"setMsg\" returntype=\"xml\"><arguments><string>系统启动中....</string>"
        "</arguments></invoke>";
    EXPECT_EQ(dialog.player.CallFunction(request.c_str()), CString("<string>ok</string>"));
    ASSERT_EQ(script->calls.size(), 1u);
    // The script sees the request bytes exactly as passed.
    EXPECT_EQ(script->calls[0], request);
    EXPECT_EQ(control->LastArgument("setMsg"), CString("系统启动中...."));
    EXPECT_EQ(control->LastArgument("setMsg").Str().substr(0, 2), "\xCF\xB5"); // GBK for the first character

    script->refuse = true;
    EXPECT_THROW(dialog.player.CallFunction("<invoke name=\"showface\"/>"), COleDispatchException);
}

TEST_F(MoviePlayerTest, FlashCallAnswersWhatTheContainerReturnedDuringTheEvent) {
    auto script = std::make_shared<RecordingScript>();
    dialog.Control()->AttachScript(script);
    ASSERT_TRUE(script->host);
    // FlashCall raises the call event, and the host returns what OnFlashCall set: the first four
    // characters of the request.
    EXPECT_EQ(script->host->FlashCall("<invoke name=\"_ac_getvar\">"), CString("<string><inv</string>"));
    ASSERT_EQ(dialog.requests.size(), 1u);
    EXPECT_EQ(dialog.requests[0], "<invoke name=\"_ac_getvar\">");

    // A container that answers nothing gives the movie an empty answer, and an answer given
    // outside an event reaches no one.
    dialog.answer = false;
    // A return value set outside an event does not become the next call's answer.
    dialog.player.SetReturnValue("<string>stray</string>");
    EXPECT_EQ(script->host->FlashCall("<invoke name=\"_ac_log\">"), CString());

    // A script on another thread is served on the UI thread.
    dialog.answer = true;
    CString fromWorker;
    std::atomic<bool> done{false};
    // FlashCall from a worker thread is served while RunUntil pumps the UI loop. Mid(0, 4) takes
    // the first four bytes of the GBK request, which are its first two characters.
    std::thread worker([&] {
        fromWorker = script->host->FlashCall("中文请求");
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(fromWorker, CString("<string>中文</string>"));
}

// The provider is called for a completed movie with its URL and header, and the script it returns
// gets a host through which variables set on the control can be read.
TEST_F(MoviePlayerTest, ProviderAttachesAScriptToEachCompletedMovie) {
    auto first = std::make_shared<RecordingScript>();
    std::vector<std::string> provided;
    fw::SetMovieScriptProvider([&](const CString& url, const fw::SwfHeader& header) {
        provided.push_back(url.Str() + " " + header.Signature());
        return first;
    });
    std::string path = WriteMovie("one.swf", swf::Uncompressed(10, 960, 540, 24, 3));
    dialog.player.LoadMovie(0, path.c_str());
    ASSERT_TRUE(RunUntil([&] { return first->host != nullptr; }));
    EXPECT_EQ(provided, std::vector<std::string>{path + " FWS"});
    dialog.player.SetVariable("allowFullScreen", "true");
    EXPECT_EQ(first->host->GetVariable("allowFullScreen"), CString("true"));

    // Loading another movie stops the script of the first, and its host, which the script's own
    // threads may still hold, no longer reaches the control.
    std::shared_ptr<fw::MovieHost> stale = first->host;
    // Reloading stops the first script within LoadMovie. The old host then answers empty and
    // raises no event.
    dialog.player.LoadMovie(0, path.c_str());
    EXPECT_EQ(first->stops, 1);
    EXPECT_EQ(stale->FlashCall("<invoke name=\"_ac_getvar\">"), CString());
    EXPECT_TRUE(dialog.requests.empty());
}

// Every movie the script plays ends its lines in the transcript, whatever its section holds:
// "end" when the section ran out (at once when it has no steps, or when the movie has none),
// "stopped" when another movie replaced it.
TEST_F(MoviePlayerTest, EveryMoviesSectionEndsInTheTranscript) {
    // Each movie line opens a section. empty.swf's section has no steps, short.swf's has one note,
    // and long.swf's has a long wait before a note that must never be written.
    fw::ScriptFile script;
    std::string error;
    ASSERT_TRUE(fw::ParseScriptFile("movie empty.swf\n"
                                    "movie short.swf\n"
                                    "note played # a comment\n"
                                    "movie long.swf\n"
                                    "wait 60000\n"
                                    "note never\n",
                                    script, error))
        << error;
    const std::string transcript = testenv::PrefixDir() + "/transcript.txt";
    // The provider makes scripts from the parsed file and writes their lines to transcript.
    fw::SetMovieScriptProvider(fw::MakeScriptFileProvider(script, transcript));
    const std::string movie = swf::Uncompressed(10, 960, 540, 24, 3);
    auto lines = [&] { return testenv::ReadHostFile(transcript); };
    // Loads a movie and pumps the loop until the transcript holds the expected text.
    auto play = [&](const std::string& name, const std::string& lastLine) {
        std::string path = WriteMovie(name, movie);
        dialog.player.LoadMovie(0, path.c_str());
        return RunUntil([&] { return lines().find(lastLine) != std::string::npos; });
    };
    ASSERT_TRUE(play("empty.swf", "empty.swf\"\nend\n")) << lines();
    ASSERT_TRUE(play("short.swf", "\"played\"\nend\n")) << lines();
    ASSERT_TRUE(play("long.swf", "long.swf\"\n")) << lines();
    // Loading another movie stops the long one in its wait at once; the new one starts only
    // when the loop reports its load, so the stop is written before it.
    std::string path = WriteMovie("other.swf", movie);
    dialog.player.LoadMovie(0, path.c_str());
    // Waits without pumping the loop, so the stop line must be written without any loop work.
    for (int i = 0; i < 500 && lines().find("stopped") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(RunUntil([&] { return lines().find("other.swf\"\nend\n") != std::string::npos; })) << lines();
    const std::string written = lines();
    // Paths are written quoted with doubled backslashes, and the long movie's section ends with
    // "stopped".
    EXPECT_EQ(written, "movie \"C:\\\\movies\\\\empty.swf\"\nend\n"
                       "movie \"C:\\\\movies\\\\short.swf\"\nnote \"played\"\nend\n"
                       "movie \"C:\\\\movies\\\\long.swf\"\nstopped\n"
                       "movie \"C:\\\\movies\\\\other.swf\"\nend\n");
    EXPECT_EQ(written.find("never"), std::string::npos);
}

// Destroying the window stops the script. Its host then answers empty, and a ready-state report
// raises no event.
TEST_F(MoviePlayerTest, HostOutlivingTheControlAnswersEmpty) {
    auto script = std::make_shared<RecordingScript>();
    dialog.Control()->AttachScript(script);
    std::shared_ptr<fw::MovieHost> host = script->host;
    dialog.DestroyWindow();
    EXPECT_EQ(script->stops, 1);
    EXPECT_EQ(host->FlashCall("<invoke name=\"x\">"), CString());
    host->ReportReadyState(4);
    EXPECT_TRUE(dialog.readyStates.empty());
}

// An unknown dispatch id, and LoadMovie given a single string where it takes a long and a string,
// both throw.
TEST_F(MoviePlayerTest, UnknownMethodsAndWrongArgumentsRaiseDispatchExceptions) {
    static BYTE one[] = VTS_BSTR;
    EXPECT_THROW(dialog.player.InvokeHelper(4711, DISPATCH_METHOD, VT_EMPTY, nullptr, one, "x"),
                 COleDispatchException);
    EXPECT_THROW(
        dialog.player.InvokeHelper(fw::DISPID_LOADMOVIE, DISPATCH_METHOD, VT_EMPTY, nullptr, one, "x"),
        COleDispatchException);
}
