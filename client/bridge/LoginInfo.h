#pragma once

#include "framework/text/CString.h"
#include "framework/time/CTime.h"

#include <cstdint>

// What the movie told about the logged-in user, and the local server's port.
//
// Threads: UI thread (a member of the bridge).
struct LoginInfo {
    // "localport": the port in decimal; any other name: an empty text.
    CString GetVar(const CString& name) const;

    std::int32_t uid = 0;
    CString username;
    CTime loginTime;
    CTime leaveTime;
    std::int32_t status = 0;
    std::int32_t localPort = 0;
};
