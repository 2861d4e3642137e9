#include "framework/ui/WindowRecord.h"

#include "framework/ui/CWnd.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace fw {
namespace {

struct Registry {
    std::map<std::uintptr_t, std::unique_ptr<WindowRecord>> records; // UI thread
    std::mutex liveMutex;
    std::set<std::uintptr_t> live; // readable from any thread
    std::uintptr_t nextHandle = 0x10000;
};

Registry& TheRegistry() {
    static Registry* registry = new Registry; // Workers may ask about handles until the process ends.
    return *registry;
}

std::uintptr_t Key(HWND hwnd) {
    return reinterpret_cast<std::uintptr_t>(hwnd);
}

} // namespace

WindowRecord& CreateWindowRecord() {
    Registry& registry = TheRegistry();
    // Handles step by 4 and are never reused, so a stale handle never names a newer window.
    std::uintptr_t key = registry.nextHandle;
    registry.nextHandle += 4;
    auto record = std::make_unique<WindowRecord>();
    record->hwnd = reinterpret_cast<HWND>(key);
    WindowRecord& result = *record;
    registry.records[key] = std::move(record);
    std::lock_guard lock(registry.liveMutex);
    registry.live.insert(key);
    return result;
}

WindowRecord* FindWindowRecord(HWND hwnd) {
    Registry& registry = TheRegistry();
    auto found = registry.records.find(Key(hwnd));
    return found == registry.records.end() ? nullptr : found->second.get();
}

void DeleteWindowRecord(HWND hwnd) {
    Registry& registry = TheRegistry();
    {
        std::lock_guard lock(registry.liveMutex);
        registry.live.erase(Key(hwnd));
    }
    auto found = registry.records.find(Key(hwnd));
    if (found == registry.records.end()) {
        return;
    }
    // The record is taken out of the map before it is destroyed: the placeholder's destructor
    // looks the handle up and must find it gone.
    std::unique_ptr<WindowRecord> record = std::move(found->second);
    registry.records.erase(found);
    if (record->placeholder) {
        record->placeholder->m_hWnd = nullptr;
    }
}

bool IsLiveWindow(HWND hwnd) {
    if (!hwnd) {
        return false;
    }
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.liveMutex);
    return registry.live.count(Key(hwnd)) != 0;
}

} // namespace fw
