#include "client/app/RIrorozUdarurUvi.h"
#include "client/services/HttpClient.h"
#include "client/services/Log.h"
#include "client/services/TemporaryFiles.h"
#include "framework/loop/CWinThread.h"
#include "framework/loop/MessageLoop.h"
#include "framework/time/Clock.h"

// The start-up worker: all the slow work of a start (self-update, content list, cache) runs here,
// away from the window. It reaches the movie only by sending the dialog its two private messages,
// so every movie call runs on the UI thread while the worker waits.
//
// Beside it, on a thread of its own, the sweep of the temporary files that ended processes left
// behind: it reads a few folders and deletes what no running process owns, so it neither waits
// for the check nor holds it up, and nothing of the start depends on it.

namespace {

// How often the closing dialog looks whether the worker has ended, while it serves the loop.
constexpr int kStopPollMs = 10;

} // namespace

UINT StartupThreadProc(LPVOID param) {
    auto* dialog = static_cast<RIrorozUdarurUvi*>(param);
    SetThreadHttpCancelFlag(dialog->closing);
    dialog->RunStartup();
    // The last touch of the dialog: once the flag is down, the dialog may go away.
    dialog->workerRunning = false;
    return 1;
}

UINT TemporarySweepThreadProc(LPVOID param) {
    auto* dialog = static_cast<RIrorozUdarurUvi*>(param);
    RemoveStaleTemporariesAtStart();
    dialog->sweepRunning = false;
    return 1;
}

void RIrorozUdarurUvi::StartStartupWorker() {
    // Only a usable data folder holds anything of the program's to sweep.
    if (dataDirOk) {
        sweepRunning = true;
        if (AfxBeginThread(TemporarySweepThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) ==
            nullptr) {
            sweepRunning = false;
        }
    }
    workerRunning = true;
    if (AfxBeginThread(StartupThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr) == nullptr) {
        workerRunning = false;
    }
}

void RIrorozUdarurUvi::StopStartupWorker() {
    *closing = true;
    // The sweep is short and never stopped half-way; it is waited for with the worker.
    auto ended = [this] { return !workerRunning.load() && !sweepRunning.load(); };
    if (ended()) {
        return;
    }
    // The loop is served meanwhile: a worker waiting in a send to the window (gone by now) is
    // answered at once and then sees the close.
    if (fw::IsUiThread() && fw::IsMessageLoopRunning()) {
        fw::RunLoopUntil(ended, -1, kStopPollMs);
    }
    while (!ended()) {
        Sleep(kStopPollMs);
    }
}

void RIrorozUdarurUvi::RunStartup() {
    CString url;
    try {
        if (dataDirOk && UpdateAndCheckFiles()) {
            SetTimer(kPeriodicTimerId, static_cast<UINT>(bridge.config.timerPeriod), nullptr);
            url.Format("http://localhost:%d/kvclient.swf", static_cast<int>(port));
            bridge.config.useLocalServer = 1;
        } else {
            if (*closing) {
                return;
            }
            Log("step", "0004-1");
            bridge.config.useLocalServer = 0;
            url = "http://" + bridge.config.fileHost + "/kvclient.swf";
        }
    } catch (...) {
        Log("step", "0004-2");
        bridge.config.useLocalServer = 0;
        url = "http://" + bridge.config.fileHost + "/kvclient.swf";
    }
    if (*closing) {
        return;
    }
    Log("step", "0005");
    SendMessage(WM_LOAD_MOVIE, reinterpret_cast<WPARAM>(url.GetString()), 0);
    Log("step", "0006");
}

bool RIrorozUdarurUvi::UpdateAndCheckFiles() {
    Log("step", "1002");
    try {
        RunSelfUpdate();
    } catch (...) {
        Log("sys", "版本更新失败2");
    }
    Log("step", "1004");
    std::vector<CString> lines;
    if (!FetchContentList(lines)) {
        return false;
    }
    Log("step", "1005");
    SetMsg("开始检查文件更新...");

    const int count = static_cast<int>(lines.size());
    int downloads = 0;
    for (int k = 1; k <= count; ++k) {
        if (*closing) {
            return false;
        }
        // A fresh outcome for each line, so that a line that sets none (a missing file of kind
        // "co") is never counted as a download.
        int outcome = -1;
        CheckContentFile(lines[static_cast<size_t>(k - 1)], outcome);
        if (outcome == 1 || outcome == 2) {
            ++downloads;
        }
        int percent = static_cast<int>(static_cast<double>(k) / count * 100.0);
        CString progress;
        progress.Format("%d", percent);
        SendMessage(WM_CALL_MOVIE, reinterpret_cast<WPARAM>("setJProgress"),
                    reinterpret_cast<LPARAM>(progress.GetString()));
    }
    SetMsg("文件检查完毕，正在进入Diduzi识字");
    Log("step", "1007");
    CString total;
    total.Format("#下载文件#%d", downloads);
    Log("sys", total);
    return true;
}
