#pragma once

#include "client/app/LocalServerStart.h"
#include "client/app/RIrorozUdarurUvi.h"
#include "client/services/Folders.h"
#include "client/services/Log.h"
#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "framework/loop/MessageLoop.h"
#include "framework/player/MoviePlayer.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/DisplaySetup.h"
#include "resources/ClientResources.h"
#include "tests/support/CourseServer.h"
#include "tests/support/TestEnvironment.h"

#include <cstdlib>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The movie's side in a test: records the client's calls and raises requests of its own.
class TestMovie : public fw::MovieScript {
public:
    void Started(std::shared_ptr<fw::MovieHost> movieHost) override { host = std::move(movieHost); }

    std::optional<CString> Call(const CString& request) override {
        calls.push_back(request.Str());
        if (onCall) {
            onCall(calls.back());
        }
        // A movie without the function makes the call fail, as the real control does.
        for (const std::string& missing : missingFunctions) {
            if (request.Find(("name=\"" + missing + "\"").c_str()) >= 0) {
                return std::nullopt;
            }
        }
        return CString("<string>ok</string>");
    }

    // Sends a request as the movie does and answers the client's reply ("" when it gave none).
    std::string Request(const std::string& request) { return host->FlashCall(request.c_str()).Str(); }

    // The requests the client made of a movie function, in order.
    std::vector<std::string> CallsOf(const std::string& function) const {
        std::vector<std::string> found;
        for (const std::string& call : calls) {
            if (call.find("name=\"" + function + "\"") != std::string::npos) {
                found.push_back(call);
            }
        }
        return found;
    }

    std::shared_ptr<fw::MovieHost> host;
    std::vector<std::string> calls;
    // Called with each request as it comes, before it is answered.
    std::function<void(const std::string&)> onCall;
    std::vector<std::string> missingFunctions;
};

// Runs the main dialog the way the program does, display-less, against the fake course server,
// with the program folder inside the test's prefix. A test's body runs inside the dialog's modal
// loop once the loading movie plays, and the dialog is closed afterwards.
class MainDialogTest : public ::testing::Test {
protected:
    static constexpr const char* kProgramFolder = "C:\\Program Files\\diduzi\\";

    void SetUp() override {
        unsetenv("DISPLAY");
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
        statusStripCollapsed = false;
        // Tests run side by side: each dialog's server takes a port of its own.
        LocalServerPorts = {0, 0, 0};
        PendingLogBuffer.Empty();
        ASSERT_TRUE(fw::StartMessageLoop());
        fw::InitDisplay(fw::DisplayMode::Headless);
        RegisterClientResources();
        fw::SetModuleFileNameOverride(CString(kProgramFolder) + "diduzi.exe");
        MakeDirectories(kProgramFolder);
        fw::SetMessageBoxHook([this](const CString& text, const CString&, UINT) {
            boxes.push_back(text.Str());
            return IDOK;
        });
        // The installed version is the latest, so no start updates itself unless a test asks for it.
        server.SetVersion("1.5-2.30");
        // The content list is held back, so that the start-up worker waits in its fetch and sends
        // nothing across a test's own steps; closing the dialog cuts the fetch off. Tests of the
        // start-up clear this.
        testenv::ServerFailure held;
        held.delaySeconds = 60;
        server.SetFailure("/basic.aspx", held);
        fw::SetMovieScriptProvider([this](const CString&, const fw::SwfHeader&) {
            movie = std::make_shared<TestMovie>();
            movie->missingFunctions = missingFunctions;
            return movie;
        });
    }

    void TearDown() override {
        fw::SetMovieScriptProvider(nullptr);
        fw::SetMessageBoxHook(nullptr);
        fw::SetModuleFileNameOverride("");
        fw::EndDisplay();
        fw::EndMessageLoop();
    }

    // Puts the stand-in loading movie into the program folder.
    void InstallLoadingMovie() {
        testenv::WriteHostFile(fw::ToHostPath(kProgramFolder) + "/clientloading.swf",
                               testenv::ReadHostFile(testenv::BinDir() + "/clientloading.swf"));
    }

    // Runs the dialog; body runs once the loading movie plays (or at once when none will) and, with
    // waitForWorker, once the start-up worker has ended; then
    // the dialog is closed through its close box unless the body closed it.
    void RunDialog(const std::function<void(RIrorozUdarurUvi&)>& body, bool waitForMovie = true,
                   bool waitForWorker = false) {
        RIrorozUdarurUvi dialog;
        if (timerPeriod > 0) {
            dialog.bridge.config.timerPeriod = timerPeriod;
        }
        // As in the program, the dialog is the application's main window.
        Application().m_pMainWnd = &dialog;
        fw::PostTask([this, &dialog, body, waitForMovie, waitForWorker] {
            if (waitForMovie) {
                ASSERT_TRUE(fw::RunLoopUntil([this] { return movie && movie->host; }, 10000, 2));
            }
            if (waitForWorker) {
                ASSERT_TRUE(fw::RunLoopUntil([&dialog] { return !dialog.workerRunning.load(); }, 20000, 2));
            }
            body(dialog);
            if (IsWindow(dialog.m_hWnd)) {
                dialog.PostMessage(WM_CLOSE);
            }
        });
        dialogResult = static_cast<int>(dialog.DoModal());
        Application().m_pMainWnd = nullptr;
    }

    // The process's application object; the program's own is not linked into the tests.
    static CWinApp& Application() {
        static CWinApp application;
        return application;
    }

    std::string LogBytes() const {
        return testenv::ReadHostFile(fw::ToHostPath("C:\\ProgramData\\diduzi\\log.txt"));
    }

    // The log's lines without their time stamps, in order.
    std::vector<std::string> LogLines() const { return testenv::ClientLogLines(); }

    static std::string Invoke(const std::string& name, const std::vector<std::string>& arguments = {}) {
        std::string request = "<invoke name=\"" + name + "\" returntype=\"xml\"><arguments>";
        for (const std::string& argument : arguments) {
            request += "<string>" + argument + "</string>";
        }
        return request + "</arguments></invoke>";
    }

    testenv::CourseServer server;
    std::shared_ptr<TestMovie> movie;
    std::vector<std::string> missingFunctions;
    std::vector<std::string> boxes;
    int dialogResult = 0;
    int timerPeriod = 0; // the configuration's timer period when set
};
