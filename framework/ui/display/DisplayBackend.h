#pragma once

#include "framework/ui/WinUser.h"
#include "framework/ui/WindowRecord.h"

#include <memory>
#include <string>
#include <vector>

// The seam between the framework's windows and what shows them. The framework owns every window's
// state (WindowRecord); a backend is told when a record changes and mirrors it. User actions
// travel the other way through UserInput.h.
//
// Threads: UI thread.
namespace fw {

// What a custom-drawn control shows: lines of text (UTF-8) and a progress bar (0..100, or -1 for
// none). The movie player control uses it.
struct PanelContent {
    std::vector<std::string> lines;
    int progress = -1;
};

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

} // namespace fw
