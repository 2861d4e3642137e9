#pragma once

#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"

#include <string>

// The program's resources: its string table and its icons. The client's resources register them
// once at start-up, before the application runs; after that they are only read.
//
// Threads: any.

// The string that names the application: the title of its windows and boxes.
constexpr UINT AFX_IDS_APP_TITLE = 0xE000;

namespace fw {

// Registers (or replaces) a string of the table, in the client's code page.
void RegisterStringResource(UINT id, const char* text);

// The string with the id; empty when the table has none.
CString LoadStringResource(UINT id);
bool HasStringResource(UINT id);

// Registers (or replaces) an icon: the bytes of a PNG image.
void RegisterIconResource(UINT id, std::string pngBytes);

// The icon with the id; nullptr when there is none. The handle stays valid for the process's life.
HICON LoadIconResource(UINT id);

// The PNG bytes behind an icon handle; nullptr for a handle that names no icon.
const std::string* IconImage(HICON icon);

} // namespace fw
