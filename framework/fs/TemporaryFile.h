#pragma once

#include "framework/base/UniqueHandle.h"
#include "framework/fs/FileApi.h"
#include "framework/text/CString.h"

// A file that takes a target's place only once it is whole. Two processes of the program may work
// in one folder, and share modes do not hold between processes, so a temporary file must never be
// one that another process writes: its name carries the process id and a number, and it is
// created only when no file of that name exists.
//
//   <folder>~<name>.<process id>.<number><suffix>
//
// Threads: any.
namespace fw {

// The suffixes the program's temporaries are made with: a download's part file, and every other
// temporary (a replaced text file, a recording, an MP3, an unzipped entry).
constexpr const char* kPartSuffix = ".part";
constexpr const char* kTemporarySuffix = ".tmp";

// Creates a new temporary file beside the target for writing (no sharing), with the attributes,
// and gives its path. The number starts after the last one this process used and moves on past
// names that exist (left by an earlier process that had the same id). An empty handle when no such
// file could be created.
UniqueHandle CreateTemporaryBeside(const CString& target, const CString& suffix, CString& temporaryPath,
                                   DWORD attributes = FILE_ATTRIBUTE_NORMAL);

// Reads a file name (without its folder) as a name that CreateTemporaryBeside makes with the
// suffix: gives the target's name, the process id and (where asked) the number. False for every
// other name, also for one that only looks alike (a number with a leading zero, an id or number
// of 0 or one too large, no target).
bool ParseTemporaryName(const CString& fileName, const CString& suffix, CString& targetName, DWORD& processId,
                        unsigned long* number = nullptr);

// Whether the temporary at the path (a Windows path), whose name carries the number, is one that
// this process made: false for every other, also for one with this process's id and a number it
// used for another name, which an earlier process that had the same id left.
bool MadeByThisProcess(unsigned long number, const CString& temporaryPath);

} // namespace fw
