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

// The longest each side of a send waits on its processor for the other side before it sleeps: the
// round trip of a message takes a few microseconds, while waking a thread that sleeps on an idle
// processor of an idle machine takes tens of them.
constexpr int kHandOffSpinMicroseconds = 300;

// Calling thread: checks ready() without sleeping until it holds or the spin the thread may afford
// has passed, and answers whether it holds. The spin is at most the given time; it is none at all
// while the thread can run on fewer than two processors (its affinity, the process's CPU quota),
// since the other thread could not run meanwhile, and it shrinks and stops while this thread's recent
// spins ended in a sleep all the same (SpinPolicy).
bool SpinUntil(const std::function<bool()>& ready, int microseconds);

// How often threads of the process have spun in SpinUntil, and how many of those spins saw ready()
// come true: what a spin has cost and what it has paid.
struct HandOffSpinCounts {
    unsigned long long spins = 0;
    unsigned long long handedOver = 0;
};

// Any thread: the counts of the whole process so far.
HandOffSpinCounts HandOffSpinCountsSoFar();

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
