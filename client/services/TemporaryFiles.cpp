#include "client/services/TemporaryFiles.h"

#include "framework/fs/FileApi.h"
#include "framework/process/ProcessApi.h"

#include <cstdlib>

namespace {

struct SplitPath {
    CString folder; // with its trailing "\", or empty
    CString name;
};

SplitPath Split(const CString& target) {
    int slash = target.ReverseFind('\\');
    if (slash < 0) {
        return {CString(), target};
    }
    return {target.Left(slash + 1), target.Mid(slash + 1)};
}

// The process id of a temporary name "~<name>.<id>.<number><suffix>"; 0 when the name is not of
// that form.
DWORD ProcessIdOf(const CString& found, const CString& name, const CString& suffix) {
    CString head = "~" + name + ".";
    if (found.GetLength() <= head.GetLength() + suffix.GetLength() || found.Left(head.GetLength()) != head ||
        found.Right(suffix.GetLength()) != suffix) {
        return 0;
    }
    CString middle = found.Mid(head.GetLength(), found.GetLength() - head.GetLength() - suffix.GetLength());
    int dot = middle.Find('.');
    if (dot <= 0 || dot == middle.GetLength() - 1) {
        return 0;
    }
    for (int i = 0; i < middle.GetLength(); ++i) {
        if (i != dot && (middle[i] < '0' || middle[i] > '9')) {
            return 0;
        }
    }
    return static_cast<DWORD>(std::strtoul(middle.Left(dot).GetString(), nullptr, 10));
}

bool ProcessRuns(DWORD processId) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) {
        // Only "no such process" is known to mean that it ended; a refusal means it is there.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    bool runs = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return runs;
}

} // namespace

void RemoveStaleTemporaries(const CString& target, const CString& suffix) {
    SplitPath parts = Split(target);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(parts.folder + "~" + parts.name + ".*" + suffix, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD self = GetCurrentProcessId();
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            continue;
        }
        DWORD owner = ProcessIdOf(found.cFileName, parts.name, suffix);
        if (owner != 0 && owner != self && !ProcessRuns(owner)) {
            DeleteFileA(parts.folder + found.cFileName);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

bool ReplaceFileWhole(const CString& target, const void* bytes, DWORD length) {
    CString temporaryPath;
    fw::UniqueHandle file = fw::CreateTemporaryBeside(target, ".tmp", temporaryPath);
    if (!file) {
        return false;
    }
    DWORD written = 0;
    // On disk before it takes the target's name, so a crash never leaves an empty file there.
    bool whole = WriteFile(file.Get(), bytes, length, &written, nullptr) && written == length &&
                 FlushFileBuffers(file.Get());
    if (file.Reset() && whole && MoveFileExA(temporaryPath, target, MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    DeleteFileA(temporaryPath);
    return false;
}
