/*
 * Gives CCmdTarget its root tables, which hold only the sentinel and have no base, and walks
 * chained tables: each search scans a table until the entry whose handler is null, then calls base
 * to reach the next table, and stops where base is null.
 */
#include "framework/ui/CCmdTarget.h"

const fw::MessageMap* CCmdTarget::GetThisMessageMap() {
    // A lookup that reaches CCmdTarget finds nothing here, and the null base ends the walk.
    static const fw::MessageMapEntry entries[] = {{0, 0, 0, 0, nullptr}};
    static const fw::MessageMap map = {nullptr, entries};
    return &map;
}

const fw::EventSinkMap* CCmdTarget::GetThisEventSinkMap() {
    static const fw::EventSinkEntry entries[] = {{0, 0, nullptr}};
    static const fw::EventSinkMap map = {nullptr, entries};
    return &map;
}

namespace fw {

const MessageMapEntry* FindMessageEntry(const MessageMap* map, UINT message, WPARAM wParam) {
    // Messages other than WM_COMMAND are matched with code and id 0, which are the values their
    // entries carry, so 0 <= 0 <= 0 holds.
    UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
    UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
    for (; map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* entry = map->entries; entry->handler; ++entry) {
            if (entry->message == message && entry->code == code && entry->id <= id && id <= entry->lastId) {
                return entry;
            }
        }
    }
    return nullptr;
}

const EventSinkEntry* FindEventEntry(const EventSinkMap* map, UINT controlId, DISPID dispid) {
    for (; map; map = map->base ? map->base() : nullptr) {
        for (const EventSinkEntry* entry = map->entries; entry->handler; ++entry) {
            if (entry->controlId == controlId && entry->dispid == dispid) {
                return entry;
            }
        }
    }
    return nullptr;
}

} // namespace fw
