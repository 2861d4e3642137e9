#pragma once

#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowRecord.h"
#include "framework/ui/display/DisplayBackend.h"

#include <functional>
#include <string>
#include <string_view>

// The GTK display lives in a module of its own (display_gtk.so in the program folder), loaded only
// when there is a display to show windows on: a run without one never maps GTK and the libraries
// beneath it. The module knows the framework only through these services, handed to it when it
// is loaded, so it links nothing of the framework itself.
//
// Threads: UI thread, except where the framework's function says otherwise.
namespace fw {

struct GtkDisplayServices {
    bool (*isUiThread)();
    bool (*runOnUiThread)(const std::function<void()>& task);
    std::string (*gbkToUtf8)(std::string_view gbk);
    const std::string* (*iconImage)(HICON icon);
    SIZE (*clientSize)(const WindowRecord& record);
    void (*pressKey)(HWND window, UINT virtualKey);
    void (*clickCloseBox)(HWND window);
    void (*windowStateChangedBySystem)(HWND window, int showCommand);
    void (*setMessageBoxPresenter)(MessageBoxPresenter presenter, std::function<void()> closer);
    bool (*messageBoxesDismissed)();
    int (*wayOutAnswer)(UINT type);
};

// The module's one entry point, with C linkage: opens the display and answers the backend, which
// the caller then owns, or nullptr when no display can be opened. Called on the UI thread.
using MakeGtkDisplayFunction = DisplayBackend* (*)(const GtkDisplayServices* services);
inline constexpr const char* MakeGtkDisplaySymbol = "diduzi_make_gtk_display";

// Installs the GTK message box presenter; also exported with C linkage.
using InstallGtkPresenterFunction = void (*)();
inline constexpr const char* InstallGtkPresenterSymbol = "diduzi_install_gtk_presenter";

} // namespace fw
