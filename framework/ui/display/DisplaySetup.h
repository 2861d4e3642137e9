#pragma once

// Choosing the display at start and leaving it at the end: GTK when it can be had, else the
// headless backend (see Display.h).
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

} // namespace fw
