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
MessageBoxHandler presenterHandler;

} // namespace

int ShowMessageBox(const CString& text, const CString& caption, UINT type) {
    MessageBoxHandler handler;
    {
        std::lock_guard lock(handlersMutex);
        handler = hookHandler ? hookHandler : presenterHandler;
    }
    // The handler runs outside the lock: a box may stay open for a long time, and other threads
    // must be able to show theirs meanwhile.
    if (handler) {
        return handler(text, caption, type);
    }
    std::fprintf(stderr, "[%s] %s\n", GbkToUtf8(caption.View()).c_str(), GbkToUtf8(text.View()).c_str());
    std::fflush(stderr);
    return IDOK;
}

void SetMessageBoxHook(MessageBoxHandler hook) {
    std::lock_guard lock(handlersMutex);
    hookHandler = std::move(hook);
}

void SetMessageBoxPresenter(MessageBoxHandler presenter) {
    std::lock_guard lock(handlersMutex);
    presenterHandler = std::move(presenter);
}

} // namespace fw

int AfxMessageBox(const char* text, UINT type, UINT /*helpId*/) {
    return fw::ShowMessageBox(CString(text), fw::GetApplicationTitle(), type);
}

int AfxMessageBox(UINT promptId, UINT type, UINT /*helpId*/) {
    return fw::ShowMessageBox(fw::LoadStringResource(promptId), fw::GetApplicationTitle(), type);
}
