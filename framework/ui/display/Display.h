#pragma once

#include "framework/ui/WinUser.h"

#include <string>
#include <vector>

// Which display the windows appear on. With a display (DISPLAY set and GTK able to open it) every
// window is a real GTK 3 window; without one the same window objects exist with their sizes and
// positions and nothing is drawn. Either way the framework keeps the geometry, so the two behave
// alike for the client.
//
// Threads: UI thread.
namespace fw {

enum class DisplayMode {
    Headless,  // never draw, whatever the environment says
    Gtk,       // draw with GTK; fails when no display can be opened
    Automatic, // GTK when DISPLAY is set and can be opened, else headless
};

// Chooses the display backend; the message loop must run on this thread. With GTK the message
// box presenter is installed too. Answers false when the asked backend cannot be had; the
// headless backend is then in place.
bool InitDisplay(DisplayMode mode);

// Leaves the display (destroying nothing of the client's): the headless backend takes over and
// the presenter is removed.
void EndDisplay();

// Whether windows are really shown.
bool HasDisplay();

// What a custom-drawn control shows: small lines of text at the top, a status text in large type
// in the middle and a progress bar under it (0..100, or -1 for none); texts are UTF-8. The movie
// player control shows what the movie would: the last status text and progress it was sent.
struct PanelContent {
    std::vector<std::string> lines;
    std::string status;
    int progress = -1;
};

void SetControlPanel(HWND control, const PanelContent& content);

} // namespace fw
