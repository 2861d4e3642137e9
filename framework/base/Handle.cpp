#include "framework/base/Handle.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace fw {
namespace {

std::mutex tableMutex;

// Objects are owned by the table; a handle value is the object's address, so it is never reused
// while the object lives.
std::unordered_map<HANDLE, std::unique_ptr<KernelObject>>& Table() {
    static auto* table = new std::unordered_map<HANDLE, std::unique_ptr<KernelObject>>();
    return *table;
}

} // namespace

HANDLE RegisterHandle(KernelObject* object) {
    std::lock_guard lock(tableMutex);
    HANDLE handle = static_cast<HANDLE>(object);
    Table()[handle].reset(object);
    return handle;
}

KernelObject* LookupHandle(HANDLE handle) {
    std::lock_guard lock(tableMutex);
    auto it = Table().find(handle);
    return it == Table().end() ? nullptr : it->second.get();
}

} // namespace fw

BOOL CloseHandle(HANDLE handle) {
    std::unique_ptr<fw::KernelObject> object;
    {
        std::lock_guard lock(fw::tableMutex);
        auto it = fw::Table().find(handle);
        if (it == fw::Table().end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(it->second);
        fw::Table().erase(it);
    }
    // The object is destroyed outside the lock: a file's destructor takes the share table's lock.
    object.reset();
    return TRUE;
}
