#pragma once

#include "framework/ui/CWnd.h"
#include "framework/ui/WinUser.h"

// Device contexts, as far as the client paints: a paint context that validates the window for the
// WM_PAINT being handled, and icon drawing. Drawing itself is the display's business (the GTK
// backend draws the windows and controls); these calls draw nothing and answer success.
//
// Threads: UI thread.
class CDC {
public:
    virtual ~CDC() = default;

    HDC GetSafeHdc() const { return m_hDC; }
    operator HDC() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON icon);

    HDC m_hDC = nullptr;
};

class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* window);
    ~CPaintDC() override = default;

private:
    HWND window_ = nullptr;
};
