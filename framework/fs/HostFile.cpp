#include "framework/fs/HostFile.h"

#include "framework/fs/PathRules.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool fw::ReadHostFile(const std::string& hostPath, std::string& bytes, std::size_t limit) {
    bytes.clear();
    struct stat st {};
    int fd = OpenHostFile(hostPath, O_RDONLY, 0, st);
    if (fd < 0) {
        return false;
    }
    bool ok = S_ISREG(st.st_mode);
    char buffer[16384];
    while (ok && bytes.size() < limit) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, limit - bytes.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    if (!ok) {
        bytes.clear();
    }
    return ok;
}
