#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/WindowRecord.h"

// Window rectangles, show states and painting, shared by the window files. Internal to
// framework/ui.
//
// Threads: UI thread.
namespace fw {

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

} // namespace fw
