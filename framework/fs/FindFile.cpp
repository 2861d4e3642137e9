/*
 * Emulates the platform's directory search on host folders. FindFirstFileA splits off the
 * pattern's folder, then either looks up a wildcard-free name directly or reads the whole folder
 * and keeps the names that match case-insensitively. It builds one WIN32_FIND_DATAA per entry and
 * sorts them by name. The first entry is returned at once; the rest stay in a FindObject behind a
 * handle, which FindNextFileA walks by its next index. The listing is a snapshot taken at the
 * first call.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/HostError.h"
#include "framework/fs/PathRules.h"
#include "framework/fs/Prefix.h"
#include "framework/text/Gbk.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace fw {
namespace {

// A search: the entries that matched when it started, handed out one by one.
class FindObject : public KernelObject {
public:
    std::vector<WIN32_FIND_DATAA> entries;
    size_t next = 0;
};

// '?' matches one character, and a run of '*' collapses into one. That '*' then tries every
// remaining tail of the name, including the empty one. So "a*.txt" against "A1.TXT" lets the star
// take "1", then matches ".txt" letter by letter through tolower.
bool MatchFrom(const char* name, const char* pattern) {
    while (*pattern) {
        if (*pattern == '*') {
            while (*pattern == '*') {
                ++pattern;
            }
            if (!*pattern) {
                return true;
            }
            for (const char* rest = name; *rest; ++rest) {
                if (MatchFrom(rest, pattern)) {
                    return true;
                }
            }
            return MatchFrom("", pattern);
        }
        if (!*name) {
            return false;
        }
        if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                                   std::tolower(static_cast<unsigned char>(*name))) {
            return false;
        }
        ++pattern;
        ++name;
    }
    return *name == '\0';
}

WIN32_FIND_DATAA EntryData(const std::string& name, const struct stat& st) {
    WIN32_FIND_DATAA data;
    data.dwFileAttributes = AttributesOf(name, st);
    data.ftLastAccessTime = HostTimeToFileTime(st.st_atim);
    data.ftLastWriteTime = HostTimeToFileTime(st.st_mtim);
    // A placeholder: addEntry replaces it with the creation time that GetFileTime reads from the
    // file, when the file can be opened.
    data.ftCreationTime = data.ftLastWriteTime;
    if (!S_ISDIR(st.st_mode)) {
        auto size = static_cast<std::uint64_t>(st.st_size);
        data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    }
    CString windowsName = Utf8ToGbk(name);
    std::strncpy(data.cFileName, windowsName.GetString(), MAX_PATH - 1);
    return data;
}

} // namespace

bool MatchesPattern(const std::string& name, const std::string& pattern) {
    // Accepts every name, even one without a dot, which MatchFrom alone would reject.
    if (pattern == "*.*") {
        return true;
    }
    return MatchFrom(name.c_str(), pattern.c_str());
}

} // namespace fw

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* findData) {
    using namespace fw;
    std::string host;
    if (!HostPathForCall(pattern, host) || !findData) {
        if (!findData) {
            SetLastError(ERROR_INVALID_PARAMETER);
        }
        return INVALID_HANDLE_VALUE;
    }
    size_t slash = host.find_last_of('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
    std::string namePattern = slash == std::string::npos ? host : host.substr(slash + 1);
    if (namePattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    auto* search = new FindObject();
    auto addEntry = [&](const std::string& name) {
        std::string hostName = folder + "/" + name;
        struct stat st {};
        // stat follows links. When it fails, as for a link whose target is gone, lstat still lists
        // the link itself.
        if (stat(hostName.c_str(), &st) != 0 && lstat(hostName.c_str(), &st) != 0) {
            return;
        }
        WIN32_FIND_DATAA data = EntryData(name, st);
        struct stat link {};
        if (lstat(hostName.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            data.dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        }
        // The creation time comes from the file itself, like GetFileTime's. A FIFO, socket or
        // device is not opened at all: it is no file, and the look at a folder must not wait on it.
        if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
            // Access 0 makes this an attributes-only open, which neither checks the sharing of
            // other opens nor is checked by them. FILE_FLAG_BACKUP_SEMANTICS is what the platform
            // asks for to open a folder.
            HANDLE probe =
                CreateFileA(FromHostPath(hostName), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (probe != INVALID_HANDLE_VALUE) {
                GetFileTime(probe, &data.ftCreationTime, nullptr, nullptr);
                CloseHandle(probe);
            }
        }
        search->entries.push_back(data);
    };

    // A name without wildcards is looked up directly: a folder of many files need not be read
    // for one of them. Other letter cases are found by the scan below.
    struct stat exact {};
    bool wildcards = namePattern.find_first_of("*?") != std::string::npos;
    if (!wildcards && stat((folder + "/" + namePattern).c_str(), &exact) == 0) {
        addEntry(namePattern);
        *findData = search->entries[0];
        // The first entry is handed out here, so FindNextFileA starts at index 1.
        search->next = 1;
        SetLastError(ERROR_SUCCESS);
        return RegisterHandle(search);
    }

    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        delete search;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (MatchesPattern(name, namePattern)) {
            addEntry(name);
        }
    }
    closedir(dir);
    // The host hands entries out in no particular order; a stable order makes listings repeatable.
    std::sort(search->entries.begin(), search->entries.end(),
              [](const WIN32_FIND_DATAA& a, const WIN32_FIND_DATAA& b) {
                  // strcmp compares the converted names byte by byte, so the order is
                  // case-sensitive, with upper-case ASCII before lower-case.
                  return std::strcmp(a.cFileName, b.cFileName) < 0;
              });
    if (search->entries.empty()) {
        delete search;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *findData = search->entries[0];
    search->next = 1;
    SetLastError(ERROR_SUCCESS);
    return RegisterHandle(search);
}

BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* findData) {
    using namespace fw;
    auto* search = HandleObject<FindObject>(find);
    if (!search) {
        return FALSE;
    }
    // Once all entries are handed out, every further call fails with ERROR_NO_MORE_FILES. A null
    // findData still uses up an entry.
    if (search->next >= search->entries.size()) {
        return Fail(ERROR_NO_MORE_FILES);
    }
    if (findData) {
        *findData = search->entries[search->next];
    }
    ++search->next;
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    // Checking the object type first keeps FindClose from closing a handle of any other kind.
    if (!fw::HandleObject<fw::FindObject>(find)) {
        return FALSE;
    }
    return CloseHandle(find);
}
