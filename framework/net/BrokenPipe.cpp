/*
 * Ignores SIGPIPE for the process and records whether that worked; the flag is set only when
 * std::signal succeeds.
 */
#include "framework/net/BrokenPipe.h"

#include <atomic>
#include <csignal>

namespace fw {
namespace {

std::atomic<bool> ignored{false};

} // namespace

void IgnoreBrokenPipeSignals() {
    if (std::signal(SIGPIPE, SIG_IGN) != SIG_ERR) {
        ignored.store(true, std::memory_order_release);
    }
}

bool BrokenPipeSignalsIgnored() {
    return ignored.load(std::memory_order_acquire);
}

} // namespace fw
