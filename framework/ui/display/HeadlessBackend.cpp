#include "framework/ui/display/HeadlessBackend.h"

#include "framework/ui/display/SystemMetrics.h"

namespace fw {
namespace {

// Draws nothing: the framework's records are the windows. The screen is fixed so that layouts
// computed without a display are the same on every machine.
class HeadlessBackend : public DisplayBackend {
public:
    bool Draws() const override { return false; }
    RECT ScreenRect() override { return RECT{0, 0, HeadlessScreenWidth, HeadlessScreenHeight}; }
    RECT WorkArea() override {
        return RECT{0, 0, HeadlessScreenWidth, HeadlessScreenHeight - HeadlessTaskBarHeight};
    }
    void WindowCreated(const WindowRecord&) override {}
    void WindowDestroyed(HWND) override {}
    void TextChanged(const WindowRecord&) override {}
    void GeometryChanged(const WindowRecord&) override {}
    void IconChanged(const WindowRecord&) override {}
    void PanelChanged(const WindowRecord&, const PanelContent&) override {}
};

} // namespace

std::unique_ptr<DisplayBackend> MakeHeadlessBackend() {
    return std::make_unique<HeadlessBackend>();
}

} // namespace fw
