/*
 * Builds and tears down windows on top of the registry of WindowRecords, and gives every window
 * its default message handling. CreateWindowFromSpec fills a fresh record from the spec, links it
 * to its parent, object, display and control, then sends WM_CREATE. DestroyWindowTree sends
 * WM_DESTROY, destroys the children depth first, kills the timers, detaches the control and
 * display, unlinks the window from its parent and sends WM_NCDESTROY before deleting the record
 * and clearing the object's handle. Any delivered message can run a handler that destroys the
 * window, so the record is looked up again after each one rather than kept.
 */
#include "framework/ui/WindowTree.h"

#include "framework/ui/CWnd.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowGeometry.h"
#include "framework/ui/WindowMessages.h"
#include "framework/ui/controls/ControlSite.h"
#include "framework/ui/display/Display.h"

#include <algorithm>
#include <cstring>
#include <vector>

// DestroyWindowTree tells the window's object that it has lost its window.
struct CWndAccess {
    static void PostNcDestroy(CWnd* wnd) { wnd->PostNcDestroy(); }
};

namespace fw {

HWND CreateWindowFromSpec(const WindowSpec& spec) {
    WindowRecord* parent = spec.parent ? FindWindowRecord(spec.parent) : nullptr;
    // A parent handle with no record fails here, before any record or handle has been made.
    if (spec.parent && !parent) {
        return nullptr;
    }
    WindowRecord& record = CreateWindowRecord();
    record.parent = spec.parent;
    record.wnd = spec.wnd;
    record.control = spec.control;
    record.className = spec.className;
    record.text = spec.text;
    // Visibility is given by ShowWindow after creation, as the platform's dialog manager does.
    record.style = spec.style & ~WS_VISIBLE;
    record.exStyle = spec.exStyle;
    record.controlId = spec.controlId;
    record.isDialog = spec.isDialog;
    record.rect = spec.rect;
    record.normalRect = spec.rect;
    record.procedure = DefaultWindowProc;
    HWND hwnd = record.hwnd;
    if (parent) {
        parent->children.push_back(hwnd);
    }
    if (spec.wnd) {
        spec.wnd->m_hWnd = hwnd;
    }
    Display().WindowCreated(record);
    if (record.control) {
        record.control->Attached(hwnd);
    }
    DeliverMessage(hwnd, WM_CREATE, 0, 0);
    // A WM_CREATE handler that destroyed the window leaves its handle dead, so the caller gets
    // nullptr even though a handle was used up.
    return IsLiveWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindowTree(HWND hwnd) {
    WindowRecord* record = FindWindowRecord(hwnd);
    if (!record) {
        return FALSE;
    }
    DeliverMessage(hwnd, WM_DESTROY, 0, 0);
    // The old pointer may dangle: a WM_DESTROY handler can already have destroyed this window, and
    // then the job is done.
    record = FindWindowRecord(hwnd);
    if (!record) {
        return TRUE;
    }
    // A copy is walked, because each child's destruction erases that child from this very vector.
    std::vector<HWND> children = record->children;
    for (HWND child : children) {
        DestroyWindowTree(child);
    }
    KillWindowTimers(hwnd);
    // A child's handlers can destroy this window too, so it is looked up once more.
    record = FindWindowRecord(hwnd);
    if (!record) {
        return TRUE;
    }
    if (record->control) {
        record->control->Detached();
    }
    Display().WindowDestroyed(hwnd);
    if (WindowRecord* parent = FindWindowRecord(record->parent)) {
        auto& siblings = parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), hwnd), siblings.end());
    }
    DeliverMessage(hwnd, WM_NCDESTROY, 0, 0);
    record = FindWindowRecord(hwnd);
    // The WM_NCDESTROY handler may have destroyed the window already; then there is no record, no
    // object to tell and no control to hold.
    CWnd* wnd = record ? record->wnd : nullptr;
    // The control is released after the record: a control that holds the last reference to
    // something the record uses must not outlive it the wrong way round.
    std::shared_ptr<ControlSite> control = record ? record->control : nullptr;
    DeleteWindowRecord(hwnd);
    if (wnd) {
        // The handle is cleared before PostNcDestroy runs, so the object never names the deleted
        // handle while it is being told.
        wnd->m_hWnd = nullptr;
        CWndAccess::PostNcDestroy(wnd);
    }
    return TRUE;
}

LRESULT DefaultWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = FindWindowRecord(hwnd);
    if (!record) {
        return 0;
    }
    switch (message) {
    case WM_CLOSE:
        if (record->isDialog) {
            // A dialog closes the way its Cancel button would; the dialog decides what that does.
            ::PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        } else {
            DestroyWindowTree(hwnd);
        }
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits are masked off, so a wParam of 0xF063 still matches SC_CLOSE (0xF060).
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Sent as WM_CLOSE, so that the window's own close handler gets to run before this
            // default handling does.
            return DeliverMessage(hwnd, WM_CLOSE, 0, 0);
        case SC_MAXIMIZE:
            ::ShowWindow(hwnd, SW_MAXIMIZE);
            return 0;
        case SC_MINIMIZE:
            ::ShowWindow(hwnd, SW_MINIMIZE);
            return 0;
        case SC_RESTORE:
            ::ShowWindow(hwnd, SW_RESTORE);
            return 0;
        default:
            return 0;
        }
    case WM_SETTEXT:
        record->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
        Display().TextChanged(*record);
        return TRUE;
    case WM_GETTEXT: {
        char* buffer = reinterpret_cast<char*>(lParam);
        int size = static_cast<int>(wParam);
        if (!buffer || size <= 0) {
            return 0;
        }
        // This copies at most size - 1 characters. With 10 characters of text and a size of 5, it
        // copies 4, adds the terminator and returns 4.
        int length = std::min(record->text.GetLength(), size - 1);
        std::memcpy(buffer, record->text.GetString(), static_cast<size_t>(length));
        buffer[length] = '\0';
        return length;
    }
    case WM_SETICON: {
        // Any wParam other than ICON_BIG sets the small icon, and the icon it replaces is
        // returned.
        HICON previous = wParam == ICON_BIG ? record->bigIcon : record->smallIcon;
        (wParam == ICON_BIG ? record->bigIcon : record->smallIcon) = reinterpret_cast<HICON>(lParam);
        Display().IconChanged(*record);
        return reinterpret_cast<LRESULT>(previous);
    }
    case WM_PAINT:
        record->paintPending = false;
        return 0;
    case WM_INITDIALOG:
        return TRUE;
    default:
        return 0;
    }
}

} // namespace fw

BOOL DestroyWindow(HWND hwnd) {
    return fw::DestroyWindowTree(hwnd);
}
