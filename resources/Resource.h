#pragma once

// Identifiers of the main program's resources.
#define IDD_MAIN_DIALOG 102
#define IDP_SOCKETS_INIT_FAILED 103
#define IDR_MAINFRAME 128
#define IDC_FLASH_CONTROL 1000
#define IDC_OWNERDRAW_STATIC 1003
#define IDC_STATUS_STRIP 1004
