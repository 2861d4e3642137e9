/*
 * Keeps one process-wide title behind a mutex; readers get a copy, so a concurrent set never tears
 * it.
 */
#include "framework/loop/ApplicationTitle.h"

#include <mutex>

namespace fw {
namespace {

std::mutex titleMutex;
CString applicationTitle;

} // namespace

void SetApplicationTitle(const CString& title) {
    std::lock_guard lock(titleMutex);
    applicationTitle = title;
}

CString GetApplicationTitle() {
    std::lock_guard lock(titleMutex);
    return applicationTitle;
}

} // namespace fw
