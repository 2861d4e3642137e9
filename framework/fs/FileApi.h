#pragma once

#include "framework/base/Handle.h"
#include "framework/base/WinTypes.h"
#include "framework/time/WinTime.h"

// The platform's file calls, on host files reached through the prefix (see Prefix.h).
//
// What holds as on the client's platform:
//   - share modes: an open that the sharing of an earlier open (or its own sharing towards an
//     earlier open's access) forbids fails with ERROR_SHARING_VIOLATION; deleting or moving a file
//     that is open without FILE_SHARE_DELETE fails the same way. This holds inside the process;
//     across processes nothing is promised.
//   - attributes: a name that begins with "." is hidden; a file without any write bit is read-only
//     (a write open fails with ERROR_ACCESS_DENIED, whoever runs the program); a file without any
//     read bit cannot be opened for reading.
//   - security: a folder made inside the prefix is its owner's alone (mode 0700), as the prefix's
//     data is the user's; elsewhere the host's defaults (the umask) hold.
//   - times: the creation time lives in the extended attribute user.diduzi.ctime (nanoseconds since
//     1970, decimal), falling back to the birth time and then to the change time; last-write and
//     last-access times are the host's. A file made by CreateFileA gets its creation time then.
//   - a path of MAX_PATH (260) characters or more is refused with ERROR_FILENAME_EXCED_RANGE, as the
//     ANSI calls do.
//
// Threads: any. One handle is used by one thread at a time.

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_READ_DATA = 0x0001u;
constexpr DWORD FILE_WRITE_DATA = 0x0002u;
// Without GENERIC_WRITE or FILE_WRITE_DATA: every write goes to the end of the file as it is at
// that moment, in one step, whoever else (another process too) writes to the file.
constexpr DWORD FILE_APPEND_DATA = 0x0004u;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080u;
constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100u;
constexpr DWORD DELETE = 0x00010000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x02;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x04;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
// An entry that is neither a file nor a folder: a FIFO, socket or device of the host (also behind a
// symbolic link). It cannot be opened as a file.
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A found entry that is a symbolic link (the attributes are otherwise those of what it points to).
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;

constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_DIRECTORY = 267;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_WRITE_FAULT = 29;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_NEGATIVE_SEEK = 131;

struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    DWORD dwReserved0 = 0;
    DWORD dwReserved1 = 0;
    char cFileName[MAX_PATH] = {};
    char cAlternateFileName[14] = {};
};

HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten,
               OVERLAPPED* overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);

DWORD GetFileAttributesA(LPCSTR fileName);
BOOL SetFileAttributesA(LPCSTR fileName, DWORD attributes);

HANDLE FindFirstFileA(LPCSTR pattern, WIN32_FIND_DATAA* findData);
BOOL FindNextFileA(HANDLE find, WIN32_FIND_DATAA* findData);
BOOL FindClose(HANDLE find);

BOOL CreateDirectoryA(LPCSTR pathName, SECURITY_ATTRIBUTES* security);
BOOL RemoveDirectoryA(LPCSTR pathName);
BOOL DeleteFileA(LPCSTR fileName);
BOOL MoveFileA(LPCSTR existingName, LPCSTR newName);
BOOL MoveFileExA(LPCSTR existingName, LPCSTR newName, DWORD flags);
BOOL CopyFileA(LPCSTR existingName, LPCSTR newName, BOOL failIfExists);
DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart);
DWORD GetCurrentDirectoryA(DWORD bufferLength, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR pathName);
