#pragma once

#include "framework/ui/WinUser.h"

// The updater: started by the main program after it has unpacked a new version into its data
// folder, it waits a moment, puts new.dat in place of diduzi.exe in its working folder and starts
// it. Its only face is a failure message box; its window is never shown.
//
// The old program is moved aside rather than deleted, so that any failure of the move or of the
// new program's start puts it back; it is removed once the new program has started.
//
// Threads: the one thread of the program.

// The program's entry after the framework's start: loads the title and class name, registers the
// window class and does the work. Never returns.
[[noreturn]] int WinMain(HINSTANCE instance, HINSTANCE previousInstance, char* commandLine, int showCommand);

void RegisterUpdaterWindowClass(HINSTANCE instance);

// Replaces and starts the main program, then ends the process (always with exit code 0).
[[noreturn]] void ReplaceAndRestart(HINSTANCE instance);

LRESULT UpdaterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
