#pragma once

#include "framework/fs/TemporaryFile.h"
#include "framework/text/CString.h"

// Temporary files beside a target (fw::CreateTemporaryBeside names them by process): those left by
// a process that has ended, and whole replacement of a file through one.
//
// Threads: any.

// Deletes the temporary files of the target (with that suffix) whose process no longer runs, as a
// process that was ended in the middle of its work leaves them. Those of running processes, this
// one's too, are left alone.
void RemoveStaleTemporaries(const CString& target, const CString& suffix);

// Writes the bytes to a temporary file beside the target and renames it over the target, so a
// reader finds the old file or the new one, whole, whatever another process writes at the time.
// False when the file could not be written or moved (the target is then unchanged).
bool ReplaceFileWhole(const CString& target, const void* bytes, DWORD length);
