#pragma once

#include "framework/ui/WinUser.h"

// The screen and the sizes of window parts. They agree with the windows the framework makes: a
// window laid out from these numbers gets exactly the client area it asked for.
//
//   borders           SM_CXBORDER = SM_CYBORDER = 1
//   dialog frame      2 x SM_CXBORDER per side (WS_DLGFRAME, WS_CAPTION, WS_EX_DLGMODALFRAME)
//   sizing frame      SM_CXFRAME = 4 per side (WS_THICKFRAME)
//   plain border      1 per side (WS_BORDER without WS_DLGFRAME)
//   caption           SM_CYCAPTION = 23, above the client area (WS_CAPTION)
//   menu bar          SM_CYMENU = 19
//   icons             32 x 32, small icons 16 x 16
//
// Without a display the screen is 1920 x 1080 with a work area of 1920 x 1040 above a 40-pixel task
// bar; with GTK the screen and work area are those of the primary monitor.
//
// Threads: UI thread (the display backend answers for the screen).
int GetSystemMetrics(int index);
BOOL SystemParametersInfoA(UINT action, UINT param, void* value, UINT winIni);
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle);

namespace fw {

// The screen of the display-less backend.
constexpr int HeadlessScreenWidth = 1920;
constexpr int HeadlessScreenHeight = 1080;
constexpr int HeadlessTaskBarHeight = 40;

// The thickness of a window's frame on each side (caption and menu included in the top) for the
// given styles: what AdjustWindowRectEx adds.
RECT FrameInsets(DWORD style, DWORD exStyle, BOOL menu);

} // namespace fw
