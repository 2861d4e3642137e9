/*
 * Marks the window's pending paint as handled, so that UpdateWindow will not deliver a second
 * WM_PAINT, and gives the context a non-null handle while the window is known.
 */
#include "framework/ui/CPaintDC.h"

#include "framework/ui/WindowRecord.h"

BOOL CDC::DrawIcon(int, int, HICON icon) {
    // Nothing is drawn; the call succeeds only when both the context and the icon are non-null.
    return m_hDC && icon ? TRUE : FALSE;
}

CPaintDC::CPaintDC(CWnd* window) : window_(window ? window->m_hWnd : nullptr) {
    if (fw::WindowRecord* record = fw::FindWindowRecord(window_)) {
        record->paintPending = false;
        // Any non-null value serves: nothing reads through it.
        m_hDC = reinterpret_cast<HDC>(window_);
    }
}
