#pragma once

#include "framework/text/CString.h"
#include "framework/ui/CCmdTarget.h"
#include "framework/ui/WinUser.h"
#include "framework/ui/controls/Variant.h"

#include <functional>

// A window object: a view of one window handle (m_hWnd) that receives the window's messages
// through its message map. The window's state lives behind the handle, so every method works on
// whatever window the object is attached to and fails quietly (FALSE, 0, an empty rectangle) when
// that window is gone.
//
// Threads: the UI thread, except PostMessage, SendMessage, SetTimer, KillTimer and GetSafeHwnd,
// which any thread may call. SendMessage from another thread waits until the UI thread has handled
// the message and answers 0 when the window is destroyed or the loop has ended meanwhile.
class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;
    // Destroys the window when the object still owns one.
    ~CWnd() override;

    HWND m_hWnd = nullptr;

    // The z-order positions SetWindowPos takes as its first argument.
    static const CWnd wndTop;
    static const CWnd wndBottom;
    static const CWnd wndTopMost;
    static const CWnd wndNoTopMost;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return GetSafeHwnd(); }

    // The object attached to a handle: the one that receives its messages, or a view the framework
    // keeps for the window's life. nullptr for a dead handle.
    static CWnd* FromHandle(HWND hwnd);

    // A top-level window (no parent) or a child of parent. The text is in the client's code page.
    BOOL CreateEx(DWORD exStyle, const char* className, const char* windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id);
    // Creates a control window of a registered control class (a class id such as the movie
    // player's) as a child of parent.
    BOOL CreateControl(const char* classId, const char* windowName, DWORD style, const RECT& rect,
                       CWnd* parent, UINT id);
    virtual BOOL DestroyWindow();
    // Makes this object receive the messages of an existing window.
    BOOL SubclassWindow(HWND hwnd);
    HWND UnsubclassWindow();

    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;

    BOOL MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    BOOL MoveWindow(const RECT* rect, BOOL repaint = TRUE);
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    BOOL GetWindowPlacement(WINDOWPLACEMENT* placement) const;
    BOOL SetWindowPlacement(const WINDOWPLACEMENT* placement);
    void GetClientRect(RECT* rect) const;
    void GetWindowRect(RECT* rect) const;
    BOOL ShowWindow(int showCommand);
    BOOL IsIconic() const;
    BOOL IsZoomed() const;
    BOOL IsWindowVisible() const;
    void CenterWindow(CWnd* alternateOwner = nullptr);

    DWORD GetStyle() const;
    DWORD GetExStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
    BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);

    HICON SetIcon(HICON icon, BOOL bigIcon);
    HICON GetIcon(BOOL bigIcon) const;

    void SetWindowText(const char* text);
    int GetWindowText(char* buffer, int maxCount) const;
    void GetWindowText(CString& text) const;

    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();

    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc);
    BOOL KillTimer(UINT_PTR id);

    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;

    // Calls a method or property of the control behind this window (a control made from a
    // template or by CreateControl). params describes the arguments that follow (VTS_I4 takes a
    // long, VTS_BSTR a const char*, VTS_BOOL a BOOL); result receives a CString for VT_BSTR, a long
    // for VT_I4 and a BOOL for VT_BOOL. A failure raises COleDispatchException.
    void InvokeHelper(DISPID dispid, WORD flags, VARTYPE resultType, void* result, const BYTE* params, ...);
    // The same with the description written in place (VTS_NONE, or VTS_BSTR without an array).
    template <typename... Args>
    void InvokeHelper(DISPID dispid, WORD flags, VARTYPE resultType, void* result, const char* params,
                      Args... args) {
        InvokeHelper(dispid, flags, resultType, result, reinterpret_cast<const BYTE*>(params), args...);
    }

    // The default processing of the message being handled.
    LRESULT Default();

    // Called by the framework for every message; dispatches through the message map.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // Handles a control event through the event sink map; answers whether an entry took it.
    virtual BOOL OnEvent(UINT controlId, DISPID dispid, const std::vector<fw::Variant>& args);

protected:
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Called after the window is gone (WM_NCDESTROY); a self-owning object deletes itself here.
    virtual void PostNcDestroy() {}

    // The default handlers a message map may bind; each does the default processing.
    afx_msg void OnPaint() { Default(); }
    afx_msg void OnClose() { Default(); }
    afx_msg void OnDestroy() { Default(); }
    afx_msg void OnTimer(UINT_PTR) { Default(); }
    afx_msg void OnSize(UINT, int, int) { Default(); }
    afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
    afx_msg HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

    friend struct CWndAccess;
};

// Run-time class information is not needed by anything here; the declarations the client's
// classes carry are accepted and expand to nothing.
#define DECLARE_DYNAMIC(theClass)
#define IMPLEMENT_DYNAMIC(theClass, baseClass)
#define DECLARE_DYNCREATE(theClass)
#define IMPLEMENT_DYNCREATE(theClass, baseClass)

// Window functions by handle, as the client's platform offers them.
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);
BOOL IsWindow(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);
BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ShowWindow(HWND hwnd, int showCommand);
// Ends the application's loop (CWinApp::Run) with the given exit code.
void PostQuitMessage(int exitCode);

namespace fw {

// Where a WM_COMMAND goes that no window's message map handles: the application object registers
// its own map here. The fallback answers whether it handled the command; an empty function removes
// it.
using CommandFallback = std::function<bool(WPARAM wParam, LPARAM lParam)>;
void SetCommandFallback(CommandFallback fallback);

} // namespace fw
