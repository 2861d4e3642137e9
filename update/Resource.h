/*
 * Numbers the updater's resources; resources of different kinds share numbers, so 103 names both
 * the title string and the About dialog.
 */
#pragma once

// Identifiers of the updater's resources.
#define IDS_APP_TITLE 103
#define IDD_ABOUTBOX 103
#define IDM_ABOUT 104
#define IDM_EXIT 105
#define IDI_UPDATE 107
#define IDI_SMALL 108
#define IDC_UPDATE 109
#define IDR_ACCELERATOR 109
#define IDR_MENU 109
#define IDC_ABOUT_ICON 1001
#define IDC_ABOUT_NAME 1002
#define IDC_ABOUT_COPYRIGHT 1003
