#include "framework/fs/TemporaryFile.h"

#include "framework/fs/FileApi.h"

#include <atomic>
#include <unistd.h>

namespace fw {
namespace {

// Names that exist are skipped; this many in a row means something else is wrong.
constexpr int kCreateAttempts = 1000;

std::atomic<unsigned long> lastNumber{0};

} // namespace

UniqueHandle CreateTemporaryBeside(const CString& target, const CString& suffix, CString& temporaryPath) {
    int slash = target.ReverseFind('\\');
    CString folder = slash >= 0 ? target.Left(slash + 1) : CString();
    CString name = slash >= 0 ? target.Mid(slash + 1) : target;
    auto processId = static_cast<unsigned long>(getpid());
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        CString path;
        path.Format("%s~%s.%lu.%lu%s", folder.GetString(), name.GetString(), processId,
                    lastNumber.fetch_add(1) + 1, suffix.GetString());
        UniqueHandle file(
            CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file) {
            temporaryPath = path;
            return file;
        }
        DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            break;
        }
    }
    temporaryPath.Empty();
    return UniqueHandle();
}

} // namespace fw
