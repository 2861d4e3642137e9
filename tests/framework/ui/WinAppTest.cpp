/*
 * Runs whole applications through fw::RunApplication without a display and checks start-up, exit
 * codes, string resources, message boxes and termination signals. Most tests construct a CWinApp
 * subclass, which then becomes what AfxGetApp returns, and pass a one-element argv. InitInstance
 * either shows a modal dialog from the template that RegisterAppTemplate registers and returns
 * FALSE, giving exit code 0, or returns TRUE so that the loop runs until a posted quit supplies
 * the code. Start-up failures, such as an unusable prefix or a failing start check, end with code
 * 2 and one stderr line before InitInstance runs. The signal tests have the process send SIGTERM
 * to itself while a dialog or a box is open.
 */
#include "framework/loop/MessageLoop.h"
#include "framework/ui/CDialog.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/app/Resources.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Every dialog in this file uses this template id, so each test that opens one calls
// RegisterAppTemplate first.
constexpr UINT appTemplateId = 300;

class ClosingDialog : public CDialog {
public:
    ClosingDialog() : CDialog(appTemplateId) {}

protected:
    // Posting rather than sending lets initialisation finish and the modal loop start before
    // WM_CLOSE arrives, so DoModal returns through the close path.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        PostMessage(WM_CLOSE);
        return TRUE;
    }
};

// An application shaped like the client's: the steps of its InitInstance, one modal dialog, FALSE.
class TestApp : public CWinApp {
public:
    std::string titleSeen;
    INT_PTR dialogResult = 0;
    bool mainWindowWasTheDialog = false;
    bool socketsStarted = false;

    // Runs the start-up calls in order and records what each gave: the title read after
    // CWinApp::InitInstance, whether sockets started, and whether AfxGetMainWnd reports the stack
    // dialog while m_pMainWnd points at it. m_pMainWnd is cleared before the dialog goes out of
    // scope. Returning FALSE ends the program without entering a loop, which the test sees as exit
    // code 0.
    BOOL InitInstance() override {
        INITCOMMONCONTROLSEX init;
        init.dwICC = ICC_WIN95_CLASSES;
        InitCommonControlsEx(&init);
        CWinApp::InitInstance();
        socketsStarted = AfxSocketInit();
        AfxEnableControlContainer();
        SetRegistryKey("应用程序向导生成的本地应用程序");
        titleSeen = m_pszAppName ? m_pszAppName : "";
        ClosingDialog dialog;
        m_pMainWnd = &dialog;
        mainWindowWasTheDialog = AfxGetMainWnd() == &dialog;
        dialogResult = dialog.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }
};

// A dialog that the process's own signals reach while it is open; Cancel closes it only when told.
class SignalledDialog : public CDialog {
public:
    // signals is the number of SIGTERMs that OnInitDialog sends to the process; cancelCloses
    // decides whether OnCancel lets the dialog close.
    SignalledDialog(int signals, bool cancelCloses)
        : CDialog(appTemplateId), signals_(signals), cancelCloses_(cancelCloses) {}
    bool closeSeen = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // The loop is served after each signal, so the framework can act on that signal before the
        // next one is sent.
        for (int i = 0; i < signals_; ++i) {
            kill(getpid(), SIGTERM);
            // One signal at a time: pending signals of one kind are delivered once.
            fw::RunLoopUntil([] { return false; }, 100);
        }
        return TRUE;
    }
    // A termination signal reaches the dialog here. With cancelCloses false, the dialog records
    // the request but stays open, which is the stubborn window that the second-signal test needs.
    void OnCancel() override {
        closeSeen = true;
        if (cancelCloses_) {
            CDialog::OnCancel();
        }
    }

private:
    int signals_;
    bool cancelCloses_;
};

class SignalledApp : public CWinApp {
public:
    // The dialog is a member so that the test can still read closeSeen after RunApplication has
    // returned.
    SignalledApp(int signals, bool cancelCloses) : CWinApp("Signalled"), dialog(signals, cancelCloses) {}
    SignalledDialog dialog;
    INT_PTR dialogResult = 0;
    BOOL InitInstance() override {
        m_pMainWnd = &dialog;
        dialogResult = dialog.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }
};

// A dialog that shows a box as soon as it is up, as the client does when its course server cannot
// be reached, and the application around it, whose box presenter serves a nested loop until the
// box is closed, as a display's does. The process's own SIGTERM arrives while the box is open.
class BoxDialog : public CDialog {
public:
    BoxDialog() : CDialog(appTemplateId) {}
    int answer = 0;
    bool closeSeen = false;

protected:
    // AfxMessageBox blocks until the presenter returns, so answer is set before OnInitDialog ends;
    // the test expects IDCANCEL, the way-out answer for MB_OKCANCEL.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        answer = AfxMessageBox("网络连接失败", MB_OKCANCEL);
        return TRUE;
    }
    void OnCancel() override {
        closeSeen = true;
        CDialog::OnCancel();
    }
};

class BoxApp : public CWinApp {
public:
    BoxApp() : CWinApp("Boxed") {}
    BoxDialog dialog;
    INT_PTR dialogResult = 0;
    bool boxClosed = false;
    bool boxesRefusedAfter = false;

    BOOL InitInstance() override {
        // The first callback presents a box. The second is what the framework calls to close an
        // open box, and here it only sets boxClosed, which ends the presenter's nested loop. Once
        // boxes are dismissed, the presenter answers at once without waiting.
        fw::SetMessageBoxPresenter(
            [this](const CString&, const CString&, UINT type, HWND) {
                if (fw::MessageBoxesDismissed()) {
                    return fw::WayOutAnswer(type);
                }
                kill(getpid(), SIGTERM);
                // Bounded, so that a box nobody closes fails the test instead of hanging it.
                fw::RunLoopUntil([this] { return boxClosed; }, 5000);
                // If no close came within 5000 ms, IDOK is returned, so the test fails on answer
                // instead of hanging.
                return boxClosed ? fw::WayOutAnswer(type) : IDOK;
            },
            [this] { boxClosed = true; });
        m_pMainWnd = &dialog;
        dialogResult = dialog.DoModal();
        m_pMainWnd = nullptr;
        // This is read while still inside the run. The test expects boxes to be refused here and
        // no longer refused once RunApplication has returned.
        boxesRefusedAfter = fw::MessageBoxesDismissed();
        fw::SetMessageBoxPresenter(nullptr);
        return FALSE;
    }
};

void RegisterAppTemplate() {
    fw::DialogTemplate t;
    t.id = appTemplateId;
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.cx = 100;
    t.cy = 50;
    fw::RegisterDialogTemplate(t);
}

// A dialog that runs a test's steps once it is up, then closes.
class StepDialog : public CDialog {
public:
    explicit StepDialog(std::function<void(StepDialog&)> steps)
        : CDialog(appTemplateId), steps_(std::move(steps)) {}

protected:
    // The steps run inside OnInitDialog, when the window exists and m_hWnd is valid; the WM_CLOSE
    // is posted after them, so DoModal ends only once every step is done.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        steps_(*this);
        PostMessage(WM_CLOSE);
        return TRUE;
    }

private:
    std::function<void(StepDialog&)> steps_;
};

constexpr UINT appCommand = 4242;

class CommandApp : public CWinApp {
public:
    int commands = 0;
    HWND boxOwner = nullptr;
    HWND mainWindow = nullptr;
    bool unhandledWentOn = false;

    BOOL InitInstance() override {
        // The dialog has no handler for appCommand, so the first send must be routed on to the
        // application's message map; the test expects exactly one OnAppCommand call.
        StepDialog dialog([this](StepDialog& d) {
            d.SendMessage(WM_COMMAND, appCommand, 0);
            d.SendMessage(WM_COMMAND, appCommand + 1, 0); // in no map: nothing happens
            mainWindow = d.m_hWnd;
            // Captures the owner window handed with the box; the test expects it to be the dialog,
            // which is the main window at that moment.
            fw::SetMessageBoxPresenter([this](const CString&, const CString&, UINT, HWND owner) {
                boxOwner = owner;
                return IDOK;
            });
            AfxMessageBox("box");
            fw::SetMessageBoxPresenter(nullptr);
        });
        m_pMainWnd = &dialog;
        dialog.DoModal();
        m_pMainWnd = nullptr;
        return FALSE;
    }
    afx_msg void OnAppCommand() { ++commands; }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CommandApp, CWinApp)
ON_COMMAND(appCommand, &CommandApp::OnAppCommand)
END_MESSAGE_MAP()

class RunningApp : public CWinApp {
public:
    explicit RunningApp(const char* name) : CWinApp(name) {}
    BOOL InitInstance() override {
        // The task posts quit code 4 once the loop is running after InitInstance returns TRUE, and
        // that code becomes RunApplication's result.
        fw::PostTask([] { PostQuitMessage(4); });
        return TRUE;
    }
};

} // namespace

TEST(WinAppTest, RunsInitInstanceWithTheTitleFromTheStringTable) {
    // With DISPLAY unset, the application runs without a display and prints no display error.
    unsetenv("DISPLAY");
    // TestApp passes no name to CWinApp, so its title must come from this AFX_IDS_APP_TITLE entry.
    fw::RegisterStringResource(AFX_IDS_APP_TITLE, "Diduzi");
    fw::RegisterStringResource(103, "Windows 套接字初始化失败。");
    RegisterAppTemplate();

    TestApp app;
    // Constructing the application alone makes it what AfxGetApp returns, before RunApplication is
    // called.
    EXPECT_EQ(AfxGetApp(), &app);
    char name[] = "diduzi.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(fw::RunApplication(1, argv), 0);
    EXPECT_EQ(app.titleSeen, "Diduzi");
    EXPECT_EQ(fw::GetApplicationTitle(), CString("Diduzi"));
    EXPECT_EQ(app.dialogResult, IDCANCEL); // the close box's default: IDCANCEL, then CDialog::OnCancel
    EXPECT_TRUE(app.mainWindowWasTheDialog);
    EXPECT_TRUE(app.socketsStarted);
    EXPECT_EQ(CString(app.m_pszRegistryKey), CString("应用程序向导生成的本地应用程序"));
    EXPECT_EQ(fw::LoadStringResource(103), CString("Windows 套接字初始化失败。"));
    // An id that was never registered loads as an empty string.
    EXPECT_TRUE(fw::LoadStringResource(104).IsEmpty());
    EXPECT_FALSE(fw::IsMessageLoopRunning());

    // A box by string id shows the table's text under the application title.
    std::string text;
    std::string caption;
    // The hook receives text and caption after the id has been looked up, so the box shown by id
    // can be compared with the registered text.
    fw::SetMessageBoxHook([&](const CString& t, const CString& c, UINT) {
        text = t.Str();
        caption = c.Str();
        return IDOK;
    });
    EXPECT_EQ(AfxMessageBox(103, MB_OK), IDOK);
    fw::SetMessageBoxHook(nullptr);
    EXPECT_EQ(text, CString("Windows 套接字初始化失败。").Str());
    EXPECT_EQ(caption, "Diduzi");
}

TEST(WinAppTest, ApplicationThatRunsEndsWithTheQuitCode) {
    unsetenv("DISPLAY");
    RunningApp app("Named");
    char name[] = "diduzi.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(fw::RunApplication(1, argv), 4);
    EXPECT_EQ(fw::GetApplicationTitle(), CString("Named"));
}

TEST(WinAppTest, AnUnusablePrefixEndsTheProgramAtStartWithOneLine) {
    unsetenv("DISPLAY");
    std::string file = testenv::PrefixDir() + "/not-a-folder";
    // A plain file where a folder is expected makes the prefix unusable.
    testenv::WriteHostFile(file, "x");
    setenv("DIDUZI_PREFIX", file.c_str(), 1);
    RunningApp app("Named");
    char name[] = "/opt/diduzi/diduzi.exe";
    char* argv[] = {name, nullptr};
    fw::SetApplicationTitle(""); // an earlier application's
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw::RunApplication(1, argv), 2);
    std::string said = testing::internal::GetCapturedStderr();
    // rfind at position 0 checks that stderr starts with the argv path's last component and the
    // message; the newline count requires exactly one line.
    EXPECT_EQ(said.rfind("diduzi.exe: cannot use the prefix " + file, 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_FALSE(fw::IsMessageLoopRunning());
    EXPECT_TRUE(fw::GetApplicationTitle().IsEmpty()); // InitInstance never ran
}

TEST(WinAppTest, ATerminationSignalClosesTheMainWindowAsItsCloseBoxDoes) {
    unsetenv("DISPLAY");
    RegisterAppTemplate();
    SignalledApp app(1, true);
    char name[] = "diduzi.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(fw::RunApplication(1, argv), 0);
    EXPECT_TRUE(app.dialog.closeSeen);
    EXPECT_EQ(app.dialogResult, IDCANCEL);
    // The program's watch is gone with the program: the signal's own action is back.
    struct sigaction action = {};
    // A null new action makes sigaction only read the current disposition.
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(WinAppTest, ATerminationSignalClosesAnOpenBoxWithItsWayOutAndThenTheMainWindow) {
    unsetenv("DISPLAY");
    RegisterAppTemplate();
    BoxApp app;
    char name[] = "diduzi.exe";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(fw::RunApplication(1, argv), 0);
    EXPECT_TRUE(app.boxClosed);
    EXPECT_EQ(app.dialog.answer, IDCANCEL);
    EXPECT_TRUE(app.dialog.closeSeen);
    EXPECT_EQ(app.dialogResult, IDCANCEL);
    EXPECT_TRUE(app.boxesRefusedAfter);
    // Only for that run of the application.
    EXPECT_FALSE(fw::MessageBoxesDismissed());
}

// Read by CheckThatFailsWhenTold; the test resets it after the failing run, so the check passes on
// the second run.
bool failStartCheck = false;

// A failing check reports its problem through the out-parameter and returns false; RunApplication
// then prints the problem after the program name and ends with code 2.
bool CheckThatFailsWhenTold(std::string& problem) {
    if (failStartCheck) {
        problem = "movie script /tmp/s.txt, line 3: unknown step \"jump\"";
        return false;
    }
    return true;
}

TEST(WinAppTest, AFailedStartCheckEndsTheProgramAtStartWithOneLine) {
    unsetenv("DISPLAY");
    fw::AddStartCheck(CheckThatFailsWhenTold);
    failStartCheck = true;
    RunningApp app("Named");
    char name[] = "/opt/diduzi/diduzi.exe";
    char* argv[] = {name, nullptr};
    fw::SetApplicationTitle(""); // an earlier application's
    testing::internal::CaptureStderr();
    int code = fw::RunApplication(1, argv);
    std::string said = testing::internal::GetCapturedStderr();
    failStartCheck = false;
    EXPECT_EQ(code, 2);
    EXPECT_EQ(said, "diduzi.exe: movie script /tmp/s.txt, line 3: unknown step \"jump\"\n");
    EXPECT_FALSE(fw::IsMessageLoopRunning());
    EXPECT_TRUE(fw::GetApplicationTitle().IsEmpty()); // InitInstance never ran
    // A check that passes lets the program run.
    char* again[] = {name, nullptr};
    EXPECT_EQ(fw::RunApplication(1, again), 4);
}

TEST(WinAppTest, ASecondTerminationSignalEndsAWindowThatWouldNotClose) {
    unsetenv("DISPLAY");
    RegisterAppTemplate();
    auto runStubbornWindow = [] {
        SignalledApp app(2, false);
        char name[] = "diduzi.exe";
        char* argv[] = {name, nullptr};
        fw::RunApplication(1, argv);
    };
    // EXPECT_EXIT runs the lambda in a child process. The first SIGTERM's close is ignored, so the
    // second must make the child exit with code 128 + SIGTERM.
    EXPECT_EXIT(runStubbornWindow(), testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST(WinAppTest, ADisplayThatCannotBeOpenedIsSaidOnStandardError) {
    // This socket path does not exist, so opening the display fails; the program still runs
    // without one and ends with quit code 4.
    setenv("DISPLAY", "unix:/nonexistent-diduzi-display", 1);
    RunningApp app("Named");
    char name[] = "diduzi.exe";
    char* argv[] = {name, nullptr};
    testing::internal::CaptureStderr();
    EXPECT_EQ(fw::RunApplication(1, argv), 4);
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(
        said.find("diduzi.exe: cannot open display unix:/nonexistent-diduzi-display; running without one\n"),
        std::string::npos)
        << said;
}

TEST(WinAppTest, CommandsNoWindowHandlesReachTheApplicationAndBoxesBelongToTheMainWindow) {
    unsetenv("DISPLAY");
    RegisterAppTemplate();
    {
        CommandApp app;
        char name[] = "diduzi.exe";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(fw::RunApplication(1, argv), 0);
        EXPECT_EQ(app.commands, 1);
        EXPECT_NE(app.mainWindow, nullptr);
        EXPECT_EQ(app.boxOwner, app.mainWindow);
    }
    // Without an application, a box has no owner and a command goes nowhere.
    HWND owner = reinterpret_cast<HWND>(1);
    fw::SetMessageBoxPresenter([&](const CString&, const CString&, UINT, HWND o) {
        owner = o;
        return IDOK;
    });
    AfxMessageBox("box");
    fw::SetMessageBoxPresenter(nullptr);
    EXPECT_EQ(owner, nullptr);
}

TEST(WinAppTest, AWorkersBoxUnderATestHookNeverWaitsForTheUiThread) {
    RunningApp app("Named");
    // The application object exists but is never run; the loop is started here directly.
    ASSERT_TRUE(fw::StartMessageLoop());
    int shown = 0;
    fw::SetMessageBoxHook([&](const CString&, const CString&, UINT) {
        ++shown;
        return IDOK;
    });
    // The UI thread does not serve its loop while it waits: the box must not need it.
    std::thread worker([] { AfxMessageBox("from a worker"); });
    // The join blocks the UI thread, so the box must complete on the worker through the hook, and
    // shown counts it once.
    worker.join();
    fw::SetMessageBoxHook(nullptr);
    fw::EndMessageLoop();
    EXPECT_EQ(shown, 1);
}
