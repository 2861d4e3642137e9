#pragma once

#include "framework/base/WinTypes.h"

// Worker threads the framework's way. AfxBeginThread starts proc(param) on a new thread and
// answers its thread object, which deletes itself when proc returns (m_bAutoDelete), so the caller
// must not touch it after the thread may have ended; nullptr when no thread could be started.
// Priorities are accepted and not applied: every thread runs at the process's priority.
//
// Threads: any.
using AFX_THREADPROC = UINT (*)(LPVOID param);

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr DWORD CREATE_SUSPENDED = 0x00000004;

class CWinThread {
public:
    virtual ~CWinThread() = default;

    // Starts a thread created with CREATE_SUSPENDED; answers the previous suspend count.
    DWORD ResumeThread();

    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    BOOL m_bAutoDelete = TRUE;

private:
    friend CWinThread* AfxBeginThread(AFX_THREADPROC, LPVOID, int, UINT, DWORD, LPSECURITY_ATTRIBUTES);
    friend struct WorkerThreadStart;
    struct Gate;
    Gate* gate_ = nullptr;
};

CWinThread* AfxBeginThread(AFX_THREADPROC proc, LPVOID param, int priority = THREAD_PRIORITY_NORMAL,
                           UINT stackSize = 0, DWORD flags = 0, LPSECURITY_ATTRIBUTES security = nullptr);

namespace fw {

// How many threads started by AfxBeginThread have not finished yet.
int RunningWorkerThreads();

} // namespace fw
