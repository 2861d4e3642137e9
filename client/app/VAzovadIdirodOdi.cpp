/*
 * Defines the one application object and its start: common controls, the framework, sockets and
 * control containment, then the main dialog run modally on the stack.
 */
#include "client/app/VAzovadIdirodOdi.h"

#include "client/app/RIrorozUdarurUvi.h"
#include "framework/ui/MessageBox.h"
#include "resources/Resource.h"

VAzovadIdirodOdi theApp;

BEGIN_MESSAGE_MAP(VAzovadIdirodOdi, CWinApp)
ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()

// No name: the framework takes the title from the string table.
VAzovadIdirodOdi::VAzovadIdirodOdi() : CWinApp(nullptr) {}

VAzovadIdirodOdi::~VAzovadIdirodOdi() = default;

BOOL VAzovadIdirodOdi::InitInstance() {
    INITCOMMONCONTROLSEX controls;
    controls.dwSize = sizeof controls;
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinApp::InitInstance();

    // Without sockets the dialog never runs, because the local content server needs them.
    if (!AfxSocketInit()) {
        AfxMessageBox(IDP_SOCKETS_INIT_FAILED);
        return FALSE;
    }

    AfxEnableControlContainer();
    SetRegistryKey("应用程序向导生成的本地应用程序");

    RIrorozUdarurUvi dialog;
    // Points at the stack dialog only while `DoModal` runs, and is cleared before the dialog is
    // destroyed.
    m_pMainWnd = &dialog;
    dialog.DoModal();
    m_pMainWnd = nullptr;
    return FALSE;
}
