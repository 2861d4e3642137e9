/*
 * Works out the program's folders as paths that end in a backslash. GetDataFolder builds its path
 * under the common application-data folder and creates any missing levels through MakeDirectories.
 * When that folder cannot be found, it shows a message box and falls back to GetModuleFolder.
 */
#include "client/services/Folders.h"

#include "framework/fs/FileApi.h"
#include "framework/fs/ShellApi.h"
#include "framework/ui/MessageBox.h"

CString GetModuleFolder() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString folder(path);
    int slash = folder.ReverseFind('\\');
    if (slash < 0) {
        return CString();
    }
    // Keeping the backslash makes "C:\app\x.exe" give "C:\app\", so callers can append a file name
    // directly.
    return folder.Left(slash + 1);
}

CString GetDataFolder(CString subPath) {
    char common[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common) == S_OK) {
        CString path = CString(common) + "\\diduzi\\";
        if (!subPath.IsEmpty()) {
            path += subPath + "\\";
        }
        if (!PathFileExistsA(path)) {
            MakeDirectories(path);
        }
        return path;
    }
    AfxMessageBox("获取web目录失败", MB_OK);
    CString path = GetModuleFolder();
    if (!subPath.IsEmpty()) {
        path += subPath + "\\";
    }
    return path;
}

bool MakeDirectories(CString path) {
    if (path.GetLength() < 5) {
        return false;
    }
    if (path.Right(1) != "\\") {
        path += "\\";
    }
    int slash = path.Find('\\');
    // For a path that starts with a drive, such as C:\a\b, the slash after "C:" is skipped. The
    // first folder tried is then "C:\a\", followed by "C:\a\b\" once the trailing backslash is
    // added.
    if (slash > 0 && path[slash - 1] == ':') {
        slash = path.Find('\\', slash + 1);
    }
    while (slash >= 0) {
        CString folder = path.Left(slash + 1);
        if (!PathFileExistsA(folder)) {
            CreateDirectoryA(folder, nullptr);
        }
        slash = path.Find('\\', slash + 1);
    }
    return true;
}

bool FileExists(CString path) {
    return PathFileExistsA(path) != FALSE;
}
