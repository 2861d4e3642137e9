#pragma once

#include "framework/fs/TemporaryFile.h"
#include "framework/text/CString.h"

// Temporary files beside a target (fw::CreateTemporaryBeside names them by process): those left by
// a process that has ended, and whole replacement of a file through one.
//
// A temporary is removed only when its whole name is one that the name maker makes, it is a plain
// file (no folder, no symbolic link, no FIFO, socket or device, none of which is ever opened),
// and no process with the id in its name runs. A process that runs keeps its files whoever it is:
// another instance of the program on the same prefix, or an unrelated process that was given the
// id of one that ended (its files then wait for a later start). Of this process's own id only the
// very files it made itself are kept, told by their whole path: any other, also one whose number
// it gave out for another name, was left by an earlier process with the same id (as a program that
// always runs under one id in a container would leave them).
//
// Threads: any.

using fw::kPartSuffix;
using fw::kTemporarySuffix;

// Deletes the temporary files of the target (with that suffix) whose process no longer runs, as a
// process that was ended in the middle of its work leaves them. Those of running processes, and
// those this process made, are left alone.
void RemoveStaleTemporaries(const CString& target, const CString& suffix);

// Deletes, in the folder (ending in "\"), the temporary files of either suffix whose process no
// longer runs, of every target whose name ownsTarget accepts (of any target without it). Answers
// how many were deleted.
int RemoveStaleTemporariesIn(const CString& folder, bool (*ownsTarget)(const CString& targetName) = nullptr);

// The sweep of a start: the stale temporaries in the data folder (config.txt, the update's
// packages and unzipped files), in each folder of the cache (part files, recordings, MP3s) and
// the loading movie's part files in the program folder. Only folders that exist are read;
// nothing is made. Answers how many were deleted.
int RemoveStaleTemporariesAtStart();

// Writes the bytes to a temporary file beside the target and renames it over the target, so a
// reader finds the old file or the new one, whole, whatever another process writes at the time.
// False when the file could not be written or moved (the target is then unchanged).
bool ReplaceFileWhole(const CString& target, const void* bytes, DWORD length);
