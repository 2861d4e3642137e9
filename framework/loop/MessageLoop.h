#pragma once

#include "framework/base/WinTypes.h"

#include <functional>

// The UI thread's message loop: one GLib main context (the process's default one, so that GTK adds
// its display sources to the same loop when there is a display). Window messages, timers, socket
// readiness and display events are all served by it, and a modal box or dialog runs a nested loop
// over it, so every source keeps being served while the box is open.
//
// Threads: StartMessageLoop makes the calling thread the UI thread. PostTask, RunOnUiThread,
// IsUiThread and IsMessageLoopRunning may be called from any thread; everything else only from the
// UI thread.
namespace fw {

// Makes the calling thread the UI thread and starts accepting work. Does nothing when the loop
// already runs on this thread; answers false when it runs on another thread.
bool StartMessageLoop();

// Ends the loop: work still queued is dropped, every thread waiting in RunOnUiThread (and so in a
// cross-thread SendMessage) is released with "not run", and later posts are refused. Loop timers
// and descriptor watches are removed. The loop can be started again afterwards (tests do).
void EndMessageLoop();

bool IsMessageLoopRunning();
bool IsUiThread();

// Queues a task for the UI thread, after the work already queued. Answers false when the loop does
// not run; the task is then dropped.
bool PostTask(std::function<void()> task);

// Runs a task on the UI thread and waits until it ran. On the UI thread the task runs at once.
// Answers false, without running the task, when the loop does not run or ends before the task's
// turn: a worker is never left waiting for a loop that is gone.
bool RunOnUiThread(const std::function<void()>& task);

// Serves the loop until condition() holds, checking it after every dispatch. timeoutMs < 0 waits
// without limit. pollMs > 0 also checks that often, for conditions that another thread changes
// without posting anything (tests waiting for a worker). Answers whether the condition holds. This
// is also the nested loop of modal boxes and dialogs.
bool RunLoopUntil(const std::function<bool()>& condition, int timeoutMs = -1, int pollMs = 0);

// Serves whatever is ready now without waiting.
void RunPendingWork();

// Asks the outermost application loop to end (PostQuitMessage); nested loops see it too.
void RequestQuit(int exitCode);
bool QuitRequested();
int QuitExitCode();

using LoopSourceId = unsigned;

// A repeating timer on the UI thread; periods below 10 ms are raised to 10 ms, as on the client's
// platform. Answers 0 when the loop does not run.
LoopSourceId AddLoopTimer(UINT periodMs, std::function<void()> tick);
void RemoveLoopTimer(LoopSourceId id);

// Readiness of a descriptor, as the socket layer waits for it.
enum FdCondition : unsigned {
    FdReadable = 1,
    FdWritable = 2,
    FdError = 4,
    FdHangUp = 8,
    // The peer will send nothing more; reported with FdReadable to watches that wait for it.
    FdPeerClosed = 16,
};

// Calls onReady on the UI thread whenever the descriptor meets one of the conditions (FdReadable,
// FdWritable), until the watch is removed; errors and hang-ups are always reported. Readiness is
// reported for as long as it holds. The descriptor stays the caller's and has one watch at most.
// All watches share one epoll instance that the loop polls as a single source, so a turn of the
// loop costs what is ready, not what is watched. Answers 0 when the loop does not run.
LoopSourceId WatchFd(int fd, unsigned conditions, std::function<void(unsigned ready)> onReady);
// Changes the conditions of a watch in place. Asking again for the same conditions has them looked
// at again before the loop next waits, as does a new watch. Answers false for an unknown watch.
bool ChangeFdWatch(LoopSourceId id, unsigned conditions);
// Removes a watch; its callback is never called again. closing: the caller closes the descriptor
// at once and holds no duplicate of it, which takes it out of the epoll set by itself.
void UnwatchFd(LoopSourceId id, bool closing = false);

// Calls onSignal on the UI thread each time the process receives the signal (SIGINT, SIGTERM or
// SIGHUP), in place of the signal's default action, until the watch is removed; the default action
// is back once no watch for the signal is left. Nothing runs in the signal handler itself. Answers
// 0 when the loop does not run or the signal is not one of these.
LoopSourceId WatchSignal(int signal, std::function<void()> onSignal);
void UnwatchSignal(LoopSourceId id);

} // namespace fw
