#pragma once

// Learns, for one thread, how long waiting on its processor for the other side of a hand-over is
// worth it, as an adaptive mutex does. A spin that sees the other side come has saved both threads
// a sleep and a wake-up; one that ends in a sleep all the same has only burnt its time. So the spin
// follows how long recent spins took to pay off, halves after each that did not, stops after a run
// of them, and is tried again now and then, less often for as long as the tries fail.
//
// Threads: one thread only; each thread that hands over keeps its own.
namespace fw {

class SpinPolicy {
public:
    explicit SpinPolicy(int longestMicroseconds);

    // How long to spin before the next sleep, in microseconds; 0: sleep at once.
    int NextSpinMicroseconds();

    // What the spin granted by NextSpinMicroseconds came to: whether the other side came within it,
    // and after how many microseconds.
    void SpinEnded(bool handedOver, int spentMicroseconds);

    // Whether the policy has stopped spinning and only tries it now and then.
    bool Stopped() const { return limit_ == 0; }

private:
    const int longest_;
    // The spin granted now; 0 when stopped.
    int limit_;
    // The running average time of spins that paid off, in microseconds.
    int averagePaid_;
    // While stopped: waits left to sleep through before the next try, and how many sleeps will be
    // left between that try and the following one, should it fail.
    int sleepsBeforeTry_ = 0;
    int tryInterval_;
};

} // namespace fw
