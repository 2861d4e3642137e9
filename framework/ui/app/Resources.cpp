/*
 * Keeps the program's string table and icons in one process-wide table behind a mutex, so any
 * thread may register or read them. A string is copied out when it is loaded. An icon's handle is
 * the address of its Icon entry, and IconImage turns a handle back into its PNG bytes by searching
 * the icons.
 */
#include "framework/ui/app/Resources.h"

#include <map>
#include <memory>
#include <mutex>

namespace fw {
namespace {

struct Icon {
    std::string png;
};

struct Table {
    std::mutex mutex;
    std::map<UINT, CString> strings;
    std::map<UINT, std::unique_ptr<Icon>> icons;
};

Table& Resources() {
    static Table* table = new Table; // Handles stay valid to the very end of the process.
    return *table;
}

} // namespace

void RegisterStringResource(UINT id, const char* text) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    // A null text is stored as an empty string, so HasStringResource still answers true for that
    // id.
    table.strings[id] = CString(text ? text : "");
}

CString LoadStringResource(UINT id) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    auto found = table.strings.find(id);
    // Answers a copy, so a later RegisterStringResource leaves a string already loaded unchanged.
    return found == table.strings.end() ? CString() : found->second;
}

bool HasStringResource(UINT id) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    return table.strings.count(id) != 0;
}

void RegisterIconResource(UINT id, std::string pngBytes) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    // operator[] adds an empty slot the first time an id is seen; the unique_ptr keeps each Icon
    // at a fixed address however the map grows.
    auto& icon = table.icons[id];
    if (icon) {
        // The handle already given out keeps naming this icon, now with the new image.
        icon->png = std::move(pngBytes);
    } else {
        icon = std::make_unique<Icon>(Icon{std::move(pngBytes)});
    }
}

HICON LoadIconResource(UINT id) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    auto found = table.icons.find(id);
    return found == table.icons.end() ? nullptr : reinterpret_cast<HICON>(found->second.get());
}

const std::string* IconImage(HICON icon) {
    Table& table = Resources();
    std::lock_guard lock(table.mutex);
    // A linear search over every icon: a handle that did not come from LoadIconResource, nullptr
    // included, matches nothing.
    for (auto& [id, entry] : table.icons) {
        if (reinterpret_cast<HICON>(entry.get()) == icon) {
            return &entry->png;
        }
    }
    return nullptr;
}

} // namespace fw
