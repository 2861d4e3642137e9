#pragma once

#include "framework/base/WinTypes.h"

#include <cstring>
#include <vector>

// A growable array of bytes. SetSize keeps the bytes it had (new ones are zero) and never gives
// memory back on shrinking, so a buffer that is emptied and refilled does not allocate again.
//
// Threads: a value type.
class CByteArray {
public:
    int GetSize() const { return static_cast<int>(bytes_.size()); }
    void SetSize(int size) { bytes_.resize(size > 0 ? static_cast<size_t>(size) : 0); }
    BYTE* GetData() { return bytes_.data(); }
    const BYTE* GetData() const { return bytes_.data(); }
    BYTE& operator[](int index) { return bytes_[static_cast<size_t>(index)]; }
    BYTE operator[](int index) const { return bytes_[static_cast<size_t>(index)]; }
    void RemoveAll() { bytes_.clear(); }
    // Removes count bytes from index on; the bytes after them move down.
    void RemoveAt(int index, int count = 1) {
        bytes_.erase(bytes_.begin() + index, bytes_.begin() + index + count);
    }
    void Append(const BYTE* data, int count) { bytes_.insert(bytes_.end(), data, data + count); }

private:
    std::vector<BYTE> bytes_;
};
