#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "framework/player/MoviePlayer.h"
#include "framework/text/Gbk.h"
#include "framework/ui/CDialog.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/app/Resources.h"
#include "framework/ui/display/Display.h"
#include "framework/ui/display/DisplaySetup.h"
#include "framework/ui/display/SystemMetrics.h"
#include "resources/ClientResources.h"
#include "resources/Resource.h"
#include "tests/framework/player/SwfFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>

// The GTK display on a virtual display (run-under-xvfb.sh): real windows, driven the way a user
// drives them, through the window manager.

namespace {

constexpr UINT templateId = IDD_MAIN_DIALOG;
constexpr int playerId = IDC_FLASH_CONTROL;

const char iconPng[] = "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00"
                       "\x00\x00\x10\x08\x06\x00"
                       "\x00\x00\x1f\xf3\xff\x61\x00\x00\x00\x3f\x49\x44\x41\x54\x78\xda\x63\x38\xa1\x61\xf3"
                       "\xff\x84\x01\x10\x5b\x00"
                       "\xb1\x03\x10\x7b\x00\x71\x00\x10\x47\x00\x71\x02\x10\x67\x00\x71\x01\x10\x57\x00\x71"
                       "\x03\x10\x77\x00\xf1\x04"
                       "\x20\x9e\x01\xc4\x0b\x6c\xfe\x33\x8c\x1a\x30\x6a\xc0\xa8\x01\xc3\xc5\x00\x00\x9e\x92"
                       "\x67\x1f\xde\xe7\x0d\x68"
                       "\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command and collects its standard output.
CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return result;
    }
    char buffer[512];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        result.output.append(buffer, count);
    }
    result.status = pclose(pipe);
    return result;
}

std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// Finds a visible window whose name matches the pattern. xdotool gives up with an X error when a
// window vanishes while it searches, so the search is repeated until it answers or time runs out.
std::string FindWindow(const std::string& pattern, int seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string command = "timeout 5 xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null";
        std::string id = FirstLine(RunCommand(command).output);
        if (!id.empty()) {
            return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::string();
}

// Waits on a worker for something the UI thread reports; the UI thread itself never sleeps.
bool WaitFor(const std::function<bool()>& condition, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Repeats an action until its effect shows: under load the window manager may not be ready for
// the first attempt. Answers whether the effect showed.
bool Retry(const std::function<void()>& action, const std::function<bool()>& done, int attempts = 30) {
    for (int i = 0; i < attempts; ++i) {
        action();
        if (WaitFor(done, 1)) {
            return true;
        }
    }
    return false;
}

// Gives the window the focus (through the window manager when it can) and types a key.
void PressKeyIn(const std::string& id, const std::string& key) {
    RunCommand("xdotool windowactivate --sync " + id + " >/dev/null 2>&1 || xdotool windowfocus --sync " +
               id + " >/dev/null 2>&1; xdotool key --clearmodifiers " + key + " >/dev/null 2>&1");
}

std::string ArtefactPath(const std::string& name) {
    const char* dir = std::getenv("DIDUZI_ARTEFACTS");
    std::string folder = dir ? dir : "artefacts";
    std::filesystem::create_directories(folder);
    return folder + "/" + name;
}

// How many pixels of a screenshot have a colour (within a few per cent).
long CountPixels(const std::string& image, const std::string& colour) {
    std::string output =
        RunCommand("convert " + image + " -fuzz 4% -fill black +opaque '" + colour +
                   "' -fill white -opaque '" + colour + "' -format '%[fx:round(mean*w*h)]' info:")
            .output;
    return std::strtol(output.c_str(), nullptr, 10);
}

// A movie file with a real header, so that the player draws its data.
std::string WriteMovie() {
    testenv::WriteHostFile(fw::PrefixDir() + "/drive_c/movies/clientloading.swf",
                           swf::Uncompressed(10, 960, 540, 24, 1));
    return "C:\\movies\\clientloading.swf";
}

class PlayerWrapper : public CWnd {
public:
    void LoadMovie(long layer, const char* url) {
        static BYTE params[] = VTS_I4 VTS_BSTR;
        InvokeHelper(fw::DISPID_LOADMOVIE, DISPATCH_METHOD, VT_EMPTY, nullptr, params, layer, url);
    }
    CString CallFunction(const char* request) {
        CString result;
        static BYTE params[] = VTS_BSTR;
        InvokeHelper(fw::DISPID_CALLFUNCTION, DISPATCH_METHOD, VT_BSTR, &result, params, request);
        return result;
    }
};

// Shaped like the client's main dialog.
class MainDialog : public CDialog {
public:
    MainDialog() : CDialog(templateId) {}

    PlayerWrapper player;
    std::atomic<int> okCommands{0};
    std::atomic<int> cancels{0};
    std::atomic<int> closes{0};
    std::atomic<bool> maximized{false};
    std::atomic<bool> loaded{false};
    HWND hwnd = nullptr;
    RECT clientAfterLayout{};

protected:
    void DoDataExchange(CDataExchange* exchange) override { DDX_Control(exchange, playerId, player); }

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        hwnd = m_hWnd;
        GetDlgItem(IDC_OWNERDRAW_STATIC)->MoveWindow(0, 0, 0, 0, FALSE);
        GetDlgItem(IDC_STATUS_STRIP)->SetWindowPos(nullptr, 0, 0, 0, 0, 0);
        ModifyStyle(WS_CLIPCHILDREN, WS_CAPTION);
        HICON icon = fw::LoadIconResource(128);
        SetIcon(icon, TRUE);
        SetIcon(icon, FALSE);
        LayOut();
        GetClientRect(&clientAfterLayout);
        player.LoadMovie(0, WriteMovie().c_str());
        player.CallFunction(
            "<invoke name=\"setVersion\" returntype=\"xml\"><arguments><string>客户端版本：2.30"
            "</string></arguments></invoke>");
        player.CallFunction(
            "<invoke name=\"setMsg\" returntype=\"xml\"><arguments><string>开始检查文件更新..."
            "</string></arguments></invoke>");
        player.CallFunction("<invoke name=\"setJProgress\" returntype=\"xml\"><arguments><string>56</string>"
                            "</arguments></invoke>");
        return TRUE;
    }

    void LayOut(bool normal = false) {
        WINDOWPLACEMENT placement;
        GetWindowPlacement(&placement);
        if (normal) {
            placement.showCmd = SW_SHOWNORMAL;
        }
        int width = 960 + 4 * GetSystemMetrics(SM_CXBORDER);
        int height = 540 + GetSystemMetrics(SM_CYCAPTION) + 4 * GetSystemMetrics(SM_CYBORDER);
        int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
        placement.rcNormalPosition = RECT{left, top, left + width, top + height};
        SetWindowPlacement(&placement);
        player.MoveWindow(0, 0, 960, 540, TRUE);
    }

    void OnOK() override {}
    void OnCancel() override { ++cancels; }
    afx_msg void OnOkCommand() { ++okCommands; }
    afx_msg void OnClose() {
        ++closes;
        Default();
        CDialog::OnOK();
    }
    afx_msg void OnSize(UINT type, int cx, int cy) {
        CWnd::OnSize(type, cx, cy);
        if (type == SIZE_MAXIMIZED) {
            maximized = true;
            LayOut(true); // back to the normal state, as leaving full screen does
        }
    }
    void OnReadyStateChange(long state) {
        if (state == 4) {
            loaded = true;
        }
    }

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
};

BEGIN_MESSAGE_MAP(MainDialog, CDialog)
ON_WM_CLOSE()
ON_WM_SIZE()
ON_COMMAND(IDOK, &MainDialog::OnOkCommand)
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(MainDialog, CDialog)
ON_EVENT(MainDialog, playerId, -609, MainDialog::OnReadyStateChange, VTS_I4)
END_EVENTSINK_MAP()

class GtkDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) {
            GTEST_SKIP() << "no display";
        }
        ASSERT_TRUE(fw::StartMessageLoop());
        ASSERT_TRUE(fw::InitDisplay(fw::DisplayMode::Gtk));
        fw::SetApplicationTitle("Diduzi");
        fw::RegisterIconResource(128, std::string(iconPng, sizeof iconPng - 1));
        fw::DialogTemplate t = MainDialogTemplate();
        ASSERT_EQ(t.id, templateId);
        ASSERT_EQ(t.controls.at(0).id, playerId);
        fw::RegisterDialogTemplate(t);
    }

    void TearDown() override {
        fw::AllowMessageBoxes();
        fw::EndDisplay();
        fw::EndMessageLoop();
    }
};

} // namespace

TEST_F(GtkDisplayTest, MainDialogIsARealWindowDrivenByKeysMaximiseAndTheCloseBox) {
    MainDialog dialog;
    std::string windowId;
    std::string geometry;
    std::string title;
    std::string restoredGeometry;
    std::string maximiseReport;
    long filled = 0;
    long empty = 0;
    std::atomic<bool> driverDone{false};
    std::thread driver([&] {
        windowId = FindWindow("^Diduzi");
        if (!windowId.empty()) {
            WaitFor([&] { return dialog.loaded.load(); });
            geometry = RunCommand("xdotool getwindowgeometry --shell " + windowId).output;
            title = FirstLine(RunCommand("xdotool getwindowname " + windowId).output);
            RunCommand("import -window root " + ArtefactPath("gtk-main-dialog.png"));
            // The progress bar the movie was sent (56) is drawn: filled and empty parts in that
            // proportion, in the window's own picture.
            RunCommand("import -window " + windowId + " " + ArtefactPath("gtk-progress.png"));
            filled = CountPixels(ArtefactPath("gtk-progress.png"), "rgb(89,191,102)");
            empty = CountPixels(ArtefactPath("gtk-progress.png"), "rgb(77,77,89)");
            Retry([&] { PressKeyIn(windowId, "Return"); }, [&] { return dialog.okCommands > 0; });
            Retry([&] { PressKeyIn(windowId, "Escape"); }, [&] { return dialog.cancels > 0; });
            // A later try takes the state off first: a window manager that already counts the
            // window as maximised would take another "add" as nothing to do, and tell nothing.
            int maximiseTries = 0;
            if (!Retry(
                    [&] {
                        std::string state = " -b add,maximized_vert,maximized_horz";
                        RunCommand("wmctrl -i -r " + windowId +
                                   (maximiseTries++ > 0
                                        ? " -b remove,maximized_vert,maximized_horz; wmctrl -i -r " +
                                              windowId + state
                                        : state));
                    },
                    [&] { return dialog.maximized.load(); })) {
                // What the window manager made of the request, for the report.
                maximiseReport =
                    RunCommand("xprop -id " + windowId + " _NET_WM_STATE WM_STATE; wmctrl -l -G").output;
                RunCommand("import -window root " + ArtefactPath("gtk-maximise-missed.png"));
            }
            WaitFor(
                [&] {
                    restoredGeometry = RunCommand("xdotool getwindowgeometry --shell " + windowId).output;
                    return restoredGeometry.find("WIDTH=960") != std::string::npos;
                },
                10);
            RunCommand("import -window root " + ArtefactPath("gtk-after-maximise.png"));
            Retry([&] { RunCommand("wmctrl -i -c " + windowId); }, [&] { return dialog.closes > 0; });
        }
        // Whatever happened, the dialog must end so that the test can report it.
        if (!WaitFor([&] { return dialog.closes > 0; }, 10)) {
            PostMessage(dialog.hwnd, WM_CLOSE, 0, 0);
        }
        driverDone = true;
    });
    INT_PTR result = dialog.DoModal();
    fw::RunLoopUntil([&] { return driverDone.load(); }, 60000, 20);
    driver.join();

    EXPECT_EQ(result, IDOK);
    ASSERT_FALSE(windowId.empty()) << "the window never appeared";
    EXPECT_EQ(dialog.clientAfterLayout.right, 960);
    EXPECT_EQ(dialog.clientAfterLayout.bottom, 540);
    EXPECT_NE(geometry.find("WIDTH=960"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=540"), std::string::npos) << geometry;
    EXPECT_EQ(title, fw::GbkToUtf8("Diduzi识字")); // this file's literals are GBK; xdotool speaks UTF-8
    EXPECT_GE(dialog.okCommands.load(), 1);
    EXPECT_GE(dialog.cancels.load(), 1);
    EXPECT_TRUE(dialog.maximized.load()) << maximiseReport;
    // The client's answer to the maximise put the window back to its normal size.
    EXPECT_NE(restoredGeometry.find("WIDTH=960"), std::string::npos) << restoredGeometry;
    EXPECT_NE(restoredGeometry.find("HEIGHT=540"), std::string::npos) << restoredGeometry;
    EXPECT_EQ(dialog.closes.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(ArtefactPath("gtk-main-dialog.png")));
    // A bar of 60 % of 960 pixels, 16 high: 56 % of it filled, the rest of it (at least) empty.
    EXPECT_NEAR(filled, 576 * 16 * 56 / 100, 300) << filled << " filled, " << empty << " empty";
    EXPECT_GE(empty, 576 * 16 * 44 / 100 - 300) << filled << " filled, " << empty << " empty";
}

namespace {

// Presses Enter in the box titled with the application's name once it shows, after ready() holds
// or has had ten seconds to; readyHeld says which.
std::thread AnswerBoxWithEnter(std::string& boxTitle, const std::function<bool()>& ready,
                               const std::atomic<bool>& answered, std::atomic<bool>& readyHeld) {
    return std::thread([&boxTitle, ready, &answered, &readyHeld] {
        std::string id = FindWindow("^Diduzi$");
        if (id.empty()) {
            return;
        }
        readyHeld = WaitFor(ready, 10);
        boxTitle = FirstLine(RunCommand("xdotool getwindowname " + id).output);
        RunCommand("import -window root " + ArtefactPath("gtk-message-box.png"));
        if (!Retry([&] { PressKeyIn(id, "Return"); }, [&] { return answered.load(); })) {
            // The box must go away, or the test would wait for ever: take its window away.
            RunCommand("xdotool windowclose " + id);
        }
    });
}

} // namespace

TEST_F(GtkDisplayTest, BoxFromAWorkerBlocksOnlyTheWorker) {
    std::atomic<int> ticks{0};
    fw::LoopSourceId timer = fw::AddLoopTimer(10, [&] { ++ticks; });
    std::atomic<int> answer{0};
    std::atomic<bool> workerDone{false};
    std::thread worker([&] {
        answer = AfxMessageBox("文件检查完毕", MB_OKCANCEL | MB_ICONINFORMATION);
        workerDone = true;
    });
    std::string boxTitle;
    int ticksWhenShown = -1;
    std::atomic<bool> ticked{false};
    std::thread user = AnswerBoxWithEnter(
        boxTitle,
        [&] {
            if (ticksWhenShown < 0) {
                ticksWhenShown = ticks;
            }
            return ticks >= ticksWhenShown + 3; // the UI thread keeps serving its timer meanwhile
        },
        workerDone, ticked);
    EXPECT_TRUE(fw::RunLoopUntil([&] { return workerDone.load(); }, 60000, 20));
    user.join();
    worker.join();
    fw::RemoveLoopTimer(timer);
    EXPECT_EQ(answer.load(), IDOK);
    EXPECT_EQ(boxTitle, "Diduzi");
    // While the worker's box was open, the UI thread's timer went on ticking.
    EXPECT_TRUE(ticked.load()) << "ticks when the box showed: " << ticksWhenShown
                               << ", at the end: " << ticks;
}

TEST_F(GtkDisplayTest, BoxOnTheUiThreadRunsANestedLoop) {
    std::atomic<int> ticks{0};
    fw::LoopSourceId timer = fw::AddLoopTimer(10, [&] { ++ticks; });
    std::string boxTitle;
    std::atomic<bool> answered{false};
    std::atomic<bool> ticked{false};
    std::thread user = AnswerBoxWithEnter(
        boxTitle, [&] { return ticks >= 5; }, answered, ticked);
    int answer = AfxMessageBox("确定要退出吗？", MB_YESNO | MB_ICONQUESTION);
    answered = true;
    user.join();
    fw::RemoveLoopTimer(timer);
    EXPECT_EQ(answer, IDYES);
    EXPECT_GE(ticks.load(), 5);
}

TEST_F(GtkDisplayTest, DismissingTheBoxesClosesTheOpenOneWithItsWayOutAndAnswersLaterOnesAtOnce) {
    // Dismissed from the loop while the box is open, as a signal that ends the program does.
    std::atomic<bool> boxShown{false};
    std::thread watcher([&] { boxShown = !FindWindow("^Diduzi$").empty(); });
    bool dismissedWhileOpen = false;
    fw::LoopSourceId timer = fw::AddLoopTimer(20, [&] {
        if (boxShown && !dismissedWhileOpen) {
            dismissedWhileOpen = true;
            fw::DismissMessageBoxes();
        }
    });
    std::atomic<bool> answered{false};
    std::atomic<bool> forced{false};
    std::thread unblock([&] {
        // Should the dismissal not close it, the box must still go, or the test would wait for ever.
        watcher.join();
        for (int i = 0; i < 200 && !answered; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!answered) {
            forced = true;
            RunCommand("xdotool search --onlyvisible --name '^Diduzi$' windowclose");
        }
    });
    EXPECT_EQ(AfxMessageBox("文件检查完毕", MB_OKCANCEL | MB_ICONINFORMATION), IDCANCEL);
    answered = true;
    EXPECT_TRUE(dismissedWhileOpen);
    EXPECT_FALSE(forced) << "the box stayed open until the test closed its window";
    // Later boxes, from the UI thread or a worker, are not shown: each answers its way out at once.
    EXPECT_EQ(AfxMessageBox("确定要退出吗？", MB_YESNO | MB_ICONQUESTION), IDNO);
    int fromWorker = 0;
    std::thread worker([&] { fromWorker = AfxMessageBox("下载完成", MB_OK); });
    EXPECT_TRUE(fw::RunLoopUntil([&] { return fromWorker != 0; }, 5000, 5));
    worker.join();
    EXPECT_EQ(fromWorker, IDOK);
    fw::RemoveLoopTimer(timer);
    unblock.join();
}
