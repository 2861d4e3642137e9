#pragma once

#include "framework/text/CString.h"

// How entry names become paths under the reader's base folder.
//
// Threads: any; nothing is kept between calls.

// The stored name with drive prefixes, leading separators and everything up to a "..\"-style
// step inside the name taken off, the rules tried in order from the start until none applies:
// "x:" skipped, a leading "\" or "/" skipped, then the rest after the first "\..\", "\../",
// "/../" or "/..\". A name that begins with ".." and a separator keeps it (see ReachesOutside).
CString CleanZipName(const char* storedName);

// Whether a target name is absolute: it begins with "/" or "\", or its second character is ":".
bool IsAbsoluteZipPath(const CString& path);

// Whether a relative name has a ".." component, so that joined to a folder it would leave it.
bool ReachesOutside(const CString& name);

// Makes the base folder (when given and missing), then each folder of the relative path from the
// top down under it. Failures are not reported: the file written afterwards shows them.
void CreateFolderPath(const char* baseFolder, const CString& relativePath);
