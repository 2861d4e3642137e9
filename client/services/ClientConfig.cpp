#include "client/services/ClientConfig.h"

#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/ServerHosts.h"

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

CString ConfigPath() {
    return GetDataFolder(CString()) + "config.txt";
}

// The rest of a line after a key, when the line begins with it.
bool TakeValue(const CString& line, const char* key, CString& value) {
    CString lowerKey(key);
    lowerKey.MakeLower();
    if (line.Left(lowerKey.GetLength()) != lowerKey) {
        return false;
    }
    value = line.Mid(lowerKey.GetLength());
    return true;
}

} // namespace

ClientConfig::ClientConfig()
    : lld(0), clientVersion("2.30"), serviceHost(kServiceHost), fileHost(kFileHost), ljud(0) {}

void ClientConfig::LoadConfig() {
    CString path = ConfigPath();
    if (!FileExists(path)) {
        versionLocal = "0";
        lld = MakeDefaultTime();
        ljud = MakeDefaultTime();
        return;
    }
    CString text = ReadTextFile(path);
    text.MakeLower();
    // Lines end at any run of CR and LF; neither byte can be the trail of a double-byte character.
    int pos = 0;
    while (pos < text.GetLength()) {
        int start = pos;
        while (pos < text.GetLength() && text[pos] != '\r' && text[pos] != '\n') {
            ++pos;
        }
        CString line = text.Mid(start, pos - start);
        while (pos < text.GetLength() && (text[pos] == '\r' || text[pos] == '\n')) {
            ++pos;
        }
        if (line.IsEmpty()) {
            continue;
        }
        CString value;
        if (TakeValue(line, "versionLocal=", value)) {
            versionLocal = value;
        } else if (TakeValue(line, "lld=", value)) {
            lld = ParseConfigTime(value);
        } else if (TakeValue(line, "ljud=", value)) {
            ljud = ParseConfigTime(value);
        }
    }
}

bool ClientConfig::SaveConfig() {
    CString text = "versionLocal=" + versionLocal + "\r\n";
    text += "lld=" + lld.Format(kTimeFormat) + "\r\n";
    text += "ljud=" + ljud.Format(kTimeFormat) + "\r\n";
    // The versions come from the server as they stand; a line break inside them would add a line
    // that the next start reads back as a key of its own.
    CString versions = clientVersion + latestVersion;
    versions.Remove('\r');
    versions.Remove('\n');
    text += "v+=" + versions + "\r\n";
    return WriteTextFile(ConfigPath(), text);
}

bool ClientConfig::UpdateIntervalElapsed() {
    std::int64_t elapsed = CTime::GetCurrentTime().GetTime() - ljud.GetTime();
    return elapsed / 3600 >= 2;
}
