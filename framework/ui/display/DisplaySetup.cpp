/*
 * Chooses GTK or headless at start and pairs the message-box presenter with that choice, so GTK
 * presents boxes only while the GTK backend is in place.
 */
#include "framework/ui/display/DisplaySetup.h"

#include "framework/ui/MessageBox.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/GtkBackend.h"

#include <cstdlib>
#include <memory>

namespace fw {

bool InitDisplay(DisplayMode mode) {
    std::unique_ptr<DisplayBackend> chosen;
    if (mode == DisplayMode::Gtk ||
        (mode == DisplayMode::Automatic && std::getenv("DISPLAY") && *std::getenv("DISPLAY"))) {
        chosen = MakeGtkBackend();
    }
    // Only an explicit Gtk request can fail; Headless, and Automatic that ends headless, both
    // count as served.
    bool gotWhatWasAsked = mode != DisplayMode::Gtk || chosen;
    if (chosen) {
        UseDisplayBackend(std::move(chosen));
        InstallGtkMessageBoxPresenter();
    } else {
        UseDisplayBackend(nullptr);
        SetMessageBoxPresenter(nullptr);
    }
    return gotWhatWasAsked;
}

void EndDisplay() {
    // The presenter goes first, while the GTK backend still exists.
    SetMessageBoxPresenter(nullptr);
    UseDisplayBackend(nullptr);
}

} // namespace fw
