#pragma once

#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

// The shell and path calls the client makes, over the prefix (see Prefix.h).
//
// Threads: any.

constexpr int CSIDL_COMMON_APPDATA = 0x0023;
constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// The common application-data folder is C:\ProgramData: <prefix>/drive_c/ProgramData, made when
// missing. When it is not a folder and cannot be made one, the call answers E_FAIL.
HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);

// Whether a file or folder exists at the path.
BOOL PathFileExistsA(LPCSTR path);

// The running executable's path as a Windows path (Z:\... for a host path outside the prefix).
// A buffer too small gets the path cut short and terminated, and the call answers its size with
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HANDLE module, LPSTR fileName, DWORD size);

namespace fw {

// Replaces the executable path GetModuleFileNameA reports; an empty text restores the real one.
// For tests of callers that take the path apart.
void SetModuleFileNameOverride(const CString& path);

} // namespace fw
