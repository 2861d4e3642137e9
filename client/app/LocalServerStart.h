#pragma once

#include <array>
#include <cstdint>
#include <functional>

// The ports the local server tries, in order; 0 lets the system choose. Tests replace the first
// two so that they never meet a server of another program on the fixed ports.
extern std::array<std::int32_t, 3> LocalServerPorts;

// Called between the bind of a port and the listen on it; empty in the program. Tests have another
// listener take the port in that moment, as a second instance starting at the same time can.
extern std::function<void(std::int32_t port)> LocalServerBeforeListen;
