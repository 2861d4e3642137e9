#include "client/services/FileUtils.h"

#include "client/services/Folders.h"
#include "client/services/TemporaryFiles.h"
#include "framework/base/UniqueHandle.h"
#include "framework/fs/CStdioFile.h"
#include "framework/ui/MessageBox.h"

#include <vector>

void TouchFileTime(CString path) {
    fw::UniqueHandle file(CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return;
    }
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    SetFileTime(file.Get(), &now, nullptr, nullptr);
}

CString ReadTextFile(CString path) {
    CStdioFile file;
    if (!file.Open(path, CFile::modeRead | CFile::shareExclusive | CFile::typeText)) {
        return CString();
    }
    CString text;
    try {
        CString line;
        while (file.ReadString(line)) {
            text += line + "\r\n";
        }
        file.Close();
    } catch (const CFileException&) {
        file.Abort();
        return CString();
    }
    return text;
}

std::string TextModeBytes(const CString& text) {
    std::string bytes;
    bytes.reserve(text.Str().size() + text.Str().size() / 16);
    for (char c : text.Str()) {
        if (c == '\n') {
            bytes += '\r';
        }
        bytes += c;
    }
    return bytes;
}

bool WriteTextFile(CString path, CString text) {
    // The file is replaced whole: another instance of the client on the same data folder reads the
    // old text or the new one, never a half-written or emptied file, and two writers never mix
    // their texts (the last one wins).
    std::string bytes = TextModeBytes(text);
    return ReplaceFileWhole(path, bytes.data(), static_cast<DWORD>(bytes.size()));
}

namespace {

bool IsTimeSeparator(char c) {
    return c == '-' || c == '/' || c == ':' || c == ' ';
}

// The leading decimal digits of a token, after white space and an optional plus sign, held in
// 16 bits: every digit is folded in modulo 65536, so no length of digits can overflow.
int TokenNumber(const CString& token) {
    int pos = 0;
    while (pos < token.GetLength() && (token[pos] == '\t' || token[pos] == '\n' || token[pos] == '\r' ||
                                       token[pos] == '\v' || token[pos] == '\f')) {
        ++pos;
    }
    if (pos < token.GetLength() && token[pos] == '+') {
        ++pos;
    }
    unsigned value = 0;
    for (; pos < token.GetLength() && token[pos] >= '0' && token[pos] <= '9'; ++pos) {
        value = (value * 10 + static_cast<unsigned>(token[pos] - '0')) & 0xFFFF;
    }
    return static_cast<int>(value);
}

} // namespace

CTime ParseConfigTime(CString text) {
    const CTime fallback = MakeDefaultTime();
    text += " ";
    // Only the first six numbers matter; the tokens are split off one by one, so a long text costs
    // no more than its length.
    std::vector<int> numbers;
    int pos = 0;
    while (pos < text.GetLength() && numbers.size() < 6) {
        while (pos < text.GetLength() && IsTimeSeparator(text[pos])) {
            ++pos;
        }
        int start = pos;
        while (pos < text.GetLength() && !IsTimeSeparator(text[pos])) {
            ++pos;
        }
        if (pos > start) {
            numbers.push_back(TokenNumber(text.Mid(start, pos - start)));
        }
    }
    if (numbers.size() < 1 || numbers[0] < 1970 || numbers[0] > 2070) {
        return fallback;
    }
    if (numbers.size() < 2 || numbers[1] < 1 || numbers[1] > 12) {
        return fallback;
    }
    if (numbers.size() < 3 || numbers[2] < 1 || numbers[2] > 31) {
        return fallback;
    }
    const CTime midnight(numbers[0], numbers[1], numbers[2], 0, 0, 0);
    if (numbers.size() < 4) {
        return midnight;
    }
    if (numbers[3] > 23) {
        return fallback;
    }
    if (numbers.size() < 5) {
        return midnight;
    }
    if (numbers[4] > 59) {
        return fallback;
    }
    if (numbers.size() < 6) {
        return midnight;
    }
    if (numbers[5] > 59) {
        return fallback;
    }
    return CTime(numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]);
}

CTime GetFileTimePart(CString path, int selector) {
    if (!FileExists(path)) {
        return MakeDefaultTime();
    }
    fw::UniqueHandle file(CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return MakeDefaultTime();
    }
    FILETIME creation;
    FILETIME access;
    FILETIME write;
    if (!GetFileTime(file.Get(), &creation, &access, &write)) {
        AfxMessageBox("GetFileTimePart error", MB_OK);
        return MakeDefaultTime();
    }
    file.Reset();
    const FILETIME& picked = selector == 1 ? creation : selector == 2 ? access : write;
    return CTime(picked);
}

CTime MakeDefaultTime() {
    return CTime(1971, 1, 1, 0, 0, 0);
}

WIN32_FIND_DATAA FindFileData(CString path) {
    WIN32_FIND_DATAA data;
    data.nFileSizeLow = 0;
    HANDLE find = FindFirstFileA(path, &data);
    if (find != INVALID_HANDLE_VALUE) {
        FindClose(find);
    }
    return data;
}
