#pragma once

#include "framework/base/WinTypes.h"

#include <cstdint>
#include <functional>

// The process's clocks. Tests replace them so that nothing waits out a real delay.
//
// Threads: any; the sources are set by a test before the code under test runs.
namespace fw {

// Current time in nanoseconds since 1970-01-01 00:00:00 UTC.
std::int64_t NowNanos();

// Milliseconds since the process started, as the run-time library's clock() counts them on the
// client's platform (wall time, not processor time).
long Clock();

// Replaces the wall clock (nanoseconds since 1970); an empty function restores the real one.
void SetTimeSource(std::function<std::int64_t()> source);

// Replaces the milliseconds-since-start clock; an empty function restores the real one.
void SetClockSource(std::function<long()> source);

} // namespace fw

// Blocks the calling thread for the given number of milliseconds.
void Sleep(DWORD milliseconds);
