#pragma once

#include "framework/base/Handle.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

// The object behind a file handle, and the table of open files that gives share modes their
// meaning inside the process. Internal to framework/fs.
namespace fw {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
};

// Whether an access mask asks for the file's data (read, write) or for deleting it. Opens for
// attributes only neither check the sharing of other opens nor are checked by them.
bool AccessReads(DWORD access);
bool AccessWrites(DWORD access);
bool AccessDeletes(DWORD access);

class FileObject : public KernelObject {
public:
    FileObject(int fd, FileIdentity identity, DWORD access, DWORD share, std::string hostPath,
               bool directory);
    ~FileObject() override;

    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int Fd() const { return fd_; }
    DWORD Access() const { return access_; }
    const std::string& HostPath() const { return hostPath_; }
    bool IsDirectory() const { return directory_; }

    // What the open's own look at the file found (see OpenedFile.h).
    struct stat openedAs {};

private:
    int fd_;
    FileIdentity identity_;
    DWORD access_;
    std::string hostPath_;
    bool directory_;
};

// Registers an open of the file when the sharing of every earlier open allows it and it allows
// theirs; answers false (nothing registered) on a sharing violation.
bool RegisterOpen(const FileObject* owner, FileIdentity identity, DWORD access, DWORD share);
void UnregisterOpen(const FileObject* owner, FileIdentity identity);

// Whether some open of the file was made without FILE_SHARE_DELETE, so it may not be deleted or
// renamed now.
bool OpenDeniesDelete(FileIdentity identity);

// The identity of a host path (following links); false when it does not exist.
bool IdentityOfPath(const std::string& hostPath, FileIdentity& identity);

} // namespace fw
