/*
 * Fills the framework's resource tables with the updater's resources: the title and window-class
 * strings, one embedded PNG used for both icons, and the About dialog template.
 * RegisterUpdaterResources must run before WinMain loads these by number, which is why main calls
 * it first. The menu and accelerator tables are only described here and handed out as constant
 * vectors.
 */
#include "update/UpdaterResources.h"

#include "framework/ui/DialogTemplate.h"
#include "framework/ui/app/Resources.h"
#include "update/Resource.h"

#include <string>

// The PNG bytes of the updater's icon, made from update.png by the build.
extern const unsigned char kUpdaterIconPng[];
extern const unsigned kUpdaterIconPngSize;

namespace {

constexpr DWORD SS_ICON = 0x00000003;
constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
constexpr DWORD DS_SETFONT_STYLE = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;

fw::DialogTemplate AboutTemplate() {
    fw::DialogTemplate dialog;
    dialog.id = IDD_ABOUTBOX;
    dialog.style = DS_SETFONT_STYLE;
    dialog.x = 22;
    dialog.y = 17;
    dialog.cx = 210;
    dialog.cy = 62;
    dialog.caption = "关于 update";
    dialog.font.pointSize = 9;
    dialog.font.face = "MS Shell Dlg";
    // The button's id 1 is the Win32 IDOK value, the usual command for closing a dialog.
    dialog.controls = {
        {IDC_ABOUT_ICON, fw::StaticClassName, "", WS_CHILD | WS_VISIBLE | SS_ICON, 0, 14, 14, 21, 20},
        {IDC_ABOUT_NAME, fw::StaticClassName, "update，1.0 版", WS_CHILD | WS_VISIBLE, 0, 42, 14, 114, 8},
        {IDC_ABOUT_COPYRIGHT, fw::StaticClassName, "版权所有 (C) Diduzi", WS_CHILD | WS_VISIBLE, 0, 42, 26,
         114, 8},
        {1, "Button", "确定", WS_CHILD | WS_VISIBLE | WS_GROUP | BS_DEFPUSHBUTTON, 0, 153, 41, 50, 14},
    };
    return dialog;
}

} // namespace

void RegisterUpdaterResources() {
    fw::RegisterStringResource(IDS_APP_TITLE, "Diduzi");
    fw::RegisterStringResource(IDC_UPDATE, "Diduzi");
    // The length comes from kUpdaterIconPngSize because PNG data can hold zero bytes, so no
    // terminator could mark its end; the same bytes back both icon numbers.
    std::string icon(reinterpret_cast<const char*>(kUpdaterIconPng), kUpdaterIconPngSize);
    fw::RegisterIconResource(IDI_UPDATE, icon);
    fw::RegisterIconResource(IDI_SMALL, icon);
    fw::RegisterDialogTemplate(AboutTemplate());
}

// Built on the first call and kept for the life of the process; an entry with command 0 is a
// submenu whose items follow it.
const std::vector<UpdaterMenuItem>& UpdaterMenu() {
    static const std::vector<UpdaterMenuItem> menu = {
        {"文件(&F)", 0, {{"退出(&X)", IDM_EXIT, {}}}},
        {"帮助(&H)", 0, {{"关于(&A) ...", IDM_ABOUT, {}}}},
    };
    return menu;
}

const std::vector<UpdaterAccelerator>& UpdaterAccelerators() {
    // Alt+? and Alt+/ open the About dialog.
    static const std::vector<UpdaterAccelerator> table = {{'?', IDM_ABOUT, true}, {'/', IDM_ABOUT, true}};
    return table;
}
