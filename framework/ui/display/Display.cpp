#include "framework/ui/display/Display.h"

#include "framework/ui/MessageBox.h"
#include "framework/ui/display/DisplayBackend.h"

#include <cstdlib>

namespace fw {
namespace {

std::unique_ptr<DisplayBackend>& Current() {
    static std::unique_ptr<DisplayBackend> backend;
    return backend;
}

} // namespace

DisplayBackend& Display() {
    std::unique_ptr<DisplayBackend>& backend = Current();
    if (!backend) {
        backend = MakeHeadlessBackend();
    }
    return *backend;
}

bool InitDisplay(DisplayMode mode) {
    std::unique_ptr<DisplayBackend> chosen;
    if (mode == DisplayMode::Gtk ||
        (mode == DisplayMode::Automatic && std::getenv("DISPLAY") && *std::getenv("DISPLAY"))) {
        chosen = MakeGtkBackend();
    }
    bool gotWhatWasAsked = mode != DisplayMode::Gtk || chosen;
    if (chosen) {
        Current() = std::move(chosen);
        InstallGtkMessageBoxPresenter();
    } else {
        Current() = MakeHeadlessBackend();
        SetMessageBoxPresenter(nullptr);
    }
    return gotWhatWasAsked;
}

void EndDisplay() {
    SetMessageBoxPresenter(nullptr);
    Current() = MakeHeadlessBackend();
}

bool HasDisplay() {
    return Display().Draws();
}

void SetControlPanel(HWND control, const PanelContent& content) {
    if (WindowRecord* record = FindWindowRecord(control)) {
        Display().PanelChanged(*record, content);
    }
}

} // namespace fw
