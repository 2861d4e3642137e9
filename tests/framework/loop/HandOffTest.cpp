#include "framework/loop/HandOff.h"

#include "framework/loop/UsableProcessors.h"
#include "tests/framework/loop/LoopTestFixture.h"

#include <atomic>
#include <sched.h>
#include <thread>

namespace {

// A worker's run of sends, as the start-up check makes them: a status text, then the progress.
// Answers how many of them came back answered.
int RunOfSends(int sends) {
    std::atomic<int> answered{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        for (int i = 0; i < sends; ++i) {
            int shown = -1;
            if (fw::RunOnUiThread([&] { shown = i; }) && shown == i) {
                ++answered;
            }
        }
        finished = true;
    });
    fw::RunLoopUntil([&] { return finished.load(); }, 20000, 2);
    worker.join();
    return answered.load();
}

// Keeps the test's thread, and the threads it starts, on one processor for its lifetime.
class OnOneProcessor {
public:
    OnOneProcessor() {
        sched_getaffinity(0, sizeof all_, &all_);
        int first = 0;
        while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &all_)) {
            ++first;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneProcessor() { sched_setaffinity(0, sizeof all_, &all_); }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

    bool Pinned() const { return pinned_; }

private:
    cpu_set_t all_{};
    bool pinned_ = false;
};

using HandOffTest = LoopTest;

TEST_F(HandOffTest, SendsOnASingleProcessorNeverSpin) {
    OnOneProcessor pinned;
    ASSERT_TRUE(pinned.Pinned());
    fw::HandOffSpinCounts before = fw::HandOffSpinCountsSoFar();
    EXPECT_EQ(RunOfSends(2000), 2000);
    EXPECT_EQ(fw::HandOffSpinCountsSoFar().spins, before.spins);
}

TEST_F(HandOffTest, SendsSpinWhereTwoProcessorsCanRunThem) {
    if (fw::CallingThreadUsableProcessors() < 2) {
        GTEST_SKIP() << "this process may run on one processor only";
    }
    fw::HandOffSpinCounts before = fw::HandOffSpinCountsSoFar();
    EXPECT_EQ(RunOfSends(2000), 2000);
    // Whether the spins pay off depends on the machine's load; that they are tried does not.
    EXPECT_GT(fw::HandOffSpinCountsSoFar().spins, before.spins);
}

TEST(SpinUntilTest, AnswersAtOnceWhenAlreadyReady) {
    fw::HandOffSpinCounts before = fw::HandOffSpinCountsSoFar();
    EXPECT_TRUE(fw::SpinUntil([] { return true; }, fw::kHandOffSpinMicroseconds));
    EXPECT_EQ(fw::HandOffSpinCountsSoFar().spins, before.spins);
}

TEST(SpinUntilTest, StopsSpinningOnAThreadWhoseSpinsNeverPayOff) {
    if (fw::CallingThreadUsableProcessors() < 2) {
        GTEST_SKIP() << "this process may run on one processor only";
    }
    fw::HandOffSpinCounts before = fw::HandOffSpinCountsSoFar();
    // A thread of its own, whose spins have no history.
    std::thread([] {
        for (int i = 0; i < 1000; ++i) {
            EXPECT_FALSE(fw::SpinUntil([] { return false; }, fw::kHandOffSpinMicroseconds));
        }
    }).join();
    unsigned long long spins = fw::HandOffSpinCountsSoFar().spins - before.spins;
    EXPECT_GE(spins, 1u);
    EXPECT_LE(spins, 40u);
}

} // namespace
