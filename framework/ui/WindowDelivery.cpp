/*
 * Hands a message to the window's object or to its bare procedure, and turns any exception a
 * handler lets out into the framework's error box and an answer of 0.
 */
#include "framework/ui/WindowDelivery.h"

#include "framework/base/CException.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowRecord.h"

#include <exception>

namespace fw {

// A null or empty text is replaced by a fixed one, so the box never shows blank.
void ReportHandlerFailure(const char* what) {
    AfxMessageBox(what && *what ? what : "framework exception", MB_OK | MB_ICONERROR);
}

LRESULT DeliverMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowRecord* record = FindWindowRecord(hwnd);
    // An unknown or dead handle answers 0 and calls nothing.
    if (!record) {
        return 0;
    }
    try {
        // An attached object takes precedence; the procedure is only used when no object is
        // attached.
        if (record->wnd) {
            return record->wnd->WindowProc(message, wParam, lParam);
        }
        return record->procedure ? record->procedure(hwnd, message, wParam, lParam) : 0;
    } catch (const CException& e) {
        // The platform's framework reports an exception that ends a handler and goes on.
        ReportHandlerFailure(e.GetErrorMessage().c_str());
    } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
    }
    return 0;
}

} // namespace fw
