/*
 * Builds dialogs from registered templates and runs them modally or modelessly, and moves data
 * between controls and members. CreateFromTemplate converts the template from dialog units to
 * pixels, places the frame, creates the dialog and then its child controls, and delivers
 * WM_INITDIALOG. DoModal and Create both rely on it. The modal_, ended_ and result_ members are
 * shared between the nested loop, EndDialog and the IDOK/IDCANCEL handlers: EndDialog sets result_
 * and ended_, and the loop in DoModal watches ended_.
 */
#include "framework/ui/CDialog.h"

#include "framework/loop/MessageLoop.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowTree.h"
#include "framework/ui/controls/ControlSite.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/SystemMetrics.h"

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

void DDX_Control(CDataExchange* exchange, int id, CWnd& control) {
    // Returns early when the object is already bound to a live window, so repeated exchanges keep
    // the first binding.
    if (!exchange || !exchange->m_pDlgWnd || (control.m_hWnd && IsWindow(control.m_hWnd))) {
        return;
    }
    CWnd* item = exchange->m_pDlgWnd->GetDlgItem(id);
    if (item) {
        control.SubclassWindow(item->m_hWnd);
    }
}

void DDX_Text(CDataExchange* exchange, int id, CString& text) {
    if (!exchange || !exchange->m_pDlgWnd) {
        return;
    }
    CWnd* item = exchange->m_pDlgWnd->GetDlgItem(id);
    if (!item) {
        return;
    }
    // Saving reads the control's text into the string; loading writes the string into the control.
    if (exchange->m_bSaveAndValidate) {
        item->GetWindowText(text);
    } else {
        item->SetWindowText(text);
    }
}

HWND CDialog::CreateFromTemplate(UINT templateId, CWnd* parent) {
    fw::DialogTemplate dialogTemplate;
    // Returns nullptr when called off the UI thread or when no template is registered for the id.
    if (!fw::IsUiThread() || !fw::FindDialogTemplate(templateId, dialogTemplate)) {
        return nullptr;
    }
    DWORD style = dialogTemplate.style;
    DWORD exStyle = dialogTemplate.exStyle;
    if (style & DS_MODALFRAME) {
        // The dialog manager gives a modal frame to the window as its extended style, so that
        // AdjustWindowRectEx with the window's styles finds the frame.
        exStyle |= WS_EX_DLGMODALFRAME;
    }
    RECT client =
        fw::DialogUnitsToPixels(dialogTemplate.font, RECT{0, 0, dialogTemplate.cx, dialogTemplate.cy});
    // Only the top-left corner is converted here; it is the dialog's offset from the area it is
    // placed in.
    RECT offset =
        fw::DialogUnitsToPixels(dialogTemplate.font, RECT{dialogTemplate.x, dialogTemplate.y, 0, 0});
    RECT rect = client;
    // Grows the client rectangle to the outer size for these styles, so width and height below
    // include the frame.
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
    LONG width = rect.right - rect.left;
    LONG height = rect.bottom - rect.top;
    RECT area = fw::Display().WorkArea();
    HWND parentHwnd = parent ? parent->m_hWnd : nullptr;
    // With a live parent, the parent's window rectangle replaces the display's work area for
    // positioning.
    if (parentHwnd && IsWindow(parentHwnd)) {
        ::GetWindowRect(parentHwnd, &area);
    }
    LONG left = area.left + offset.left;
    LONG top = area.top + offset.top;
    if (style & DS_CENTER) {
        // Centres the frame in the area; for example, an area from 100 to 1100 and a width of 400
        // give left = 100 + (1000 - 400) / 2 = 400.
        left = area.left + (area.right - area.left - width) / 2;
        top = area.top + (area.bottom - area.top - height) / 2;
    }

    fw::WindowSpec spec;
    spec.wnd = this;
    spec.className = "#32770";
    spec.text = dialogTemplate.caption;
    // WS_CHILD is cleared because a dialog is created as a top-level window even when its template
    // carries that style.
    spec.style = style & ~WS_CHILD;
    spec.exStyle = exStyle;
    spec.rect = RECT{left, top, left + width, top + height};
    // A dialog is a top-level window owned by its parent; only children are placed in a parent.
    spec.isDialog = true;
    HWND hwnd = fw::CreateWindowFromSpec(spec);
    if (!hwnd) {
        return nullptr;
    }
    for (const fw::DialogControl& control : dialogTemplate.controls) {
        fw::WindowSpec item;
        item.className = control.className;
        item.text = control.text;
        // Every template control is forced to be a child of the dialog just created.
        item.style = control.style | WS_CHILD;
        item.exStyle = control.exStyle;
        item.rect = fw::DialogUnitsToPixels(
            dialogTemplate.font, RECT{control.x, control.y, control.x + control.cx, control.y + control.cy});
        item.parent = hwnd;
        item.controlId = control.id;
        // Class names that MakeControl knows get a control site attached.
        if (fw::IsControlClass(control.className)) {
            item.control = fw::MakeControl(control.className);
        }
        HWND itemHwnd = fw::CreateWindowFromSpec(item);
        // A failed control creation is skipped and does not stop the others.
        if (itemHwnd && (control.style & WS_VISIBLE)) {
            ::ShowWindow(itemHwnd, SW_SHOW);
        }
    }
    // Reset before WM_INITDIALOG so that an EndDialog called from OnInitDialog is seen by the
    // check below and by DoModal.
    ended_ = false;
    result_ = IDCANCEL;
    fw::DeliverMessage(hwnd, WM_INITDIALOG, 0, 0);
    if (IsWindow(hwnd) && !ended_ && (style & WS_VISIBLE)) {
        ::ShowWindow(hwnd, SW_SHOW);
    }
    // OnInitDialog may have destroyed the window; in that case the caller gets nullptr.
    return IsWindow(hwnd) ? hwnd : nullptr;
}

INT_PTR CDialog::DoModal() {
    // Set before creation so that an EndDialog during WM_INITDIALOG leaves the window visible
    // instead of hiding it.
    modal_ = true;
    HWND hwnd = CreateFromTemplate(m_nIDTemplate, m_pParentWnd);
    if (!hwnd) {
        modal_ = false;
        // Creation failed or the window was gone after initialisation: the end code if EndDialog
        // ran, otherwise -1.
        return ended_ ? result_ : -1;
    }
    // The nested loop also ends when the window is destroyed elsewhere, when quit is requested, or
    // off the UI thread.
    fw::RunLoopUntil([&] { return ended_ || !IsWindow(hwnd) || fw::QuitRequested() || !fw::IsUiThread(); });
    modal_ = false;
    if (IsWindow(hwnd)) {
        fw::DestroyWindowTree(hwnd);
    }
    // Leaving the loop without EndDialog, as on destruction or quit, answers IDCANCEL.
    return ended_ ? result_ : IDCANCEL;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent) {
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    modal_ = false;
    return CreateFromTemplate(templateId, parent) ? TRUE : FALSE;
}

void CDialog::EndDialog(int result) {
    result_ = result;
    ended_ = true;
    // A modeless dialog is only hidden; a modal one is ended by the loop in DoModal, which watches
    // ended_ and then destroys the window.
    if (!modal_) {
        ShowWindow(SW_HIDE);
    }
}

BOOL CDialog::UpdateData(BOOL saveAndValidate) {
    CDataExchange exchange(this, saveAndValidate);
    // DoDataExchange does nothing in the base class. UpdateData always answers TRUE, so OnOK
    // always reaches EndDialog.
    DoDataExchange(&exchange);
    return TRUE;
}

BOOL CDialog::OnInitDialog() {
    // Loading direction: bindings are made and member strings are written into their controls.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) {
    // The BOOL from OnInitDialog becomes the message's result.
    return OnInitDialog();
}
