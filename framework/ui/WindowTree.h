#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/WindowRecord.h"

#include <memory>

class CWnd;

// Making and destroying windows, and the default handling every window gets. Internal to
// framework/ui.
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

// The default processing every window gets (dialogs have their own for WM_CLOSE): the procedure of
// windows without an object, and what CWnd::DefWindowProc calls.
LRESULT DefaultWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace fw
