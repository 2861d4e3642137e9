#pragma once

// The two wake-ups of a cross-thread send: a worker wakes the UI thread for the task it queued, and
// the UI thread wakes the worker when the task ran. Both go through pipes. A thread that writes to a
// pipe and then waits hands its processor straight to the reader (the kernel treats the wake-up as
// synchronous), so a send costs two switches on one processor; an eventfd or a condition variable
// wakes the other thread wherever it slept, and on a busy machine each such wake-up waits for a
// processor of its own.
//
// Threads: as said for each function.
#include <functional>

namespace fw {

// How long each side of a send waits on its processor for the other side before it sleeps: the
// round trip of a message takes a few microseconds, while waking a thread that sleeps on an idle
// processor of an idle machine takes tens of them.
constexpr int kHandOffSpinMicroseconds = 300;

// Calling thread: checks ready() without sleeping until it holds or about the given time has
// passed, and answers whether it holds. On a single processor it only asks once, since the other
// thread could not run meanwhile.
bool SpinUntil(const std::function<bool()>& ready, int microseconds);

// The read end the UI thread's loop watches for queued work, or -1 when no pipe could be made (the
// loop then relies on the context's own wake-up alone). Made on first use; lives as long as the
// process, since workers may still queue work while it ends.
int QueueWakeupFd();

// Any thread: wakes the loop watching QueueWakeupFd. Answers false when there is no pipe.
bool SignalQueuedWork();

// UI thread: empties the pipe, so that the loop sleeps again until the next signal.
void DrainQueuedWorkSignals();

// The calling thread's reply pipe: the UI thread writes one byte when a task this thread waits for
// has run. Made on the thread's first send and closed when the thread ends. -1 when no pipe could
// be made; the caller then waits on a condition variable instead.
int ThreadReplyWriteFd();

// Calling thread: waits for one byte on its reply pipe. Answers false when the pipe failed.
bool WaitForThreadReply();

// Any thread: hands the byte to a thread waiting on its reply pipe.
void SendThreadReply(int replyWriteFd);

} // namespace fw
