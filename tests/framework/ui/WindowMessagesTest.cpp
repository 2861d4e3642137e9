/*
 * Tests how CWnd windows get messages under the UiTest fixture: posts and sends from the UI thread
 * or from workers, sends to destroyed windows or to a loop that is ending, timers, message boxes
 * from workers, and AfxBeginThread workers. RecordingWnd routes three user messages and WM_TIMER
 * through its message map into vectors and counters. The tests read those after RunUntil has
 * served the loop on the test's own thread. Each window is created on that thread.
 */
#include "framework/ui/CWnd.h"
#include "framework/loop/CWinThread.h"
#include "tests/framework/ui/UiTestFixture.h"

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// These ids sit above WM_USER, and each one maps to one RecordingWnd handler below.
constexpr UINT WM_LOAD_TEXT = WM_USER + 100;
constexpr UINT WM_DESTROY_SELF = WM_USER + 1;
constexpr UINT WM_RECORD = WM_USER + 2;

// A plain window that records what reaches it.
class RecordingWnd : public CWnd {
public:
    std::vector<UINT> records;
    std::vector<UINT_PTR> timerIds;
    std::string loadedText;
    std::thread::id loadThread;
    int loads = 0;

    // A top-level popup with no parent, so its messages go through the fixture's loop.
    BOOL Create() {
        return CreateEx(0, "Recording", "recording", WS_POPUP, RECT{0, 0, 100, 100}, nullptr, 0);
    }

protected:
    // Keeps the handling thread's id so that a send from a worker can be shown to run on the UI
    // thread; the 1 it returns becomes the send's result.
    afx_msg LRESULT OnLoadText(WPARAM wParam, LPARAM) {
        loadedText =
            reinterpret_cast<const char*>(wParam); // copied: the sender's text lives only for the send
        loadThread = std::this_thread::get_id();
        ++loads;
        return 1;
    }
    afx_msg LRESULT OnDestroySelf(WPARAM, LPARAM) {
        DestroyWindow();
        return 0;
    }
    // Returns twice the payload, so a send of 3 answers 6, which proves the handler's result
    // reaches the sender.
    afx_msg LRESULT OnRecord(WPARAM wParam, LPARAM) {
        records.push_back(static_cast<UINT>(wParam));
        return static_cast<LRESULT>(wParam * 2);
    }
    afx_msg void OnTimer(UINT_PTR id) { timerIds.push_back(id); }

    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(RecordingWnd, CWnd)
ON_MESSAGE(WM_LOAD_TEXT, &RecordingWnd::OnLoadText)
ON_MESSAGE(WM_DESTROY_SELF, &RecordingWnd::OnDestroySelf)
ON_MESSAGE(WM_RECORD, &RecordingWnd::OnRecord)
ON_WM_TIMER()
END_MESSAGE_MAP()

int Count(const std::vector<UINT_PTR>& ids, UINT_PTR id) {
    // Counts how often id occurs; for example, ids {7856, 2, 7856} give 2 for 7856.
    int n = 0;
    for (UINT_PTR each : ids) {
        n += each == id ? 1 : 0;
    }
    return n;
}

} // namespace

using WindowMessagesTest = UiTest;

TEST_F(WindowMessagesTest, PostedMessagesWaitForTheLoopAndKeepTheirOrder) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    // Both posts, one through CWnd and one through the raw handle, only queue; nothing is handled
    // until the loop is served.
    EXPECT_TRUE(wnd.PostMessage(WM_RECORD, 1));
    EXPECT_TRUE(::PostMessage(wnd.m_hWnd, WM_RECORD, 2, 0));
    EXPECT_TRUE(wnd.records.empty());
    // A send on the UI thread is handled at once, ahead of what was posted.
    EXPECT_EQ(wnd.SendMessage(WM_RECORD, 3), 6);
    ASSERT_TRUE(RunUntil([&] { return wnd.records.size() == 3; }));
    // The send's 3 comes first, then the posts in the order they were posted.
    EXPECT_EQ(wnd.records, (std::vector<UINT>{3, 1, 2}));
}

TEST_F(WindowMessagesTest, SendFromAWorkerBlocksUntilTheUiThreadHandledIt) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    HWND hwnd = wnd.m_hWnd;
    std::atomic<bool> done{false};
    LRESULT result = 0;
    int loadsSeenByWorker = -1;
    std::thread worker([&] {
        std::string url = "http://localhost:5611/kvclient.swf";
        // The worker blocks here while the test thread serves the loop in RunUntil; the handler
        // runs there, and its 1 comes back as result.
        result = ::SendMessage(hwnd, WM_LOAD_TEXT, reinterpret_cast<WPARAM>(url.c_str()), 0);
        url.assign(url.size(), 'x'); // the handler must have copied it already
        // Reading loads after the send has returned shows that the handler finished before the
        // worker resumed.
        loadsSeenByWorker = wnd.loads;
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(loadsSeenByWorker, 1);
    EXPECT_EQ(wnd.loadedText, "http://localhost:5611/kvclient.swf");
    EXPECT_EQ(wnd.loadThread, std::this_thread::get_id());
}

TEST_F(WindowMessagesTest, SendToAWindowDestroyedBeforeItsTurnAnswersZero) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    HWND hwnd = wnd.m_hWnd;
    // The destroying message is queued first, so the worker's send finds the window gone.
    ASSERT_TRUE(wnd.PostMessage(WM_DESTROY_SELF));
    std::atomic<bool> done{false};
    LRESULT result = -1;
    std::thread worker([&] {
        // By the time the UI thread reaches this send, WM_DESTROY_SELF has run, so the send
        // answers 0 without calling OnRecord.
        result = ::SendMessage(hwnd, WM_RECORD, 21, 0);
        done = true;
    });
    ASSERT_TRUE(RunUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wnd.records.empty());
    EXPECT_FALSE(IsWindow(hwnd));
    // DestroyWindow also clears the object's own m_hWnd.
    EXPECT_EQ(wnd.m_hWnd, nullptr);
    // Later sends and posts to the dead handle answer at once.
    EXPECT_EQ(::SendMessage(hwnd, WM_RECORD, 1, 0), 0);
    EXPECT_FALSE(::PostMessage(hwnd, WM_RECORD, 1, 0));
}

TEST_F(WindowMessagesTest, SendRacingTheEndOfTheLoopAnswersZero) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    HWND hwnd = wnd.m_hWnd;
    std::atomic<bool> started{false};
    LRESULT result = -1;
    std::thread worker([&] {
        started = true;
        result = ::SendMessage(hwnd, WM_RECORD, 5, 0);
    });
    // Waits until the worker is about to send, so the loop ends while that send is pending or not
    // yet queued; either way, it must answer 0 and release the worker.
    while (!started) {
        std::this_thread::yield();
    }
    fw::EndMessageLoop();
    worker.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(wnd.records.empty());
    // Restarted because the fixture's TearDown ends the loop again.
    ASSERT_TRUE(fw::StartMessageLoop());
}

TEST_F(WindowMessagesTest, TimerTicksArriveAsWmTimerUntilKilled) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    // SetTimer answers with the id it was given.
    EXPECT_EQ(wnd.SetTimer(7856, 10, nullptr), 7856u);
    ASSERT_TRUE(RunUntil([&] { return Count(wnd.timerIds, 7856) >= 3; }));
    EXPECT_TRUE(wnd.KillTimer(7856));
    // A second KillTimer of the same id fails because the timer is already gone.
    EXPECT_FALSE(wnd.KillTimer(7856));
    size_t after = wnd.timerIds.size();
    // A second timer proves the loop kept running while the first stayed quiet.
    wnd.SetTimer(2, 30, nullptr);
    ASSERT_TRUE(RunUntil([&] { return Count(wnd.timerIds, 2) >= 2; }));
    EXPECT_EQ(Count(wnd.timerIds, 7856), static_cast<int>(after));
}

TEST_F(WindowMessagesTest, WorkerCanSetATimerOnAUiWindow) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    UINT_PTR answer = 0;
    // Even from a worker, SetTimer returns the id at once, and the ticks arrive through the loop
    // that the test serves.
    std::thread worker([&] { answer = wnd.SetTimer(7856, 10, nullptr); });
    worker.join();
    EXPECT_EQ(answer, 7856u);
    ASSERT_TRUE(RunUntil([&] { return Count(wnd.timerIds, 7856) >= 2; }));
}

TEST_F(WindowMessagesTest, DestroyingAWindowStopsItsTimers) {
    auto wnd = std::make_unique<RecordingWnd>();
    ASSERT_TRUE(wnd->Create());
    HWND hwnd = wnd->m_hWnd;
    wnd->SetTimer(1, 10, nullptr);
    ASSERT_TRUE(RunUntil([&] { return !wnd->timerIds.empty(); }));
    // Destroying the object destroys its window, and the timer with id 1 goes with it.
    wnd.reset();
    EXPECT_FALSE(IsWindow(hwnd));
    RecordingWnd witness;
    ASSERT_TRUE(witness.Create());
    witness.SetTimer(9, 10, nullptr);
    // Had the dead window's timer survived, its tick would reach freed memory here.
    ASSERT_TRUE(RunUntil([&] { return Count(witness.timerIds, 9) >= 3; }));
}

namespace {
std::atomic<int> procTicks{0};
// Only ticks of timer 42 are counted.
void CountingTimerProc(HWND, UINT message, UINT_PTR id, DWORD) {
    if (message == WM_TIMER && id == 42) {
        ++procTicks;
    }
}
} // namespace

TEST_F(WindowMessagesTest, TimerProcReplacesTheMessage) {
    RecordingWnd wnd;
    ASSERT_TRUE(wnd.Create());
    procTicks = 0;
    wnd.SetTimer(42, 10, CountingTimerProc);
    ASSERT_TRUE(RunUntil([] { return procTicks >= 2; }));
    // With a proc set, ticks of 42 go to the proc, and none reach OnTimer.
    EXPECT_EQ(Count(wnd.timerIds, 42), 0);
}

TEST_F(WindowMessagesTest, MessageBoxFromAWorkerReachesTheHookWithItsGbkText) {
    std::string seenText;
    std::string seenCaption;
    std::thread::id seenThread;
    fw::SetMessageBoxHook([&](const CString& text, const CString& caption, UINT) {
        seenText = text.Str();
        seenCaption = caption.Str();
        seenThread = std::this_thread::get_id();
        return IDYES;
    });
    fw::SetApplicationTitle("Diduzi");
    int answer = 0;
    std::thread::id workerId;
    std::thread worker([&] {
        workerId = std::this_thread::get_id();
        // The caption is not given, so the hook must see the title set above; the text arrives
        // converted to the bytes checked below.
        answer = AfxMessageBox("版本更新失败", MB_YESNO);
    });
    worker.join();
    EXPECT_EQ(answer, IDYES);
    EXPECT_EQ(seenText, "\xB0\xE6\xB1\xBE\xB8\xFC\xD0\xC2\xCA\xA7\xB0\xDC"); // GBK bytes
    EXPECT_EQ(seenCaption, "Diduzi");
    // The hook runs on the calling worker, not on the UI thread.
    EXPECT_EQ(seenThread, workerId);
}

namespace {
// Atomic because the worker writes while the test thread polls.
struct ThreadProbe {
    std::atomic<bool> ran{false};
    std::atomic<int> seenParam{0};
};
UINT ProbeProc(LPVOID param) {
    auto* probe = static_cast<ThreadProbe*>(param);
    // seenParam is written before ran, so a test that sees ran also sees 7.
    probe->seenParam = 7;
    probe->ran = true;
    return 1;
}
} // namespace

TEST_F(WindowMessagesTest, WorkerThreadRunsItsProcAndDeletesItself) {
    ThreadProbe probe;
    CWinThread* thread = AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread pointer is not used after the start; the test waits for the proc's mark and for
    // the running count to fall to 0.
    ASSERT_TRUE(RunUntil([&] { return probe.ran && fw::RunningWorkerThreads() == 0; }));
    EXPECT_EQ(probe.seenParam, 7);
}

TEST_F(WindowMessagesTest, SuspendedWorkerWaitsForResume) {
    ThreadProbe probe;
    CWinThread* thread =
        AfxBeginThread(ProbeProc, &probe, THREAD_PRIORITY_NORMAL, 256 * 1024, CREATE_SUSPENDED);
    ASSERT_NE(thread, nullptr);
    // A 30 ms wait that must time out, because the suspended worker has not run its proc.
    EXPECT_FALSE(fw::RunLoopUntil([&] { return probe.ran.load(); }, 30));
    // ResumeThread answers the suspend count before resuming, which is 1 for a thread created
    // suspended.
    EXPECT_EQ(thread->ResumeThread(), 1u);
    ASSERT_TRUE(RunUntil([&] { return probe.ran && fw::RunningWorkerThreads() == 0; }));
}
