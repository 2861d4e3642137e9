#pragma once

#include "framework/text/CString.h"

#include <string>

// The prefix: one host folder that holds the client's drive C:.
//
//   prefix        $DIDUZI_PREFIX; else .diduzi in $HOME; else .diduzi in the home folder of the
//                 user's passwd entry (never a shared folder such as /tmp)
//   C:\           <prefix>/drive_c
//   Z:\           the host's root /
//   other drives  <prefix>/drive_<letter>
//
// The client speaks Windows paths in its code page; the framework turns them into host paths
// (UTF-8 names, "/" separators) only where it calls the host. A path without a drive is relative
// to the working folder; one that starts with "\" lies on drive Z:.
//
// Everything the program reads from the prefix steers it (where its connections go, what the
// local server serves, what the self-update installs), so the prefix is used only when it is the
// user's own: each folder from the prefix down to the program's data folder is owned by the user
// and no one else may write in it. The folders the framework makes there are the owner's alone.
//
// Threads: any.
namespace fw {

// Host path the prefix resolves to, without a trailing "/" and without making anything. Empty when
// neither DIDUZI_PREFIX nor HOME is set and the user's passwd entry names no home folder.
std::string ResolvePrefix();

// Host path of the prefix, without a trailing "/". The prefix, drive_c and C:\ProgramData are
// made on first use (mode 0700), each only inside a folder that is the user's own.
std::string PrefixDir();

// Names a folder of the program on drive C: (its data folder) that CheckPrefix holds to the same
// rule as the prefix's own folders, with every folder on the way to it. One that is not there yet
// passes: nobody else can make it, and the program makes it for its owner alone. Call before
// RunApplication.
void AddDataFolder(const char* windowsPath);

// Whether the prefix, its drive_c, C:\ProgramData and the data folders named with AddDataFolder
// are folders of the user's own that the program can write in and no one else can. When they are
// not, problem says in one line what is wrong with which folder and how to mend it.
bool CheckPrefix(std::string& problem);

// Whether a host path lies inside the prefix.
bool IsInPrefix(const std::string& hostPath);

// Host path of a file in the prefix itself (connect-to, cookies.txt, recorder-device).
std::string PrefixFile(const char* name);

// Host path of a Windows path.
std::string ToHostPath(const char* windowsPath);

// Windows path of a host path: C:\... inside drive_c, Z:\... elsewhere. A relative host path is
// made absolute against the working folder first.
CString FromHostPath(const std::string& hostPath);

} // namespace fw
