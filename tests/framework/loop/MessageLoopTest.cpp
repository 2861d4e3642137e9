/*
 * Tests the UI-thread message loop: tasks posted or run synchronously from workers, repeating
 * timers, descriptor watches, signal watches, nested loops and quit requests. Each test gets a
 * started loop from the LoopTest fixture and serves it on its own thread with RunUntil or
 * RunLoopUntil, so every callback it observes runs there, while worker threads only post or wait.
 * Two tests check that no wake-up is lost or left over, one by measuring the thread's processor
 * time while idle, one with a watchdog thread that wakes a stuck loop.
 */
#include "framework/loop/MessageLoop.h"

#include "tests/framework/loop/LoopTestFixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

using MessageLoopTest = LoopTest;

// The vector is only touched by tasks and by the test body, both on the UI thread, so it needs no
// lock.
TEST_F(MessageLoopTest, PostedTasksRunInOrderOnTheUiThread) {
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            fw::PostTask([&order, i] { order.push_back(i); });
        }
    });
    // Joining first means all fifty tasks are queued before the loop is served, so only the
    // queue's own order decides the order they run in.
    worker.join();
    ASSERT_TRUE(RunUntil([&] { return order.size() == 50; }));
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST_F(MessageLoopTest, RunOnUiThreadWaitsUntilTheTaskRan) {
    std::atomic<bool> workerDone{false};
    std::thread::id ranOn;
    bool answered = false;
    std::thread worker([&] {
        answered = fw::RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
        workerDone = true;
    });
    // The worker is blocked inside RunOnUiThread until this thread serves the loop, so the join
    // must come after RunUntil; joining first would never return.
    ASSERT_TRUE(RunUntil([&] { return workerDone.load(); }));
    worker.join();
    EXPECT_TRUE(answered);
    // The task ran on the thread serving the loop, not on the worker that asked for it.
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(MessageLoopTest, EndingTheLoopReleasesAWaitingWorker) {
    std::atomic<bool> queued{false};
    std::atomic<bool> ran{false};
    // Starts true so that the expectation below proves the call answered false, not that it was
    // never reached.
    bool answered = true;
    std::thread worker([&] {
        queued = true;
        answered = fw::RunOnUiThread([&] { ran = true; });
    });
    // The flag is set just before the call, so the task may or may not be queued when the loop
    // ends; the expectations below hold for both orders.
    while (!queued) {
        std::this_thread::yield();
    }
    // The UI thread never serves the loop again: the worker must come back all the same.
    fw::EndMessageLoop();
    worker.join();
    EXPECT_FALSE(answered);
    EXPECT_FALSE(ran);
    // With the loop ended, posting reports failure instead of queuing a task nobody will run.
    EXPECT_FALSE(fw::PostTask([] {}));
    // Restarted so that TearDown has a running loop to end, as in every other test.
    ASSERT_TRUE(fw::StartMessageLoop());
}

// Four workers each make 300 synchronous calls with a value unique across all of them, e.g. worker
// 2's call 5 expects 2 * 300 + 5 = 605.
TEST_F(MessageLoopTest, EachWorkerGetsTheAnswerToItsOwnTasks) {
    constexpr int kWorkers = 4;
    constexpr int kSends = 300;
    std::atomic<int> finished{0};
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            for (int i = 0; i < kSends; ++i) {
                const int expected = w * kSends + i;
                // Starts at -1, so a call that returned before its own task ran leaves a value no
                // task ever writes.
                int value = -1;
                bool answered = fw::RunOnUiThread([&value, expected] { value = expected; });
                // Back only once its own task ran, never on another worker's answer.
                if (!answered || value != expected) {
                    ++mismatches;
                }
            }
            ++finished;
        });
    }
    ASSERT_TRUE(RunUntil([&] { return finished.load() == kWorkers; }));
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(MessageLoopTest, AnIdleLoopSleepsAfterABurstOfWork) {
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 1000; ++i) {
            fw::PostTask([&] { ++ran; });
        }
        // The synchronous call comes last, so once ran reaches 1001 every posted task has run too.
        fw::RunOnUiThread([&] { ++ran; });
    });
    ASSERT_TRUE(RunUntil([&] { return ran.load() == 1001; }));
    worker.join();
    // Every wake-up of the burst has been taken: serving the loop now costs next to no processor
    // time, where a wake-up left behind would keep it spinning.
    timespec before{};
    // Processor time of this thread only, so the workers and other tests' threads do not count.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    // The condition is never true, so this serves an idle loop until the 200 limit and then
    // returns.
    fw::RunLoopUntil([] { return false; }, 200);
    timespec after{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    // Seconds and nanoseconds are combined into milliseconds, e.g. before {1, 900000000} and after
    // {2, 100000000} give 1000 - 800 = 200.
    double busyMs = (after.tv_sec - before.tv_sec) * 1e3 + (after.tv_nsec - before.tv_nsec) / 1e6;
    EXPECT_LT(busyMs, 50.0);
}

// The first task runs a nested loop; the second task, queued behind it, can only run if that
// nested loop serves the queue, otherwise the nested wait ends at its limit and nestedSawInner
// stays false.
TEST_F(MessageLoopTest, NestedLoopInsideATaskServesLaterTasks) {
    bool innerRan = false;
    bool outerFinished = false;
    bool nestedSawInner = false;
    fw::PostTask([&] {
        nestedSawInner = fw::RunLoopUntil([&] { return innerRan; }, 5000);
        outerFinished = true;
    });
    fw::PostTask([&] { innerRan = true; });
    ASSERT_TRUE(RunUntil([&] { return outerFinished; }));
    EXPECT_TRUE(nestedSawInner);
}

// The timer has to fire at least three times; once removed, its count must stay still.
TEST_F(MessageLoopTest, LoopTimerRepeatsUntilRemoved) {
    int ticks = 0;
    fw::LoopSourceId id = fw::AddLoopTimer(10, [&] { ++ticks; });
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(RunUntil([&] { return ticks >= 3; }));
    fw::RemoveLoopTimer(id);
    int after = ticks;
    bool posted = false;
    // A second timer with a longer interval, never removed, serves as a delay: by its first firing
    // the removed timer would have ticked again if it were still active.
    fw::AddLoopTimer(50, [&] { posted = true; });
    ASSERT_TRUE(RunUntil([&] { return posted; }));
    EXPECT_EQ(ticks, after);
}

TEST_F(MessageLoopTest, WatchedDescriptorReportsReadableData) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    unsigned seen = 0;
    // ready bits are or-ed in, and the callback reads the byte so the pipe stops being readable
    // and the watch is not called again for it.
    fw::LoopSourceId id = fw::WatchFd(fds[0], fw::FdReadable, [&](unsigned ready) {
        seen |= ready;
        char byte;
        EXPECT_EQ(read(fds[0], &byte, 1), 1);
    });
    ASSERT_NE(id, 0u);
    std::thread writer([&] { EXPECT_EQ(write(fds[1], "x", 1), 1); });
    ASSERT_TRUE(RunUntil([&] { return (seen & fw::FdReadable) != 0; }));
    writer.join();
    fw::UnwatchFd(id);
    close(fds[0]);
    close(fds[1]);
}

// A connected pair of local sockets, closed with the test.
struct SocketPair {
    int fds[2] = {-1, -1};
    // Non-blocking, so Take answers false at once when no byte is waiting instead of blocking the
    // loop.
    SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
    ~SocketPair() {
        close(fds[0]);
        close(fds[1]);
    }
    void Send() { EXPECT_EQ(write(fds[1], "x", 1), 1); }
    bool Take() {
        char byte;
        return read(fds[0], &byte, 1) == 1;
    }
};

TEST_F(MessageLoopTest, AWatchChangesItsConditionsInPlace) {
    SocketPair pair;
    std::vector<unsigned> seen;
    // Declared before the watch so the callback, capturing it by reference, sees the id assigned
    // to it.
    fw::LoopSourceId id = 0;
    // Each call flips the watch between reading and writing: after reading the byte it waits for
    // writable, which a connected socket is at once, then goes back to readable.
    id = fw::WatchFd(pair.fds[0], fw::FdReadable, [&](unsigned ready) {
        seen.push_back(ready & (fw::FdReadable | fw::FdWritable));
        if (ready & fw::FdReadable) {
            EXPECT_TRUE(pair.Take());
            EXPECT_TRUE(fw::ChangeFdWatch(id, fw::FdWritable));
        } else {
            EXPECT_TRUE(fw::ChangeFdWatch(id, fw::FdReadable));
        }
    });
    ASSERT_NE(id, 0u);
    pair.Send();
    ASSERT_TRUE(RunUntil([&] { return seen.size() >= 2; }));
    // Back on reading, nothing is reported until there is data again.
    fw::RunLoopUntil([] { return false; }, 30);
    EXPECT_EQ(seen, (std::vector<unsigned>{fw::FdReadable, fw::FdWritable}));
    pair.Send();
    ASSERT_TRUE(RunUntil([&] { return seen.size() >= 4; }));
    fw::RunLoopUntil([] { return false; }, 30);
    EXPECT_EQ(seen, (std::vector<unsigned>{fw::FdReadable, fw::FdWritable, fw::FdReadable, fw::FdWritable}));
    fw::UnwatchFd(id);
    // Once unwatched, the id no longer names a watch, so changing it fails.
    EXPECT_FALSE(fw::ChangeFdWatch(id, fw::FdReadable));
}

TEST_F(MessageLoopTest, AWatchRemovedByAnEarlierCallbackOfTheSameTurnIsNotCalled) {
    SocketPair first;
    SocketPair second;
    // Data is sent before the watches exist, so both are ready in the loop's first turn.
    first.Send();
    second.Send();
    int firstCalls = 0;
    int secondCalls = 0;
    fw::LoopSourceId firstId = 0;
    fw::LoopSourceId secondId = 0;
    // Both are ready in the same turn; whichever is called first removes the other.
    firstId = fw::WatchFd(first.fds[0], fw::FdReadable, [&](unsigned) {
        ++firstCalls;
        first.Take();
        fw::UnwatchFd(secondId);
    });
    secondId = fw::WatchFd(second.fds[0], fw::FdReadable, [&](unsigned) {
        ++secondCalls;
        second.Take();
        fw::UnwatchFd(firstId);
    });
    ASSERT_TRUE(RunUntil([&] { return firstCalls + secondCalls > 0; }));
    fw::RunLoopUntil([] { return false; }, 30);
    // Exactly one call proves the removal took effect within the same turn, before the removed
    // watch's turn came.
    EXPECT_EQ(firstCalls + secondCalls, 1);
    fw::UnwatchFd(firstId);
    fw::UnwatchFd(secondId);
}

// The box watch runs a nested loop from its own callback before reading its byte, so its socket
// stays readable the whole time.
TEST_F(MessageLoopTest, ANestedLoopInAWatchsCallbackServesTheOtherWatchesButNotThatOne) {
    SocketPair box;
    SocketPair other;
    int boxCalls = 0;
    int otherCalls = 0;
    bool nestedSawOther = false;
    fw::LoopSourceId otherId = fw::WatchFd(other.fds[0], fw::FdReadable, [&](unsigned) {
        ++otherCalls;
        other.Take();
    });
    fw::LoopSourceId boxId = fw::WatchFd(box.fds[0], fw::FdReadable, [&](unsigned) {
        ++boxCalls;
        if (boxCalls == 1) {
            // A modal box opened before the data is read: the socket stays readable meanwhile.
            other.Send();
            // The nested loop must serve the other watch; if it called the box watch again,
            // boxCalls would pass 1.
            nestedSawOther = fw::RunLoopUntil([&] { return otherCalls > 0; }, 5000);
            // A little more serving gives the nested loop the chance to re-enter the box watch
            // wrongly.
            fw::RunLoopUntil([] { return false; }, 20);
        }
        box.Take();
    });
    box.Send();
    ASSERT_TRUE(RunUntil([&] { return boxCalls > 0 && otherCalls > 0; }));
    EXPECT_TRUE(nestedSawOther);
    EXPECT_EQ(boxCalls, 1);
    // Once its callback returned, the watch is served again.
    box.Send();
    // A second call only after the first returned shows the watch was suspended, not removed.
    ASSERT_TRUE(RunUntil([&] { return boxCalls == 2; }));
    fw::UnwatchFd(boxId);
    fw::UnwatchFd(otherId);
}

TEST_F(MessageLoopTest, WorkTheUiThreadPostsRunsWithoutAWakeUp) {
    // Nothing but the loop itself may notice the task a timer posted: the wait has no time-out and
    // no polling of its own. Should the task not run, a watchdog on another thread wakes the loop
    // after a long while, and the task then finds that it needed that wake-up.
    std::mutex mutex;
    std::condition_variable changed;
    bool ran = false;
    std::atomic<bool> watchdogWoke{false};
    bool ranUnaided = false;
    fw::LoopSourceId timer = 0;
    // The timer removes itself at its first firing, so it posts exactly one task, and that post
    // comes from the UI thread itself.
    timer = fw::AddLoopTimer(10, [&] {
        fw::RemoveLoopTimer(timer);
        fw::PostTask([&] {
            // True only if the task ran before the watchdog had to wake the loop.
            ranUnaided = !watchdogWoke;
            fw::RequestQuit(5);
            std::lock_guard lock(mutex);
            ran = true;
            changed.notify_all();
        });
    });
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // Waits up to ten seconds for the task; on time-out it posts an empty task so the loop
        // wakes and the test ends with a failure rather than a hang.
        if (!changed.wait_for(lock, std::chrono::seconds(10), [&] { return ran; })) {
            watchdogWoke = true;
            fw::PostTask([] {});
        }
    });
    // No limit is given here, so only the task or the watchdog's wake-up can end this wait.
    EXPECT_TRUE(fw::RunLoopUntil([&] {
        std::lock_guard lock(mutex);
        return ran;
    }));
    watchdog.join();
    EXPECT_TRUE(ranUnaided) << "the posted task waited for another thread to wake the loop";
    // The quit the task asked for is seen as soon as its work returned.
    EXPECT_TRUE(fw::QuitRequested());
    EXPECT_EQ(fw::QuitExitCode(), 5);
}

TEST_F(MessageLoopTest, RunLoopUntilGivesUpAtTheTimeout) {
    // A never-true condition with a limit of 20 returns false once the limit passes.
    EXPECT_FALSE(fw::RunLoopUntil([] { return false; }, 20));
}

TEST_F(MessageLoopTest, QuitRequestEndsTheWait) {
    fw::PostTask([] { fw::RequestQuit(3); });
    // The quit is requested from a task, so serving the loop is what makes it visible.
    ASSERT_TRUE(RunUntil([] { return fw::QuitRequested(); }));
    EXPECT_EQ(fw::QuitExitCode(), 3);
}

TEST_F(MessageLoopTest, AWatchedSignalRunsOnTheLoopUntilTheWatchGoes) {
    int seen = 0;
    std::thread::id ranOn;
    // The callback records the thread it ran on, to show a signal is handled on the loop, not in
    // the thread it hit.
    fw::LoopSourceId watch = fw::WatchSignal(SIGTERM, [&] {
        ++seen;
        ranOn = std::this_thread::get_id();
    });
    ASSERT_NE(watch, 0u);
    // Raised from another thread, as a signal may arrive on any of them.
    std::thread([] { kill(getpid(), SIGTERM); }).join();
    ASSERT_TRUE(RunUntil([&] { return seen == 1; }));
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // Raised this time from the thread serving the loop; the watch must fire again, so it stays in
    // place after the first signal.
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(RunUntil([&] { return seen == 2; }));

    fw::UnwatchSignal(watch);
    struct sigaction action = {};
    // Unwatching puts back the default disposition.
    ASSERT_EQ(sigaction(SIGTERM, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST_F(MessageLoopTest, OnlyTerminationSignalsCanBeWatched) {
    // Both SIGUSR1 and SIGKILL are refused with a zero id.
    EXPECT_EQ(fw::WatchSignal(SIGUSR1, [] {}), 0u);
    EXPECT_EQ(fw::WatchSignal(SIGKILL, [] {}), 0u);
}
