#pragma once

#include "framework/base/WinTypes.h"

// Libraries loaded at run time by name, over the host's dynamic loader. A name without a folder is
// looked for in the program folder (that of GetModuleFileNameA) only, never in the current folder,
// which anyone who can start the program from a folder of theirs would choose; a name without an
// extension gets ".dll". A name with a folder is taken as a path. The libraries are host shared
// objects under the client's file names.
//
// Threads: any.

struct HMODULE__;
using HMODULE = HMODULE__*;
using FARPROC = INT_PTR (*)();

constexpr DWORD ERROR_MOD_NOT_FOUND = 126;
constexpr DWORD ERROR_PROC_NOT_FOUND = 127;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Loads the library (or counts one more use of it when it is loaded already). Null with
// ERROR_MOD_NOT_FOUND when no file is found, ERROR_BAD_EXE_FORMAT when the file found does not load.
HMODULE LoadLibraryA(LPCSTR fileName);

// The address of an exported function; null with ERROR_PROC_NOT_FOUND when there is none.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Counts one use less; the library is unloaded after its last.
BOOL FreeLibrary(HMODULE module);
