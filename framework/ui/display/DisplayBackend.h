#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/WindowRecord.h"
#include "framework/ui/display/Display.h"

#include <memory>
#include <string>

// The seam between the framework's windows and what shows them. The framework owns every window's
// state (WindowRecord); a backend is told when a record changes and mirrors it. User actions
// travel the other way through UserInput.h.
//
// Threads: UI thread.
namespace fw {

class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    virtual bool Draws() const = 0;

    // The whole screen and the part of it not covered by panels, in pixels.
    virtual RECT ScreenRect() = 0;
    virtual RECT WorkArea() = 0;

    virtual void WindowCreated(const WindowRecord& record) = 0;
    virtual void WindowDestroyed(HWND hwnd) = 0;
    virtual void TextChanged(const WindowRecord& record) = 0;
    // Position, size, show state or visibility changed.
    virtual void GeometryChanged(const WindowRecord& record) = 0;
    virtual void IconChanged(const WindowRecord& record) = 0;
    virtual void PanelChanged(const WindowRecord& record, const PanelContent& content) = 0;
};

// The backend in place; the headless one until InitDisplay chooses another.
DisplayBackend& Display();

std::unique_ptr<DisplayBackend> MakeHeadlessBackend();

// nullptr when GTK cannot open a display.
std::unique_ptr<DisplayBackend> MakeGtkBackend();

// The box presenter of the GTK backend; installed by InitDisplay.
void InstallGtkMessageBoxPresenter();

} // namespace fw
