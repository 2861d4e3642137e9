#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/WindowRecord.h"

#include <memory>

class CWnd;

// What the framework's window files share among themselves. Not for the client.
//
// Threads: UI thread.
namespace fw {

struct WindowSpec {
    CWnd* wnd = nullptr; // receives the messages; may be nullptr
    CString className;
    CString text;
    DWORD style = 0;
    DWORD exStyle = 0;
    RECT rect; // screen coordinates for a top-level window, the parent's client coordinates for a child
    HWND parent = nullptr;
    int controlId = 0;
    bool isDialog = false;
    std::shared_ptr<ControlSite> control;
};

// Makes the window and tells the display; sends WM_CREATE but does not show it.
HWND CreateWindowFromSpec(const WindowSpec& spec);

// Destroys the window and its children: WM_DESTROY, timers, display, record, WM_NCDESTROY.
BOOL DestroyWindowTree(HWND hwnd);

// Hands the message to the window's object, or to the default handling when it has none. An
// exception that a handler lets out is reported in the framework's error box and the answer is 0.
LRESULT DeliverMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The default processing every window gets (dialogs have their own for WM_CLOSE).
LRESULT DefaultWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The thickness of a window's frame on each side (caption and menu included in the top) for the
// given styles: what AdjustWindowRectEx adds.
RECT FrameInsets(DWORD style, DWORD exStyle, BOOL menu);

// The client area's size and its origin on the screen.
SIZE ClientSize(const WindowRecord& record);
POINT ClientOriginOnScreen(const WindowRecord& record);

// The window rectangle of a maximised top-level window: its client area fills the work area.
RECT MaximizedRect(const WindowRecord& record);

// Moves the window to a new rectangle and show state, tells the display, and sends WM_SIZE when
// the client size or the state changed.
void ApplyGeometry(HWND hwnd, const RECT& rect, ShowState state, bool visible);

// Marks the window for a WM_PAINT on the next pass of the loop.
void SchedulePaint(HWND hwnd);

// Removes every timer of a window (it is being destroyed).
void KillWindowTimers(HWND hwnd);

// Reports an exception that escaped a handler.
void ReportHandlerFailure(const char* what);

} // namespace fw
