#pragma once

#include "framework/base/UniqueHandle.h"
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

// Creates a new temporary file beside the target for writing (no sharing) and gives its path. The
// number starts after the last one this process used and moves on past names that exist (left by
// an earlier process that had the same id). An empty handle when no such file could be created.
UniqueHandle CreateTemporaryBeside(const CString& target, const CString& suffix, CString& temporaryPath);

} // namespace fw
