#include "client/services/Log.h"

#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/ServerHosts.h"
#include "framework/base/UniqueHandle.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/OpenedFile.h"
#include "framework/text/Gbk.h"
#include "framework/time/CTime.h"

#include <algorithm>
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

// log.txt stops growing at this size within a run; it is emptied again at the next start.
constexpr ULONGLONG kLogLimit = 64ull * 1024 * 1024;
// Room kept under the limit for the line that says the log is full.
constexpr ULONGLONG kFullLineRoom = 256;
constexpr const char* kLogFullText = "日志已满，此后的行不再写入";

// One writer at a time: each write opens log.txt without sharing, and a second writer of this
// process would otherwise find it taken and lose its line.
std::mutex& WriterMutex() {
    static std::mutex writer;
    return writer;
}

// Whether this process found the log full, and how long the file was then; a shorter file has
// been emptied or replaced since (by the next start of another instance) and takes lines again.
// Guarded by WriterMutex.
struct FullLog {
    bool full = false;
    ULONGLONG sizeWhenFull = 0;
};
FullLog fullLog;

enum class Appended { written, dropped, failed };

// The length of a text's first lines, each with its LF.
int LeadingLinesLength(const CString& text, size_t lines) {
    int end = 0;
    for (size_t i = 0; i < lines; ++i) {
        int lineEnd = text.Find('\n', end);
        if (lineEnd < 0) {
            return text.GetLength();
        }
        end = lineEnd + 1;
    }
    return end;
}

CString LogPath() {
    return GetDataFolder(CString()) + "log.txt";
}

CString MakeLine(const CString& category, const CString& text) {
    return CTime::GetCurrentTime().Format("%dd%H:%M:%S") + ":" + category + "|" + text + "\r\n";
}

// Takes back the bytes that a write which stopped partway (the disk ran full) left at the file's
// end, so that the file ends on a whole line and the next line does not continue a cut one. The
// handle appends, so its position is the end of what it wrote; the bytes are taken back only while
// the file still ends there. Once another instance has appended behind them, cutting the file would
// take that one's line as well, and the part stays. (An append between the look and the cut, two
// calls apart, would be lost; the instances share no lock that could close that gap.)
bool TakeBack(HANDLE file, DWORD written) {
    if (written == 0) {
        return true;
    }
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER end;
    LARGE_INTEGER size;
    if (!SetFilePointerEx(file, zero, &end, FILE_CURRENT) || !GetFileSizeEx(file, &size) ||
        size.QuadPart != end.QuadPart || end.QuadPart < static_cast<LONGLONG>(written)) {
        return false;
    }
    LARGE_INTEGER begin;
    begin.QuadPart = end.QuadPart - written;
    return SetFilePointerEx(file, begin, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Appends already substituted lines to log.txt in one write to the file's end, so that lines of
// another instance on the same data folder land between lines, never inside one. Lines that would
// take the file past its limit are dropped, and the first time that happens one line says so. A
// write that cannot be made whole is taken back; where that cannot be done, linesLeft is the number
// of lines it wrote whole, which stay in the file.
Appended AppendToFile(const CString& text, size_t& linesLeft) {
    CString path = LogPath();
    std::string bytes = TextModeBytes(text);
    std::lock_guard lock(WriterMutex());
    fw::UniqueHandle file(
        CreateFileA(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The length the open found: asking again would cost a look at the file for every line.
    OpenedFileState opened;
    if (!file || !fw::StateAtOpen(file.Get(), opened)) {
        return Appended::failed;
    }
    auto current = static_cast<ULONGLONG>(opened.size);
    if (fullLog.full && current >= fullLog.sizeWhenFull) {
        return Appended::dropped;
    }
    fullLog.full = false;
    constexpr ULONGLONG kRoom = kLogLimit - kFullLineRoom;
    bool fills = current + bytes.size() > kRoom;
    if (fills) {
        // The whole lines that still fit, then the line that says the log is full.
        size_t room = current < kRoom ? static_cast<size_t>(kRoom - current) : 0;
        size_t lastEnd = room > 0 ? bytes.rfind('\n', room - 1) : std::string::npos;
        bytes.resize(lastEnd == std::string::npos ? 0 : lastEnd + 1);
        CString fullLine = MakeLine("sys", kLogFullText);
        ScrambleLogText(fullLine);
        bytes += TextModeBytes(fullLine);
    }
    DWORD written = 0;
    if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
        written != bytes.size()) {
        if (!TakeBack(file.Get(), written)) {
            linesLeft = static_cast<size_t>(std::count(bytes.begin(), bytes.begin() + written, '\n'));
        }
        return Appended::failed;
    }
    if (!fills) {
        return Appended::written;
    }
    fullLog.full = true;
    LARGE_INTEGER size;
    fullLog.sizeWhenFull =
        GetFileSizeEx(file.Get(), &size) ? static_cast<ULONGLONG>(size.QuadPart) : current + written;
    return Appended::dropped;
}

} // namespace

CString QuoteOutsideBytes(const CString& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::string& bytes = text.Str();
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80 && i + 1 < bytes.size() &&
            fw::IsGbkPair(byte, static_cast<unsigned char>(bytes[i + 1]))) {
            out.append(bytes, i, 2);
            ++i;
        } else if (byte < 0x20 || byte >= 0x7F || byte == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += bytes[i];
        }
    }
    return CString(out);
}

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
    size_t linesLeft = 0;
    return AppendToFile(line, linesLeft) == Appended::written;
}

bool ResetLog() {
    CString path = LogPath();
    bool opened;
    {
        std::lock_guard lock(WriterMutex());
        fw::UniqueHandle file(
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        opened = file.Valid();
        fullLog = FullLog();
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
    size_t linesLeft = 0;
    switch (AppendToFile(text, linesLeft)) {
    case Appended::written:
        PendingLogBuffer.Empty();
        return true;
    case Appended::dropped:
        // A full log takes no more lines: keeping them would only grow the buffer.
        PendingLogBuffer.Empty();
        return false;
    case Appended::failed:
        // A write normally leaves nothing behind. Where its start could not be taken back, the
        // lines it wrote whole are in the file and leave the buffer, so that none stands twice;
        // substituting changes no line end, so the buffer's lines are the file's.
        PendingLogBuffer.Delete(0, LeadingLinesLength(PendingLogBuffer, linesLeft));
        break;
    }
    return false;
}
