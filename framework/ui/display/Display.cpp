/*
 * Holds the one display backend in a function-local static. Display() puts the headless backend in
 * place on first use when none was chosen.
 */
#include "framework/ui/display/Display.h"

#include "framework/ui/WindowRecord.h"
#include "framework/ui/display/HeadlessBackend.h"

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

void UseDisplayBackend(std::unique_ptr<DisplayBackend> backend) {
    // The previous backend is destroyed here; nullptr puts a new headless backend in place instead
    // of leaving the slot empty.
    Current() = backend ? std::move(backend) : MakeHeadlessBackend();
}

bool HasDisplay() {
    return Display().Draws();
}

void SetControlPanel(HWND control, const PanelContent& content) {
    // A handle with no window record is ignored.
    if (WindowRecord* record = FindWindowRecord(control)) {
        Display().PanelChanged(*record, content);
    }
}

} // namespace fw
