#include "framework/fs/Prefix.h"

#include "framework/text/Gbk.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

std::mutex preparedMutex;
std::string preparedPrefix;

void MakeFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
}

// A prefix that is not there is made with the folders above it that are missing. It holds a
// child's voice recordings, so only its owner may look inside. One that is there keeps its mode.
void MakePrefixFolder(const std::string& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
        return;
    }
    for (size_t slash = prefix.find('/', 1); slash != std::string::npos;
         slash = prefix.find('/', slash + 1)) {
        MakeFolder(prefix.substr(0, slash));
    }
    mkdir(prefix.c_str(), 0700);
}

std::string CurrentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// Host form of the part of a Windows path after its drive: separators become "/", runs of them
// collapse, and the bytes are converted from GBK to UTF-8.
std::string HostTail(const std::string& tail) {
    std::string out;
    out.reserve(tail.size());
    for (size_t pos = 0; pos < tail.size();) {
        int length = CharLength(tail, pos);
        if (length == 2) {
            out.append(tail, pos, 2);
        } else {
            char c = tail[pos] == '\\' ? '/' : tail[pos];
            if (c != '/' || out.empty() || out.back() != '/') {
                out.push_back(c);
            }
        }
        pos += static_cast<size_t>(length);
    }
    return GbkToUtf8(out);
}

} // namespace

std::string PrefixDir() {
    const char* configured = std::getenv("DIDUZI_PREFIX");
    std::string prefix;
    if (configured && *configured) {
        prefix = configured;
    } else {
        const char* home = std::getenv("HOME");
        prefix = std::string(home && *home ? home : "/tmp") + "/.diduzi";
    }
    while (prefix.size() > 1 && prefix.back() == '/') {
        prefix.pop_back();
    }
    std::lock_guard lock(preparedMutex);
    if (preparedPrefix != prefix) {
        MakePrefixFolder(prefix);
        MakeFolder(prefix + "/drive_c");
        MakeFolder(prefix + "/drive_c/ProgramData");
        preparedPrefix = prefix;
    }
    return prefix;
}

bool CheckPrefix(std::string& problem) {
    std::string prefix = PrefixDir();
    for (const std::string& folder : {prefix, prefix + "/drive_c", prefix + "/drive_c/ProgramData"}) {
        struct stat info;
        const char* reason = nullptr;
        if (stat(folder.c_str(), &info) != 0) {
            reason = std::strerror(errno);
        } else if (!S_ISDIR(info.st_mode)) {
            reason = "not a folder";
        } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
            reason = std::strerror(errno);
        }
        if (reason) {
            problem = "cannot use the prefix " + prefix + " (DIDUZI_PREFIX, default ~/.diduzi): " + folder +
                      ": " + reason;
            return false;
        }
    }
    return true;
}

std::string PrefixFile(const char* name) {
    return PrefixDir() + "/" + (name ? name : "");
}

std::string ToHostPath(const char* windowsPath) {
    std::string path(windowsPath ? windowsPath : "");
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0]))) {
        char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
        std::string tail = HostTail(path.substr(2));
        if (tail.empty() || tail[0] != '/') {
            tail.insert(tail.begin(), '/');
        }
        if (drive == 'z') {
            return tail;
        }
        std::string root = PrefixDir() + "/drive_" + std::string(1, drive);
        return tail == "/" ? root + "/" : root + tail;
    }
    // A path without a drive is relative to the working folder, and one that starts with a
    // separator lies on drive Z:, the host's root: either way the host reads it as it stands.
    return HostTail(path);
}

CString FromHostPath(const std::string& hostPath) {
    std::string path = hostPath;
    if (path.empty() || path[0] != '/') {
        path = CurrentFolder() + "/" + path;
    }
    std::string driveC = PrefixDir() + "/drive_c";
    std::string windows;
    if (path == driveC || path.compare(0, driveC.size() + 1, driveC + "/") == 0) {
        windows = "C:" + path.substr(driveC.size());
        if (windows == "C:") {
            windows += "/";
        }
    } else {
        windows = "Z:" + path;
    }
    CString out = Utf8ToGbk(windows);
    // Separators are replaced after the conversion: a GBK trail byte may be 0x5C, and only the
    // separators that were "/" become "\".
    std::string bytes = out.Str();
    for (size_t pos = 0; pos < bytes.size(); pos += CharLength(bytes, pos)) {
        if (bytes[pos] == '/') {
            bytes[pos] = '\\';
        }
    }
    return CString(bytes);
}

} // namespace fw
