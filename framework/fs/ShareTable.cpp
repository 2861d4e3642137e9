/*
 * Keeps one process-wide table of opens, keyed by file identity, to apply the platform's sharing
 * rules. RegisterOpen admits an open only when it agrees with every earlier open of the same file,
 * the FileObject destructor removes its record, and OpenDeniesDelete tells whether some open bars
 * deletion. Every table access holds tableMutex.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/FileObject.h"

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

struct OpenRecord {
    const FileObject* owner;
    FileIdentity identity;
    DWORD access;
    DWORD share;
};

std::mutex tableMutex;
std::vector<OpenRecord>& Opens() {
    // Allocated and never deleted, so the table outlives static destructors that may still release
    // FileObjects.
    static auto* opens = new std::vector<OpenRecord>();
    return *opens;
}

bool HasDataAccess(DWORD access) {
    return AccessReads(access) || AccessWrites(access) || AccessDeletes(access);
}

// Whether an open asking for access with the given sharing may coexist with an earlier open.
bool Compatible(DWORD access, DWORD share, const OpenRecord& earlier) {
    // An open without read, write or delete access, such as one for attributes only, conflicts
    // with nothing.
    if (!HasDataAccess(access) || !HasDataAccess(earlier.access)) {
        return true;
    }
    // The new access must be allowed by the earlier share: an earlier read open sharing only
    // FILE_SHARE_READ refuses a new GENERIC_WRITE here.
    if ((AccessReads(access) && !(earlier.share & FILE_SHARE_READ)) ||
        (AccessWrites(access) && !(earlier.share & FILE_SHARE_WRITE)) ||
        (AccessDeletes(access) && !(earlier.share & FILE_SHARE_DELETE))) {
        return false;
    }
    // And the earlier access must be allowed by the new share.
    if ((AccessReads(earlier.access) && !(share & FILE_SHARE_READ)) ||
        (AccessWrites(earlier.access) && !(share & FILE_SHARE_WRITE)) ||
        (AccessDeletes(earlier.access) && !(share & FILE_SHARE_DELETE))) {
        return false;
    }
    return true;
}

} // namespace

bool AccessReads(DWORD access) {
    // GENERIC_ALL counts as reading, writing and deleting alike.
    return access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
}

bool AccessWrites(DWORD access) {
    return access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
}

bool AccessDeletes(DWORD access) {
    return access & (DELETE | GENERIC_ALL);
}

bool RegisterOpen(const FileObject* owner, FileIdentity identity, DWORD access, DWORD share) {
    std::lock_guard lock(tableMutex);
    for (const OpenRecord& record : Opens()) {
        // The check and the insert happen under one lock, so two racing opens cannot both pass
        // against an empty table.
        if (record.identity == identity && !Compatible(access, share, record)) {
            return false;
        }
    }
    Opens().push_back({owner, identity, access, share});
    return true;
}

void UnregisterOpen(const FileObject* owner, FileIdentity identity) {
    std::lock_guard lock(tableMutex);
    auto& opens = Opens();
    for (auto it = opens.begin(); it != opens.end(); ++it) {
        // Only one record is removed, and only one made by this owner for this identity.
        if (it->owner == owner && it->identity == identity) {
            opens.erase(it);
            return;
        }
    }
}

bool OpenDeniesDelete(FileIdentity identity) {
    std::lock_guard lock(tableMutex);
    for (const OpenRecord& record : Opens()) {
        if (record.identity == identity && HasDataAccess(record.access) &&
            !(record.share & FILE_SHARE_DELETE)) {
            return true;
        }
    }
    return false;
}

bool IdentityOfPath(const std::string& hostPath, FileIdentity& identity) {
    struct stat st {};
    // stat follows symbolic links, so the identity is that of the file they lead to.
    if (stat(hostPath.c_str(), &st) != 0) {
        return false;
    }
    identity = {st.st_dev, st.st_ino};
    return true;
}

FileObject::FileObject(int fd, FileIdentity identity, DWORD access, DWORD /*share*/, std::string hostPath,
                       bool directory)
    : fd_(fd), identity_(identity), access_(access), hostPath_(std::move(hostPath)), directory_(directory) {}

FileObject::~FileObject() {
    // Runs for every FileObject; one that never registered matches no record, since the owner must
    // be this object.
    UnregisterOpen(this, identity_);
    if (fd_ >= 0) {
        close(fd_);
    }
}

} // namespace fw
