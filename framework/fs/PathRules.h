#pragma once

#include "framework/base/WinTypes.h"
#include "framework/time/WinTime.h"

#include <string>
#include <sys/stat.h>

// Checks every path call makes before it reaches the host. Internal to framework/fs.
namespace fw {

// Converts a Windows path for a call; false (with the last error set) for a null or empty path
// or one of MAX_PATH characters or more.
bool HostPathForCall(LPCSTR path, std::string& hostPath);

// Opens a host path as every open of a file does: what stands there is looked at first without
// opening it, so that a FIFO or a device is neither waited on nor opened (which would let a process
// waiting at the FIFO's other end through), and only then is it opened, the very one looked at,
// when it is what the open is for: a folder with O_DIRECTORY, a regular file otherwise. Never makes
// a terminal the controlling one. Answers the descriptor, in blocking mode, with st filled; -1 with
// errno set otherwise, EACCES for anything else the host keeps under a name (a folder where a file
// is opened, a FIFO, a socket, a device, also behind a symbolic link). The platform has no such
// files: they read as files that cannot be opened.
int OpenHostFile(const std::string& hostPath, int flags, mode_t mode, struct stat& st);

// The time stamped on files and folders the framework makes, as nanoseconds since 1970.
void StampCreationTime(int fd);

// A host time as a FILETIME, without overflow for any date a FILETIME holds (later ones are held
// at the last it can hold).
FILETIME HostTimeToFileTime(const struct timespec& ts);

// Attributes of a host entry with the given name, as the platform reports them.
DWORD AttributesOf(const std::string& name, const struct stat& st);

// Whether a name matches a pattern of the platform: "*" any run, "?" one character, letters
// compared without case; "*.*" matches every name.
bool MatchesPattern(const std::string& name, const std::string& pattern);

} // namespace fw
