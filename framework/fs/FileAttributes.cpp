/*
 * Maps a host entry's stat to platform attributes: a folder, an archive for a regular file, or a
 * device for anything else, plus read-only and hidden. Setting attributes changes only the host's
 * write bits.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"

#include <sys/stat.h>

namespace fw {

// Attributes of a host entry, as the platform reports them.
DWORD AttributesOf(const std::string& name, const struct stat& st) {
    DWORD attributes = S_ISDIR(st.st_mode)   ? FILE_ATTRIBUTE_DIRECTORY
                       : S_ISREG(st.st_mode) ? FILE_ATTRIBUTE_ARCHIVE
                                             : FILE_ATTRIBUTE_DEVICE;
    // The entry is read-only only when no one (owner, group or others) has a write bit, so a mode
    // of 0200 is not read-only.
    if ((st.st_mode & 0222) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    return attributes;
}

} // namespace fw

DWORD GetFileAttributesA(LPCSTR fileName) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(fileName, host)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        FailWithErrno();
        return INVALID_FILE_ATTRIBUTES;
    }
    size_t slash = host.find_last_of('/');
    // The name is the last part of the host path; a path ending in '/' gives an empty name, which
    // is never hidden.
    return AttributesOf(slash == std::string::npos ? host : host.substr(slash + 1), st);
}

BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(fileName, host)) {
        return FALSE;
    }
    struct stat st {};
    if (stat(host.c_str(), &st) != 0) {
        return FailWithErrno();
    }
    // Only the read-only attribute maps to the host; hidden follows the name and cannot be set.
    mode_t mode = st.st_mode & 07777;
    // Setting read-only clears every write bit, while clearing it adds back only the owner's: 0644
    // becomes 0444, and 0444 becomes 0644.
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222) : (mode | 0200);
    if (chmod(host.c_str(), mode) != 0) {
        return FailWithErrno();
    }
    return TRUE;
}
