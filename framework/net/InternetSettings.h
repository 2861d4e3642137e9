#pragma once

#include "framework/base/WinTypes.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// What a CInternetSession hands down to its connections and requests. Connections and requests
// share it with their session, so they may outlive the session object itself; options set on the
// session reach requests opened afterwards.
//
// Threads: the thread that uses the session.
namespace fw {

struct InternetSettings {
    std::string agent;
    std::string proxy; // empty: direct
    DWORD context = 1;
    long connectTimeoutMs = 60000;
    int connectRetries = 5;
    long receiveTimeoutMs = 60000;
    long long totalWaitLimitMs = 30LL * 60 * 1000;
    long lowSpeedLimit = 0;                          // bytes per second; 0: none
    long lowSpeedTimeSec = 0;                        // seconds below lowSpeedLimit before the exchange fails
    std::shared_ptr<const std::atomic<bool>> cancel; // set by another thread: requests end
    std::vector<std::string> connectTo;              // lines of <prefix>/connect-to
    std::string cookieFile;                          // <prefix>/cookies.txt
    bool closed = false;
};

} // namespace fw
