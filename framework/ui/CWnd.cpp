/*
 * Binds window objects to window records and dispatches each message through the object's message
 * map. Most getters read the record found by m_hWnd and answer 0 or null when it is gone, while
 * setters of text and icons go through SendMessage so that handlers see them. WindowProc pushes
 * the message on a per-thread stack, calls the first matching map entry, otherwise lets the
 * registered fallback claim WM_COMMAND, and otherwise calls the default processing. Default reads
 * the top of that stack.
 */
#include "framework/ui/CWnd.h"

#include "framework/base/CException.h"
#include "framework/loop/MessageLoop.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowGeometry.h"
#include "framework/ui/WindowTree.h"
#include "framework/ui/controls/COleDispatchException.h"
#include "framework/ui/controls/ControlSite.h"
#include "framework/ui/display/Display.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

namespace {

// The message each window procedure on this thread is handling, innermost last, for Default().
struct CurrentMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};
// A stack, because a handler that sends a message re-enters WindowProc; the scope object pops each
// message when its WindowProc returns, including by exception.
thread_local std::vector<CurrentMessage> currentMessages;

// A function-local static: the application object registers itself during static initialisation.
fw::CommandFallback& Fallback() {
    // Empty until SetCommandFallback runs; WindowProc tests it before calling it.
    static fw::CommandFallback fallback;
    return fallback;
}

struct CurrentMessageScope {
    CurrentMessageScope(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        currentMessages.push_back({hwnd, message, wParam, lParam});
    }
    ~CurrentMessageScope() { currentMessages.pop_back(); }
};

} // namespace

namespace fw {

void SetCommandFallback(CommandFallback fallback) {
    Fallback() = std::move(fallback);
}

} // namespace fw

const CWnd CWnd::wndTop;
const CWnd CWnd::wndBottom;
const CWnd CWnd::wndTopMost;
const CWnd CWnd::wndNoTopMost;

// Destroys the window only when this object is the one bound to its record. A placeholder, or an
// object whose window was rebound by another SubclassWindow, leaves the window alone.
CWnd::~CWnd() {
    fw::WindowRecord* record = m_hWnd ? fw::FindWindowRecord(m_hWnd) : nullptr;
    if (record && record->wnd == this) {
        fw::DestroyWindowTree(m_hWnd);
    }
}

// The placeholder is owned by the record, so the pointer returned for an unbound handle stays
// valid only as long as the record. Repeated calls for the same handle return the same object.
CWnd* CWnd::FromHandle(HWND hwnd) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record) {
        return nullptr;
    }
    if (record->wnd) {
        return record->wnd;
    }
    if (!record->placeholder) {
        record->placeholder = std::make_unique<CWnd>();
        record->placeholder->m_hWnd = hwnd;
    }
    return record->placeholder.get();
}

BOOL CWnd::CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id) {
    // An object already attached to a live window cannot create a second one.
    if (m_hWnd && fw::IsLiveWindow(m_hWnd)) {
        return FALSE;
    }
    fw::WindowSpec spec;
    spec.wnd = this;
    spec.className = className ? className : "";
    spec.text = windowName ? windowName : "";
    spec.style = style;
    spec.exStyle = exStyle;
    spec.rect = rect;
    spec.parent = parent ? parent->m_hWnd : nullptr;
    spec.controlId = static_cast<int>(id);
    HWND hwnd = fw::CreateWindowFromSpec(spec);
    if (!hwnd) {
        // m_hWnd is cleared so that a failed create leaves the object unattached.
        m_hWnd = nullptr;
        return FALSE;
    }
    if (style & WS_VISIBLE) {
        ShowWindow(SW_SHOW);
    }
    return TRUE;
}

BOOL CWnd::CreateControl(const char* classId, const char* windowName, DWORD style, const RECT& rect,
                         CWnd* parent, UINT id) {
    // Fails when the class id is unknown to MakeControl or when there is no parent window, since a
    // control is always a child.
    std::shared_ptr<fw::ControlSite> control = fw::MakeControl(classId);
    if (!control || !parent || !parent->m_hWnd) {
        return FALSE;
    }
    fw::WindowSpec spec;
    spec.wnd = this;
    spec.className = classId;
    spec.text = windowName ? windowName : "";
    spec.style = style | WS_CHILD;
    spec.rect = rect;
    spec.parent = parent->m_hWnd;
    spec.controlId = static_cast<int>(id);
    spec.control = std::move(control);
    if (!fw::CreateWindowFromSpec(spec)) {
        m_hWnd = nullptr;
        return FALSE;
    }
    if (style & WS_VISIBLE) {
        ShowWindow(SW_SHOW);
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    return fw::DestroyWindowTree(m_hWnd);
}

// Rebinds the record to this object without clearing m_hWnd in the previously bound object; from
// then on, messages and FromHandle reach this object.
BOOL CWnd::SubclassWindow(HWND hwnd) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record) {
        return FALSE;
    }
    record->wnd = this;
    m_hWnd = hwnd;
    return TRUE;
}

HWND CWnd::UnsubclassWindow() {
    HWND hwnd = m_hWnd;
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    // The record's binding is cleared only when it still points at this object, so it never
    // unbinds another object's window.
    if (record && record->wnd == this) {
        record->wnd = nullptr;
    }
    m_hWnd = nullptr;
    return hwnd;
}

// Searches only direct children in their stored order and returns the first one with the id, as a
// placeholder if it has no object of its own.
CWnd* CWnd::GetDlgItem(int id) const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    if (!record) {
        return nullptr;
    }
    for (HWND child : record->children) {
        fw::WindowRecord* childRecord = fw::FindWindowRecord(child);
        if (childRecord && childRecord->controlId == id) {
            return FromHandle(child);
        }
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record ? record->controlId : 0;
}

CWnd* CWnd::GetParent() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record ? FromHandle(record->parent) : nullptr;
}

DWORD CWnd::GetStyle() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record ? record->style : 0;
}

DWORD CWnd::GetExStyle() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record ? record->exStyle : 0;
}

namespace {

// One of a window's two style words changed: remove's bits off, add's on. The frame is redrawn with
// SetWindowPos when flags ask for it.
BOOL ModifyStyleWord(CWnd& window, DWORD fw::WindowRecord::*word, DWORD remove, DWORD add, UINT flags) {
    fw::WindowRecord* record = fw::FindWindowRecord(window.m_hWnd);
    if (!record) {
        return FALSE;
    }
    // For example, a word of 0x0F with remove 0x03 and add 0x10 gives (0x0F & ~0x03) | 0x10 =
    // 0x1C.
    DWORD style = (record->*word & ~remove) | add;
    // An unchanged word answers FALSE and skips both the display update and the SetWindowPos call.
    if (style == record->*word) {
        return FALSE;
    }
    record->*word = style;
    fw::Display().GeometryChanged(*record);
    if (flags) {
        // Size, position, z-order and activation are always kept; only the caller's flags, such as
        // a frame change, take effect.
        window.SetWindowPos(nullptr, 0, 0, 0, 0,
                            flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return TRUE;
}

} // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    return ModifyStyleWord(*this, &fw::WindowRecord::style, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
    return ModifyStyleWord(*this, &fw::WindowRecord::exStyle, remove, add, flags);
}

HICON CWnd::SetIcon(HICON icon, BOOL bigIcon) {
    // The answer is whatever the window's handling of WM_SETICON returns.
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, bigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL bigIcon) const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    if (!record) {
        return nullptr;
    }
    return bigIcon ? record->bigIcon : record->smallIcon;
}

void CWnd::SetWindowText(const char* text) {
    SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

int CWnd::GetWindowText(char* buffer, int maxCount) const {
    return static_cast<int>(
        SendMessage(WM_GETTEXT, static_cast<WPARAM>(maxCount), reinterpret_cast<LPARAM>(buffer)));
}

void CWnd::GetWindowText(CString& text) const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    // Reads the record's stored text directly rather than sending WM_GETTEXT, so a handler for
    // WM_GETTEXT is not consulted; a gone window gives an empty string.
    text = record ? record->text : CString();
}

// The erase flag is ignored; only a paint is scheduled.
void CWnd::Invalidate(BOOL) {
    fw::SchedulePaint(m_hWnd);
}

void CWnd::UpdateWindow() {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    // A WM_PAINT is delivered at once only when one is pending, and the flag is cleared first so
    // that the delivery is not repeated.
    if (record && record->paintPending) {
        record->paintPending = false;
        fw::DeliverMessage(m_hWnd, WM_PAINT, 0, 0);
    }
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    return ::SetTimer(m_hWnd, id, elapse, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return ::KillTimer(m_hWnd, id);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::PostMessage(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ::SendMessage(m_hWnd, message, wParam, lParam);
}

// params is a zero-terminated list of type codes, one per variadic argument; for example,
// {VT_BSTR, VT_I4, 0} reads a const char* and then a long.
void CWnd::InvokeHelper(DISPID dispid, WORD flags, VARTYPE resultType, void* result, const BYTE* params,
                        ...) {
    std::shared_ptr<fw::ControlSite> control = fw::ControlOf(m_hWnd);
    if (!control) {
        // Calls on a window without a control site throw instead of returning a value.
        throw COleDispatchException("the control is not there", DISP_E_MEMBERNOTFOUND);
    }
    std::vector<fw::Variant> args;
    va_list list;
    va_start(list, params);
    for (const BYTE* type = params; type && *type; ++type) {
        switch (*type) {
        case VT_I4:
            args.push_back(fw::Variant::Long(va_arg(list, long)));
            break;
        case VT_BSTR: {
            const char* text = va_arg(list, const char*);
            args.push_back(fw::Variant::Text(CString(text ? text : "")));
            break;
        }
        case VT_BOOL:
            // A BOOL argument is read as int, because variadic arguments of that type are
            // promoted.
            args.push_back(fw::Variant::Bool(va_arg(list, int) != 0));
            break;
        default:
            va_end(list);
            // va_end runs before the throw so the argument list is closed on this path too.
            throw COleDispatchException("unsupported parameter type", DISP_E_TYPEMISMATCH);
        }
    }
    va_end(list);
    fw::Variant answer = control->Invoke(dispid, flags, args);
    // A null result discards the control's answer.
    if (!result) {
        return;
    }
    switch (resultType) {
    case VT_BSTR:
        *static_cast<CString*>(result) = answer.text;
        break;
    case VT_I4:
        *static_cast<long*>(result) = answer.longValue;
        break;
    case VT_BOOL:
        *static_cast<BOOL*>(result) = answer.longValue ? TRUE : FALSE;
        break;
    // For other result types, *result is left untouched.
    default:
        break;
    }
}

LRESULT CWnd::Default() {
    // Outside any window procedure, there is no message to default, so the answer is 0.
    if (currentMessages.empty()) {
        return 0;
    }
    CurrentMessage current = currentMessages.back();
    // The default processing runs for this object's window with the innermost message's
    // parameters, whichever window that message was sent to.
    return DefWindowProc(current.message, current.wParam, current.lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentMessageScope scope(m_hWnd, message, wParam, lParam);
    // The search starts at the most derived class's table, so the object's own entries come before
    // its bases'.
    if (const fw::MessageMapEntry* entry = fw::FindMessageEntry(GetMessageMap(), message, wParam)) {
        return entry->handler(this, wParam, lParam);
    }
    // A WM_COMMAND that no entry handled is offered to the fallback; when the fallback claims it,
    // the answer is 0 and the default processing is skipped.
    if (message == WM_COMMAND && Fallback() && Fallback()(wParam, lParam)) {
        return 0;
    }
    return DefWindowProc(message, wParam, lParam);
}

// Answers FALSE when no table in the chain has the control and event pair, so the caller can tell
// that the event went unhandled.
BOOL CWnd::OnEvent(UINT controlId, DISPID dispid, const std::vector<fw::Variant>& args) {
    const fw::EventSinkEntry* entry = fw::FindEventEntry(GetEventSinkMap(), controlId, dispid);
    if (!entry) {
        return FALSE;
    }
    entry->handler(this, args);
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    return fw::DefaultWindowProc(m_hWnd, message, wParam, lParam);
}
