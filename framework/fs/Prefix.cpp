#include "framework/fs/Prefix.h"

#include "framework/text/Gbk.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

// The folders the framework makes in the prefix hold a child's voice recordings, the log and what
// the program runs and serves: only their owner may look inside.
constexpr mode_t kOwnerOnly = 0700;
constexpr const char* kWhichPrefix = " (DIDUZI_PREFIX, default ~/.diduzi)";

std::mutex preparedMutex;
std::string preparedPrefix;

std::mutex dataFoldersMutex;
std::vector<std::string> dataFolders;

std::string CurrentFolder() {
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

std::string ModeText(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// The home folder of the user's passwd entry, looked up once; empty when there is no entry or no
// absolute home in it.
const std::string& PasswdHome() {
    static const std::string home = [] {
        long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        int error = 0;
        while ((error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
        }
        if (error != 0 || !found || !found->pw_dir || found->pw_dir[0] != '/') {
            return std::string();
        }
        return std::string(found->pw_dir);
    }();
    return home;
}

// A prefix that is not there is made with the folders above it that are missing. One that is
// there keeps its mode.
void MakePrefixFolder(const std::string& prefix) {
    struct stat st {};
    if (stat(prefix.c_str(), &st) == 0) {
        return;
    }
    for (size_t slash = prefix.find('/', 1); slash != std::string::npos;
         slash = prefix.find('/', slash + 1)) {
        mkdir(prefix.substr(0, slash).c_str(), 0755);
    }
    mkdir(prefix.c_str(), kOwnerOnly);
}

// Why a folder of the prefix cannot be used, with how to mend it; empty when it can. Whoever else
// owns a folder there, or may write in it, decides what the program reads from it: where its
// connections go, what the self-update installs, what the local server serves.
std::string FolderProblem(const std::string& folder) {
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
        return std::strerror(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return "not a folder";
    }
    uid_t self = geteuid();
    if (info.st_uid != self) {
        return "owned by user " + std::to_string(info.st_uid) + ", not by this user (" +
               std::to_string(self) + "); use a prefix of your own";
    }
    if (info.st_mode & (S_IWGRP | S_IWOTH)) {
        return "group or others may write in it (mode " + ModeText(info.st_mode) +
               "); make it the owner's alone (chmod go-w), or use another prefix";
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return std::strerror(errno);
    }
    return std::string();
}

// Why the way to the prefix lets someone else put another folder in its place after the check,
// naming the folder or link at fault; empty when it does not. Whoever may write in a folder above
// the prefix may move what it holds away, unless the folder's sticky bit (as on /tmp) keeps each
// entry for its owner; and a symbolic link there can be pointed elsewhere by whoever owns it.
std::string WayProblem(const std::string& prefix, std::string& at) {
    std::string path = prefix[0] == '/' ? prefix : CurrentFolder() + "/" + prefix;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        at = path.substr(0, slash);
        struct stat link {};
        struct stat parent {};
        std::string parentPath = at.substr(0, std::max<size_t>(at.rfind('/'), 1));
        // The rule the kernel applies with fs.protected_symlinks: a link in a folder that others
        // may write in is followed only when it is the user's or the folder owner's.
        if (lstat(at.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
            stat(parentPath.c_str(), &parent) == 0 && (parent.st_mode & (S_IWGRP | S_IWOTH)) &&
            link.st_uid != geteuid() && link.st_uid != parent.st_uid) {
            return "a symbolic link of user " + std::to_string(link.st_uid) +
                   " in a folder others may write in, which its owner may point elsewhere at any time; use a "
                   "prefix of your own";
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    // The folders above the prefix as they really are: those of the nearest one that is there, and
    // it too, whatever links lead to it.
    std::string above = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
    char resolved[PATH_MAX];
    while (!realpath(above.c_str(), resolved)) {
        if (above == "/") {
            return std::string();
        }
        above = above.substr(0, std::max<size_t>(above.rfind('/'), 1));
    }
    std::string real = resolved;
    for (size_t slash = 0;; slash = real.find('/', slash + 1)) {
        at = slash == 0 ? std::string("/") : real.substr(0, slash);
        struct stat info {};
        if (stat(at.c_str(), &info) == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) &&
            !(info.st_mode & S_ISVTX)) {
            return "group or others may write in it (mode " + ModeText(info.st_mode) +
                   ") and so put another prefix in place of this one; use a prefix in a folder of your own";
        }
        if (slash == std::string::npos) {
            return std::string();
        }
    }
}

// The folders from the prefix down to each data folder: the prefix, drive_c and C:\ProgramData,
// then the folders on the way to a data folder that are there.
std::vector<std::string> FoldersToCheck(const std::string& prefix) {
    std::vector<std::string> folders = {prefix, prefix + "/drive_c", prefix + "/drive_c/ProgramData"};
    std::vector<std::string> named;
    {
        std::lock_guard lock(dataFoldersMutex);
        named = dataFolders;
    }
    for (const std::string& windowsPath : named) {
        std::string host = WithoutTrailingSlashes(ToHostPath(windowsPath.c_str()));
        if (host.compare(0, prefix.size() + 1, prefix + "/") != 0) {
            continue;
        }
        for (size_t slash = host.find('/', prefix.size() + 1);; slash = host.find('/', slash + 1)) {
            std::string folder = host.substr(0, slash);
            struct stat info {};
            if (lstat(folder.c_str(), &info) != 0) {
                break;
            }
            if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
                folders.push_back(folder);
            }
            if (slash == std::string::npos) {
                break;
            }
        }
    }
    return folders;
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

std::string ResolvePrefix() {
    const char* configured = std::getenv("DIDUZI_PREFIX");
    if (configured && *configured) {
        return WithoutTrailingSlashes(configured);
    }
    // Without HOME (a service, a cron job, env -i) the prefix is still the user's own, in the home
    // folder the system keeps for the user, and never in a folder shared with other users.
    const char* home = std::getenv("HOME");
    std::string base = WithoutTrailingSlashes(home && *home ? home : PasswdHome());
    if (base.empty()) {
        return std::string();
    }
    return (base == "/" ? std::string() : base) + "/.diduzi";
}

std::string PrefixDir() {
    std::string prefix = ResolvePrefix();
    if (prefix.empty()) {
        return prefix;
    }
    std::lock_guard lock(preparedMutex);
    if (preparedPrefix != prefix) {
        // Each folder is made only inside one that is the user's own: nothing is added to a folder
        // that another user made or may write in, which CheckPrefix then refuses.
        std::string at;
        bool prepared = WayProblem(prefix, at).empty();
        if (prepared) {
            MakePrefixFolder(prefix);
        }
        std::string folder = prefix;
        for (const char* child : {"/drive_c", "/ProgramData"}) {
            if (!prepared || !FolderProblem(folder).empty()) {
                prepared = false;
                break;
            }
            folder += child;
            mkdir(folder.c_str(), kOwnerOnly);
        }
        if (prepared) {
            preparedPrefix = prefix;
        }
    }
    return prefix;
}

void AddDataFolder(const char* windowsPath) {
    std::lock_guard lock(dataFoldersMutex);
    dataFolders.emplace_back(windowsPath ? windowsPath : "");
}

bool CheckPrefix(std::string& problem) {
    std::string prefix = PrefixDir();
    if (prefix.empty()) {
        problem = "cannot use the prefix: HOME is not set and user " + std::to_string(geteuid()) +
                  " has no home folder in the passwd database; set HOME or DIDUZI_PREFIX";
        return false;
    }
    auto refuse = [&](const std::string& folder, const std::string& reason) {
        problem = "cannot use the prefix " + prefix + kWhichPrefix + ": " + folder + ": " + reason;
        return false;
    };
    std::string at;
    if (std::string reason = WayProblem(prefix, at); !reason.empty()) {
        return refuse(at, reason);
    }
    for (const std::string& folder : FoldersToCheck(prefix)) {
        if (std::string reason = FolderProblem(folder); !reason.empty()) {
            return refuse(folder, reason);
        }
    }
    return true;
}

bool IsInPrefix(const std::string& hostPath) {
    std::string prefix = ResolvePrefix();
    if (prefix.empty()) {
        return false;
    }
    // A relative prefix (DIDUZI_PREFIX=here) gives relative host paths: both sides are compared from
    // the working folder.
    auto absolute = [](const std::string& path) {
        return path.empty() || path[0] != '/' ? CurrentFolder() + "/" + path : path;
    };
    std::string inside = absolute(prefix) + "/";
    return absolute(hostPath).compare(0, inside.size(), inside) == 0;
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
