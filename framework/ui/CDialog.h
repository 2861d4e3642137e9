#pragma once

#include "framework/text/CString.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/MessageBox.h"

// Dialogs built from a registered template (DialogTemplate.h).
//
// DoModal creates the window and its controls from the template, sends WM_INITDIALOG (OnInitDialog
// runs; the base version binds controls through DoDataExchange), shows the window when the
// template says WS_VISIBLE, and serves a nested loop until EndDialog, the window's destruction or
// the application's quit; it then destroys the window and answers the end code (-1 when the
// template is missing).
//
// Keys reach a dialog as commands: Enter sends WM_COMMAND IDOK and Escape WM_COMMAND IDCANCEL; the
// close box sends WM_CLOSE, whose default processing posts WM_COMMAND IDCANCEL. The framework's own
// entries for IDOK and IDCANCEL call the virtual OnOK and OnCancel (which end the dialog); a
// dialog's own message map entries for them come first.
//
// Threads: UI thread.
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

// Binds a control of the dialog to a window object, which from then on receives the control's
// messages and reaches its methods. Binding is done once; later exchanges leave it.
void DDX_Control(CDataExchange* exchange, int id, CWnd& control);

// Moves a control's text to (saving) or from (loading) a string.
void DDX_Text(CDataExchange* exchange, int id, CString& text);

class CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr)
        : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

    virtual INT_PTR DoModal();
    // A modeless dialog from the template; it stays until DestroyWindow.
    BOOL Create(UINT templateId, CWnd* parent = nullptr);
    void EndDialog(int result);
    BOOL UpdateData(BOOL saveAndValidate = TRUE);

    virtual BOOL OnInitDialog();

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    virtual void DoDataExchange(CDataExchange* exchange) { (void)exchange; }
    virtual void OnOK();
    virtual void OnCancel();

    afx_msg LRESULT HandleInitDialog(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    HWND CreateFromTemplate(UINT templateId, CWnd* parent);

    bool modal_ = false;
    bool ended_ = false;
    int result_ = IDCANCEL;
};
