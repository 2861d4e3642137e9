#pragma once

#include <cstdint>

// Process-wide state of the local content server.
//
// Threads: UI thread.

// The port the server listens on, written into the loopback URLs it builds; 5611 until the server
// has started, and its last value after a failed start.
extern std::int32_t ServerPort;

// Whether the first connection from another machine has been logged.
extern bool foreignPeerLogged;
