#include "framework/fs/TemporaryFile.h"

#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

// Names that exist are skipped; this many in a row means something else is wrong.
constexpr int kCreateAttempts = 1000;

std::atomic<unsigned long> lastNumber{0};
// For each number this process gave out (at the number less one), a hash of the host path of the
// temporary it made with it; 0 for a number it passed over because the name was taken. A number
// alone does not tell a temporary: an earlier process that had the same id may have used it for
// another name, or in another folder. A hash is kept, not the path, so that a long run of
// downloads costs a few bytes each.
std::mutex madeMutex;
std::vector<std::size_t> madeHashes;

std::size_t HashOfPath(const CString& path) {
    std::size_t hash = std::hash<std::string>{}(ToHostPath(path));
    return hash != 0 ? hash : 1;
}

void Remember(unsigned long number, std::size_t hash) {
    std::lock_guard<std::mutex> lock(madeMutex);
    if (madeHashes.size() < number) {
        madeHashes.resize(number, 0);
    }
    madeHashes[number - 1] = hash;
}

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
        // Known as this process's before it exists: a sweep on another thread may list the folder
        // the moment the file is made.
        Remember(number, HashOfPath(path));
        UniqueHandle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr));
        if (file) {
            temporaryPath = path;
            return file;
        }
        DWORD error = GetLastError();
        // The name was not made: what stands there is another process's, or left by one.
        Remember(number, 0);
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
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

bool MadeByThisProcess(unsigned long number, const CString& temporaryPath) {
    std::size_t hash = HashOfPath(temporaryPath);
    std::lock_guard<std::mutex> lock(madeMutex);
    return number != 0 && number <= madeHashes.size() && madeHashes[number - 1] == hash;
}

} // namespace fw
