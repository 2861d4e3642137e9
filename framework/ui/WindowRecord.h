#pragma once

#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

#include <memory>
#include <vector>

class CWnd;

// The framework's record of one window: everything the client's platform keeps behind a window
// handle. CWnd objects are thin views of a record; several may look at one (a dialog's placeholder
// for a control and the client's member bound to it), and a record may have none.
//
// Threads: records are created, changed and destroyed on the UI thread only. IsLiveWindow may be
// asked from any thread.
namespace fw {

class ControlSite;

enum class ShowState { Normal, Minimized, Maximized };

// The procedure that handles the messages of a window without an object of its own, as a window
// class's procedure does.
using WindowProcedure = LRESULT (*)(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

struct WindowRecord {
    HWND hwnd = nullptr;
    HWND parent = nullptr;
    CWnd* wnd = nullptr;                  // receives the window's messages; nullptr: procedure does
    WindowProcedure procedure = nullptr;  // the default handling
    std::unique_ptr<CWnd> placeholder;    // the framework's own view, made on demand for GetDlgItem
    std::shared_ptr<ControlSite> control; // the control behind a control window, if any
    CString className;
    CString text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int controlId = 0;
    bool isDialog = false;

    // The window rectangle: screen coordinates for a top-level window, the parent's client
    // coordinates for a child.
    RECT rect;
    RECT normalRect; // top-level windows: the rectangle of the normal state
    ShowState state = ShowState::Normal;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool paintPending = false;
    std::vector<HWND> children; // in creation order
};

// Creates a record with a fresh handle. The caller fills it.
WindowRecord& CreateWindowRecord();

// The live record of a handle, or nullptr. UI thread only.
WindowRecord* FindWindowRecord(HWND hwnd);

// Removes the record; its handle is never handed out again.
void DeleteWindowRecord(HWND hwnd);

// Whether the handle names a live window. Any thread.
bool IsLiveWindow(HWND hwnd);

} // namespace fw
