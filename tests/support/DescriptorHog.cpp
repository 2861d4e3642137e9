#include "tests/support/DescriptorHog.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace testenv {

namespace {

// Descriptors above those in use that the limit leaves, to be filled: enough that a fault which
// opens more than one file at a time is not hidden by a lucky count.
constexpr int kHeadroom = 32;

int HighestOpenDescriptor() {
    int highest = 2;
    if (DIR* folder = opendir("/proc/self/fd")) {
        while (dirent* entry = readdir(folder)) {
            highest = std::max(highest, std::atoi(entry->d_name));
        }
        closedir(folder);
    }
    return highest;
}

} // namespace

DescriptorHog::DescriptorHog() {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    softLimit_ = limit.rlim_cur;
    rlim_t lowered = static_cast<rlim_t>(HighestOpenDescriptor() + 1 + kHeadroom);
    if (lowered < limit.rlim_cur) {
        rlimit reduced = limit;
        reduced.rlim_cur = lowered;
        lowered_ = setrlimit(RLIMIT_NOFILE, &reduced) == 0;
    }
    for (;;) {
        int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            if (errno != EMFILE) {
                std::abort();
            }
            break;
        }
        held_.push_back(fd);
    }
}

DescriptorHog::~DescriptorHog() {
    Release();
}

void DescriptorHog::Release() {
    for (int fd : held_) {
        close(fd);
    }
    held_.clear();
    if (lowered_) {
        rlimit limit{};
        getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(softLimit_);
        setrlimit(RLIMIT_NOFILE, &limit);
        lowered_ = false;
    }
}

} // namespace testenv
