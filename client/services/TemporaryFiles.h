#pragma once

#include "framework/base/UniqueHandle.h"
#include "framework/text/CString.h"

// Files that take a target's place only once they are whole. Two instances of the client may run
// on one data folder, and the platform's share modes do not hold between processes, so a
// temporary file must never be one that another process writes: its name carries the process id
// and a number, and it is created only when no file of that name exists.
//
//   <folder>~<name>.<process id>.<number><suffix>
//
// Threads: any.

// Creates a new temporary file beside the target for writing (no sharing) and gives its path. The
// number starts after the last one this process used and moves on past names that exist. An empty
// handle when no such file could be created.
fw::UniqueHandle CreateTemporaryBeside(const CString& target, const CString& suffix, CString& temporaryPath);

// Deletes the temporary files of the target (with that suffix) whose process no longer runs, as a
// process that was ended in the middle of its work leaves them. Those of running processes, this
// one's too, are left alone.
void RemoveStaleTemporaries(const CString& target, const CString& suffix);

// Writes the bytes to a temporary file beside the target and renames it over the target, so a
// reader finds the old file or the new one, whole, whatever another process writes at the time.
// False when the file could not be written or moved (the target is then unchanged).
bool ReplaceFileWhole(const CString& target, const void* bytes, DWORD length);
