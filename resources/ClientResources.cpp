/*
 * Builds the main program's resources and registers them with the framework: string tables, the
 * main icon and the main dialog template. MainDialogTemplate returns a fresh template by value on
 * each call, so tests can build the same layout without registering anything.
 * RegisterClientResources registers the application strings, then the server strings, the icon and
 * the template.
 */
#include "resources/ClientResources.h"

#include "framework/player/MoviePlayer.h"
#include "framework/ui/DialogTemplate.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

#include <string>
#include <utility>

// The PNG bytes of icon 128, made from icon128.png by the build.
extern const unsigned char kMainIconPng[];
// The size travels with the array because the bytes are binary. The length-taking string
// constructor used below copies any zero bytes instead of stopping at the first one.
extern const unsigned kMainIconPngSize;

fw::DialogTemplate MainDialogTemplate() {
    fw::DialogTemplate dialog;
    dialog.id = IDD_MAIN_DIALOG;
    // A visible captioned popup with a system menu and a modal frame.
    dialog.style = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SHELLFONT;
    dialog.exStyle = WS_EX_APPWINDOW;
    dialog.x = 0;
    dialog.y = 0;
    dialog.cx = 323;
    dialog.cy = 199;
    dialog.caption = "Diduzi识字";
    dialog.font.pointSize = 9;
    dialog.font.face = "MS Shell Dlg";
    // Each entry gives id, class, text, style, exStyle, x, y, cx, cy. For example, the movie
    // control sits at (146,26) and is 125 by 56. The status strip at y 137 is 322 wide, nearly the
    // dialog's full 323.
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

namespace {

// The local content server's texts: status lines by status code, its product name, its date
// formats, its lists and the folder page.
void RegisterServerStrings() {
    // The ids 200 to 503 are HTTP status codes used directly as string ids, so an IDS_ constant
    // with one of those values would name the same entry. Entries split by newlines are lists with
    // one item per line. The %-entries are printf or strftime formats whose placeholders the
    // server fills.
    const std::pair<UINT, const char*> strings[] = {
        {200, "200 OK"},
        {302, "302 Redirection"},
        {304, "304 Not Modified"},
        {400, "400 Bad Request"},
        {403, "403 Forbidden"},
        {404, "404 Not Found"},
        {501, "501 Not Implemented"},
        {503, "503 Service Unavailable"},
        {IDS_SERVER_DEFAULT_DOCUMENTS, "default.html\ndefault.htm\nindex.html\nindex.htm"},
        {IDS_SERVER_FOLDER_PATTERN, "*.*"},
        {IDS_SERVER_DEFAULT_APPLICATIONS, "default.exe\ndefault.bat"},
        {IDS_SERVER_APPLICATION_EXTENSIONS, "bat\nexe"},
        {IDS_SERVER_LIBRARY_EXTENSIONS, "dll"},
        {IDS_SERVER_PORT_IN_USE, "Port %d is already in use!\n\nMake sure there is no other applications or "
                                 "instances of WebDock running that are already bound to that port."},
        {IDS_SERVER_CANT_LISTEN, "Can't listen on port %d!\n\nMake sure the TCP/IP transport is set up "
                                 "correctly and that no other applications are already listening on that "
                                 "port."},
        {IDS_SERVER_LISTING_DATE, "%m/%d/%y %H:%M"},
        {IDS_SERVER_HTTP_DATE, "%a, %d %b %Y %H:%M:%S GMT"},
        {IDS_SERVER_PRODUCT, "MS-MFC-WebDock/1.0"},
        {IDS_LISTING_PAGE_START, "<html><h1>"},
        {IDS_LISTING_AFTER_TITLE, "</h1><p>\n"},
        {IDS_LISTING_COLUMN_HEAD, "<pre> Last Modified       Size %sName\n<hr>\n"},
        {IDS_LISTING_ENTRY, " %-15s %s <a href=\"%s\">%s%-1s</a>\n"},
        {IDS_LISTING_EXPLANATION,
         "The URL specified is a folder that does not contain a default document or application. The "
         "following is a listing of what documents and subfolders it does have; please select one:<p>\n"},
        {IDS_LISTING_PARENT, "<hr><h3><a href=\".\">%s Parent Folder</a></h3>\n"},
        {IDS_LISTING_EMPTY, "<strong>empty</strong>\n"},
        {IDS_LISTING_FOOT,
         "<hr><em>Do your part to beautify the web! Turn <strong>off</strong> link underlining!</em>\n"},
        {IDS_LISTING_ENTRIES_END, "</pre>\n"},
    };
    // Registered in array order, one call per entry.
    for (const auto& [id, text] : strings) {
        fw::RegisterStringResource(id, text);
    }
}

} // namespace

void RegisterClientResources() {
    fw::RegisterStringResource(AFX_IDS_APP_TITLE, "Diduzi");
    fw::RegisterStringResource(IDP_SOCKETS_INIT_FAILED, "Windows 套接字初始化失败。");
    RegisterServerStrings();
    // The icon is registered as its PNG bytes held in a std::string.
    fw::RegisterIconResource(IDR_MAINFRAME,
                             std::string(reinterpret_cast<const char*>(kMainIconPng), kMainIconPngSize));
    // The template is registered last, after everything it may refer to.
    fw::RegisterDialogTemplate(MainDialogTemplate());
}
