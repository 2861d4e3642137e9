#pragma once

#include "framework/base/Handle.h"
#include "framework/base/WinTypes.h"

// Events and waits, as kernel objects behind handles.
//
// Threads: any; an event may be set by one thread while others wait on it.

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

struct SECURITY_ATTRIBUTES;

// An event, signalled or not, that a wait releases one waiter of (auto-reset) or every waiter
// until reset (manual reset). The name is not used: events are never shared between processes.
HANDLE CreateEventA(SECURITY_ATTRIBUTES* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Waits until the event is signalled or the time (milliseconds, or INFINITE) has passed.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
