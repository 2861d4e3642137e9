#pragma once

#include "client/bridge/CShockwaveflash1.h"
#include "client/bridge/FlashBridge.h"
#include "framework/text/CString.h"
#include "framework/time/Clock.h"
#include "framework/ui/CDialog.h"
#include "resources/Resource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CListenSocket;

// Load a movie: wParam points to the path or URL (a NUL-terminated text). Result 1.
constexpr UINT WM_LOAD_MOVIE = WM_USER + 100;
// Call a movie function: wParam points to its name, lParam to its one argument. Result 1.
constexpr UINT WM_CALL_MOVIE = WM_USER + 101;
// The periodic timer: cache queue, recording time-out, pending log lines.
constexpr UINT_PTR kPeriodicTimerId = 7856;

// The main dialog, the program's only window: it hosts the movie player control, embeds the
// bridge, runs the first start-up steps and is the switchboard of the UI thread afterwards. Enter
// and Escape never close it; only closing the window does.
//
// Threads: UI thread. Other threads reach it only by sending WM_LOAD_MOVIE and WM_CALL_MOVIE (the
// send waits until the UI thread has handled them; SetMsg does this) and by setting its timer.
class RIrorozUdarurUvi : public CDialog {
public:
    explicit RIrorozUdarurUvi(CWnd* parent = nullptr);
    ~RIrorozUdarurUvi() override;

    BOOL OnInitDialog() override;

    // Sizes the window for a 960 x 540 client area, centres it and lays the control over it.
    void LayoutWindow();

    // Shows a status text in the movie (".swf" and ".mp3" taken out) through WM_CALL_MOVIE; from
    // any thread, waiting until the UI thread has made the call.
    void SetMsg(CString text);

    // The start-up worker's work, on its thread: the self-update, the content list and the load
    // of the main movie (StartupWorker.cpp, ContentCheck.cpp, SelfUpdate.cpp).
    void RunStartup();
    bool UpdateAndCheckFiles();
    // The self-update step: when a newer version is announced and the last attempt lies two hours
    // back, downloads and unpacks it into the data folder and hands over to the updater, ending
    // this process with exit code 1. Returns when no update is due and after a failed attempt (the
    // user is told).
    void RunSelfUpdate();
    // The content lines of the service host's list, in order; false when it was not fetched.
    bool FetchContentList(std::vector<CString>& lines);
    // Brings the file of one content line into the cache and sets outcome: 0 verified, 1 differed,
    // 2 missing and downloaded, -1 failed; left alone for a missing file of kind "co", and for a
    // cached file that could not be opened for a lack of descriptors or memory, which is kept as it
    // is (logged) once its tries are spent.
    void CheckContentFile(CString line, int& outcome);

    // Starts the local content server on the first port that can be bound (5611, 8816, any) and
    // answers its port; failures are told to the user in message boxes.
    std::int32_t StartLocalServer();

    HICON icon = nullptr;
    CShockwaveflash1 flashControl;
    CListenSocket* listenSocket = nullptr; // owned; made by the local server's start
    CString portText;
    std::int32_t port = 0;
    FlashBridge bridge;
    std::int32_t readyCount = 0;
    bool dataDirOk = false;
    // Set once the dialog is closing: the worker sends nothing more and stops at its next step.
    // Shared with the worker's HTTP requests, which end at once when it is set.
    std::shared_ptr<std::atomic<bool>> closing = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> workerRunning{false};
    // The content check's wait before it tries again to open a cached file that the process had
    // no descriptor or memory for; tests shorten it or act in it. Worker thread.
    std::function<void(DWORD milliseconds)> reopenWait = [](DWORD milliseconds) { Sleep(milliseconds); };
    // Set while cached files cannot be opened for such a lack: each further file is tried once,
    // without waits, until one opens again, so that a long list is not held up file by file.
    // Worker thread.
    bool cacheOpensShort = false;
    // Set while the sweep of ended processes' temporary files runs beside the worker.
    std::atomic<bool> sweepRunning{false};

protected:
    // Starts the worker, and beside it the sweep of temporary files; from OnInitDialog once the
    // first steps are done.
    void StartStartupWorker();
    // Tells the worker the dialog is closing and serves the loop until it and the sweep have
    // ended, so that neither runs on into a destroyed dialog.
    void StopStartupWorker();

    void DoDataExchange(CDataExchange* exchange) override;
    // Neither Enter nor Escape ends the dialog.
    void OnOK() override;
    void OnCancel() override;

    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnClose();
    afx_msg void OnOkCommand();
    afx_msg LRESULT OnLoadMovieMessage(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnCallMovieMessage(WPARAM wParam, LPARAM lParam);
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnSize(UINT type, int cx, int cy);
    void OnFlashCall(LPCTSTR request);
    void OnReadyStateChange(long state);

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
};

// The start-up worker's thread procedure: runs RunStartup on the dialog and answers 1.
UINT StartupThreadProc(LPVOID param);
// The sweep's thread procedure: removes the temporaries of ended processes, then clears the
// dialog's sweepRunning, and answers 1.
UINT TemporarySweepThreadProc(LPVOID param);

// Whether the layout after the third completed load has been made; never cleared.
extern bool statusStripCollapsed;
