/*
 * Routes the main dialog's window messages and the Flash control's events to handlers that mostly
 * hand the work to the bridge. Posted load and call messages carry their strings as pointers in
 * wParam and lParam. A count of completed ready states is reset after each movie load. Once the
 * count reaches three, the status strip is collapsed and the window is laid out again, once per
 * process.
 */
#include "client/app/RIrorozUdarurUvi.h"
#include "client/services/Log.h"
#include "framework/ui/CPaintDC.h"
#include "framework/ui/display/SystemMetrics.h"

// This is a process-wide flag: it is set once by OnReadyStateChange and never cleared here, so a
// later movie load does not collapse the strip again.
bool statusStripCollapsed = false;

namespace {

constexpr DISPID kFlashCallEvent = 197;
constexpr int kCompletedLoadsBeforeFinalLayout = 3;
constexpr long kReadyStateComplete = 4;

} // namespace

BEGIN_MESSAGE_MAP(RIrorozUdarurUvi, CDialog)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_CLOSE()
ON_COMMAND(IDOK, &RIrorozUdarurUvi::OnOkCommand)
ON_MESSAGE(WM_LOAD_MOVIE, &RIrorozUdarurUvi::OnLoadMovieMessage)
ON_MESSAGE(WM_CALL_MOVIE, &RIrorozUdarurUvi::OnCallMovieMessage)
ON_WM_TIMER()
ON_WM_SIZE()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(RIrorozUdarurUvi, CDialog)
ON_EVENT(RIrorozUdarurUvi, IDC_FLASH_CONTROL, kFlashCallEvent, RIrorozUdarurUvi::OnFlashCall, VTS_BSTR)
ON_EVENT(RIrorozUdarurUvi, IDC_FLASH_CONTROL, DISPID_READYSTATECHANGE, RIrorozUdarurUvi::OnReadyStateChange,
         VTS_I4)
END_EVENTSINK_MAP()

void RIrorozUdarurUvi::OnPaint() {
    if (!IsIconic()) {
        Default();
        return;
    }
    CPaintDC dc(this);
    // The icon background is erased before the icon is drawn over it.
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
    RECT client;
    GetClientRect(&client);
    // This centres the icon; for example, a client area 100 wide and an icon 32 wide gives x =
    // (100 - 32 + 1) / 2 = 34.
    int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, icon);
}

HCURSOR RIrorozUdarurUvi::OnQueryDragIcon() {
    return static_cast<HCURSOR>(icon);
}

void RIrorozUdarurUvi::OnClose() {
    *closing = true;
    FlushPendingLog();
    Default();
    CDialog::OnOK();
}

void RIrorozUdarurUvi::OnOkCommand() {
    bridge.StartRecord();
}

LRESULT RIrorozUdarurUvi::OnLoadMovieMessage(WPARAM wParam, LPARAM /*lParam*/) {
    // The pointer in wParam must stay valid until this copy is made, which holds for SendMessage
    // because it does not return until the handler has run.
    CString movie(reinterpret_cast<const char*>(wParam));
    bridge.SetMovie(flashControl, movie);
    // Reset after the load call, so that ready states raised during it are not counted.
    readyCount = 0;
    return 1;
}

LRESULT RIrorozUdarurUvi::OnCallMovieMessage(WPARAM wParam, LPARAM lParam) {
    CString name(reinterpret_cast<const char*>(wParam));
    CString argument(reinterpret_cast<const char*>(lParam));
    bridge.CallMovie(name, argument, CString(), 1);
    return 1;
}

void RIrorozUdarurUvi::OnTimer(UINT_PTR id) {
    Default();
    // Other timers get only the default handling; the periodic one also drives the cache queue,
    // the record timeout and the log flush.
    if (id != kPeriodicTimerId) {
        return;
    }
    bridge.PumpCacheQueue();
    bridge.CheckRecordTimeout();
    FlushPendingLog();
}

void RIrorozUdarurUvi::OnSize(UINT type, int /*cx*/, int /*cy*/) {
    Default();
    if (type == SIZE_MAXIMIZED) {
        Log("sys", "MAXIMIZED");
        bridge.SetFullScreen(1);
    }
}

void RIrorozUdarurUvi::OnFlashCall(LPCTSTR request) {
    bridge.DispatchRequest(CString(request));
}

void RIrorozUdarurUvi::OnReadyStateChange(long state) {
    if (state == kReadyStateComplete) {
        ++readyCount;
    }
    // With a threshold of three, the layout runs on the third completed ready state after a load,
    // and only when no earlier load has already collapsed the strip.
    if (readyCount >= kCompletedLoadsBeforeFinalLayout && !statusStripCollapsed) {
        statusStripCollapsed = true;
        if (CWnd* strip = GetDlgItem(IDC_STATUS_STRIP)) {
            strip->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, 0);
        }
        LayoutWindow();
    }
}
