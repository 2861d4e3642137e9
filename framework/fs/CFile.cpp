/*
 * Implements CFile over the handle-based file calls and turns their failures into CFileException.
 * The open flags are split into access, share and disposition values for CreateFileA. The object
 * owns m_hFile, and INVALID_HANDLE_VALUE means closed. Open, Close, Abort and the destructor all
 * keep that state. Read, Write, seek and length calls throw on failure with the path saved at
 * Open, while the GetStatus overloads answer FALSE instead.
 */
#include "framework/fs/CFile.h"

#include <cstring>

namespace {

// Only the low two bits choose access. Any value other than the write-only and read-write ones
// gives read access.
DWORD AccessFor(UINT flags) {
    switch (flags & 3) {
    case CFile::modeWrite:
        return GENERIC_WRITE;
    case CFile::modeReadWrite:
        return GENERIC_READ | GENERIC_WRITE;
    default:
        return GENERIC_READ;
    }
}

// The share mode sits in bits 0x70. The compatibility and exclusive values share nothing with
// other openers.
DWORD ShareFor(UINT flags) {
    switch (flags & 0x70) {
    case CFile::shareDenyWrite:
        return FILE_SHARE_READ;
    case CFile::shareDenyRead:
        return FILE_SHARE_WRITE;
    case CFile::shareDenyNone:
        return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: // shareCompat and shareExclusive
        return 0;
    }
}

// With modeCreate alone, an existing file is truncated (CREATE_ALWAYS). Adding modeNoTruncate
// keeps its contents (OPEN_ALWAYS). Without modeCreate, the file must already exist.
DWORD DispositionFor(UINT flags) {
    if (flags & CFile::modeCreate) {
        return (flags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    }
    return OPEN_EXISTING;
}

} // namespace

// Maps a platform error code to a cause. Codes not listed here become genericException.
int CFileException::OsErrorToException(LONG osError) {
    switch (static_cast<DWORD>(osError)) {
    case ERROR_SUCCESS:
        return none;
    case ERROR_FILE_NOT_FOUND:
        return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_FILENAME_EXCED_RANGE:
        return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
        return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
        return accessDenied;
    case ERROR_INVALID_HANDLE:
        return invalidFile;
    case ERROR_SHARING_VIOLATION:
        return sharingViolation;
    case ERROR_DISK_FULL:
        return diskFull;
    case ERROR_HANDLE_EOF:
        return endOfFile;
    case ERROR_NEGATIVE_SEEK:
        return badSeek;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return hardIO;
    default:
        return genericException;
    }
}

std::string CFileException::GetErrorMessage() const {
    return "file error " + std::to_string(m_cause) + " (" + std::to_string(m_lOsError) + ") on " +
           m_strFileName.Str();
}

void AfxThrowFileException(int cause, LONG osError, const char* fileName) {
    throw CFileException(cause, osError, CString(fileName));
}

// The constructor has no failure return, so a failed open is thrown as the exception Open filled
// in.
CFile::CFile(const char* fileName, UINT openFlags) {
    CFileException error;
    if (!Open(fileName, openFlags, &error)) {
        throw error;
    }
}

// The destructor uses Abort, which never throws, rather than Close.
CFile::~CFile() {
    Abort();
}

BOOL CFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
    // Reopening closes any handle still held. The path is stored even on failure, so later errors
    // name it.
    Abort();
    filePath_ = fileName;
    m_hFile = CreateFileA(fileName, AccessFor(openFlags), ShareFor(openFlags), nullptr,
                          DispositionFor(openFlags), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE) {
        if (error) {
            LONG osError = static_cast<LONG>(GetLastError());
            *error = CFileException(CFileException::OsErrorToException(osError), osError, CString(fileName));
        }
        return FALSE;
    }
    return TRUE;
}

void CFile::ThrowLastError() const {
    LONG osError = static_cast<LONG>(GetLastError());
    throw CFileException(CFileException::OsErrorToException(osError), osError, filePath_);
}

// Answers the bytes actually read, which can be fewer than count near the end of the file. Only a
// failed call throws.
UINT CFile::Read(void* buffer, UINT count) {
    DWORD read = 0;
    if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) {
        ThrowLastError();
    }
    return read;
}

void CFile::Write(const void* buffer, UINT count) {
    DWORD written = 0;
    if (!WriteFile(m_hFile, buffer, count, &written, nullptr)) {
        ThrowLastError();
    }
    // A write that succeeds but stores fewer bytes than asked is reported as a full disk.
    if (written != count) {
        throw CFileException(CFileException::diskFull, static_cast<LONG>(ERROR_DISK_FULL), filePath_);
    }
}

ULONGLONG CFile::Seek(LONGLONG offset, UINT from) {
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, distance, &position, from)) {
        ThrowLastError();
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetPosition() const {
    // Moving by zero from the current position reads the file pointer without changing it.
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(m_hFile, zero, &position, FILE_CURRENT)) {
        ThrowLastError();
    }
    return static_cast<ULONGLONG>(position.QuadPart);
}

ULONGLONG CFile::GetLength() const {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(m_hFile, &size)) {
        ThrowLastError();
    }
    return static_cast<ULONGLONG>(size.QuadPart);
}

void CFile::SetLength(ULONGLONG length) {
    // Moves the file pointer to length, then cuts or extends the file there. The pointer is left
    // at the new end.
    Seek(static_cast<LONGLONG>(length), begin);
    if (!SetEndOfFile(m_hFile)) {
        ThrowLastError();
    }
}

void CFile::Flush() {
    if (m_hFile != INVALID_HANDLE_VALUE && !FlushFileBuffers(m_hFile)) {
        ThrowLastError();
    }
}

void CFile::Close() {
    if (m_hFile == INVALID_HANDLE_VALUE) {
        return;
    }
    // m_hFile is cleared before CloseHandle. If the close fails and throws, the object still
    // counts as closed and the destructor does not close it again.
    HANDLE handle = m_hFile;
    m_hFile = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) {
        ThrowLastError();
    }
}

// Abort ignores CloseHandle's answer, so it can run from the destructor and before reopening.
void CFile::Abort() {
    if (m_hFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
}

BOOL CFile::GetStatus(CFileStatus& status) const {
    status = CFileStatus();
    FILETIME creation;
    FILETIME access;
    FILETIME write;
    // Only failing to read the file times makes this fail. The size, attributes and full name are
    // filled in as far as their calls succeed.
    if (!GetFileTime(m_hFile, &creation, &access, &write)) {
        return FALSE;
    }
    status.m_ctime = CTime(creation);
    status.m_atime = CTime(access);
    status.m_mtime = CTime(write);
    LARGE_INTEGER size;
    if (GetFileSizeEx(m_hFile, &size)) {
        status.m_size = static_cast<ULONGLONG>(size.QuadPart);
    }
    DWORD attributes = GetFileAttributesA(filePath_);
    // Only the low byte of the attributes fits m_attribute, and unreadable attributes give 0.
    status.m_attribute = attributes == INVALID_FILE_ATTRIBUTES ? 0 : static_cast<BYTE>(attributes & 0xFF);
    GetFullPathNameA(filePath_, MAX_PATH, status.m_szFullName, nullptr);
    return TRUE;
}

BOOL CFile::GetStatus(const char* fileName, CFileStatus& status) {
    status = CFileStatus();
    // The name must be shorter than MAX_PATH, so at most 259 characters, to fit m_szFullName with
    // its terminator.
    if (!fileName || !*fileName || std::strlen(fileName) >= static_cast<size_t>(MAX_PATH)) {
        return FALSE;
    }
    if (!GetFullPathNameA(fileName, MAX_PATH, status.m_szFullName, nullptr)) {
        status.m_szFullName[0] = '\0';
        return FALSE;
    }
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(fileName, &data);
    if (find == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    // Only the first match's data is used, so the search is closed at once.
    FindClose(find);
    status.m_attribute = static_cast<BYTE>(data.dwFileAttributes & 0xFF);
    // The two 32-bit halves are joined. For example, high 1 and low 5 give 4294967301 bytes.
    status.m_size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    status.m_ctime = CTime(data.ftCreationTime);
    status.m_atime = CTime(data.ftLastAccessTime);
    status.m_mtime = CTime(data.ftLastWriteTime);
    return TRUE;
}
