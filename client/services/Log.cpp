#include "client/services/Log.h"

#include "client/services/Folders.h"
#include "client/services/ServerHosts.h"
#include "framework/fs/CStdioFile.h"
#include "framework/time/CTime.h"

#include <mutex>

CString PendingLogBuffer;

namespace {

struct Substitution {
    const char* search;
    const char* replacement;
};

// Host names and common parts of URLs are kept out of the log in plain form. The order matters:
// "http://" and "localhost" leave "~h" and "~l", which the last pair then joins.
const Substitution kSubstitutions[12] = {
    {kFileHost, "@F"},    {kServiceHost, "@S"}, {"http://", "~h"}, {"localhost", "~l"},
    {"/beta/res/", "~r"}, {"sounds/", "~s"},    {".swf", ".w"},    {".mp3", ".m"},
    {".xml", ".x"},       {".aspx", ".a"},      {"www.", ""},      {"~h~l", "~L"},
};

// One writer at a time: each write opens log.txt without sharing, and a second writer of this
// process would otherwise find it taken and lose its line.
std::mutex& WriterMutex() {
    static std::mutex writer;
    return writer;
}

CString LogPath() {
    return GetDataFolder(CString()) + "log.txt";
}

CString MakeLine(const CString& category, const CString& text) {
    return CTime::GetCurrentTime().Format("%dd%H:%M:%S") + ":" + category + "|" + text + "\r\n";
}

// Appends already substituted text to log.txt.
bool AppendToFile(const CString& text) {
    CString path = LogPath();
    std::lock_guard lock(WriterMutex());
    CStdioFile file;
    if (!file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite |
                             CFile::shareExclusive | CFile::typeText)) {
        return false;
    }
    try {
        file.SeekToEnd();
        file.WriteString(text);
        file.Flush();
        file.Close();
    } catch (const CFileException&) {
        file.Abort();
        return false;
    }
    return true;
}

} // namespace

void ScrambleLogText(CString& text) {
    for (const Substitution& pair : kSubstitutions) {
        text.Replace(pair.search, pair.replacement);
    }
}

bool Log(CString category, CString text) {
    AppendLog(MakeLine(category, text));
    return true;
}

bool AppendLog(CString line) {
    if (line.IsEmpty()) {
        return true;
    }
    ScrambleLogText(line);
    return AppendToFile(line);
}

bool ResetLog() {
    CString path = LogPath();
    bool opened;
    {
        std::lock_guard lock(WriterMutex());
        CStdioFile file;
        opened =
            file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive | CFile::typeText);
        file.Abort();
    }
    Log("start", opened ? "0" : "-1");
    return opened;
}

bool QueueLogLine(CString category, CString text) {
    PendingLogBuffer += MakeLine(category, text);
    return true;
}

bool FlushPendingLog() {
    if (PendingLogBuffer.IsEmpty()) {
        return true;
    }
    CString text = PendingLogBuffer;
    ScrambleLogText(text);
    if (!AppendToFile(text)) {
        return false;
    }
    PendingLogBuffer.Empty();
    return true;
}
