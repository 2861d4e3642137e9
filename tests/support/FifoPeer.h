#pragma once

#include <atomic>
#include <csignal>
#include <string>
#include <sys/types.h>
#include <thread>

namespace testenv {

// A thread that opens a FIFO and waits in that open for the FIFO's other end, as a process that
// feeds or drains one does. The constructor returns once the thread waits in its open;
// Interrupt() ends the wait and tells whether anything let it through meanwhile: an open of the
// other end, however brief, releases it for good.
class FifoPeer {
public:
    // flags: O_WRONLY for a writer, which waits for a reader; O_RDONLY for a reader.
    FifoPeer(const std::string& hostPath, int flags);
    ~FifoPeer();
    FifoPeer(const FifoPeer&) = delete;
    FifoPeer& operator=(const FifoPeer&) = delete;

    // True when the open was still waiting, false when it had been let through.
    bool Interrupt();

private:
    bool WaitsInOpen() const;

    struct sigaction previous_ {};
    std::atomic<pid_t> tid_{0};
    std::atomic<int> error_{0};
    std::thread thread_;
};

} // namespace testenv
