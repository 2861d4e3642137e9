#pragma once

#include "framework/ui/WinUser.h"

// Handing a message to a window: the lowest step of the window layer, which everything that sends
// a message (geometry, timers, input, dialogs) builds on. Internal to framework/ui.
//
// Threads: UI thread.
namespace fw {

// Hands the message to the window's object, or to its procedure when it has none. An exception
// that a handler lets out is reported in the framework's error box and the answer is 0.
LRESULT DeliverMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Reports an exception that escaped a handler.
void ReportHandlerFailure(const char* what);

} // namespace fw
