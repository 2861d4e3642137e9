#pragma once

#include "framework/text/CString.h"

#include <string>
#include <unordered_map>

// Texts keyed by texts; keys compare byte for byte. The block size of the original is accepted
// and has no effect.
//
// Threads: a value type.
class CMapStringToString {
public:
    explicit CMapStringToString(int blockSize = 10) { (void)blockSize; }

    void SetAt(const CString& key, const CString& value) { map_[key.Str()] = value; }
    BOOL Lookup(const CString& key, CString& value) const {
        auto found = map_.find(key.Str());
        if (found == map_.end()) {
            return FALSE;
        }
        value = found->second;
        return TRUE;
    }
    int GetCount() const { return static_cast<int>(map_.size()); }
    void RemoveAll() { map_.clear(); }

private:
    std::unordered_map<std::string, CString> map_;
};
