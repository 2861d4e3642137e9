#pragma once

#include "framework/text/CString.h"

// The application's title: the caption of the framework's message boxes and the name the HTTP
// sessions give as their agent. It lives below the window layer so that every layer above the
// loop can read it without knowing about windows.
//
// Threads: any.
namespace fw {

// "" until the application sets it.
void SetApplicationTitle(const CString& title);
CString GetApplicationTitle();

} // namespace fw
