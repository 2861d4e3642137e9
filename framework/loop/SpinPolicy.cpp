#include "framework/loop/SpinPolicy.h"

#include <algorithm>

namespace fw {
namespace {

// A spin shorter than this catches next to nothing a sleep would not: the policy stops instead.
constexpr int kShortestSpinMicroseconds = 10;
// Room above twice the average, so a spin that pays off a little later than usual still does.
constexpr int kSpinSlackMicroseconds = 20;
// Sleeps between tries while stopped: first, and at most, as failed tries space them out.
constexpr int kFirstTryInterval = 8;
constexpr int kLongestTryInterval = 256;

} // namespace

SpinPolicy::SpinPolicy(int longestMicroseconds)
    : longest_(std::max(longestMicroseconds, 0)), limit_(longest_), averagePaid_(longest_ / 4),
      tryInterval_(kFirstTryInterval) {}

int SpinPolicy::NextSpinMicroseconds() {
    if (limit_ > 0) {
        return limit_;
    }
    if (sleepsBeforeTry_ > 0) {
        --sleepsBeforeTry_;
        return 0;
    }
    // A try spins as long as the policy ever does: a shorter one could miss what a full spin finds.
    return longest_;
}

void SpinPolicy::SpinEnded(bool handedOver, int spentMicroseconds) {
    if (handedOver) {
        averagePaid_ += (std::clamp(spentMicroseconds, 0, longest_) - averagePaid_) / 8;
        limit_ = std::min(std::max(2 * averagePaid_ + kSpinSlackMicroseconds, kShortestSpinMicroseconds),
                          longest_);
        tryInterval_ = kFirstTryInterval;
        sleepsBeforeTry_ = 0;
        return;
    }
    if (limit_ == 0) {
        // A failed try: the next one waits longer.
        tryInterval_ = std::min(2 * tryInterval_, kLongestTryInterval);
        sleepsBeforeTry_ = tryInterval_;
        return;
    }
    limit_ /= 2;
    if (limit_ < kShortestSpinMicroseconds) {
        limit_ = 0;
        sleepsBeforeTry_ = tryInterval_;
    }
}

} // namespace fw
