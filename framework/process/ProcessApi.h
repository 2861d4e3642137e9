#pragma once

#include "framework/base/Handle.h"
#include "framework/base/WinTypes.h"

// Starting and ending processes, as the client's platform offers it.
//
// A command line names its program first: a quoted path, or an unquoted one that may hold spaces,
// in which case the shortest run of words that names an existing file is the program, as the
// platform resolves it; the words after it are the arguments. The program is the host file of
// that Windows path. The platform runs any file that holds a program, while the host needs the
// execute bit: a program file without it is given it (where it can be read) when it is started.
//
// Threads: any.

struct SECURITY_ATTRIBUTES;

struct STARTUPINFOA {
    DWORD cb = 0;
    LPSTR lpReserved = nullptr;
    LPSTR lpDesktop = nullptr;
    LPSTR lpTitle = nullptr;
    DWORD dwX = 0;
    DWORD dwY = 0;
    DWORD dwXSize = 0;
    DWORD dwYSize = 0;
    DWORD dwXCountChars = 0;
    DWORD dwYCountChars = 0;
    DWORD dwFillAttribute = 0;
    DWORD dwFlags = 0;
    WORD wShowWindow = 0;
    WORD cbReserved2 = 0;
    BYTE* lpReserved2 = nullptr;
    HANDLE hStdInput = nullptr;
    HANDLE hStdOutput = nullptr;
    HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
    HANDLE hProcess = nullptr;
    HANDLE hThread = nullptr;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
};

constexpr DWORD STILL_ACTIVE = 259;
constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
constexpr DWORD ERROR_BAD_EXE_FORMAT = 193;

// Starts the program of the command line (applicationName, when given, names the program and
// the command line holds only what follows it). Standard streams and the environment are
// inherited; environment must be null. currentDirectory, when given, is the new process's working
// folder, otherwise it inherits the caller's. Without inheritHandles the new process gets no open
// file of the caller beyond its standard streams. The process handle answers GetExitCodeProcess;
// the thread handle only closes.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, SECURITY_ATTRIBUTES* processAttributes,
                    SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);

// The exit code of a process that has ended, or STILL_ACTIVE. Of a process opened by OpenProcess
// only whether it still runs can be learnt: STILL_ACTIVE, or 0 once it has ended.
BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode);

// The id of the calling process.
DWORD GetCurrentProcessId();

// A handle to a running process by its id, for GetExitCodeProcess; nullptr with
// ERROR_INVALID_PARAMETER when no process has that id (or it has ended).
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);

// Ends the process at once with the code: no destructor, no handler and no other thread runs
// on. Buffered standard streams are written first.
[[noreturn]] void ExitProcess(UINT exitCode);
