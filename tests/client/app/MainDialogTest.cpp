/*
 * Drives the main dialog through MainDialogTest's RunDialog. Each test's body runs inside the
 * modal loop once the loading movie plays, and acts on the dialog, its player or the TestMovie.
 * Afterwards the log lines, message boxes and dialog result are checked. Covered are the start-up
 * log order, where the loading movie comes from, window geometry, which inputs close the window,
 * full-screen switching, ready-state counting, movie calls from other threads, timer-driven log
 * flushing and stand-by mode. Log checks drop the start-up worker's own steps, whose timing
 * varies.
 */
#include "client/services/Folders.h"
#include "framework/ui/display/UserInput.h"
#include "tests/client/app/MainDialogFixture.h"

#include <thread>

namespace {

// The lines without the steps of the start-up worker, which runs alongside the test's steps.
std::vector<std::string> WithoutWorkerSteps(std::vector<std::string> lines) {
    // Worker steps are the lines beginning "step|10", and rfind with position 0 only matches at
    // the start, so this is a prefix test. The worker logs these lines at times the test does not
    // control, while the dialog's own steps such as "step|0004" are kept.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) { return line.rfind("step|10", 0) == 0; }),
                lines.end());
    return lines;
}

std::shared_ptr<fw::MoviePlayer> PlayerOf(RIrorozUdarurUvi& dialog) {
    return fw::MoviePlayer::Of(dialog.flashControl.m_hWnd);
}

TEST_F(MainDialogTest, StartsWithItsStepsInOrderAndShowsTheLoadingMovie) {
    InstallLoadingMovie();
    int port = 0;
    RunDialog([this, &port](RIrorozUdarurUvi& dialog) {
        port = dialog.port;
        auto player = PlayerOf(dialog);
        ASSERT_TRUE(player);
        EXPECT_EQ(player->MovieUrl(), CString(kProgramFolder) + "clientloading.swf");
        EXPECT_EQ(player->Variable("allowFullScreen"), "true");
        EXPECT_EQ(player->LastArgument("setVersion"), "客户端版本：2.30");
        EXPECT_EQ(player->LastArgument("setMsg"), "系统启动中....");
    });
    std::vector<std::string> lines = LogLines();
    // The first nine log lines must match in order. The port line carries the server's port plus
    // 30000, so a server on 5166 would log "sys|port=35166". Later lines depend on the worker and
    // are not checked.
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 9),
              (std::vector<std::string>{"start|0", "step|0000", "step|0001", "step|0002", "step|0003",
                                        "sys|port=" + std::to_string(port + 30000),
                                        "sys|localconfig 更新成功", "sys|version=1.5-2.30", "step|0004"}));
    std::string config = testenv::ReadHostFile(fw::ToHostPath("C:\\ProgramData\\diduzi\\config.txt"));
    EXPECT_NE(config.find("v+=2.302.30\r\r\n"), std::string::npos);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(dialogResult, IDOK);
}

TEST_F(MainDialogTest, DownloadsAMissingLoadingMovieFromTheSiteRoot) {
    server.AddContentFile("clientfiles/clientloading.swf",
                          testenv::ReadHostFile(testenv::BinDir() + "/clientloading.swf"));
    // There is no InstallLoadingMovie here: the movie only reaches the program folder by the
    // download from the fake server's clientfiles path, which the log line confirms.
    RunDialog([](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(PlayerOf(dialog)->MovieUrl(), CString(kProgramFolder) + "clientloading.swf");
    });
    EXPECT_TRUE(FileExists(CString(kProgramFolder) + "clientloading.swf"));
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sys|下载文件clientloading成功"), lines.end());
}

TEST_F(MainDialogTest, WithoutLoadingMovieAnywhereItPointsAtTheSiteRootAnyway) {
    // waitForMovie is false because no movie will play, so the body runs as soon as the dialog
    // starts and sees only the URL the player was pointed at.
    RunDialog(
        [](RIrorozUdarurUvi& dialog) {
            EXPECT_EQ(PlayerOf(dialog)->MovieUrl(), "http://" +
                                                        CString(testenv::CourseServer::SiteRoot().c_str()) +
                                                        "/clientfiles/clientloading.swf");
        },
        false);
    std::vector<std::string> lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "sys|下载文件clientloading失败"), lines.end());
}

TEST_F(MainDialogTest, WindowIsCentredWithA960By540ClientAndItsCaption) {
    InstallLoadingMovie();
    RunDialog([](RIrorozUdarurUvi& dialog) {
        RECT client;
        dialog.GetClientRect(&client);
        EXPECT_EQ(client.right - client.left, 960);
        EXPECT_EQ(client.bottom - client.top, 540);
        RECT window;
        dialog.GetWindowRect(&window);
        // The frame adds 4 by 27 to the 960 by 540 client. Centred on the 1920 by 1080 headless
        // screen, this puts the window at (478, 256), with the top rounded down from 256.5 by
        // integer division.
        EXPECT_EQ(window.right - window.left, 964);
        EXPECT_EQ(window.bottom - window.top, 567);
        EXPECT_EQ(window.left, (1920 - 964) / 2);
        EXPECT_EQ(window.top, (1080 - 567) / 2);
        RECT control;
        dialog.flashControl.GetClientRect(&control);
        EXPECT_EQ(control.right, 960);
        EXPECT_EQ(control.bottom, 540);
        CString caption;
        dialog.GetWindowText(caption);
        EXPECT_EQ(caption, "Diduzi识字");
        RECT strip;
        dialog.GetDlgItem(IDC_STATUS_STRIP)->GetWindowRect(&strip);
        EXPECT_EQ(strip.right - strip.left, 0);
    });
}

TEST_F(MainDialogTest, EnterAndEscapeNeverCloseButTheCloseBoxDoesAndFlushesTheLog) {
    InstallLoadingMovie();
    bool stillOpen = false;
    RunDialog([&](RIrorozUdarurUvi& dialog) {
        fw::PressKey(dialog.m_hWnd, VK_RETURN);
        fw::PressKey(dialog.m_hWnd, VK_ESCAPE);
        // Enter, Escape and an IDCANCEL command are all sent. RunPendingWork then lets anything
        // they posted run, so the visibility check sees their full effect.
        dialog.SendMessage(WM_COMMAND, IDCANCEL, 0);
        fw::RunPendingWork();
        stillOpen = IsWindow(dialog.m_hWnd) && dialog.IsWindowVisible();
        movie->Request(Invoke("_ac_log", {"movie", "last words"}));
        // The movie's log line is queued just before the close box is clicked. Finding it last in
        // the file once the dialog has ended shows that closing flushes the log.
        fw::ClickCloseBox(dialog.m_hWnd);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(dialogResult, IDOK);
    EXPECT_EQ(WithoutWorkerSteps(LogLines()).back(), "movie|last words");
}

TEST_F(MainDialogTest, MaximisingSwitchesToFullScreenAndTheMovieCanSwitchBack) {
    InstallLoadingMovie();
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        WINDOWPLACEMENT before;
        dialog.GetWindowPlacement(&before);
        fw::ClickMaximizeBox(dialog.m_hWnd);
        EXPECT_EQ(dialog.bridge.fullScreen, 1);
        // The movie reads the state back through _ac_getvar displaystate, which answers 1 while
        // full screen is on.
        EXPECT_EQ(movie->Request(Invoke("_ac_getvar", {"displaystate"})), "<string>1</string>");
        // The client area runs from the work area's corner to the screen's far edges.
        RECT client;
        dialog.GetClientRect(&client);
        EXPECT_EQ(client.right, 1920);
        EXPECT_EQ(client.bottom, 1080);
        RECT control;
        dialog.flashControl.GetClientRect(&control);
        EXPECT_EQ(control.right, dialog.bridge.fullScreenRect.right);
        EXPECT_EQ(control.bottom, dialog.bridge.fullScreenRect.bottom);
        // Maximising again changes nothing.
        fw::ClickMaximizeBox(dialog.m_hWnd);
        // _AC_FULLSCREEN from the movie leaves full screen and answers 0; the checks below show
        // the normal placement recorded before maximising is restored.
        EXPECT_EQ(movie->Request(Invoke("_AC_FULLSCREEN")), "<string>0</string>");
        EXPECT_EQ(dialog.bridge.fullScreen, 0);
        WINDOWPLACEMENT after;
        dialog.GetWindowPlacement(&after);
        EXPECT_EQ(after.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
        EXPECT_EQ(after.rcNormalPosition.left, before.rcNormalPosition.left);
        EXPECT_EQ(after.rcNormalPosition.top, before.rcNormalPosition.top);
        EXPECT_EQ(after.rcNormalPosition.right, before.rcNormalPosition.right);
        EXPECT_EQ(after.rcNormalPosition.bottom, before.rcNormalPosition.bottom);
        dialog.flashControl.GetClientRect(&control);
        EXPECT_EQ(control.right, 960);
        EXPECT_EQ(control.bottom, 540);
    });
    std::vector<std::string> lines = WithoutWorkerSteps(LogLines());
    auto maximized = std::find(lines.begin(), lines.end(), "sys|MAXIMIZED");
    ASSERT_NE(maximized, lines.end());
    std::vector<std::string> tail(maximized, lines.end());
    // Each maximise logs MAXIMIZED and makefull1 with the state at that moment, so the second
    // carries status=1. The movie's switch back adds makefull-1,status=1.
    EXPECT_EQ(tail, (std::vector<std::string>{"sys|MAXIMIZED", "sys|makefull1,status=0", "sys|makefull1",
                                              "sys|MAXIMIZED", "sys|makefull1,status=1",
                                              "sys|makefull-1,status=1", "sys|makefull1"}));
}

TEST_F(MainDialogTest, ThirdCompletedLoadMakesTheFinalLayoutOncePerProcess) {
    InstallLoadingMovie();
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        // The loading movie's own completion is the first.
        EXPECT_EQ(dialog.readyCount, 1);
        // Ready state 3 leaves the count alone; only 4 increments it, and the third completion
        // collapses the status strip.
        movie->host->ReportReadyState(3);
        movie->host->ReportReadyState(4);
        EXPECT_EQ(dialog.readyCount, 2);
        EXPECT_FALSE(statusStripCollapsed);
        movie->host->ReportReadyState(4);
        EXPECT_EQ(dialog.readyCount, 3);
        EXPECT_TRUE(statusStripCollapsed);
        // A load resets the count after the load call.
        CString path = CString(kProgramFolder) + "clientloading.swf";
        // WM_LOAD_MOVIE takes the path pointer in wParam and answers 1. The count is zero right
        // after it, so the next loads are counted afresh.
        EXPECT_EQ(dialog.SendMessage(WM_LOAD_MOVIE, reinterpret_cast<WPARAM>(path.GetString()), 0), 1);
        EXPECT_EQ(dialog.readyCount, 0);
    });
}

TEST_F(MainDialogTest, WorkerThreadsLoadMoviesAndCallFunctionsThroughMessages) {
    InstallLoadingMovie();
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        LRESULT called = 0;
        HWND hwnd = dialog.m_hWnd;
        std::thread worker([&] {
            // SendMessage from the worker blocks until the UI thread handles WM_CALL_MOVIE, which
            // happens inside RunLoopUntil below. Joining before running the loop would leave both
            // threads waiting.
            called = ::SendMessage(hwnd, WM_CALL_MOVIE, reinterpret_cast<WPARAM>("setJProgress"),
                                   reinterpret_cast<LPARAM>("56"));
            dialog.SetMsg("正在加载：a.swf b.mp3");
        });
        ASSERT_TRUE(fw::RunLoopUntil([&] { return movie->CallsOf("setMsg").size() == 1; }, 10000, 2));
        worker.join();
        EXPECT_EQ(called, 1);
        EXPECT_EQ(movie->CallsOf("setJProgress"),
                  std::vector<std::string>{
                      "<invoke name=\"setJProgress\" "
                      "returntype=\"xml\"><arguments><string>56</string></arguments></invoke>"});
        // SetMsg from the worker reaches the movie with the file extensions dropped: "a.swf b.mp3"
        // arrives as "a b".
        EXPECT_EQ(movie->CallsOf("setMsg")[0],
                  "<invoke name=\"setMsg\" returntype=\"xml\"><arguments><string>正在加载：a "
                  "b</string></arguments></invoke>");
    });
}

TEST_F(MainDialogTest, PeriodicTimerFlushesTheMoviesLogLines) {
    InstallLoadingMovie();
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        // _ac_log answers empty and only buffers the line. A timer with another id leaves it
        // unwritten; only kPeriodicTimerId writes it to log.txt.
        EXPECT_EQ(movie->Request(Invoke("_ac_log", {"game", "level 2"})), "");
        EXPECT_EQ(LogBytes().find("game|level 2"), std::string::npos);
        dialog.SendMessage(WM_TIMER, 1234, 0);
        EXPECT_EQ(LogBytes().find("game|level 2"), std::string::npos);
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
        EXPECT_NE(LogBytes().find("game|level 2"), std::string::npos);
    });
}

TEST_F(MainDialogTest, UnusableDataFolderRunsInStandByModeAfterTellingTheUser) {
    InstallLoadingMovie();
    // A folder where log.txt should be: the log cannot be made, so the data folder is unusable.
    GetDataFolder("");
    mkdir(fw::ToHostPath("C:\\ProgramData\\diduzi\\log.txt").c_str(), 0755);
    RunDialog([](RIrorozUdarurUvi& dialog) {
        // In stand-by mode the configuration's local port, the listen socket and the dialog's port
        // all stay unset, and the user sees exactly one message box.
        EXPECT_FALSE(dialog.dataDirOk);
        EXPECT_EQ(dialog.bridge.config.localPort, 0);
        // No local server in stand-by mode.
        EXPECT_EQ(dialog.listenSocket, nullptr);
        EXPECT_EQ(dialog.port, 0);
    });
    EXPECT_EQ(boxes, std::vector<std::string>{"创建数据目录失败,将启用备用模式"});
}

} // namespace
