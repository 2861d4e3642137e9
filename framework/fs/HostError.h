#pragma once

#include "framework/base/WinTypes.h"

// Host errno values mapped to the platform's error codes, in one place.
namespace fw {

DWORD ErrorFromErrno(int error);

// Sets the thread's last error from errno and answers FALSE, for the failure paths of the calls.
BOOL FailWithErrno();

// Sets the thread's last error and answers FALSE.
BOOL Fail(DWORD error);

} // namespace fw
