#pragma once

#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

#include <vector>

// Dialog templates as data: what the client's resources describe and CDialog builds a window from.
// Sizes are in dialog units: a quarter of the font's average character width across, an eighth of
// its height down.
//
// Threads: templates are registered before the dialogs that use them run (any thread, typically
// during start-up); lookups are made on the UI thread.
namespace fw {

// The window class of static text controls (owner-drawn statics are statics with SS_OWNERDRAW).
inline constexpr const char* StaticClassName = "Static";

struct DialogFont {
    int pointSize = 8;
    CString face = "MS Shell Dlg";
};

struct DialogControl {
    int id = 0;
    CString className; // StaticClassName, or a registered control class id
    CString text;      // in the client's code page
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
};

struct DialogTemplate {
    UINT id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    // Position relative to the owner's client area or the work area; DS_CENTER centres instead.
    int x = 0;
    int y = 0;
    int cx = 0;
    int cy = 0;
    CString caption; // in the client's code page
    DialogFont font;
    std::vector<DialogControl> controls;
};

// Registers (or replaces) the template with its id.
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate);

// A copy of the template, or false when none has the id.
bool FindDialogTemplate(UINT id, DialogTemplate& found);

// The font's base units in pixels: the average character width and the character height. The
// framework fixes them from the point size (at 96 dots per inch), so layouts are the same with and
// without a display: 8 points give 6 x 13, 9 points 7 x 15.
SIZE DialogBaseUnits(const DialogFont& font);

// A rectangle in dialog units converted to pixels with the font's base units.
RECT DialogUnitsToPixels(const DialogFont& font, const RECT& units);

} // namespace fw
