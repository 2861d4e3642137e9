/*
 * Tests the dialog layer by running modal dialogs built from the program's main template. SetUp
 * registers that template with a probe control in place of its first control. Each test's checks
 * run from OnInitDialog, a timer or a posted task while DoModal's loop is running, and most end
 * the dialog through FinishWith so that DoModal returns a known code. ProbeControl records
 * dispatch calls and answers two fixed DISPIDs. lastProbe passes the newest probe from the factory
 * to the tests and is dropped in TearDown. ShellDialog copies the client's handlers, while
 * PlainDialog keeps the framework's OK and Cancel handling.
 */
#include "framework/loop/CWinThread.h"
#include "framework/ui/CDialog.h"
#include "framework/ui/CPaintDC.h"
#include "framework/ui/CRect.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/app/Resources.h"
#include "framework/ui/controls/COleDispatchException.h"
#include "framework/ui/controls/ControlSite.h"
#include "framework/ui/display/SystemMetrics.h"
#include "framework/ui/display/UserInput.h"
#include "resources/ClientResources.h"
#include "resources/Resource.h"
#include "tests/framework/ui/UiTestFixture.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr UINT templateId = IDD_MAIN_DIALOG;
constexpr int playerId = IDC_FLASH_CONTROL;
constexpr int ownerDrawnId = IDC_OWNERDRAW_STATIC;
constexpr int stripId = IDC_STATUS_STRIP;
// Class id under which RegisterTestTemplate registers the probe factory and which it then writes
// onto the template's first control.
constexpr const char* probeClassId = "{11111111-2222-3333-4444-555555555555}";

// A control that answers dispatch calls and raises events on request, standing in for any control
// a dialog may hold.
class ProbeControl : public fw::ControlSite {
public:
    // Filled by Attached; the event test fires events at this window to reach the dialog's event
    // sink.
    HWND window = nullptr;
    // One entry per Invoke, in call order, holding the DISPID and the arguments exactly as
    // received, so tests can check count, order and values.
    std::vector<std::pair<DISPID, std::vector<fw::Variant>>> calls;

    void Attached(HWND hwnd) override { window = hwnd; }
    fw::Variant Invoke(DISPID dispid, WORD, const std::vector<fw::Variant>& args) override {
        calls.emplace_back(dispid, args);
        // DISPID 198 echoes its first argument wrapped in tags: "进入" comes back as
        // "<string>进入</string>". args.at(0) throws std::out_of_range when no argument is passed.
        if (dispid == 198) {
            return fw::Variant::Text(CString("<string>") + args.at(0).text + "</string>");
        }
        // DISPID 999 always refuses, so the test can check that a control's exception reaches the
        // caller of InvokeHelper.
        if (dispid == 999) {
            throw COleDispatchException("refused", DISP_E_EXCEPTION);
        }
        // Every other DISPID, such as 142, answers with an empty Variant.
        return fw::Variant();
    }
};

// Replaced each time the factory builds a probe, so during a test it is the probe of the dialog
// now running; TearDown resets it.
std::shared_ptr<ProbeControl> lastProbe;

void RegisterTestTemplate() {
    // The factory is registered on every SetUp; each control it creates becomes lastProbe and is
    // shared with the dialog.
    fw::RegisterControlClass(probeClassId, [] {
        lastProbe = std::make_shared<ProbeControl>();
        return lastProbe;
    });
    // The program's own template, with a probe in place of the movie player.
    fw::DialogTemplate t = MainDialogTemplate();
    // A failed ASSERT returns from this function before the template is registered, so the tests
    // never run against a template whose first control is not the player.
    ASSERT_EQ(t.controls.size(), 3u);
    ASSERT_EQ(t.controls[0].id, playerId);
    t.controls[0].className = probeClassId;
    fw::RegisterDialogTemplate(t);
}

// A dialog shaped like the client's: its own IDOK entry, empty OnOK/OnCancel, WM_CLOSE ending it,
// a bound control, and an event sink for the control.
class ShellDialog : public CDialog {
public:
    // All ShellDialogs use the program's main template, which SetUp registers with the probe.
    ShellDialog() : CDialog(templateId) {}

    // Bound to the control with id playerId by DDX_Control, so GetDlgItem(playerId) returns this
    // object and InvokeHelper on it reaches the probe.
    CWnd player;
    // Called from OnInitDialog after the base class has bound the controls; the tests put their
    // checks here.
    std::function<void(ShellDialog&)> onInit;
    // Called for every WM_TIMER with the timer id; tests that start more than one timer filter on
    // it.
    std::function<void(ShellDialog&, UINT_PTR)> onTimer;
    // Counters and logs filled by the handlers and read after DoModal returns.
    int okCommands = 0;
    int closes = 0;
    std::vector<UINT> sizeTypes;
    std::vector<std::string> flashCalls;
    std::vector<long> readyStates;
    int paints = 0;

    // Lets the test lambdas end the dialog with a chosen code, which DoModal then returns.
    void FinishWith(int result) { EndDialog(result); }

protected:
    void DoDataExchange(CDataExchange* exchange) override {
        CDialog::DoDataExchange(exchange);
        // Binds the player after the base exchange; without it, player would have no window and
        // GetDlgItem(playerId) would not return &player.
        DDX_Control(exchange, playerId, player);
    }
    // The base call runs first so the controls exist and are bound before onInit uses them;
    // returning TRUE keeps the default focus.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) {
            onInit(*this);
        }
        return TRUE;
    }
    // OnOK and OnCancel are empty, so Enter, Escape and IDCANCEL leave the dialog open; only
    // OnClose ends it.
    void OnOK() override {}
    void OnCancel() override {}

    // Reached through the dialog's own ON_COMMAND(IDOK) entry, which the Enter test expects to
    // take precedence over the framework's OK handling.
    afx_msg void OnOkCommand() { ++okCommands; }
    // Counts the close, runs default processing, then calls the base OnOK directly, skipping the
    // empty override, so a close box ends DoModal with IDOK.
    afx_msg void OnClose() {
        ++closes;
        Default();
        CDialog::OnOK();
    }
    // Records each size type in order, so the placement test can check maximise, restore and
    // minimise as they arrive.
    afx_msg void OnSize(UINT type, int cx, int cy) {
        CWnd::OnSize(type, cx, cy);
        sizeTypes.push_back(type);
    }
    afx_msg void OnTimer(UINT_PTR id) {
        if (onTimer) {
            onTimer(*this, id);
        }
    }
    // A CPaintDC is built as a paint handler needs. The count lets the invalidate test see how
    // many paints two invalidations produce.
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        ++paints;
    }
    // Event sink target for event 197; the BSTR argument arrives as the request text.
    void OnFlashCall(LPCTSTR request) { flashCalls.push_back(request); }
    // Event sink target for DISPID_READYSTATECHANGE; the VTS_I4 argument arrives as the state.
    void OnReadyStateChange(long state) { readyStates.push_back(state); }

    DECLARE_MESSAGE_MAP()
    DECLARE_EVENTSINK_MAP()
};

// Maps paint, close, IDOK, timer and size to the handlers above. Escape and IDCANCEL still reach
// the empty OnCancel.
BEGIN_MESSAGE_MAP(ShellDialog, CDialog)
ON_WM_PAINT()
ON_WM_CLOSE()
ON_COMMAND(IDOK, &ShellDialog::OnOkCommand)
ON_WM_TIMER()
ON_WM_SIZE()
END_MESSAGE_MAP()

BEGIN_EVENTSINK_MAP(ShellDialog, CDialog)
ON_EVENT(ShellDialog, playerId, 197, ShellDialog::OnFlashCall, VTS_BSTR)
ON_EVENT(ShellDialog, playerId, DISPID_READYSTATECHANGE, ShellDialog::OnReadyStateChange, VTS_I4)
END_EVENTSINK_MAP()

// A dialog that keeps the framework's OK and Cancel handling.
class PlainDialog : public CDialog {
public:
    // Uses the same template as ShellDialog but without the overrides, so Enter, Escape and the
    // close box take the framework's path.
    PlainDialog() : CDialog(templateId) {}
    std::function<void(PlainDialog&)> onInit;

protected:
    // Runs onInit after the base class has created the controls.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        if (onInit) {
            onInit(*this);
        }
        return TRUE;
    }
};

// Lays the window out the way the client's main dialog does.
void LayOutLikeTheClient(CDialog& dialog, CWnd& player) {
    // Reads the current placement so that only the normal rectangle changes and showCmd and the
    // other fields are kept.
    WINDOWPLACEMENT placement;
    dialog.GetWindowPlacement(&placement);
    // Sizes the frame so the client area is exactly 960 x 540. With a 1-pixel border and a
    // 23-pixel caption this gives 964 x 567, and on a 1920 x 1080 screen it is centred at (478,
    // 256).
    int width = 960 + 4 * GetSystemMetrics(SM_CXBORDER);
    int height = 540 + GetSystemMetrics(SM_CYCAPTION) + 4 * GetSystemMetrics(SM_CYBORDER);
    int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    placement.rcNormalPosition = RECT{left, top, left + width, top + height};
    dialog.SetWindowPlacement(&placement);
    // The player fills the client area from its origin.
    player.MoveWindow(0, 0, 960, 540, TRUE);
}

// SetUp registers the probe template after the base fixture is set up. TearDown drops lastProbe
// before the base fixture is torn down, so no probe outlives its test.
class DialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        RegisterTestTemplate();
    }
    void TearDown() override {
        lastProbe.reset();
        UiTest::TearDown();
    }
};

} // namespace

// Dialog units turn into pixels through the font's base units. Width: 323 * 7 / 4 = 565. Height:
// MulDiv(199, 15, 8) = 373. The strip's top lies at 2 + 23 + MulDiv(137, 15, 8) = 2 + 23 + 257 =
// 282 below the window's top.
TEST_F(DialogTest, TemplateBuildsTheWindowAndControlsInPixels) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        RECT client;
        d.GetClientRect(&client);
        // 9-point shell font: base units 7 x 15.
        EXPECT_EQ(client.right, 323 * 7 / 4 + 0);
        EXPECT_EQ(client.bottom, MulDiv(199, 15, 8));
        CWnd* strip = d.GetDlgItem(stripId);
        ASSERT_NE(strip, nullptr);
        RECT stripRect;
        strip->GetWindowRect(&stripRect);
        RECT dialogRect;
        d.GetWindowRect(&dialogRect);
        EXPECT_EQ(stripRect.top - dialogRect.top, 2 + 23 + MulDiv(137, 15, 8));
        EXPECT_EQ(stripRect.right - stripRect.left, MulDiv(322, 7, 4));
        CString text;
        strip->GetWindowText(text);
        EXPECT_EQ(text, CString("静态"));
        CString caption;
        d.GetWindowText(caption);
        // Compares the caption's raw bytes, which the template holds as GBK.
        EXPECT_EQ(caption.Str(), "Diduzi\xCA\xB6\xD7\xD6"); // GBK
        EXPECT_TRUE(d.GetExStyle() & WS_EX_APPWINDOW);
        EXPECT_TRUE(d.GetExStyle() & WS_EX_DLGMODALFRAME);
        EXPECT_EQ(d.GetDlgItem(playerId), &d.player);
        EXPECT_EQ(d.player.GetDlgCtrlID(), playerId);
        // An id with no control answers nullptr.
        EXPECT_EQ(d.GetDlgItem(4242), nullptr);
        d.FinishWith(5);
    };
    // DoModal returns the value given to EndDialog, and the window handle is cleared once the
    // dialog has ended.
    EXPECT_EQ(dialog.DoModal(), 5);
    EXPECT_EQ(dialog.m_hWnd, nullptr);
}

TEST_F(DialogTest, ClientLayoutGetsAnExactClientAreaCentredOnTheScreen) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        // The same style change the client makes before its layout.
        d.ModifyStyle(WS_CLIPCHILDREN, WS_CAPTION);
        LayOutLikeTheClient(d, d.player);
        RECT client;
        d.GetClientRect(&client);
        EXPECT_EQ(client.right, 960);
        EXPECT_EQ(client.bottom, 540);
        RECT window;
        d.GetWindowRect(&window);
        // Centred with a 964 x 567 frame: left (1920 - 964) / 2 = 478, top (1080 - 567) / 2 = 256.
        EXPECT_EQ(window.left, (1920 - 964) / 2);
        EXPECT_EQ(window.top, (1080 - 567) / 2);
        EXPECT_EQ(window.right - window.left, 964);
        EXPECT_EQ(window.bottom - window.top, 567);
        // AdjustWindowRectEx with the window's own styles gives back the same frame.
        RECT adjusted{0, 0, 960, 540};
        AdjustWindowRectEx(&adjusted, d.GetStyle(), FALSE, d.GetExStyle());
        EXPECT_EQ(adjusted.right - adjusted.left, window.right - window.left);
        EXPECT_EQ(adjusted.bottom - adjusted.top, window.bottom - window.top);
        CRect player;
        d.player.GetWindowRect(&player);
        EXPECT_EQ(player.Width(), 960);
        EXPECT_EQ(player.Height(), 540);
        // The player's screen position sits one frame (2) in from the left and one frame plus the
        // caption (2 + 23) down from the top.
        EXPECT_EQ(player.left, window.left + 2);
        EXPECT_EQ(player.top, window.top + 2 + 23);
        EXPECT_EQ(player.right - player.left, 960);
        EXPECT_TRUE(d.IsWindowVisible());
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

TEST_F(DialogTest, ModifyStyleAnswersWhetherItChangedAnything) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        // Answers FALSE because the template's style already lacks WS_CLIPCHILDREN and has
        // WS_CAPTION, so no bit changes.
        EXPECT_FALSE(d.ModifyStyle(WS_CLIPCHILDREN, WS_CAPTION));
        EXPECT_TRUE(d.ModifyStyle(0, WS_CLIPCHILDREN));
        EXPECT_TRUE(d.GetStyle() & WS_CLIPCHILDREN);
        EXPECT_TRUE(d.ModifyStyle(WS_CLIPCHILDREN, 0));
        // The extended style is a word of its own: changing one leaves the other.
        DWORD style = d.GetStyle();
        // WS_EX_APPWINDOW is already set, as the first test checks, so adding it changes nothing.
        EXPECT_FALSE(d.ModifyStyleEx(0, WS_EX_APPWINDOW));
        EXPECT_TRUE(d.ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TRANSPARENT));
        EXPECT_EQ(d.GetExStyle() & (WS_EX_APPWINDOW | WS_EX_TRANSPARENT),
                  static_cast<DWORD>(WS_EX_TRANSPARENT));
        EXPECT_EQ(d.GetStyle(), style);
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

TEST_F(DialogTest, PlacementRoundTripsAndMaximiseArrivesAsSizeMaximized) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        LayOutLikeTheClient(d, d.player);
        WINDOWPLACEMENT before;
        // Right after layout the window is in its normal state.
        ASSERT_TRUE(d.GetWindowPlacement(&before));
        EXPECT_EQ(before.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
        d.SetWindowPlacement(&before);
        WINDOWPLACEMENT again;
        d.GetWindowPlacement(&again);
        EXPECT_EQ(again.rcNormalPosition.left, before.rcNormalPosition.left);
        EXPECT_EQ(again.rcNormalPosition.bottom, before.rcNormalPosition.bottom);

        d.sizeTypes.clear();
        // A click on the maximise box must arrive as WM_SIZE with SIZE_MAXIMIZED, as a real click
        // would.
        fw::ClickMaximizeBox(d.m_hWnd);
        ASSERT_FALSE(d.sizeTypes.empty());
        EXPECT_EQ(d.sizeTypes.back(), SIZE_MAXIMIZED);
        EXPECT_TRUE(d.IsZoomed());
        WINDOWPLACEMENT maximised;
        d.GetWindowPlacement(&maximised);
        EXPECT_EQ(maximised.showCmd, static_cast<UINT>(SW_SHOWMAXIMIZED));
        // The normal rectangle survives the maximise.
        EXPECT_EQ(maximised.rcNormalPosition.left, before.rcNormalPosition.left);
        RECT client;
        d.GetClientRect(&client);
        // When maximised, the client area spans the work area (1040 high) less the caption: 1040 -
        // 23 = 1017.
        EXPECT_EQ(client.right, 1920);
        EXPECT_EQ(client.bottom, 1040 - 23);

        // Setting the saved placement back with SW_SHOWNORMAL restores the window and reports
        // SIZE_RESTORED.
        maximised.showCmd = SW_SHOWNORMAL;
        d.SetWindowPlacement(&maximised);
        EXPECT_EQ(d.sizeTypes.back(), SIZE_RESTORED);
        d.GetClientRect(&client);
        EXPECT_EQ(client.right, 960);
        EXPECT_EQ(client.bottom, 540);

        fw::ClickMinimizeBox(d.m_hWnd);
        EXPECT_EQ(d.sizeTypes.back(), SIZE_MINIMIZED);
        EXPECT_TRUE(d.IsIconic());
        fw::ClickRestore(d.m_hWnd);
        EXPECT_FALSE(d.IsIconic());
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

TEST_F(DialogTest, FullScreenRectangleCoversTheScreenWithTheClientArea) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        LayOutLikeTheClient(d, d.player);
        WINDOWPLACEMENT saved;
        d.GetWindowPlacement(&saved);
        RECT rect;
        // The work area stops at 1040, short of the 1080-pixel screen, so full screen has to use
        // the screen metrics instead.
        ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &rect, 0));
        EXPECT_EQ(rect.bottom, 1040);
        rect.right = GetSystemMetrics(SM_CXSCREEN);
        rect.bottom = GetSystemMetrics(SM_CYSCREEN);
        // Grows the screen rectangle by the window's frame so that, once placed, the client area
        // alone covers all 1920 x 1080.
        AdjustWindowRectEx(&rect, d.GetStyle(), FALSE, d.GetExStyle());
        WINDOWPLACEMENT full = saved;
        full.rcNormalPosition = rect;
        full.showCmd = SW_SHOWNORMAL;
        d.SetWindowPlacement(&full);
        RECT client;
        d.GetClientRect(&client);
        EXPECT_EQ(client.right, 1920);
        EXPECT_EQ(client.bottom, 1080);
        d.player.SetWindowPos(&d, 0, 0, rect.right, rect.bottom, 0);
        // The strip is shrunk to zero size, so its client rectangle comes back empty.
        d.GetDlgItem(stripId)->SetWindowPos(&CWnd::wndTop, 0, 0, 0, 0, 0);
        CRect strip;
        d.GetDlgItem(stripId)->GetClientRect(&strip);
        EXPECT_TRUE(strip.IsRectEmpty());
        RECT player;
        d.player.GetWindowRect(&player);
        EXPECT_EQ(player.left, 0);
        EXPECT_EQ(player.top, 0);
        // Setting the saved placement back returns the window to its 960-wide client.
        d.SetWindowPlacement(&saved);
        d.GetClientRect(&client);
        EXPECT_EQ(client.right, 960);
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

TEST_F(DialogTest, DialogsOwnIdokEntryWinsAndEscapeDoesNotClose) {
    ShellDialog dialog;
    int timerTicks = 0;
    // A 10 ms timer drives the key presses from inside the modal loop.
    dialog.onInit = [](ShellDialog& d) { d.SetTimer(1, 10, nullptr); };
    dialog.onTimer = [&](ShellDialog& d, UINT_PTR) {
        ++timerTicks;
        if (timerTicks == 1) {
            // Enter on the dialog and Enter on the player each reach the IDOK entry, so okCommands
            // becomes 2. Escape and IDCANCEL reach the empty OnCancel.
            fw::PressKey(d.m_hWnd, VK_RETURN);
            fw::PressKey(d.player.m_hWnd, VK_RETURN);
            fw::PressKey(d.m_hWnd, VK_ESCAPE);
            d.SendMessage(WM_COMMAND, IDCANCEL, 0);
        } else if (timerTicks == 3) {
            // Still open after Enter, Escape and IDCANCEL: only the close box ends it.
            fw::ClickCloseBox(d.m_hWnd);
        }
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.okCommands, 2);
    EXPECT_EQ(dialog.closes, 1);
    // At least three ticks show that the dialog was still running after Enter, Escape and
    // IDCANCEL.
    EXPECT_GE(timerTicks, 3);
}

TEST_F(DialogTest, FrameworkHandlingEndsAPlainDialog) {
    struct Case {
        std::function<void(HWND)> act;
        INT_PTR expected;
    };
    std::vector<Case> cases = {
        {[](HWND h) { fw::PressKey(h, VK_RETURN); }, IDOK},
        {[](HWND h) { fw::PressKey(h, VK_ESCAPE); }, IDCANCEL},
        {[](HWND h) { fw::ClickCloseBox(h); }, IDCANCEL},
    };
    // Each case uses a fresh dialog. c is captured by reference; this holds because the task runs
    // inside this iteration's DoModal.
    for (const Case& c : cases) {
        PlainDialog dialog;
        dialog.onInit = [&](PlainDialog& d) {
            HWND hwnd = d.m_hWnd;
            // Posted rather than called, so the key or click arrives through the running modal
            // loop once initialisation has returned.
            fw::PostTask([hwnd, &c] { c.act(hwnd); });
        };
        EXPECT_EQ(dialog.DoModal(), c.expected);
    }
}

TEST_F(DialogTest, NestedModalLoopKeepsServingTimersAndPostedMessages) {
    ShellDialog outer;
    int outerTicks = 0;
    int innerResult = 0;
    outer.onInit = [](ShellDialog& d) { d.SetTimer(7856, 10, nullptr); };
    outer.onTimer = [&](ShellDialog& d, UINT_PTR id) {
        // Only the outer timer's id counts here.
        if (id != 7856) {
            return;
        }
        ++outerTicks;
        if (outerTicks == 1) {
            // A modal dialog inside a timer handler: the outer timer must keep ticking.
            ShellDialog inner;
            inner.onInit = [&](ShellDialog& in) { in.SetTimer(2, 10, nullptr); };
            inner.onTimer = [&](ShellDialog& in, UINT_PTR) {
                // Always true once the inner dialog exists, so its first tick ends it with 77.
                // This proves timers still fire inside the loop nested in a timer handler.
                if (outerTicks >= 1) {
                    in.FinishWith(77);
                }
            };
            // DoModal blocks in a nested loop here. The outer dialog ends only after the inner one
            // has returned.
            innerResult = static_cast<int>(inner.DoModal());
            d.FinishWith(IDOK);
        }
    };
    EXPECT_EQ(outer.DoModal(), IDOK);
    EXPECT_EQ(innerResult, 77);
}

TEST_F(DialogTest, ControlEventsReachTheEventSinkWithTheirParameters) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        ASSERT_TRUE(lastProbe);
        HWND control = lastProbe->window;
        EXPECT_TRUE(fw::FireControlEvent(control, 197, {fw::Variant::Text("<invoke name=\"_ac_log\"/>")}));
        EXPECT_TRUE(fw::FireControlEvent(control, DISPID_READYSTATECHANGE, {fw::Variant::Long(4)}));
        // No sink entry matches DISPID 12345, so firing it answers FALSE.
        EXPECT_FALSE(fw::FireControlEvent(control, 12345, {}));
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
    ASSERT_EQ(dialog.flashCalls.size(), 1u);
    EXPECT_EQ(dialog.flashCalls[0], "<invoke name=\"_ac_log\"/>");
    EXPECT_EQ(dialog.readyStates, std::vector<long>{4});
}

TEST_F(DialogTest, InvokeHelperCarriesArgumentsAndResultsAndRaisesFailures) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        // The VTS list sets how the variadic arguments are read: here a long then a string, which
        // arrive as args[0].longValue and args[1].text.
        static BYTE loadParams[] = VTS_I4 VTS_BSTR;
        long layer = 0;
        d.player.InvokeHelper(142, DISPATCH_METHOD, VT_EMPTY, nullptr, loadParams, layer,
                              "C:\\a\\clientloading.swf");
        ASSERT_EQ(lastProbe->calls.size(), 1u);
        EXPECT_EQ(lastProbe->calls[0].first, 142);
        EXPECT_EQ(lastProbe->calls[0].second.at(0).longValue, 0);
        EXPECT_EQ(lastProbe->calls[0].second.at(1).text, CString("C:\\a\\clientloading.swf"));

        static BYTE callParams[] = VTS_BSTR;
        CString answer;
        // VT_BSTR with &answer writes the control's text result into the CString.
        d.player.InvokeHelper(198, DISPATCH_METHOD, VT_BSTR, &answer, callParams, "进入");
        EXPECT_EQ(answer, CString("<string>进入</string>"));

        // Exceptions from the control and calls on a CWnd bound to no control both surface as
        // COleDispatchException.
        EXPECT_THROW(d.player.InvokeHelper(999, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE),
                     COleDispatchException);
        CWnd unbound;
        EXPECT_THROW(unbound.InvokeHelper(142, DISPATCH_METHOD, VT_EMPTY, nullptr, VTS_NONE),
                     COleDispatchException);
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

namespace {
class ThrowingDialog : public PlainDialog {
public:
    int afterwards = 0;

protected:
    // Throws from inside a message handler. The test expects the loop to catch it, report it in an
    // error box and go on.
    afx_msg LRESULT OnFail(WPARAM, LPARAM) { throw COleDispatchException("控件调用失败", E_FAIL); }
    // Runs only if the loop survived the exception; it ends the dialog with IDOK.
    afx_msg LRESULT OnAfter(WPARAM, LPARAM) {
        ++afterwards;
        EndDialog(IDOK);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ThrowingDialog, PlainDialog)
ON_MESSAGE(WM_USER + 1, &ThrowingDialog::OnFail)
ON_MESSAGE(WM_USER + 2, &ThrowingDialog::OnAfter)
END_MESSAGE_MAP()
} // namespace

TEST_F(DialogTest, AnExceptionFromAHandlerIsReportedAndTheLoopGoesOn) {
    std::vector<std::string> boxes;
    // The hook takes the place of the on-screen box, records each text and answers IDOK at once.
    fw::SetMessageBoxHook([&](const CString& text, const CString&, UINT type) {
        boxes.push_back(text.Str());
        EXPECT_EQ(type & MB_ICONERROR, MB_ICONERROR);
        return IDOK;
    });
    ThrowingDialog dialog;
    dialog.onInit = [](PlainDialog& d) {
        // Posted in order, so WM_USER + 2 is handled after the failing WM_USER + 1.
        d.PostMessage(WM_USER + 1);
        d.PostMessage(WM_USER + 2);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.afterwards, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], CString("控件调用失败").Str());
}

TEST_F(DialogTest, InvalidateBringsOnePaint) {
    ShellDialog dialog;
    dialog.onInit = [](ShellDialog& d) {
        HWND hwnd = d.m_hWnd;
        fw::PostTask([hwnd] {
            CWnd* w = CWnd::FromHandle(hwnd);
            auto* shell = static_cast<ShellDialog*>(w);
            shell->paints = 0;
            // Two invalidations before the loop paints must merge into one paint.
            w->Invalidate();
            w->Invalidate();
            // Posted from inside the first task, so the check runs on a later turn of the loop,
            // after the paint.
            fw::PostTask([shell] {
                EXPECT_EQ(shell->paints, 1);
                shell->FinishWith(IDOK);
            });
        });
    };
    dialog.DoModal();
}

TEST_F(DialogTest, MissingTemplateAnswersMinusOne) {
    CDialog dialog(4711);
    // Template 4711 is never registered, so DoModal fails at once with -1.
    EXPECT_EQ(dialog.DoModal(), -1);
}

TEST_F(DialogTest, IconsAreKeptPerKind) {
    // Registers 8 bytes under id 128. Id 129 stays unregistered and so loads as nullptr.
    fw::RegisterIconResource(128, std::string("\x89PNG\r\n\x1a\n", 8));
    HICON icon = fw::LoadIconResource(128);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(fw::LoadIconResource(129), nullptr);
    ASSERT_NE(fw::IconImage(icon), nullptr);
    EXPECT_EQ(fw::IconImage(icon)->size(), 8u);
    ShellDialog dialog;
    dialog.onInit = [icon](ShellDialog& d) {
        // SetIcon returns the icon previously set for that size. Large and small are kept apart,
        // so both calls answer nullptr.
        EXPECT_EQ(d.SetIcon(icon, TRUE), nullptr);
        EXPECT_EQ(d.SetIcon(icon, FALSE), nullptr);
        EXPECT_EQ(d.GetIcon(TRUE), icon);
        EXPECT_EQ(d.SendMessage(WM_QUERYDRAGICON), 0);
        d.FinishWith(IDOK);
    };
    dialog.DoModal();
}

namespace {

// The start-up pattern: a worker started from OnInitDialog asks the UI thread for work with
// synchronous private messages and sets the dialog's timer; the dialog may close before the
// worker is done.
class StartupDialog : public PlainDialog {
public:
    std::string loaded;
    std::thread::id loadThread;
    // -1 means "not answered yet"; the worker stores what each SendMessage returned.
    std::atomic<LRESULT> firstAnswer{-1};
    std::atomic<LRESULT> lateAnswer{-1};
    // Set by the test once DoModal has returned, so the worker's second send is made to a dialog
    // that has already ended.
    std::atomic<bool> mayGoOn{false};
    std::atomic<bool> workerDone{false};
    // Copied on the UI thread before the worker starts; the worker reads only this copy.
    HWND hwnd = nullptr;

    static UINT StartupThreadProc(LPVOID param) {
        auto* dialog = static_cast<StartupDialog*>(param);
        HWND target = dialog->hwnd;
        std::string url = "http://localhost:5611/kvclient.swf";
        // The send blocks until the UI thread has handled it, so the pointer to the worker's local
        // string stays valid for the whole handler.
        dialog->firstAnswer = ::SendMessage(target, WM_USER + 100, reinterpret_cast<WPARAM>(url.c_str()), 0);
        ::SetTimer(target, 7856, 10, nullptr);
        while (!dialog->mayGoOn) {
            std::this_thread::yield();
        }
        // The dialog has closed by now: the send must come back at once with 0.
        dialog->lateAnswer = ::SendMessage(target, WM_USER + 101, reinterpret_cast<WPARAM>("setMsg"), 0);
        dialog->workerDone = true;
        return 1;
    }

protected:
    // hwnd is stored before the thread starts so the worker never reads an unset handle.
    BOOL OnInitDialog() override {
        PlainDialog::OnInitDialog();
        hwnd = m_hWnd;
        EXPECT_NE(AfxBeginThread(StartupThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr), nullptr);
        return TRUE;
    }
    afx_msg LRESULT OnLoadMovie(WPARAM wParam, LPARAM) {
        loaded = reinterpret_cast<const char*>(wParam);
        // Records the thread so the test can check that the worker's send was handled on the UI
        // thread.
        loadThread = std::this_thread::get_id();
        return 1;
    }
    afx_msg LRESULT OnCallMovie(WPARAM, LPARAM) { return 1; }
    // The timer is killed first so that the dialog ends only once, with IDOK.
    afx_msg void OnTimer(UINT_PTR id) {
        if (id == 7856) {
            KillTimer(7856);
            EndDialog(IDOK);
        }
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(StartupDialog, PlainDialog)
ON_MESSAGE(WM_USER + 100, &StartupDialog::OnLoadMovie)
ON_MESSAGE(WM_USER + 101, &StartupDialog::OnCallMovie)
ON_WM_TIMER()
END_MESSAGE_MAP()

} // namespace

TEST_F(DialogTest, StartupWorkerTalksToTheModalDialogAndSurvivesItsEnd) {
    StartupDialog dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.firstAnswer.load(), 1);
    EXPECT_EQ(dialog.loaded, "http://localhost:5611/kvclient.swf");
    // The handler ran on the test's own thread, the one running DoModal.
    EXPECT_EQ(dialog.loadThread, std::this_thread::get_id());
    dialog.mayGoOn = true;
    // Waits until the worker is done and the framework counts no running worker threads.
    ASSERT_TRUE(RunUntil([&] { return dialog.workerDone.load() && fw::RunningWorkerThreads() == 0; }));
    EXPECT_EQ(dialog.lateAnswer.load(), 0);
}
