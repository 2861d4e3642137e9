#include "framework/ui/app/CWinApp.h"

#include "framework/base/CException.h"
#include "framework/text/Gbk.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowInternals.h"
#include "framework/ui/app/Resources.h"
#include "framework/ui/display/Display.h"
#include "framework/loop/CWinThread.h"
#include "framework/loop/MessageLoop.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {
CWinApp* theApplication = nullptr;
}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

CWinApp::CWinApp(const char* appName) {
    if (appName) {
        appName_ = appName;
        m_pszAppName = appName_.GetString();
    }
    theApplication = this;
}

CWinApp::~CWinApp() {
    if (theApplication == this) {
        theApplication = nullptr;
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
    return TRUE;
}

void AfxEnableControlContainer() {}

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init) {
    return init ? TRUE : FALSE;
}

namespace fw {

bool RouteCommandToApplication(WPARAM wParam, LPARAM lParam) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        return false;
    }
    const MessageMapEntry* entry = FindMessageEntry(app->GetMessageMap(), WM_COMMAND, wParam);
    if (!entry) {
        return false;
    }
    entry->handler(app, wParam, lParam);
    return true;
}

} // namespace fw

int RunApplicationImpl(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) {
        std::fprintf(stderr, "no application object\n");
        return -1;
    }
    if (!fw::StartMessageLoop()) {
        std::fprintf(stderr, "the message loop cannot start\n");
        return -1;
    }
    fw::InitDisplay(fw::DisplayMode::Automatic);
    if (!app->m_pszAppName) {
        app->appName_ = fw::LoadStringResource(AFX_IDS_APP_TITLE);
        if (app->appName_.IsEmpty() && argc > 0 && argv[0]) {
            const char* slash = std::strrchr(argv[0], '/');
            app->appName_ = slash ? slash + 1 : argv[0];
        }
        app->m_pszAppName = app->appName_.GetString();
    }
    fw::SetApplicationTitle(app->m_pszAppName);

    int code = -1;
    try {
        code = app->InitInstance() ? app->Run() : app->ExitInstance();
    } catch (const CException& e) {
        fw::ReportHandlerFailure(e.GetErrorMessage().c_str());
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

int RunApplication(int argc, char** argv) {
    return RunApplicationImpl(argc, argv);
}

} // namespace fw
