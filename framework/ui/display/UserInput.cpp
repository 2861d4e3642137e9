/*
 * Turns user actions into the messages the framework delivers to client windows. Key presses and
 * box clicks go to the top-level ancestor, found by walking parent links through the window
 * records; ordinary keys are the exception and go to the given window. WindowStateChangedBySystem
 * applies the new geometry directly through ApplyGeometry.
 */
#include "framework/ui/display/UserInput.h"

#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowGeometry.h"
#include "framework/ui/WindowRecord.h"

namespace fw {
namespace {

// An unknown handle anywhere in the parent chain yields nullptr, and the callers then deliver to
// no window.
HWND TopLevelOf(HWND window) {
    WindowRecord* record = FindWindowRecord(window);
    while (record && record->parent) {
        record = FindWindowRecord(record->parent);
    }
    return record ? record->hwnd : nullptr;
}

} // namespace

void PressKey(HWND window, UINT virtualKey) {
    HWND top = TopLevelOf(window);
    WindowRecord* record = FindWindowRecord(top);
    // If the window or its chain is not registered, nothing is delivered.
    if (!record) {
        return;
    }
    // The dialog manager turns Enter and Escape into the default and cancel commands before the
    // key reaches any window.
    if (record->isDialog && (virtualKey == VK_RETURN || virtualKey == VK_ESCAPE)) {
        // The low word of wParam is the command and the high word is BN_CLICKED; lParam 0 means no
        // control sent it.
        int command = virtualKey == VK_RETURN ? IDOK : IDCANCEL;
        DeliverMessage(top, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED), 0);
        return;
    }
    // lParam 1 is a repeat count of one.
    DeliverMessage(window, WM_KEYDOWN, virtualKey, 1);
}

void ClickCloseBox(HWND window) {
    DeliverMessage(TopLevelOf(window), WM_SYSCOMMAND, SC_CLOSE, 0);
}

void ClickMaximizeBox(HWND window) {
    DeliverMessage(TopLevelOf(window), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
}

void ClickMinimizeBox(HWND window) {
    DeliverMessage(TopLevelOf(window), WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

void ClickRestore(HWND window) {
    DeliverMessage(TopLevelOf(window), WM_SYSCOMMAND, SC_RESTORE, 0);
}

void WindowStateChangedBySystem(HWND window, int showCommand) {
    WindowRecord* record = FindWindowRecord(window);
    // Only top-level windows the framework knows are taken over; children are ignored.
    if (!record || record->parent) {
        return;
    }
    // Any command other than maximised or minimised counts as Normal.
    ShowState state = showCommand == SW_SHOWMAXIMIZED   ? ShowState::Maximized
                      : showCommand == SW_SHOWMINIMIZED ? ShowState::Minimized
                                                        : ShowState::Normal;
    if (state == record->state) {
        return;
    }
    // Maximised computes its rect from the record, Normal restores the saved normalRect, and
    // Minimised keeps the current rect.
    RECT rect = state == ShowState::Maximized ? MaximizedRect(*record)
                : state == ShowState::Normal  ? record->normalRect
                                              : record->rect;
    ApplyGeometry(window, rect, state, true);
}

} // namespace fw
