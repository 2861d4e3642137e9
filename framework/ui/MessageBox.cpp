#include "framework/ui/MessageBox.h"

#include "framework/loop/ApplicationTitle.h"
#include "framework/text/Gbk.h"
#include "framework/ui/app/Resources.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace fw {
namespace {

std::mutex handlersMutex;
MessageBoxHandler hookHandler;
MessageBoxPresenter presenterHandler;
std::function<void()> closerHandler;
std::atomic<bool> dismissed{false};
// A function-local static: the application object registers itself during static initialisation.
std::function<HWND()>& OwnerSource() {
    static std::function<HWND()> source;
    return source;
}

// Shows the box; the owner is asked for only when a presenter shows it, since asking may mean
// waiting for the UI thread, which a test's hook never needs.
int Show(const CString& text, const CString& caption, UINT type, const std::function<HWND()>& owner) {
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
    if (presenter && !dismissed) {
        return presenter(text, caption, type, owner ? owner() : nullptr);
    }
    std::fprintf(stderr, "[%s] %s\n", GbkToUtf8(caption.View()).c_str(), GbkToUtf8(text.View()).c_str());
    std::fflush(stderr);
    return presenter ? WayOutAnswer(type) : IDOK;
}

// A framework box: its owner is the one the application registered.
int ShowOwnedBox(const CString& text, UINT type) {
    std::function<HWND()> owner;
    {
        std::lock_guard lock(handlersMutex);
        owner = OwnerSource();
    }
    return Show(text, GetApplicationTitle(), type, owner);
}

} // namespace

int ShowMessageBox(const CString& text, const CString& caption, UINT type, HWND owner) {
    return Show(text, caption, type, [owner] { return owner; });
}

void SetMessageBoxHook(MessageBoxHandler hook) {
    std::lock_guard lock(handlersMutex);
    hookHandler = std::move(hook);
}

void SetMessageBoxPresenter(MessageBoxPresenter presenter, std::function<void()> closer) {
    std::lock_guard lock(handlersMutex);
    presenterHandler = std::move(presenter);
    closerHandler = std::move(closer);
}

void DismissMessageBoxes() {
    std::function<void()> closer;
    {
        std::lock_guard lock(handlersMutex);
        dismissed = true;
        closer = closerHandler;
    }
    if (closer) {
        closer();
    }
}

bool MessageBoxesDismissed() {
    return dismissed;
}

void AllowMessageBoxes() {
    dismissed = false;
}

int WayOutAnswer(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_YESNO:
        return IDNO;
    case MB_OKCANCEL:
        return IDCANCEL;
    default:
        return IDOK;
    }
}

void SetMessageBoxOwner(std::function<HWND()> owner) {
    std::lock_guard lock(handlersMutex);
    OwnerSource() = std::move(owner);
}

} // namespace fw

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/) {
    return fw::ShowOwnedBox(CString(text), type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT /*helpId*/) {
    return fw::ShowOwnedBox(fw::LoadStringResource(promptId), type);
}
