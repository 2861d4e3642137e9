/*
 * Answers the Win32-style metric queries from fixed frame sizes, and the screen and work-area
 * queries from the current display backend. GetSystemMetrics maps each index to a constant or to
 * the backend's screen rectangle. SystemParametersInfoA handles only the work area.
 * AdjustWindowRectEx grows a client rectangle by FrameInsets, which works out each side's
 * thickness from the style bits using the same constants.
 */
#include "framework/ui/display/SystemMetrics.h"

#include "framework/ui/display/Display.h"

namespace {

constexpr int borderWidth = 1;
// Two borders thick per side, so SM_CXDLGFRAME stays in step with SM_CXBORDER.
constexpr int dialogFrameWidth = 2 * borderWidth;
constexpr int sizingFrameWidth = 4;
constexpr int captionHeight = 23;
constexpr int menuHeight = 19;
constexpr int iconSize = 32;
constexpr int smallIconSize = 16;

} // namespace

int GetSystemMetrics(int index) {
    switch (index) {
    case SM_CXSCREEN: {
        // The width comes from the backend, so the headless backend gives 1920.
        RECT screen = fw::Display().ScreenRect();
        return screen.right - screen.left;
    }
    case SM_CYSCREEN: {
        RECT screen = fw::Display().ScreenRect();
        return screen.bottom - screen.top;
    }
    case SM_CYCAPTION:
        return captionHeight;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return borderWidth;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return dialogFrameWidth;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return sizingFrameWidth;
    case SM_CXICON:
    case SM_CYICON:
        return iconSize;
    case SM_CXSMICON:
    case SM_CYSMICON:
        return smallIconSize;
    case SM_CYMENU:
        return menuHeight;
    // Any index not listed answers 0 rather than failing.
    default:
        return 0;
    }
}

BOOL SystemParametersInfoA(UINT action, UINT, void* value, UINT) {
    // The param and winIni arguments are ignored; any other action, or a null buffer, sets
    // ERROR_INVALID_PARAMETER and fails.
    if (action == SPI_GETWORKAREA && value) {
        *static_cast<RECT*>(value) = fw::Display().WorkArea();
        return TRUE;
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle) {
    if (!rect) {
        return FALSE;
    }
    // Example: WS_CAPTION without WS_THICKFRAME gives side 2 and top 25, so client (0,0,300,200)
    // becomes (-2,-25,302,202).
    RECT insets = fw::FrameInsets(style, exStyle, menu);
    rect->left -= insets.left;
    rect->top -= insets.top;
    rect->right += insets.right;
    rect->bottom += insets.bottom;
    return TRUE;
}

namespace fw {

RECT FrameInsets(DWORD style, DWORD exStyle, BOOL menu) {
    int side = 0;
    // Only one frame applies: a sizing frame wins over a dialog frame, which wins over a plain
    // border.
    if (style & WS_THICKFRAME) {
        side = sizingFrameWidth;
    } else if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) {
        side = dialogFrameWidth;
    } else if (style & WS_BORDER) {
        side = borderWidth;
    }
    // The client edge adds 2 even when there is no frame.
    if (exStyle & WS_EX_CLIENTEDGE) {
        side += 2;
    }
    RECT insets{side, side, side, side};
    // All of WS_CAPTION's bits must be set; a partial match adds no caption.
    if ((style & WS_CAPTION) == WS_CAPTION) {
        insets.top += captionHeight;
    }
    if (menu) {
        insets.top += menuHeight;
    }
    return insets;
}

} // namespace fw
