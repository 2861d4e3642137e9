#pragma once

#include "framework/text/CString.h"

#include <string>

// The prefix: one host folder that holds the client's drive C:.
//
//   prefix        $DIDUZI_PREFIX, or ~/.diduzi when unset
//   C:\           <prefix>/drive_c
//   Z:\           the host's root /
//   other drives  <prefix>/drive_<letter>
//
// The client speaks Windows paths in its code page; the framework turns them into host paths
// (UTF-8 names, "/" separators) only where it calls the host. A path without a drive is relative
// to the working folder; one that starts with "\" lies on drive Z:.
//
// Threads: any.
namespace fw {

// Host path of the prefix, without a trailing "/". The prefix, drive_c and C:\ProgramData are
// created on first use.
std::string PrefixDir();

// Whether the prefix, its drive_c and C:\ProgramData are folders the program can write in. When
// they are not, problem says in one line what is wrong with which folder.
bool CheckPrefix(std::string& problem);

// Host path of a file in the prefix itself (connect-to, cookies.txt, recorder-device).
std::string PrefixFile(const char* name);

// Host path of a Windows path.
std::string ToHostPath(const char* windowsPath);

// Windows path of a host path: C:\... inside drive_c, Z:\... elsewhere. A relative host path is
// made absolute against the working folder first.
CString FromHostPath(const std::string& hostPath);

} // namespace fw
