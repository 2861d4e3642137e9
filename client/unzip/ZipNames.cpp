/*
 * Turns stored entry names into relative paths and makes folders for them; each function works
 * only on its arguments, and CreateFolderPath recurses so parents are made before children.
 */
#include "client/unzip/ZipNames.h"

#include "framework/fs/FileApi.h"

#include <cstring>

namespace {

bool IsSeparator(char ch) {
    return ch == '\\' || ch == '/';
}

} // namespace

CString CleanZipName(const char* storedName) {
    const char* name = storedName;
    for (;;) {
        // Example: C:\a\..\b loses "C:", then the leading "\", then everything through "\..\",
        // leaving "b"; the loop repeats because each cut can expose another prefix.
        if (name[0] != '\0' && name[1] == ':') {
            name += 2;
            continue;
        }
        if (IsSeparator(name[0])) {
            name += 1;
            continue;
        }
        bool skipped = false;
        for (const char* step : {"\\..\\", "\\../", "/../", "/..\\"}) {
            if (const char* found = std::strstr(name, step)) {
                name = found + 4;
                skipped = true;
                break;
            }
        }
        if (!skipped) {
            return CString(name);
        }
    }
}

bool IsAbsoluteZipPath(const CString& path) {
    return (path.GetLength() > 0 && IsSeparator(path[0])) || (path.GetLength() > 1 && path[1] == ':');
}

bool ReachesOutside(const CString& name) {
    const std::string& text = name.Str();
    std::size_t start = 0;
    // The piece after the last separator is examined too, even when empty; "a\..\b" is caught,
    // while "a..b" is not.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("\\/", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (text.compare(start, end - start, "..") == 0 && end - start == 2) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void CreateFolderPath(const char* baseFolder, const CString& relativePath) {
    if (baseFolder && GetFileAttributesA(baseFolder) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryA(baseFolder, nullptr);
    }
    if (relativePath.IsEmpty()) {
        return;
    }
    int lastSeparator = -1;
    // Starting at 1 keeps a leading separator from counting as a split point.
    for (int i = 1; i < relativePath.GetLength(); ++i) {
        if (IsSeparator(relativePath[i])) {
            lastSeparator = i;
        }
    }
    if (lastSeparator > 0) {
        CreateFolderPath(baseFolder, relativePath.Left(lastSeparator));
    }
    // The join adds no separator, so baseFolder is expected to end with one.
    CString path = baseFolder ? CString(baseFolder) + relativePath : relativePath;
    if (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) {
        CreateDirectoryA(path, nullptr);
    }
}
