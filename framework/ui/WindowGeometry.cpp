/*
 * Changes of position, size, state and visibility made here all end in ApplyGeometry: the CWnd
 * methods and the handle functions look up the window's record, work out the new rectangle and
 * state, and pass them there. ApplyGeometry stores them, tells the display only when something it
 * shows changed, delivers WM_SIZE when the client size or state changed, and queues a single
 * WM_PAINT through the task queue. A top-level window keeps its rectangle in screen coordinates
 * and a separate normal rectangle to restore to; a child's rectangle is relative to its parent's
 * client area.
 */
#include "framework/ui/WindowGeometry.h"

#include "framework/loop/MessageLoop.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/SystemMetrics.h"

#include <algorithm>

// Where windows are and how big: the framework keeps every rectangle itself and tells the display,
// so the numbers the client reads back are the ones it set, with or without a display.

namespace fw {
namespace {

// Only top-level windows take the minimized and maximized states and keep a normal rectangle.
bool IsTopLevel(const WindowRecord& record) {
    return record.parent == nullptr;
}

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

UINT SizeType(ShowState state) {
    switch (state) {
    case ShowState::Minimized:
        return SIZE_MINIMIZED;
    case ShowState::Maximized:
        return SIZE_MAXIMIZED;
    default:
        return SIZE_RESTORED;
    }
}

// Commands that name no state (SW_SHOW, SW_SHOWNA, SW_HIDE) keep the current one, so SW_SHOW on a
// minimized window leaves it minimized.
ShowState StateOfCommand(int command, ShowState current) {
    switch (command) {
    case SW_SHOWNORMAL:
    case SW_RESTORE:
    case SW_SHOWNOACTIVATE:
        return ShowState::Normal;
    case SW_SHOWMAXIMIZED:
        return ShowState::Maximized;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
        return ShowState::Minimized;
    default:
        return current;
    }
}

// Applies a show command with the given normal rectangle; the heart of ShowWindow and
// SetWindowPlacement.
void Show(WindowRecord& record, int command) {
    bool visible = command != SW_HIDE;
    // A child ignores the state part of the command: only its visibility changes, and it stays
    // Normal.
    if (!IsTopLevel(record)) {
        ApplyGeometry(record.hwnd, record.rect, ShowState::Normal, visible);
        return;
    }
    ShowState state = StateOfCommand(command, record.state);
    RECT rect = record.rect;
    // A minimized window keeps its current rectangle; a restored one goes back to the remembered
    // normal rectangle.
    if (state == ShowState::Maximized) {
        rect = MaximizedRect(record);
    } else if (state == ShowState::Normal) {
        rect = record.normalRect;
    }
    ApplyGeometry(record.hwnd, rect, state, visible);
}

} // namespace

// The window rectangle less the frame, clamped at 0 so a window smaller than its frame never
// reports a negative size.
SIZE ClientSize(const WindowRecord& record) {
    if (record.state == ShowState::Minimized) {
        return SIZE{0, 0};
    }
    RECT insets = FrameInsets(record.style, record.exStyle, FALSE);
    LONG width = record.rect.right - record.rect.left - insets.left - insets.right;
    LONG height = record.rect.bottom - record.rect.top - insets.top - insets.bottom;
    return SIZE{std::max<LONG>(width, 0), std::max<LONG>(height, 0)};
}

// Recursive: each ancestor's client origin is added. A top-level window at (100, 50) with insets
// of 3 left and 22 top has its client at (103, 72); a child with zero insets at (10, 10) inside it
// has its client at (113, 82).
POINT ClientOriginOnScreen(const WindowRecord& record) {
    RECT insets = FrameInsets(record.style, record.exStyle, FALSE);
    POINT origin{record.rect.left + insets.left, record.rect.top + insets.top};
    if (WindowRecord* parent = FindWindowRecord(record.parent)) {
        POINT parentOrigin = ClientOriginOnScreen(*parent);
        origin.x += parentOrigin.x;
        origin.y += parentOrigin.y;
    }
    return origin;
}

RECT MaximizedRect(const WindowRecord& record) {
    RECT work = Display().WorkArea();
    RECT insets = FrameInsets(record.style, record.exStyle, FALSE);
    // The side frame hangs outside the work area; the caption stays on screen.
    return RECT{work.left - insets.left, work.top - insets.left, work.right + insets.right,
                work.bottom + insets.bottom};
}

void ApplyGeometry(HWND hwnd, const RECT& rect, ShowState state, bool visible) {
    WindowRecord* record = FindWindowRecord(hwnd);
    if (!record) {
        return;
    }
    // Measured before the record changes, so that WM_SIZE can be sent only when the client size
    // actually differs.
    SIZE before = ClientSize(*record);
    ShowState stateBefore = record->state;
    bool wasVisible = (record->style & WS_VISIBLE) != 0;
    bool moved = !SameRect(record->rect, rect);
    record->rect = rect;
    record->state = state;
    // A top-level window's normal rectangle follows every rectangle it takes in the Normal state,
    // so a later restore returns to the last one.
    if (state == ShowState::Normal && IsTopLevel(*record)) {
        record->normalRect = rect;
    }
    record->style = visible ? (record->style | WS_VISIBLE) : (record->style & ~WS_VISIBLE);
    if (moved || state != stateBefore || visible != wasVisible) {
        Display().GeometryChanged(*record);
    }
    SIZE after = ClientSize(*record);
    // A change of state alone also sends WM_SIZE, e.g. minimizing, which makes the client size 0 x
    // 0.
    if (state != stateBefore || after.cx != before.cx || after.cy != before.cy) {
        // Sent after the record is updated, so a handler that reads the client rectangle sees the
        // new size.
        DeliverMessage(hwnd, WM_SIZE, SizeType(state),
                       MAKELPARAM(static_cast<WORD>(after.cx), static_cast<WORD>(after.cy)));
    }
    // Any change of the rectangle, size included, counts as moved.
    if (visible && (!wasVisible || moved)) {
        SchedulePaint(hwnd);
    }
}

// At most one paint is pending per window: later calls return while the flag is set, and a refused
// post clears it so that the next call can try again.
void SchedulePaint(HWND hwnd) {
    WindowRecord* record = FindWindowRecord(hwnd);
    if (!record || record->paintPending) {
        return;
    }
    record->paintPending = true;
    bool queued = PostTask([hwnd] {
        // Looked up again by handle, since the window may have died before the task runs; a dead
        // handle finds no record.
        WindowRecord* target = FindWindowRecord(hwnd);
        if (target && target->paintPending) {
            // Cleared first: a handler that paints nothing must not get WM_PAINT again and again.
            target->paintPending = false;
            DeliverMessage(hwnd, WM_PAINT, 0, 0);
        }
    });
    if (!queued) {
        record->paintPending = false;
    }
}

} // namespace fw

BOOL CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    return SetWindowPos(nullptr, x, y, width, height,
                        SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// A null rectangle fails; right and bottom become a width and a height.
BOOL CWnd::MoveWindow(const RECT* rect, BOOL repaint) {
    if (!rect) {
        return FALSE;
    }
    return MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    if (!record) {
        return FALSE;
    }
    // One window above its children: the z-order has nothing to change.
    RECT rect = record->rect;
    // Moving keeps the current size and resizing keeps the current position: {10, 10, 110, 60}
    // moved to (20, 30) with SWP_NOSIZE becomes {20, 30, 120, 80}.
    if (!(flags & SWP_NOMOVE)) {
        LONG width = rect.right - rect.left;
        LONG height = rect.bottom - rect.top;
        rect = RECT{x, y, x + width, y + height};
    }
    if (!(flags & SWP_NOSIZE)) {
        rect.right = rect.left + std::max(cx, 0);
        rect.bottom = rect.top + std::max(cy, 0);
    }
    bool visible = (record->style & WS_VISIBLE) != 0;
    if (flags & SWP_SHOWWINDOW) {
        visible = true;
    }
    // Checked last, so SWP_HIDEWINDOW wins when both show and hide are given.
    if (flags & SWP_HIDEWINDOW) {
        visible = false;
    }
    // The show state is kept; only the rectangle and visibility change here.
    fw::ApplyGeometry(m_hWnd, rect, record->state, visible);
    // The record is fetched again because ApplyGeometry ran handlers in between; SWP_FRAMECHANGED
    // tells the display even when nothing moved.
    if ((flags & SWP_FRAMECHANGED) && (record = fw::FindWindowRecord(m_hWnd))) {
        fw::Display().GeometryChanged(*record);
    }
    return TRUE;
}

BOOL CWnd::GetWindowPlacement(WINDOWPLACEMENT* placement) const {
    return ::GetWindowPlacement(m_hWnd, placement);
}

BOOL CWnd::SetWindowPlacement(const WINDOWPLACEMENT* placement) {
    return ::SetWindowPlacement(m_hWnd, placement);
}

void CWnd::GetClientRect(RECT* rect) const {
    if (!::GetClientRect(m_hWnd, rect) && rect) {
        *rect = RECT{};
    }
}

void CWnd::GetWindowRect(RECT* rect) const {
    if (!::GetWindowRect(m_hWnd, rect) && rect) {
        *rect = RECT{};
    }
}

BOOL CWnd::ShowWindow(int showCommand) {
    return ::ShowWindow(m_hWnd, showCommand);
}

BOOL CWnd::IsIconic() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record && record->state == fw::ShowState::Minimized;
}

BOOL CWnd::IsZoomed() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record && record->state == fw::ShowState::Maximized;
}

BOOL CWnd::IsWindowVisible() const {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    return record && (record->style & WS_VISIBLE) != 0;
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
    fw::WindowRecord* record = fw::FindWindowRecord(m_hWnd);
    if (!record) {
        return;
    }
    RECT area = fw::Display().WorkArea();
    // The area is the owner's window rectangle, else the parent's, else the work area. With a work
    // area of 1920 x 1040 and an 800 x 600 window, the window goes to (560, 220).
    HWND owner = alternateOwner ? alternateOwner->m_hWnd : record->parent;
    if (owner && !::GetWindowRect(owner, &area)) {
        area = RECT{};
    }
    RECT rect;
    GetWindowRect(&rect);
    LONG width = rect.right - rect.left;
    LONG height = rect.bottom - rect.top;
    LONG left = area.left + (area.right - area.left - width) / 2;
    LONG top = area.top + (area.bottom - area.top - height) / 2;
    // A child's position is taken back from screen coordinates to its parent's client coordinates.
    if (record->parent) {
        fw::WindowRecord* parent = fw::FindWindowRecord(record->parent);
        POINT origin = fw::ClientOriginOnScreen(*parent);
        left -= origin.x;
        top -= origin.y;
    }
    SetWindowPos(nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record || !placement) {
        return FALSE;
    }
    placement->length = sizeof(WINDOWPLACEMENT);
    placement->flags = 0;
    switch (record->state) {
    case fw::ShowState::Minimized:
        placement->showCmd = SW_SHOWMINIMIZED;
        break;
    case fw::ShowState::Maximized:
        placement->showCmd = SW_SHOWMAXIMIZED;
        break;
    default:
        placement->showCmd = SW_SHOWNORMAL;
        break;
    }
    // -1 marks the minimized and maximized positions as not set.
    placement->ptMinPosition = POINT{-1, -1};
    placement->ptMaxPosition = POINT{-1, -1};
    // A top-level window reports its normal rectangle, so a maximized window gives the rectangle
    // it restores to.
    placement->rcNormalPosition = record->parent ? record->rect : record->normalRect;
    return TRUE;
}

BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record || !placement) {
        return FALSE;
    }
    // Stored before Show, so a normal show command applies the new rectangle at once; a child's
    // own rectangle is set directly because Show uses it for children.
    record->normalRect = placement->rcNormalPosition;
    if (record->parent) {
        record->rect = placement->rcNormalPosition;
    }
    fw::Show(*record, static_cast<int>(placement->showCmd));
    return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record || !rect) {
        return FALSE;
    }
    if (!record->parent) {
        *rect = record->rect;
        return TRUE;
    }
    fw::WindowRecord* parent = fw::FindWindowRecord(record->parent);
    // A child's rectangle is shifted by its parent's client origin on screen; without a parent
    // record it is given as stored.
    POINT origin = parent ? fw::ClientOriginOnScreen(*parent) : POINT{};
    *rect = RECT{record->rect.left + origin.x, record->rect.top + origin.y, record->rect.right + origin.x,
                 record->rect.bottom + origin.y};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record || !rect) {
        return FALSE;
    }
    SIZE size = fw::ClientSize(*record);
    *rect = RECT{0, 0, size.cx, size.cy};
    return TRUE;
}

BOOL ShowWindow(HWND hwnd, int showCommand) {
    fw::WindowRecord* record = fw::FindWindowRecord(hwnd);
    if (!record) {
        return FALSE;
    }
    BOOL wasVisible = (record->style & WS_VISIBLE) != 0;
    fw::Show(*record, showCommand);
    // Answers the earlier visibility, not success: SW_HIDE on a visible window answers TRUE.
    return wasVisible;
}

BOOL IsWindow(HWND hwnd) {
    return fw::IsLiveWindow(hwnd) ? TRUE : FALSE;
}
