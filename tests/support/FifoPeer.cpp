#include "tests/support/FifoPeer.h"

#include "tests/support/TestEnvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testenv {

FifoPeer::FifoPeer(const std::string& hostPath, int flags) {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    // Without SA_RESTART the signal ends an open that nothing released.
    sigaction(SIGUSR1, &interrupt, &previous_);
    thread_ = std::thread([this, hostPath, flags] {
        tid_ = static_cast<pid_t>(syscall(SYS_gettid));
        int fd = open(hostPath.c_str(), flags | O_CLOEXEC);
        error_ = fd < 0 ? errno : 0;
        if (fd >= 0) {
            close(fd);
        }
    });
    EXPECT_TRUE(WaitsInOpen()) << hostPath << ": the peer never waited in its open";
}

FifoPeer::~FifoPeer() {
    if (thread_.joinable()) {
        Interrupt();
    }
    sigaction(SIGUSR1, &previous_, nullptr);
}

bool FifoPeer::Interrupt() {
    // A released open has returned, or returns whatever the signal does: the kernel lets a waiting
    // open through once the other end came, even if that end has gone again.
    pthread_kill(thread_.native_handle(), SIGUSR1);
    thread_.join();
    return error_ == EINTR;
}

// Whether the thread sleeps in its open: /proc names the call a thread waits in.
bool FifoPeer::WaitsInOpen() const {
    const std::string waiting = std::to_string(SYS_openat) + " ";
    for (int i = 0; i < 5000; ++i) {
        if (pid_t tid = tid_.load()) {
            std::string call = ReadHostFile("/proc/self/task/" + std::to_string(tid) + "/syscall");
            if (call.compare(0, waiting.size(), waiting) == 0) {
                return true;
            }
        }
        usleep(1000);
    }
    return false;
}

} // namespace testenv
