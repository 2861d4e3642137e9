#include "framework/media/DynamicLibrary.h"

#include "framework/fs/FileApi.h"
#include "framework/fs/HostFile.h"
#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "framework/text/CString.h"

#include <dlfcn.h>
#include <string>

namespace {

// The folder part of a Windows path, with its trailing "\"; empty when there is none.
CString FolderOf(const CString& path) {
    int slash = path.ReverseFind('\\');
    return slash < 0 ? CString() : path.Left(slash + 1);
}

// Where a library is looked for: a name with a folder is taken as a path, and one without in the
// program folder only. The current folder is wherever the program was started from, and a library
// there would run as the user with everything the user may do. Empty when the program folder is
// unknown.
CString LibraryPath(const CString& name) {
    if (name.Find('\\') >= 0 || name.Find('/') >= 0 || name.Find(':') >= 0) {
        return name;
    }
    char module[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return CString();
    }
    CString folder = FolderOf(module);
    return folder.IsEmpty() ? CString() : folder + name;
}

} // namespace

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (!fileName || !*fileName) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    CString name = fileName;
    int lastSlash = name.ReverseFind('\\');
    if (name.Mid(lastSlash + 1).Find('.') < 0) {
        name += ".dll";
    }
    CString path = LibraryPath(name);
    std::string host = path.IsEmpty() ? std::string() : fw::ToHostPath(path);
    // Only a regular file is handed to the loader, which opens it itself: a FIFO there would hold
    // it up.
    if (host.empty() || !fw::IsRegularHostFile(host)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<HMODULE>(library);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
    if (!module || !procName) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* symbol = dlsym(static_cast<void*>(module), procName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module) {
    if (!module || dlclose(static_cast<void*>(module)) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
