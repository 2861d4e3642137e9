#include "framework/fs/TemporaryFile.h"

#include "framework/fs/FileApi.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>

namespace fw {
namespace {

// Names that exist are skipped; this many in a row means something else is wrong.
constexpr int kCreateAttempts = 1000;

std::atomic<unsigned long> lastNumber{0};
// The numbers this process passed over because a file of that name was there already: left by an
// earlier process that had the same id.
std::mutex skippedMutex;
std::set<unsigned long> skippedNumbers;

// A number as %lu writes it: digits without a leading zero, not 0, within 32 bits.
bool ReadNumber(const std::string& text, unsigned long& value) {
    if (text.empty() || text.size() > 10 || text[0] == '0') {
        return false;
    }
    unsigned long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<unsigned long>(number);
    return true;
}

} // namespace

UniqueHandle CreateTemporaryBeside(const CString& target, const CString& suffix, CString& temporaryPath,
                                   DWORD attributes) {
    // Either separator ends the folder, as in any Windows path.
    int slash = std::max(target.ReverseFind('\\'), target.ReverseFind('/'));
    CString folder = slash >= 0 ? target.Left(slash + 1) : CString();
    CString name = slash >= 0 ? target.Mid(slash + 1) : target;
    auto processId = static_cast<unsigned long>(getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        CString path;
        unsigned long number = lastNumber.fetch_add(1) + 1;
        path.Format("%s~%s.%lu.%lu%s", folder.GetString(), name.GetString(), processId, number,
                    suffix.GetString());
        UniqueHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (file) {
            temporaryPath = path;
            return file;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
        std::lock_guard<std::mutex> lock(skippedMutex);
        skippedNumbers.insert(number);
    }
    temporaryPath.Empty();
    return UniqueHandle();
}

bool ParseTemporaryName(const CString& fileName, const CString& suffix, CString& targetName, DWORD& processId,
                        unsigned long* number) {
    const std::string& name = fileName.Str();
    const std::string& end = suffix.Str();
    if (name.size() <= 1 + end.size() || name[0] != '~' ||
        name.compare(name.size() - end.size(), end.size(), end) != 0) {
        return false;
    }
    // "<target>.<process id>.<number>", read from its end: the target may hold dots itself.
    std::string middle = name.substr(1, name.size() - 1 - end.size());
    size_t numberDot = middle.rfind('.');
    if (numberDot == std::string::npos || numberDot == 0) {
        return false;
    }
    size_t idDot = middle.rfind('.', numberDot - 1);
    unsigned long serial = 0;
    unsigned long id = 0;
    if (idDot == std::string::npos || idDot == 0 || !ReadNumber(middle.substr(numberDot + 1), serial) ||
        !ReadNumber(middle.substr(idDot + 1, numberDot - idDot - 1), id)) {
        return false;
    }
    targetName = middle.substr(0, idDot).c_str();
    processId = static_cast<DWORD>(id);
    if (number) {
        *number = serial;
    }
    return true;
}

bool MadeByThisProcess(unsigned long number) {
    if (number == 0 || number > lastNumber.load()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(skippedMutex);
    return skippedNumbers.count(number) == 0;
}

} // namespace fw
