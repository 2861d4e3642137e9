/*
 * Builds the main dialog and runs its first start-up steps on the UI thread before handing the
 * slow work to the worker. The constructor resets the log, and whether that works decides
 * `dataDirOk`. `dataDirOk` later chooses between the local content server and a port of 0.
 * `OnInitDialog` loads the configuration, sizes the window, shows the loading movie and checks the
 * version, then starts the worker last. `SetMsg` routes status text through `WM_CALL_MOVIE`, so
 * the movie call always runs on the UI thread. The destructor waits for the worker and the sweep
 * before it deletes the socket.
 */
#include "client/app/RIrorozUdarurUvi.h"

#include "client/bridge/MovieSize.h"
#include "client/server/CListenSocket.h"
#include "client/services/FileUtils.h"
#include "client/services/Folders.h"
#include "client/services/HttpClient.h"
#include "client/services/Log.h"
#include "client/services/ServerUrls.h"
#include "framework/time/Clock.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/display/SystemMetrics.h"

RIrorozUdarurUvi::RIrorozUdarurUvi(CWnd* parent) : CDialog(IDD_MAIN_DIALOG, parent) {
    // With no application object there is no icon, and both `SetIcon` calls later get a null
    // handle.
    icon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
    // The log restarts before the window exists; whether it could be made says whether the data
    // folder is usable at all.
    dataDirOk = ResetLog();
    readyCount = 0;
    listenSocket = nullptr;
}

RIrorozUdarurUvi::~RIrorozUdarurUvi() {
    // Both background threads hold this dialog's pointer, so they are waited for before any member
    // goes away.
    StopStartupWorker();
    delete listenSocket;
    listenSocket = nullptr;
}

void RIrorozUdarurUvi::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
    DDX_Control(exchange, IDC_FLASH_CONTROL, flashControl);
}

BOOL RIrorozUdarurUvi::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CWnd* ownerDrawn = GetDlgItem(IDC_OWNERDRAW_STATIC)) {
        // A zero-sized move hides the owner-drawn static without destroying it.
        ownerDrawn->MoveWindow(0, 0, 0, 0, FALSE);
    }
    if (CWnd* strip = GetDlgItem(IDC_STATUS_STRIP)) {
        // With no `SWP_` flags this raises the strip to the top of the z-order and also sizes it
        // to 0 x 0 at the origin.
        strip->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, 0);
    }
    Log("step", "0000");
    // Loaded before anything below reads `clientVersion` or writes `localPort`.
    bridge.config.LoadConfig();
    Log("step", "0001");

    // Removes `WS_CLIPCHILDREN` and adds `WS_CAPTION`; the caption height is part of
    // `LayoutWindow`'s size.
    ModifyStyle(WS_CLIPCHILDREN, WS_CAPTION);
    SetIcon(icon, TRUE);
    SetIcon(icon, FALSE);
    listenSocket = nullptr;
    Log("step", "0002");

    LayoutWindow();

    CString loadingPath = GetModuleFolder() + "clientloading.swf";
    CString loadingUrl = LoadingMovieUrl();
    // One download is tried only when the file is absent, and the check below decides again
    // afterwards.
    if (!FileExists(loadingPath)) {
        bool downloaded = DownloadUrlToFile(loadingUrl, loadingPath);
        Log("sys", downloaded ? "下载文件clientloading成功" : "下载文件clientloading失败");
    }
    if (FileExists(loadingPath)) {
        bridge.SetMovie(flashControl, loadingPath);
    } else {
        // Without the file the player streams the URL itself, and the UI thread then stops for one
        // second.
        bridge.SetMovie(flashControl, loadingUrl);
        Sleep(1000);
    }
    bridge.CallMovie("setVersion", "客户端版本：" + bridge.config.clientVersion, CString(), 1);
    Log("step", "0003");

    if (dataDirOk) {
        port = StartLocalServer();
        bridge.config.localPort = port;
        // The logged text is the port plus 30000, not the port itself.
        portText.Format("port=%d", port + 30000);
        Log("sys", portText);
    } else {
        bridge.config.localPort = 0;
    }

    bridge.CheckVersion();
    SetMsg("系统启动中....");
    Log("step", "0004");

    // The box is modal, so the worker only starts once the user has dismissed it.
    if (!dataDirOk) {
        AfxMessageBox("创建数据目录失败,将启用备用模式", MB_OK);
    }
    StartStartupWorker();
    return TRUE;
}

void RIrorozUdarurUvi::LayoutWindow() {
    WINDOWPLACEMENT placement;
    GetWindowPlacement(&placement);
    // With 1-pixel borders and a 23-pixel caption: width 964, height 540 + 23 + 4 = 567, and on a
    // 1920 x 1080 screen left = 478 and top = 256.
    int width = kMovieWidth + 4 * GetSystemMetrics(SM_CXBORDER);
    int height = kMovieHeight + GetSystemMetrics(SM_CYCAPTION) + 4 * GetSystemMetrics(SM_CYBORDER);
    int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    placement.rcNormalPosition = RECT{left, top, left + width, top + height};
    SetWindowPlacement(&placement);
    flashControl.MoveWindow(0, 0, kMovieWidth, kMovieHeight, TRUE);
}

void RIrorozUdarurUvi::SetMsg(CString text) {
    // `Replace` takes out every occurrence anywhere in the text, not only a trailing extension.
    text.Replace(".swf", "");
    text.Replace(".mp3", "");
    // The send blocks until the UI thread has handled it, so the local copy's buffer stays valid
    // for the whole call.
    SendMessage(WM_CALL_MOVIE, reinterpret_cast<WPARAM>("setMsg"),
                reinterpret_cast<LPARAM>(text.GetString()));
}

void RIrorozUdarurUvi::OnOK() {}

void RIrorozUdarurUvi::OnCancel() {}
