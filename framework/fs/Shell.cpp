/*
 * Answers three Windows shell calls from the host file system. SHGetFolderPathA knows only the
 * common application-data folder, which it maps to ProgramData under the prefix and creates when
 * missing. PathFileExistsA turns a Windows path into a host path and stats it. GetModuleFileNameA
 * reports the path set through SetModuleFileNameOverride, or else the host executable as a Windows
 * path; that override is read and written only under overrideMutex.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/PathRules.h"
#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"

#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

std::mutex overrideMutex;
CString moduleOverride;

} // namespace

void SetModuleFileNameOverride(const CString& path) {
    std::lock_guard lock(overrideMutex);
    moduleOverride = path;
}

} // namespace fw

HRESULT SHGetFolderPathA(HWND /*owner*/, int folder, HANDLE /*token*/, DWORD /*flags*/, LPSTR path) {
    if (!path) {
        return E_FAIL;
    }
    // Emptied first, so every failure below leaves the caller an empty string.
    path[0] = '\0';
    if (folder != CSIDL_COMMON_APPDATA) {
        return E_FAIL;
    }
    std::string host = fw::PrefixDir() + "/drive_c/ProgramData";
    // One look when the folder is there, as it nearly always is: every log line asks for it. Made
    // again, it is the owner's alone, as the prefix made it.
    struct stat st {};
    // When the first stat fails, mkdir runs and a second stat decides; a failed mkdir is not
    // checked on its own.
    if (stat(host.c_str(), &st) != 0 && (mkdir(host.c_str(), 0700), stat(host.c_str(), &st) != 0)) {
        return E_FAIL;
    }
    if (!S_ISDIR(st.st_mode)) {
        return E_FAIL;
    }
    // The caller's buffer must hold these 15 bytes, terminator included.
    std::strcpy(path, "C:\\ProgramData");
    return S_OK;
}

BOOL PathFileExistsA(LPCSTR path) {
    std::string host;
    if (!fw::HostPathForCall(path, host)) {
        return FALSE;
    }
    struct stat st {};
    return stat(host.c_str(), &st) == 0;
}

DWORD GetModuleFileNameA(HANDLE /*module*/, LPSTR fileName, DWORD size) {
    CString path;
    {
        std::lock_guard lock(fw::overrideMutex);
        path = fw::moduleOverride;
    }
    if (path.IsEmpty()) {
        char host[4096];
        // One byte is kept back for the terminator, since readlink writes none.
        ssize_t length = readlink("/proc/self/exe", host, sizeof host - 1);
        if (length <= 0) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        host[length] = '\0';
        path = fw::FromHostPath(host);
    }
    if (!fileName || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    DWORD length = static_cast<DWORD>(path.GetLength());
    // E.g. a 20-character path with size 8 gets 7 characters and a terminator, and the call
    // answers 8.
    if (length >= size) {
        std::memcpy(fileName, path.GetString(), size - 1);
        fileName[size - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, path.GetString(), length + 1);
    SetLastError(ERROR_SUCCESS);
    return length;
}
