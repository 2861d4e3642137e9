#include "framework/ui/app/CWinApp.h"

#include "framework/base/CException.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/CWinThread.h"
#include "framework/loop/MessageLoop.h"
#include "framework/net/BrokenPipe.h"
#include "framework/text/Gbk.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/app/Resources.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/DisplaySetup.h"
#include "framework/ui/display/UserInput.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

CWinApp* theApplication = nullptr;

// A function-local static: libraries add their checks during static initialisation.
std::vector<fw::StartCheck>& StartChecks() {
    static std::vector<fw::StartCheck> checks;
    return checks;
}

bool RouteCommandToApplication(WPARAM wParam, LPARAM lParam) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        return false;
    }
    const fw::MessageMapEntry* entry = fw::FindMessageEntry(app->GetMessageMap(), WM_COMMAND, wParam);
    if (!entry) {
        return false;
    }
    entry->handler(app, wParam, lParam);
    return true;
}

const char* ProgramName(int argc, char** argv) {
    if (argc < 1 || !argv[0]) {
        return "diduzi";
    }
    const char* slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

// Ctrl-C and SIGTERM close the main window as its close box does, so that the program ends the way
// its user ends it, saving what it saves on close. A second signal, or one that comes while there
// is no main window, ends the process at once, as the signal would by itself.
class TerminationWatch {
public:
    TerminationWatch() {
        for (int signal : {SIGINT, SIGTERM}) {
            watches_.push_back(fw::WatchSignal(signal, [this, signal] { OnSignal(signal); }));
        }
    }
    ~TerminationWatch() {
        for (fw::LoopSourceId watch : watches_) {
            fw::UnwatchSignal(watch);
        }
        // The boxes were dismissed for this run of the application only.
        fw::AllowMessageBoxes();
    }
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

private:
    void OnSignal(int signal) {
        CWnd* main = AfxGetMainWnd();
        if (closing_ || !main || !main->m_hWnd) {
            std::fflush(nullptr);
            _exit(128 + signal);
        }
        closing_ = true;
        // A box open over the window would keep the program waiting for its user: it is answered
        // as its way out would answer it, and so is any box the closing window shows.
        fw::DismissMessageBoxes();
        fw::ClickCloseBox(main->m_hWnd);
    }

    std::vector<fw::LoopSourceId> watches_;
    bool closing_ = false;
};

} // namespace

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName) {
    if (appName) {
        appName_ = appName;
        m_pszAppName = appName_.GetString();
    }
    theApplication = this;
    // Commands that no window handles reach the application's map, and the framework's boxes
    // belong to the main window, which is the UI thread's: a worker's box asks for it there.
    fw::SetCommandFallback(RouteCommandToApplication);
    fw::SetMessageBoxOwner([] {
        HWND owner = nullptr;
        fw::RunOnUiThread([&owner] {
            CWnd* main = AfxGetMainWnd();
            owner = main ? main->m_hWnd : nullptr;
        });
        return owner;
    });
}

CWinApp::~CWinApp() {
    if (theApplication == this) {
        theApplication = nullptr;
        fw::SetCommandFallback(nullptr);
        fw::SetMessageBoxOwner(nullptr);
    }
}

int CWinApp::Run() {
    fw::RunLoopUntil([] { return fw::QuitRequested() || !fw::IsUiThread(); });
    int code = ExitInstance();
    return fw::QuitRequested() ? fw::QuitExitCode() : code;
}

HICON CWinApp::LoadIcon(UINT id) const {
    return fw::LoadIconResource(id);
}

void CWinApp::SetRegistryKey(const char* key) {
    registryKey_ = key ? key : "";
    m_pszRegistryKey = registryKey_.GetString();
}

CWinApp* AfxGetApp() {
    return theApplication;
}

CWnd* AfxGetMainWnd() {
    return theApplication ? theApplication->m_pMainWnd : nullptr;
}

BOOL AfxSocketInit(void*) {
    fw::IgnoreBrokenPipeSignals();
    return TRUE;
}

void AfxEnableControlContainer() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init ? TRUE : FALSE;
}

int RunApplicationImpl(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "no application object\n");
        return -1;
    }
    // The prefix holds the program's drive C:; nothing the program does can work without it.
    std::string problem;
    if (!fw::CheckPrefix(problem)) {
        std::fprintf(stderr, "%s: %s\n", ProgramName(argc, argv), problem.c_str());
        return 2;
    }
    for (fw::StartCheck check : StartChecks()) {
        if (!check(problem)) {
            std::fprintf(stderr, "%s: %s\n", ProgramName(argc, argv), problem.c_str());
            return 2;
        }
    }
    if (!fw::StartMessageLoop()) {
        std::fprintf(stderr, "the message loop cannot start\n");
        return -1;
    }
    fw::InitDisplay(fw::DisplayMode::Automatic);
    const char* display = std::getenv("DISPLAY");
    if (display && *display && !fw::HasDisplay()) {
        std::fprintf(stderr, "%s: cannot open display %s; running without one\n", ProgramName(argc, argv),
                     display);
    }
    if (!app->m_pszAppName) {
        app->appName_ = fw::LoadStringResource(AFX_IDS_APP_TITLE);
        if (app->appName_.IsEmpty() && argc > 0 && argv[0]) {
            app->appName_ = ProgramName(argc, argv);
        }
        app->m_pszAppName = app->appName_.GetString();
    }
    fw::SetApplicationTitle(app->m_pszAppName);

    int code = -1;
    {
        TerminationWatch termination;
        try {
            code = app->InitInstance() ? app->Run() : app->ExitInstance();
        } catch (const CException& e) {
            fw::ReportHandlerFailure(e.GetErrorMessage().c_str());
        }
    }
    if (fw::RunningWorkerThreads() > 0) {
        // Leaving the program ends its threads on the client's platform. The workers are not
        // released from the loop first: one waiting for the UI thread would otherwise run on into
        // objects the application has already destroyed.
        std::fflush(nullptr);
        _exit(code);
    }
    fw::EndDisplay();
    fw::EndMessageLoop();
    return code;
}

namespace fw {

void AddStartCheck(StartCheck check) {
    StartChecks().push_back(check);
}

int RunApplication(int argc, char** argv) {
    return RunApplicationImpl(argc, argv);
}

} // namespace fw
