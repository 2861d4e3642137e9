/*
 * Implements the platform's folder and file-name calls on host paths: creating and removing
 * folders, deleting, moving and copying files, and the current and full paths. Each call maps its
 * path arguments through HostPathForCall and turns host failures into platform error codes. Delete
 * and move look up the file's identity among open files, so an open made without FILE_SHARE_DELETE
 * refuses them with a sharing violation. A move across host file systems falls back to
 * CopyHostFile followed by unlinking the source.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/FileObject.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"
#include "framework/fs/Prefix.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

// Copies a file's bytes, for a move across host file systems.
bool CopyHostFile(const std::string& from, const std::string& to) {
    struct stat st {};
    int in = OpenHostFile(from, O_RDONLY, 0, st);
    if (in < 0) {
        return false;
    }
    struct stat written {};
    int out = OpenHostFile(to, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777, written);
    if (out < 0) {
        // The destination takes the source's permission bits. errno from the failed open is saved
        // across close(in), so the caller's FailWithErrno reports that failure.
        int error = errno;
        close(in);
        errno = error;
        return false;
    }
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 is end of file and succeeds; a negative read fails. Interrupted reads and
        // writes are retried, and a write of 0 counts as failure so the loop cannot spin.
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) {
            break;
        }
    }
    close(in);
    // Closing the destination can report a write error the writes did not, so it counts toward the
    // result.
    if (close(out) != 0) {
        ok = false;
    }
    return ok;
}

// Windows path arithmetic for GetFullPathNameA: joins a relative path to the current folder and
// resolves "." and ".." segments.
CString FullWindowsPath(const CString& path) {
    // With current folder C:\work, "..\a\.\b\" becomes C:\work\..\a\.\b\. Its segments reduce to a
    // and b, and the trailing backslash is kept, giving C:\a\b\. "\tmp" takes only the drive and
    // gives C:\tmp.
    CString full = path;
    full.Replace('/', '\\');
    bool hasDrive = full.GetLength() >= 2 && full[1] == ':';
    if (!hasDrive) {
        char current[MAX_PATH];
        GetCurrentDirectoryA(MAX_PATH, current);
        CString base(current);
        if (full.GetLength() > 0 && full[0] == '\\') {
            full = base.Left(2) + full;
        } else {
            if (base.Right(1) != "\\") {
                base += "\\";
            }
            full = base + full;
        }
    }
    CString drive = full.Left(2);
    std::vector<CString> parts;
    CString rest = full.Mid(2);
    int start = 0;
    while (start <= rest.GetLength()) {
        int end = rest.Find('\\', start);
        if (end < 0) {
            end = rest.GetLength();
        }
        CString part = rest.Mid(start, end - start);
        // ".." never climbs above the drive's root: with no segment left, it is dropped.
        if (part == "..") {
            if (!parts.empty()) {
                parts.pop_back();
            }
        } else if (!part.IsEmpty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    CString out = drive;
    for (const CString& part : parts) {
        out += "\\" + part;
    }
    bool trailing = rest.GetLength() > 0 && rest.Right(1) == "\\";
    // A path that reduces to no segments is the drive root, such as "C:\".
    if (parts.empty() || trailing) {
        out += "\\";
    }
    return out;
}

} // namespace
} // namespace fw

BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* /*security*/) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(pathName, host)) {
        return FALSE;
    }
    // In the prefix a folder is its owner's alone: it holds the log, the cache, recordings and what
    // the self-update installs. Elsewhere the host's defaults hold.
    if (mkdir(host.c_str(), IsInPrefix(host) ? 0700 : 0777) != 0) {
        // ENOENT here means the parent folder is missing.
        if (errno == ENOENT) {
            return Fail(ERROR_PATH_NOT_FOUND);
        }
        return FailWithErrno();
    }
    // The creation time is stamped through a descriptor. If the folder cannot be opened, it is
    // still made and reported as created.
    int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        StampCreationTime(fd);
        close(fd);
    }
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR pathName) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(pathName, host)) {
        return FALSE;
    }
    if (rmdir(host.c_str()) != 0) {
        return errno == ENOTDIR ? Fail(ERROR_DIRECTORY) : FailWithErrno();
    }
    return TRUE;
}

BOOL DeleteFileA(LPCSTR fileName) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(fileName, host)) {
        return FALSE;
    }
    struct stat st {};
    // lstat judges a link itself, not its target. A folder, or a file with no write bit for
    // anyone, is refused with access denied.
    if (lstat(host.c_str(), &st) != 0) {
        return FailWithErrno();
    }
    if (S_ISDIR(st.st_mode) || (st.st_mode & 0222) == 0) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    FileIdentity identity;
    // IdentityOfPath follows links, so for a link it is the opens of the link's target that are
    // checked.
    if (IdentityOfPath(host, identity) && OpenDeniesDelete(identity)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    if (unlink(host.c_str()) != 0) {
        return FailWithErrno();
    }
    return TRUE;
}

BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags) {
    using namespace fw;
    std::string from;
    std::string to;
    if (!HostPathForCall(existingName, from) || !HostPathForCall(newName, to)) {
        return FALSE;
    }
    struct stat source {};
    if (lstat(from.c_str(), &source) != 0) {
        return FailWithErrno();
    }
    FileIdentity identity;
    if (IdentityOfPath(from, identity) && OpenDeniesDelete(identity)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    struct stat target {};
    if (lstat(to.c_str(), &target) == 0) {
        // An existing target needs MOVEFILE_REPLACE_EXISTING, must not be a folder, must have a
        // write bit and must not be held open without FILE_SHARE_DELETE.
        if (!(flags & MOVEFILE_REPLACE_EXISTING) || S_ISDIR(target.st_mode)) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        // A device, pipe or socket of the host is no file the platform could replace.
        if (!S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode)) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        if ((target.st_mode & 0222) == 0) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        if (IdentityOfPath(to, identity) && OpenDeniesDelete(identity)) {
            return Fail(ERROR_SHARING_VIOLATION);
        }
    }
    if (rename(from.c_str(), to.c_str()) == 0) {
        return TRUE;
    }
    // rename fails with EXDEV across host file systems. A file may then be copied and its source
    // unlinked, when MOVEFILE_COPY_ALLOWED is set; a folder is never copied.
    if (errno == EXDEV && (flags & MOVEFILE_COPY_ALLOWED) && !S_ISDIR(source.st_mode)) {
        if (CopyHostFile(from, to) && unlink(from.c_str()) == 0) {
            return TRUE;
        }
        return FailWithErrno();
    }
    return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailWithErrno();
}

BOOL MoveFileA(LPCSTR existingName, LPCSTR newName) {
    // Without MOVEFILE_REPLACE_EXISTING, an existing target makes this fail with
    // ERROR_ALREADY_EXISTS.
    return MoveFileExA(existingName, newName, MOVEFILE_COPY_ALLOWED);
}

BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists) {
    using namespace fw;
    std::string from;
    std::string to;
    if (!HostPathForCall(existingName, from) || !HostPathForCall(newName, to)) {
        return FALSE;
    }
    struct stat target {};
    // CopyHostFile truncates an existing target, which is checked only for failIfExists and for
    // having no write bit.
    if (lstat(to.c_str(), &target) == 0) {
        if (failIfExists) {
            return Fail(ERROR_FILE_EXISTS);
        }
        if ((target.st_mode & 0222) == 0) {
            return Fail(ERROR_ACCESS_DENIED);
        }
    }
    if (!CopyHostFile(from, to)) {
        return FailWithErrno();
    }
    return TRUE;
}

DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer) {
    char host[4096];
    if (!getcwd(host, sizeof host)) {
        fw::FailWithErrno();
        return 0;
    }
    CString path = fw::FromHostPath(host);
    // A trailing backslash is dropped, except from a drive root such as "C:\".
    if (path.GetLength() > 3 && path.Right(1) == "\\") {
        path = path.Left(path.GetLength() - 1);
    }
    DWORD needed = static_cast<DWORD>(path.GetLength()) + 1;
    // With no buffer or too small a one, the size needed including the terminating zero is
    // returned. On success the length is returned without it.
    if (!buffer || bufferLength < needed) {
        return needed;
    }
    std::memcpy(buffer, path.GetString(), needed);
    return needed - 1;
}

BOOL SetCurrentDirectoryA(LPCSTR pathName) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(pathName, host)) {
        return FALSE;
    }
    if (chdir(host.c_str()) != 0) {
        return FailWithErrno();
    }
    return TRUE;
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
    if (!fileName || !*fileName) {
        fw::Fail(ERROR_INVALID_PARAMETER);
        return 0;
    }
    CString full = fw::FullWindowsPath(CString(fileName));
    DWORD needed = static_cast<DWORD>(full.GetLength()) + 1;
    if (!buffer || bufferLength < needed) {
        return needed;
    }
    std::memcpy(buffer, full.GetString(), needed);
    if (filePart) {
        // filePart points into the caller's buffer just after the last backslash. It is null when
        // the path ends in a backslash.
        int slash = full.ReverseFind('\\');
        *filePart = slash >= 0 && slash + 1 < full.GetLength() ? buffer + slash + 1 : nullptr;
    }
    return needed - 1;
}
