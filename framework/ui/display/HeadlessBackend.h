#pragma once

#include "framework/ui/display/DisplayBackend.h"

#include <memory>

namespace fw {

// The backend that draws nothing; see HeadlessBackend.cpp.
std::unique_ptr<DisplayBackend> MakeHeadlessBackend();

} // namespace fw
