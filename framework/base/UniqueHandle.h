#pragma once

#include "framework/base/Handle.h"
#include "framework/base/WinTypes.h"

#include <utility>

namespace fw {

// Owns one handle of the framework's handle table and closes it with CloseHandle when it goes out
// of scope, so no path out of a function can leak it. Both "no handle" values (nullptr and
// INVALID_HANDLE_VALUE) count as empty, since the calls that make handles answer either on failure.
//
// Threads: like the handle it holds.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }

    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    explicit operator bool() const { return Valid(); }

    // Gives the handle up without closing it.
    HANDLE Release() { return std::exchange(handle_, nullptr); }

    // Closes the handle held (if any) and holds the new one; answers what CloseHandle answered, or
    // TRUE when there was nothing to close.
    BOOL Reset(HANDLE handle = nullptr) {
        HANDLE old = std::exchange(handle_, handle);
        if (old != nullptr && old != INVALID_HANDLE_VALUE) {
            return CloseHandle(old);
        }
        return TRUE;
    }

private:
    HANDLE handle_ = nullptr;
};

} // namespace fw
