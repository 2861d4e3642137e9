#pragma once

#include "framework/ui/WinUser.h"

// The window timers' side that the window tree needs. Internal to framework/ui.
//
// Threads: UI thread.
namespace fw {

// Removes every timer of a window (it is being destroyed).
void KillWindowTimers(HWND hwnd);

} // namespace fw
