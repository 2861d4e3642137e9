#pragma once

#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

#include <vector>

// The updater's resources: strings 103 (window title) and 109 (window class name), icons 107 and
// 108, menu 109, the About dialog 103 and accelerator table 109. The framework has no menus or
// accelerators of its own: they are kept here as the program describes them, for the window that
// is never shown.
//
// Threads: registered once by the program's entry before anything else runs.

struct UpdaterMenuItem {
    CString text; // in the client's code page; "&" marks the access key
    UINT command; // 0 for a sub-menu
    std::vector<UpdaterMenuItem> items;
};

struct UpdaterAccelerator {
    WORD key;
    UINT command;
    bool alt;
};

void RegisterUpdaterResources();

// Menu 109: "文件(&F)" with "退出(&X)", "帮助(&H)" with "关于(&A) ...".
const std::vector<UpdaterMenuItem>& UpdaterMenu();

// Accelerator table 109 (the program never loads it).
const std::vector<UpdaterAccelerator>& UpdaterAccelerators();
