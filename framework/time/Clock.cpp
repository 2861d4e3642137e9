/*
 * Keeps optional replacement sources for the wall clock and the since-start clock behind one
 * mutex; each reader calls the replacement when one is set, else the real clock.
 */
#include "framework/time/Clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace fw {
namespace {

// Taken during static initialisation, so Clock counts from then rather than from main.
const auto processStart = std::chrono::steady_clock::now();

std::mutex sourceMutex;
std::function<std::int64_t()> timeSource;
std::function<long()> clockSource;

} // namespace

std::int64_t NowNanos() {
    {
        // The source runs with the mutex held, so it must not call NowNanos, Clock or the setters.
        std::lock_guard lock(sourceMutex);
        if (timeSource) {
            return timeSource();
        }
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

long Clock() {
    {
        std::lock_guard lock(sourceMutex);
        if (clockSource) {
            return clockSource();
        }
    }
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - processStart)
            .count());
}

void SetTimeSource(std::function<std::int64_t()> source) {
    std::lock_guard lock(sourceMutex);
    timeSource = std::move(source);
}

void SetClockSource(std::function<long()> source) {
    std::lock_guard lock(sourceMutex);
    clockSource = std::move(source);
}

} // namespace fw

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}
