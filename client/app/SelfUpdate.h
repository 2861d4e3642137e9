#pragma once

#include "framework/text/CString.h"

// The pieces of the self-update that the main dialog's RunSelfUpdate puts together.
//
// Threads: the start-up worker.

// Unpacks every entry of the package under the folder, by its own name. False only when an
// exception left the extraction; whether the package brought a program is judged by what is in
// the folder afterwards.
bool ExtractUpdateZip(CString packagePath, CString folder);

// Starts the command line (a program path, unquoted, without arguments) as a process of its own;
// true when it was created. currentFolder, when given, is the new process's working folder;
// otherwise it inherits the caller's.
bool RunProcess(CString commandLine, const char* currentFolder = nullptr);
