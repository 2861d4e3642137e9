#include "client/services/TemporaryFiles.h"

#include "client/services/Folders.h"
#include "framework/fs/FileApi.h"
#include "framework/process/ProcessApi.h"

#include <vector>

namespace {

constexpr const char* kSuffixes[] = {kPartSuffix, kTemporarySuffix};
// The cache root in the data folder; its folders hold the cache files.
constexpr const char* kCacheFolder = "w3\\";
// The one file the program downloads into its program folder.
constexpr const char* kLoadingMovie = "clientloading.swf";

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

// Whether the temporary's process may still work on it. One of this process's id is this
// process's only when it made that very file: any other (another name with a number it used, or a
// number it never gave out) was left by an earlier process with the same id.
bool OwnerMayRun(DWORD owner, unsigned long number, const CString& path) {
    if (owner == GetCurrentProcessId()) {
        return fw::MadeByThisProcess(number, path);
    }
    return ProcessRuns(owner);
}

// Deletes the found file when it is a plain file and its process has ended. A symbolic link, a
// folder or a device (a FIFO, a socket) is never the name maker's, whatever its name.
bool DeleteIfStale(const CString& folder, const WIN32_FIND_DATAA& found, DWORD owner, unsigned long number) {
    constexpr DWORD kNoTemporary =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    CString path = folder + found.cFileName;
    if ((found.dwFileAttributes & kNoTemporary) || OwnerMayRun(owner, number, path)) {
        return false;
    }
    // An unzipped entry's temporary carries the entry's attributes, read-only among them.
    if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
        SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    }
    return DeleteFileA(path) != FALSE;
}

bool IsLoadingMovie(const CString& targetName) {
    return targetName == kLoadingMovie;
}

} // namespace

void RemoveStaleTemporaries(const CString& target, const CString& suffix) {
    SplitPath parts = Split(target);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(parts.folder + "~" + parts.name + ".*" + suffix, &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        CString targetName;
        DWORD owner = 0;
        unsigned long number = 0;
        if (fw::ParseTemporaryName(found.cFileName, suffix, targetName, owner, &number) &&
            targetName == parts.name) {
            DeleteIfStale(parts.folder, found, owner, number);
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

int RemoveStaleTemporariesIn(const CString& folder, bool (*ownsTarget)(const CString& targetName)) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(folder + "~*", &found);
    if (search == INVALID_HANDLE_VALUE) {
        return 0;
    }
    int deleted = 0;
    do {
        for (const char* suffix : kSuffixes) {
            CString targetName;
            DWORD owner = 0;
            unsigned long number = 0;
            if (fw::ParseTemporaryName(found.cFileName, suffix, targetName, owner, &number)) {
                if ((!ownsTarget || ownsTarget(targetName)) && DeleteIfStale(folder, found, owner, number)) {
                    ++deleted;
                }
                break;
            }
        }
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return deleted;
}

int RemoveStaleTemporariesAtStart() {
    CString data = GetDataFolder(CString());
    int deleted = RemoveStaleTemporariesIn(data);

    // Every folder of the cache root, each read once; a link to a folder elsewhere is not followed.
    CString cacheRoot = data + kCacheFolder;
    std::vector<CString> cacheFolders;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(cacheRoot + "*", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            CString name = found.cFileName;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && name != "." && name != "..") {
                cacheFolders.push_back(cacheRoot + name + "\\");
            }
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    for (const CString& folder : cacheFolders) {
        deleted += RemoveStaleTemporariesIn(folder);
    }

    CString program = GetModuleFolder();
    if (!program.IsEmpty() && program != data) {
        deleted += RemoveStaleTemporariesIn(program, IsLoadingMovie);
    }
    return deleted;
}

bool ReplaceFileWhole(const CString& target, const void* bytes, DWORD length) {
    CString temporaryPath;
    fw::UniqueHandle file = fw::CreateTemporaryBeside(target, kTemporarySuffix, temporaryPath);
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
