#include "framework/loop/HandOff.h"

#include "framework/loop/SpinPolicy.h"
#include "framework/loop/UsableProcessors.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace fw {
namespace {

// Owns the two ends of a pipe.
class Pipe {
public:
    explicit Pipe(int flags) {
        int ends[2];
        if (pipe2(ends, flags | O_CLOEXEC) == 0) {
            read_ = ends[0];
            write_ = ends[1];
        }
    }
    ~Pipe() {
        for (int fd : {read_, write_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int ReadFd() const { return read_; }
    int WriteFd() const { return write_; }

private:
    int read_ = -1;
    int write_ = -1;
};

// Never destroyed: a worker may still queue work while static objects are torn down at exit, and a
// closed descriptor number could by then belong to another file.
Pipe& QueuePipe() {
    static Pipe* pipe = new Pipe(O_NONBLOCK);
    return *pipe;
}

// Blocking: the waiter sleeps in read until its byte comes. One byte per waited task, so it never
// fills up.
Pipe& ReplyPipe() {
    thread_local Pipe pipe(0);
    return pipe;
}

// Counted only when a thread spins, so a hand-over that needs no spin pays nothing for them.
struct {
    std::atomic<unsigned long long> spins{0};
    std::atomic<unsigned long long> handedOver{0};
} spinCounts;

} // namespace

bool SpinUntil(const std::function<bool()>& ready, int microseconds) {
    if (ready()) {
        return true;
    }
    thread_local SpinPolicy policy(kHandOffSpinMicroseconds);
    int spin = std::min(policy.NextSpinMicroseconds(), microseconds);
    if (spin <= 0 || CallingThreadUsableProcessors() < 2) {
        return false;
    }
    spinCounts.spins.fetch_add(1, std::memory_order_relaxed);
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::microseconds(spin);
    for (;;) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        bool handedOver = ready();
        auto now = std::chrono::steady_clock::now();
        if (handedOver || now >= deadline) {
            auto spent = std::chrono::duration_cast<std::chrono::microseconds>(now - start).count();
            policy.SpinEnded(handedOver, static_cast<int>(spent));
            if (handedOver) {
                spinCounts.handedOver.fetch_add(1, std::memory_order_relaxed);
            }
            return handedOver;
        }
    }
}

HandOffSpinCounts HandOffSpinCountsSoFar() {
    return {spinCounts.spins.load(std::memory_order_relaxed),
            spinCounts.handedOver.load(std::memory_order_relaxed)};
}

int QueueWakeupFd() {
    return QueuePipe().ReadFd();
}

bool SignalQueuedWork() {
    int fd = QueuePipe().WriteFd();
    if (fd < 0) {
        return false;
    }
    const char signal = 1;
    // A full pipe already holds a signal the loop has not read: nothing is lost.
    while (write(fd, &signal, 1) < 0 && errno == EINTR) {
    }
    return true;
}

void DrainQueuedWorkSignals() {
    int fd = QueuePipe().ReadFd();
    if (fd < 0) {
        return;
    }
    char signals[256];
    for (;;) {
        ssize_t got = read(fd, signals, sizeof signals);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < static_cast<ssize_t>(sizeof signals)) {
            return;
        }
    }
}

int ThreadReplyWriteFd() {
    return ReplyPipe().WriteFd();
}

bool WaitForThreadReply() {
    int fd = ReplyPipe().ReadFd();
    char reply;
    for (;;) {
        ssize_t got = read(fd, &reply, 1);
        if (got == 1) {
            return true;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
}

void SendThreadReply(int replyWriteFd) {
    const char reply = 1;
    while (write(replyWriteFd, &reply, 1) < 0 && errno == EINTR) {
    }
}

} // namespace fw
