/*
 * Switches the main window between its saved placement and a placement whose client area fills the
 * screen, and resizes the movie's player to match. The placement taken before switching on is kept
 * in savedPlacement and restored when switching off; fullScreen records which state is current.
 */
#include "client/bridge/FlashBridge.h"
#include "client/bridge/MovieSize.h"
#include "client/services/Log.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/display/SystemMetrics.h"

void FlashBridge::SetFullScreen(int mode) {
    CString state;
    state.Format("makefull%d,status=%d", mode, fullScreen == 1 ? 1 : 0);
    Log("sys", state);
    // A mode of 1 or 0 that matches the current state changes nothing; any other mode, such as the
    // -1 sent by the full-screen command, toggles.
    if ((mode == 1 && fullScreen == 1) || (mode == 0 && fullScreen == 0)) {
        return;
    }
    Log("sys", "makefull1");

    CWnd* window = AfxGetMainWnd();
    WINDOWPLACEMENT placement;
    if (fullScreen == 0) {
        if (window) {
            window->GetWindowPlacement(&savedPlacement);
        }
        // The client area covers the screen from the work area's top left corner; the caption and
        // the frame lie around it.
        RECT rect{};
        SystemParametersInfoA(SPI_GETWORKAREA, 0, &rect, 0);
        rect.right = GetSystemMetrics(SM_CXSCREEN);
        rect.bottom = GetSystemMetrics(SM_CYSCREEN);
        AdjustWindowRectEx(&rect, window ? window->GetStyle() : 0, FALSE, window ? window->GetExStyle() : 0);
        // Starting from the saved placement keeps its other fields filled; only the normal
        // rectangle changes.
        placement = savedPlacement;
        placement.rcNormalPosition = rect;
        fullScreenRect = rect;
        fullScreen = 1;
    } else {
        placement = savedPlacement;
        fullScreen = 0;
    }
    placement.showCmd = SW_SHOWNORMAL;
    if (window) {
        window->SetWindowPlacement(&placement);
    }
    if (flash) {
        if (fullScreen) {
            flash->SetWindowPos(&CWnd::wndTop, 0, 0, fullScreenRect.right, fullScreenRect.bottom, 0);
        } else {
            flash->SetWindowPos(&CWnd::wndTop, 0, 0, kMovieWidth, kMovieHeight, 0);
        }
    }
}
