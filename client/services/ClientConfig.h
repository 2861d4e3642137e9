#pragma once

#include "framework/text/CString.h"
#include "framework/time/CTime.h"

#include <cstdint>

// The client's configuration record: the installed and latest versions, the hosts, the local
// server's port, the timer period, and the three values kept in config.txt in the data folder.
//
// Threads: written by the UI thread during the dialog's set-up and read for the movie's requests;
// the start-up worker writes useLocalServer and, for an update attempt, reloads, stamps ljud and
// saves. The fields are plain values and the record takes no lock.
class ClientConfig {
public:
    ClientConfig();

    // Fills versionLocal, lld and ljud from config.txt; without the file versionLocal is "0" and
    // the times are 1971-01-01 00:00:00.
    void LoadConfig();

    // Writes the four lines of config.txt; true when the file was written whole.
    bool SaveConfig();

    // Whether at least two hours have passed since ljud.
    bool UpdateIntervalElapsed();

    CString versionLocal;
    CString remoteVersion;
    CTime lld;
    CString clientVersion;
    CString latestVersion;
    CString serviceHost;
    CString fileHost;
    CTime ljud;
    std::int32_t localPort = 0;
    std::uint8_t useLocalServer = 0;
    std::int32_t timerPeriod = 16000;
};
