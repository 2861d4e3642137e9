#pragma once

#include "framework/base/WinTypes.h"
#include "framework/loop/ApplicationTitle.h"
#include "framework/text/CString.h"

#include <functional>

// Message boxes. Every box of the program goes through ShowMessageBox, so that one place decides
// how a box is shown:
//   - a hook installed by a test records the text and gives the answer;
//   - otherwise the presenter installed by the display backend shows a real dialog, running a
//     nested loop on the UI thread or blocking only the calling worker thread, until the user
//     answers it or the program is told to end (DismissMessageBoxes);
//   - without either (no display) the text goes to standard error and the answer is IDOK.
// Texts are in the client's code page (GBK); the presenter converts them for the display.
//
// Threads: any. The hook and the presenter are called on the thread that shows the box.

constexpr UINT MB_OK = 0x0;
constexpr UINT MB_OKCANCEL = 0x1;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_ICONERROR = 0x10;
constexpr UINT MB_ICONSTOP = MB_ICONERROR;
constexpr UINT MB_ICONQUESTION = 0x20;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr UINT MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TYPEMASK = 0xF;

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// The framework's box: the caption is the application title.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
// The same with a text of the string table (Resources.h); an absent string shows an empty box.
int AfxMessageBox(UINT promptId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));

namespace fw {

using MessageBoxHandler = std::function<int(const CString& text, const CString& caption, UINT type)>;
// A presenter also gets the window the box belongs to (nullptr for none), to show the box over it.
using MessageBoxPresenter =
    std::function<int(const CString& text, const CString& caption, UINT type, HWND owner)>;

// Shows a box with the given caption over its owner window and answers the button pressed.
int ShowMessageBox(const CString& text, const CString& caption, UINT type, HWND owner = nullptr);

// A test's handler; an empty function removes it.
void SetMessageBoxHook(MessageBoxHandler hook);

// The display backend's handler, and what closes the boxes it has open (DismissMessageBoxes);
// empty functions remove them.
void SetMessageBoxPresenter(MessageBoxPresenter presenter, std::function<void()> closer = nullptr);

// For a program that is told to end: closes every box the presenter has open as if its way out
// (Escape, the box's close button) were taken, which answers IDOK for a box with OK alone, IDCANCEL
// for OK and Cancel, IDNO for Yes and No. From then on the presenter shows no box: each answers
// so at once, its text going to standard error. A test's hook is not affected.
// Threads: UI thread.
void DismissMessageBoxes();
// Whether DismissMessageBoxes was called (and not undone by AllowMessageBoxes).
bool MessageBoxesDismissed();
// Lets the presenter show boxes again.
void AllowMessageBoxes();
// The answer of a box of the type closed without a button.
int WayOutAnswer(UINT type);

// Where the framework's own boxes (AfxMessageBox) find their owner: the application registers its
// main window here. An empty function removes it; the boxes then have no owner.
void SetMessageBoxOwner(std::function<HWND()> owner);

} // namespace fw
