/*
 * Reads and holds host files through OpenHostFile, so a FIFO, socket or device under the name is
 * refused rather than opened. ReadHostFile copies at most limit bytes into a string,
 * IsRegularHostFile only looks, and HeldHostFile keeps a descriptor open and names it through
 * /proc/self/fd, so that a library opening by name reaches the file that was checked.
 */
#include "framework/fs/HostFile.h"

#include "framework/fs/PathRules.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

bool fw::ReadHostFile(const std::string& hostPath, std::string& bytes, std::size_t limit) {
    bytes.clear();
    struct stat st {};
    int fd = OpenHostFile(hostPath, O_RDONLY, 0, st);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    char buffer[16384];
    // Each read asks for at most the room left, so with limit 20000 the first read asks for 16384
    // bytes and the second for 3616, and the loop then ends.
    while (ok && bytes.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        // A read interrupted by a signal is retried, not counted as a failure.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero is end of file and counts as success; a negative count is any other error.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // Partial bytes are dropped, so a failed read never looks like a short file.
    if (!ok) {
        bytes.clear();
    }
    return ok;
}

bool fw::IsRegularHostFile(const std::string& hostPath) {
    struct stat st {};
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace fw {

HeldHostFile::HeldHostFile(const std::string& hostPath) {
    struct stat opened {};
    int fd = OpenHostFile(hostPath, O_RDONLY, 0, opened);
    if (fd < 0) {
        return;
    }
    std::string name = "/proc/self/fd/" + std::to_string(fd);
    struct stat named {};
    // The /proc name must reach the same device and inode the open saw; otherwise the descriptor
    // is dropped and the path itself, already found to be a regular file, is the name.
    if (stat(name.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
        fd_ = fd;
        name_ = std::move(name);
        return;
    }
    close(fd);
    name_ = hostPath;
}

HeldHostFile::~HeldHostFile() {
    Close();
}

HeldHostFile::HeldHostFile(HeldHostFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {
    other.name_.clear();
}

HeldHostFile& HeldHostFile::operator=(HeldHostFile&& other) noexcept {
    // Without this guard a self-move would Close and lose both the descriptor and the name.
    if (this != &other) {
        Close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        other.name_.clear();
    }
    return *this;
}

void HeldHostFile::Close() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // The name is cleared even without a descriptor, so Name() is empty after Close in every case.
    name_.clear();
}

} // namespace fw
