#pragma once

#include "framework/ui/DialogTemplate.h"

// Registers the main program's resources with the framework: the string table (the application
// title and the socket message), icon 128 and the main dialog's template 102. Called once by the
// program's entry, before the application runs.
void RegisterClientResources();

// The main dialog's template 102: the movie control, the owner-drawn static and the status strip.
// Tests of the window layer build their dialogs from it, so that they lay out what the program does.
fw::DialogTemplate MainDialogTemplate();
