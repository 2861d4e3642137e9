#pragma once

#include "framework/ui/display/DisplayBackend.h"

#include <memory>

namespace fw {

// The GTK 3 backend; nullptr when GTK cannot open a display.
std::unique_ptr<DisplayBackend> MakeGtkBackend();

// The box presenter of the GTK backend; installed by InitDisplay.
void InstallGtkMessageBoxPresenter();

} // namespace fw
