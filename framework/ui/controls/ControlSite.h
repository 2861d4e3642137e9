#pragma once

#include "framework/text/CString.h"
#include "framework/ui/WinUser.h"
#include "framework/ui/controls/Variant.h"

#include <functional>
#include <memory>
#include <vector>

// Controls that live behind a window and are reached by dispatch calls (CWnd::InvokeHelper) and
// raise events to their parent's event sink map: the movie player control is one. A control class
// is registered under its class id; dialog templates and CWnd::CreateControl name it.
//
// Threads: UI thread, except RegisterControlClass (any thread, before the control is needed).
namespace fw {

class ControlSite {
public:
    virtual ~ControlSite() = default;

    // The control's window exists (Attached) or is being destroyed (Detached).
    virtual void Attached(HWND window) { (void)window; }
    virtual void Detached() {}

    // A method call or property access from the container. Failures raise COleDispatchException.
    virtual Variant Invoke(DISPID dispid, WORD flags, const std::vector<Variant>& args) = 0;
};

using ControlFactory = std::function<std::shared_ptr<ControlSite>()>;

// Class ids compare without regard to letter case.
void RegisterControlClass(const char* classId, ControlFactory factory);
bool IsControlClass(const char* classId);
std::shared_ptr<ControlSite> MakeControl(const char* classId);

// The control behind a window, or nullptr.
std::shared_ptr<ControlSite> ControlOf(HWND window);

// Raises an event of the control window to its parent's event sink map, synchronously, on the UI
// thread. Answers whether a handler took it. An exception from the handler is reported in the
// framework's error box, as for a message handler.
bool FireControlEvent(HWND control, DISPID dispid, const std::vector<Variant>& args);

} // namespace fw
