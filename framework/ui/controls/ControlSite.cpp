/*
 * Maps class ids, upper-cased, to control factories and creates controls from them. It finds the
 * control behind a window, or the window's parent, through the framework's window records. A
 * control's event goes to its parent CWnd's OnEvent under the control's id.
 */
#include "framework/ui/controls/ControlSite.h"

#include "framework/base/CException.h"
#include "framework/ui/CWnd.h"
#include "framework/ui/WindowDelivery.h"
#include "framework/ui/WindowRecord.h"

#include <map>
#include <mutex>

namespace fw {
namespace {

// Guards the factory map, since RegisterControlClass may run on any thread.
std::mutex factoriesMutex;

std::map<std::string, ControlFactory>& Factories() {
    static std::map<std::string, ControlFactory> factories;
    return factories;
}

// Upper-casing makes "abc" and "ABC" one key; a null id becomes the empty key.
std::string Key(const char* classId) {
    CString key(classId ? classId : "");
    key.MakeUpper();
    return key.Str();
}

} // namespace

void RegisterControlClass(const char* classId, ControlFactory factory) {
    std::lock_guard lock(factoriesMutex);
    // Registering an id again replaces its earlier factory.
    Factories()[Key(classId)] = std::move(factory);
}

bool IsControlClass(const char* classId) {
    std::lock_guard lock(factoriesMutex);
    return Factories().count(Key(classId)) != 0;
}

std::shared_ptr<ControlSite> MakeControl(const char* classId) {
    ControlFactory factory;
    {
        std::lock_guard lock(factoriesMutex);
        auto found = Factories().find(Key(classId));
        if (found == Factories().end()) {
            return nullptr;
        }
        // The factory is copied out and called only after the lock is released, so a factory that
        // registers or looks up a class itself does not block on this non-recursive mutex.
        factory = found->second;
    }
    return factory();
}

std::shared_ptr<ControlSite> ControlOf(HWND window) {
    WindowRecord* record = FindWindowRecord(window);
    return record ? record->control : nullptr;
}

bool FireControlEvent(HWND control, DISPID dispid, const std::vector<Variant>& args) {
    WindowRecord* record = FindWindowRecord(control);
    // A window without a record, or one whose parent has no record or no CWnd, answers false: no
    // handler took the event.
    if (!record) {
        return false;
    }
    WindowRecord* parent = FindWindowRecord(record->parent);
    if (!parent || !parent->wnd) {
        return false;
    }
    try {
        return parent->wnd->OnEvent(static_cast<UINT>(record->controlId), dispid, args) != FALSE;
    } catch (const CException& e) {
        ReportHandlerFailure(e.GetErrorMessage().c_str());
    } catch (const std::exception& e) {
        ReportHandlerFailure(e.what());
    }
    // Reached only after a handler threw; the failure has been reported, and the event counts as
    // taken.
    return true;
}

} // namespace fw
