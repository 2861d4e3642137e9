#include "framework/ui/MessageBox.h"

#include "framework/loop/ApplicationTitle.h"
#include "framework/text/Gbk.h"
#include "framework/ui/app/Resources.h"

#include <cstdio>
#include <mutex>

namespace fw {
namespace {

std::mutex handlersMutex;
MessageBoxHandler hookHandler;
MessageBoxPresenter presenterHandler;
// A function-local static: the application object registers itself during static initialisation.
std::function<HWND()>& OwnerSource() {
    static std::function<HWND()> source;
    return source;
}

HWND BoxOwner() {
    std::function<HWND()> owner;
    {
        std::lock_guard lock(handlersMutex);
        owner = OwnerSource();
    }
    return owner ? owner() : nullptr;
}

} // namespace

int ShowMessageBox(const CString& text, const CString& caption, UINT type, HWND owner) {
    MessageBoxHandler hook;
    MessageBoxPresenter presenter;
    {
        std::lock_guard lock(handlersMutex);
        hook = hookHandler;
        presenter = presenterHandler;
    }
    // The handler runs outside the lock: a box may stay open for a long time, and other threads
    // must be able to show theirs meanwhile.
    if (hook) {
        return hook(text, caption, type);
    }
    if (presenter) {
        return presenter(text, caption, type, owner);
    }
    std::fprintf(stderr, "[%s] %s\n", GbkToUtf8(caption.View()).c_str(), GbkToUtf8(text.View()).c_str());
    std::fflush(stderr);
    return IDOK;
}

void SetMessageBoxHook(MessageBoxHandler hook) {
    std::lock_guard lock(handlersMutex);
    hookHandler = std::move(hook);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard lock(handlersMutex);
    presenterHandler = std::move(presenter);
}

void SetMessageBoxOwner(std::function<HWND()> owner) {
    std::lock_guard lock(handlersMutex);
    OwnerSource() = std::move(owner);
}

} // namespace fw

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/) {
    return fw::ShowMessageBox(CString(text), fw::GetApplicationTitle(), type, fw::BoxOwner());
}

int AfxMessageBox(UINT promptId, UINT type, UINT /*helpId*/) {
    return fw::ShowMessageBox(fw::LoadStringResource(promptId), fw::GetApplicationTitle(), type,
                              fw::BoxOwner());
}
