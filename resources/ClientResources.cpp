#include "resources/ClientResources.h"

#include "framework/player/MoviePlayer.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

#include <string>

// The PNG bytes of icon 128, made from icon128.png by the build.
extern const unsigned char kMainIconPng[];
extern const unsigned kMainIconPngSize;

fw::DialogTemplate MainDialogTemplate() {
    fw::DialogTemplate dialog;
    dialog.id = IDD_MAIN_DIALOG;
    dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
    dialog.exStyle = WS_EX_APPWINDOW;
    dialog.x = 0;
    dialog.y = 0;
    dialog.cx = 323;
    dialog.cy = 199;
    dialog.caption = "Diduzi识字";
    dialog.font.pointSize = 9;
    dialog.font.face = "MS Shell Dlg";
    dialog.controls = {
        {IDC_FLASH_CONTROL, fw::MoviePlayerClassId, "", WS_CHILD | WS_VISIBLE, 0, 146, 26, 125, 56},
        {IDC_OWNERDRAW_STATIC, fw::StaticClassName, "", WS_CHILD | WS_VISIBLE | SS_OWNERDRAW,
         WS_EX_TRANSPARENT, 23, 18, 13, 12},
        {IDC_STATUS_STRIP, fw::StaticClassName, "静态",
         WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP | SS_LEFTNOWORDWRAP, WS_EX_TRANSPARENT, 0, 137, 322,
         16},
    };
    return dialog;
}

void RegisterClientResources() {
    fw::RegisterStringResource(AFX_IDS_APP_TITLE, "Diduzi");
    fw::RegisterStringResource(IDP_SOCKETS_INIT_FAILED, "Windows 套接字初始化失败。");
    fw::RegisterIconResource(IDR_MAINFRAME,
                             std::string(reinterpret_cast<const char*>(kMainIconPng), kMainIconPngSize));
    fw::RegisterDialogTemplate(MainDialogTemplate());
}
