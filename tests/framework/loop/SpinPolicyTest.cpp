#include "framework/loop/SpinPolicy.h"

#include <gtest/gtest.h>

namespace {

constexpr int kLongest = 300;

// Lets every spin the policy grants end in a sleep; answers how many it granted before it stopped.
int FailUntilStopped(fw::SpinPolicy& policy) {
    int spins = 0;
    for (int spin = policy.NextSpinMicroseconds(); spin > 0 && spins < 1000;
         spin = policy.NextSpinMicroseconds()) {
        policy.SpinEnded(false, spin);
        ++spins;
    }
    return spins;
}

// Waits (without spinning) through the policy's pauses until it tries a spin again; answers how many
// waits went by, or -1 when it never tried within the given number.
int WaitsUntilATry(fw::SpinPolicy& policy, int most) {
    for (int waits = 0; waits < most; ++waits) {
        if (policy.NextSpinMicroseconds() > 0) {
            return waits;
        }
    }
    return -1;
}

TEST(SpinPolicyTest, StopsAfterARunOfSpinsThatDidNotPayOff) {
    fw::SpinPolicy policy(kLongest);
    EXPECT_EQ(policy.NextSpinMicroseconds(), kLongest);
    int spins = FailUntilStopped(policy);
    EXPECT_GE(spins, 2);
    EXPECT_LE(spins, 8);
    EXPECT_TRUE(policy.Stopped());
    // Stopped, the next waits sleep at once.
    EXPECT_EQ(policy.NextSpinMicroseconds(), 0);
}

TEST(SpinPolicyTest, TriesLessOftenWhileTheTriesFail) {
    fw::SpinPolicy policy(kLongest);
    FailUntilStopped(policy);
    int tries = 0;
    int spunMicroseconds = 0;
    for (int wait = 0; wait < 10000; ++wait) {
        int spin = policy.NextSpinMicroseconds();
        if (spin > 0) {
            ++tries;
            spunMicroseconds += spin;
            policy.SpinEnded(false, spin);
            EXPECT_TRUE(policy.Stopped());
        }
    }
    // Still trying, but what the tries burn is a small share of what spinning on every wait would.
    EXPECT_GE(tries, 2);
    EXPECT_LE(tries, 60);
    EXPECT_LT(spunMicroseconds, 10000 * kLongest / 100);
}

TEST(SpinPolicyTest, ResumesWhenATryPaysOff) {
    fw::SpinPolicy policy(kLongest);
    FailUntilStopped(policy);
    // Tries fail for a while, so they space out.
    for (int i = 0; i < 5; ++i) {
        ASSERT_GE(WaitsUntilATry(policy, 1000), 0);
        policy.SpinEnded(false, kLongest);
    }
    ASSERT_GE(WaitsUntilATry(policy, 1000), 0);
    policy.SpinEnded(true, 30);
    EXPECT_FALSE(policy.Stopped());
    // Spinning again on every wait while the spins pay off.
    for (int i = 0; i < 50; ++i) {
        int spin = policy.NextSpinMicroseconds();
        ASSERT_GT(spin, 30);
        policy.SpinEnded(true, 30);
    }
    // And stopped again as soon as they do not, with tries at the first, short interval.
    FailUntilStopped(policy);
    EXPECT_TRUE(policy.Stopped());
    int waits = WaitsUntilATry(policy, 1000);
    EXPECT_GE(waits, 1);
    EXPECT_LE(waits, 16);
}

TEST(SpinPolicyTest, SpinsAboutAsLongAsRecentSpinsTookToPayOff) {
    fw::SpinPolicy policy(kLongest);
    for (int i = 0; i < 100; ++i) {
        policy.NextSpinMicroseconds();
        policy.SpinEnded(true, 15);
    }
    int quick = policy.NextSpinMicroseconds();
    EXPECT_GE(quick, 15);
    EXPECT_LE(quick, 80);

    for (int i = 0; i < 100; ++i) {
        policy.NextSpinMicroseconds();
        policy.SpinEnded(true, 200);
    }
    int slow = policy.NextSpinMicroseconds();
    EXPECT_GE(slow, 200);
    EXPECT_LE(slow, kLongest);
}

TEST(SpinPolicyTest, KeepsSpinningWhileEverySecondSpinPaysOff) {
    fw::SpinPolicy policy(kLongest);
    for (int i = 0; i < 200; ++i) {
        int spin = policy.NextSpinMicroseconds();
        ASSERT_GT(spin, 0) << "after " << i << " spins";
        policy.SpinEnded(i % 2 == 0, i % 2 == 0 ? 40 : spin);
    }
}

TEST(SpinPolicyTest, NoLongestSpinNeverSpins) {
    fw::SpinPolicy policy(0);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(policy.NextSpinMicroseconds(), 0);
    }
}

} // namespace
