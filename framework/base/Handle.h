#pragma once

#include "framework/base/WinTypes.h"

// Kernel objects behind HANDLE values: files, searches, events, threads. A handle is valid from
// the call that made it until CloseHandle; the framework keeps a table of live handles, so a stale
// or made-up handle is refused with ERROR_INVALID_HANDLE instead of being dereferenced.
//
// Threads: any; the table is locked, the objects lock themselves where they need to.
namespace fw {

class KernelObject {
public:
    virtual ~KernelObject() = default;
};

// Registers an object (the table takes ownership) and answers its handle.
HANDLE RegisterHandle(KernelObject* object);

// The live object of a handle, or nullptr (with ERROR_INVALID_HANDLE) when the handle is not live
// or names another kind of object.
template <typename T> T* HandleObject(HANDLE handle);

KernelObject* LookupHandle(HANDLE handle);

} // namespace fw

// Closes a handle of any kind and destroys its object.
BOOL CloseHandle(HANDLE handle);

template <typename T> T* fw::HandleObject(HANDLE handle) {
    T* object = dynamic_cast<T*>(LookupHandle(handle));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}
