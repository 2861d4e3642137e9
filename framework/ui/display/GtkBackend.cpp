#include "framework/ui/display/DisplayBackend.h"

namespace fw {

std::unique_ptr<DisplayBackend> MakeGtkBackend() {
    return nullptr;
}
void InstallGtkMessageBoxPresenter() {}

} // namespace fw
