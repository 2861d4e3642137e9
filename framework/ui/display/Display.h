#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/display/DisplayBackend.h"
// Whoever asks which display is in place may also choose it.
#include "framework/ui/display/DisplaySetup.h"

#include <memory>

// Which display the windows appear on. With a display (DISPLAY set and GTK able to open it) every
// window is a real GTK 3 window; without one the same window objects exist with their sizes and
// positions and nothing is drawn. Either way the framework keeps the geometry, so the two behave
// alike for the client.
//
// Choosing the backend is DisplaySetup.h's.
//
// Threads: UI thread.
namespace fw {

// The backend in place; the headless one until another is put in place.
DisplayBackend& Display();

// Puts a backend in place (nullptr: the headless one).
void UseDisplayBackend(std::unique_ptr<DisplayBackend> backend);

// Whether windows are really shown.
bool HasDisplay();

// Hands a custom-drawn control what it shows.
void SetControlPanel(HWND control, const PanelContent& content);

} // namespace fw
