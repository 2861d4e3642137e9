#pragma once

#include "framework/text/CString.h"
#include "framework/ui/CCmdTarget.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/WinUser.h"

#include <string>

// The application object. The program defines exactly one global instance; its constructor
// registers it, and fw::RunApplication (called by the program's main) starts the message loop and
// the display, gives the application its title, calls InitInstance and, when that answers TRUE,
// runs the loop until PostQuitMessage. When InitInstance answers FALSE the program ends as soon as
// it returns.
//
// Before anything else the prefix is checked, then the checks added with fw::AddStartCheck: when one
// fails the program ends with one line on standard error and exit code 2. A display that DISPLAY names but
// that cannot be opened is said in one line, and the program runs without one. While the application runs,
// SIGINT and SIGTERM close the main window as its close box does, first closing any message box that is open
// as its way out would (fw::DismissMessageBoxes); a second one ends the process at once.
//
//   class MyApp : public CWinApp { BOOL InitInstance() override; };
//   MyApp theApp;
//   int main(int argc, char** argv) { return fw::RunApplication(argc, argv); }
//
// Threads: UI thread; AfxGetApp may be called from any thread.
class CWinApp : public CCmdTarget {
public:
    // Without a name the title is string AFX_IDS_APP_TITLE (57344) of the resources.
    explicit CWinApp(const char* appName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance() { return 0; }
    // Serves the loop until PostQuitMessage, then ExitInstance; answers the exit code.
    virtual int Run();

    HICON LoadIcon(UINT id) const;
    // Kept for the client's sake; nothing is stored in a registry.
    void SetRegistryKey(const char* key);

    CWnd* m_pMainWnd = nullptr;
    const char* m_pszAppName = nullptr;
    const char* m_pszRegistryKey = nullptr;

    afx_msg void OnHelp() {}

    DECLARE_MESSAGE_MAP()

private:
    friend int RunApplicationImpl(int argc, char** argv);
    CString appName_;
    CString registryKey_;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();

// Starts the sockets of the framework: there is nothing to start on this platform.
BOOL AfxSocketInit(void* data = nullptr);
// Allows dialogs to hold controls such as the movie player: they always can here.
void AfxEnableControlContainer();
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);

namespace fw {

// A check the program makes before it starts, after the prefix's: false, with one line in problem,
// ends the program as an unusable prefix does, with that line on standard error and exit code 2,
// before anything is written. A library registers its check during static initialisation; the
// checks run in the order they were added. Threads: any, before RunApplication.
using StartCheck = bool (*)(std::string& problem);
void AddStartCheck(StartCheck check);

// The program's entry: see CWinApp. Answers the exit code. When worker threads still run as the
// application ends, the process ends at once with that code (static objects are not destroyed),
// as on the client's platform, where leaving the program ends its threads; a worker waiting in a
// SendMessage is never released into a program that is shutting down.
int RunApplication(int argc, char** argv);

} // namespace fw
