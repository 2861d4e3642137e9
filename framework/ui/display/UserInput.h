#pragma once

#include "framework/ui/WinUser.h"

// What the user does to a window, in the form the framework hands it to the client: the GTK
// backend reports real input here, and display-less tests act the user out through the same
// calls.
//
//   Enter / Escape in a dialog  WM_COMMAND IDOK / IDCANCEL (BN_CLICKED, no control)
//   other keys                  WM_KEYDOWN to the window
//   close box                   WM_SYSCOMMAND SC_CLOSE, whose default sends WM_CLOSE
//   maximise / minimise box     WM_SYSCOMMAND SC_MAXIMIZE / SC_MINIMIZE, whose default shows the
//                               window so, sending WM_SIZE with SIZE_MAXIMIZED / SIZE_MINIMIZED
//
// Threads: UI thread.
namespace fw {

void PressKey(HWND window, UINT virtualKey);
void ClickCloseBox(HWND window);
void ClickMaximizeBox(HWND window);
void ClickMinimizeBox(HWND window);
void ClickRestore(HWND window);

// The window manager changed a top-level window's state by itself (SW_SHOWNORMAL,
// SW_SHOWMAXIMIZED or SW_SHOWMINIMIZED): the framework takes the state over and sends WM_SIZE.
void WindowStateChangedBySystem(HWND window, int showCommand);

} // namespace fw
