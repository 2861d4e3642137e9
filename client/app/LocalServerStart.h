#pragma once

#include <array>
#include <cstdint>

// The ports the local server tries, in order; 0 lets the system choose. Tests replace the first
// two so that they never meet a server of another program on the fixed ports.
extern std::array<std::int32_t, 3> LocalServerPorts;
