#include "update/Updater.h"

#include "framework/fs/FileApi.h"
#include "framework/fs/ShellApi.h"
#include "framework/process/ProcessApi.h"
#include "framework/time/Clock.h"
#include "framework/ui/CDialog.h"
#include "framework/ui/CPaintDC.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/app/Resources.h"
#include "update/Resource.h"

#include <cstring>

namespace {

constexpr int kMaxLoadString = 100;
constexpr DWORD kStartupInfoSize = 68;
constexpr DWORD kReplaceDelayMs = 200;

// The failure texts. The first is shown when even the window cannot be made, the second on every
// other failure; both send the user to the course's web site.
constexpr const char* kTextNoWindow =
    "非常抱歉，Diduzi识字的更新没有成功，软件可能无法正常运行。\r\n"
    "请您到Diduzi官方网站 http://" DIDUZI_SITE_ROOT " 下载最新版本并重新安装。";
constexpr const char* kTextFailed = "非常抱歉，Diduzi识字的更新没有成功，软件可能无法正常运行。\r\n"
                                    "请您到Diduzi官方网站 http://" DIDUZI_SITE_ROOT " 下载最新版本重新安装。";
constexpr const char* kFailureCaption = "Diduzi识字";

HINSTANCE hInst = nullptr;
char szTitle[kMaxLoadString];
char szWindowClass[kMaxLoadString];

// The window class as the program registers it.
struct UpdaterWindowClass {
    UINT style = 0;
    LRESULT (*windowProc)(HWND, UINT, WPARAM, LPARAM) = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    int background = 0;
    UINT menu = 0;
    char className[kMaxLoadString] = {};
};

UpdaterWindowClass registeredClass;

constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr int COLOR_WINDOW = 5;

// The window object: every message goes to the class's window procedure.
class UpdaterWindow : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        return registeredClass.windowProc ? registeredClass.windowProc(m_hWnd, message, wParam, lParam)
                                          : CallDefault(message, wParam, lParam);
    }
    LRESULT CallDefault(UINT message, WPARAM wParam, LPARAM lParam) {
        return CWnd::DefWindowProc(message, wParam, lParam);
    }
};

UpdaterWindow* updaterWindow = nullptr;

class AboutDialog : public CDialog {
public:
    explicit AboutDialog(CWnd* parent) : CDialog(IDD_ABOUTBOX, parent) {}
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        return TRUE;
    }
};

void LoadStringInto(UINT id, char* buffer) {
    CString text = fw::LoadStringResource(id);
    std::strncpy(buffer, text.GetString(), kMaxLoadString - 1);
    buffer[kMaxLoadString - 1] = '\0';
}

bool FileIsThere(const CString& path) {
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool StartProgram(const CString& path) {
    STARTUPINFOA startup;
    startup.cb = kStartupInfoSize;
    PROCESS_INFORMATION process;
    // Quoted, so that only the whole path is started: unquoted, a path with a space would be tried
    // word by word, and a program at the part before the space would run in the program's place.
    CString commandLine = "\"" + path + "\"";
    // The handles stay open: this process ends right after.
    return CreateProcessA(nullptr, commandLine.GetBuffer(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process) != FALSE;
}

[[noreturn]] void Fail() {
    fw::ShowMessageBox(kTextFailed, kFailureCaption, MB_OK);
    ExitProcess(0);
}

} // namespace

int WinMain(HINSTANCE instance, HINSTANCE, char*, int) {
    LoadStringInto(IDS_APP_TITLE, szTitle);
    LoadStringInto(IDC_UPDATE, szWindowClass);
    RegisterUpdaterWindowClass(instance);
    ReplaceAndRestart(instance);
}

void RegisterUpdaterWindowClass(HINSTANCE instance) {
    registeredClass.style = CS_HREDRAW | CS_VREDRAW;
    registeredClass.windowProc = UpdaterWndProc;
    registeredClass.instance = instance;
    registeredClass.icon = fw::LoadIconResource(IDI_UPDATE);
    registeredClass.smallIcon = fw::LoadIconResource(IDI_SMALL);
    registeredClass.background = COLOR_WINDOW + 1;
    registeredClass.menu = IDR_MENU;
    std::memcpy(registeredClass.className, szWindowClass, sizeof szWindowClass);
}

void ReplaceAndRestart(HINSTANCE instance) {
    hInst = instance;

    // The window is made but never shown: it is what the platform expects of a program with a
    // user interface, and its failure says that nothing of the desktop works.
    updaterWindow = new UpdaterWindow;
    RECT defaultRect{0, 0, 640, 480};
    if (!updaterWindow->CreateEx(0, registeredClass.className, szTitle, WS_OVERLAPPEDWINDOW, defaultRect,
                                 nullptr, 0)) {
        fw::ShowMessageBox(kTextNoWindow, "", MB_OK);
        ExitProcess(0);
    }
    updaterWindow->SetIcon(registeredClass.icon, TRUE);
    updaterWindow->SetIcon(registeredClass.smallIcon, FALSE);

    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    CString target = CString(folder) + "\\" + "diduzi.exe";

    char commonData[MAX_PATH] = {};
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, commonData) != S_OK) {
        Fail();
    }
    CString source = CString(commonData) + "\\diduzi\\" + "new.dat";
    if (!FileIsThere(source)) {
        Fail();
    }
    // The main program ends itself right after starting us; this is all the waiting there is.
    Sleep(kReplaceDelayMs);
    if (!FileIsThere(target)) {
        Fail();
    }

    // The old program steps aside instead of being deleted, so that there is always one to go
    // back to.
    CString aside = target + ".old";
    if (!MoveFileExA(target, aside, MOVEFILE_REPLACE_EXISTING)) {
        Fail();
    }
    if (!MoveFileA(source, target)) {
        MoveFileA(aside, target);
        Fail();
    }
    if (StartProgram(target)) {
        SetFileAttributesA(aside, FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(aside);
        ExitProcess(0);
    }
    // The new program does not start: the old one comes back and runs as before.
    if (MoveFileA(target, source) && MoveFileA(aside, target)) {
        StartProgram(target);
    }
    Fail();
}

LRESULT UpdaterWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* wnd = static_cast<UpdaterWindow*>(CWnd::FromHandle(window));
    switch (message) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDM_ABOUT: {
            AboutDialog about(wnd);
            about.DoModal();
            return 0;
        }
        case IDM_EXIT:
            DestroyWindow(window);
            return 0;
        default:
            return wnd ? wnd->CallDefault(message, wParam, lParam) : 0;
        }
    case WM_PAINT: {
        CPaintDC dc(wnd);
        return 0;
    }
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return wnd ? wnd->CallDefault(message, wParam, lParam) : 0;
    }
}
