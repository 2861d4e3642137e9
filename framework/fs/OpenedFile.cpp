/*
 * Answers a file's attributes, size and last write time from the stat its FileObject stored at
 * open, so the answers match what the open saw.
 */
#include "framework/fs/OpenedFile.h"

#include "framework/fs/FileObject.h"
#include "framework/fs/PathRules.h"

bool fw::StateAtOpen(HANDLE file, OpenedFileState& state) {
    FileObject* object = HandleObject<FileObject>(file);
    // A zero inode in openedAs is refused like a missing or directory handle.
    if (object == nullptr || object->IsDirectory() || object->openedAs.st_ino == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    const struct stat& st = object->openedAs;
    const std::string& host = object->HostPath();
    size_t slash = host.find_last_of('/');
    state.attributes = AttributesOf(slash == std::string::npos ? host : host.substr(slash + 1), st);
    // Only regular files report a size; anything else reports 0.
    state.size = S_ISREG(st.st_mode) ? st.st_size : 0;
    state.lastWrite = HostTimeToFileTime(st.st_mtim);
    return true;
}
