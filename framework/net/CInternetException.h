#pragma once

#include "framework/base/CException.h"
#include "framework/base/WinTypes.h"

#include <string>

// A failed Internet operation: a connection that cannot be made, a request that cannot be sent,
// a reply that breaks off. m_dwError holds one of the error numbers of WinInet.h and is also the
// last error of the thread that threw it; m_dwContext is the context the caller gave the session.
//
// Threads: a value, thrown and caught on one thread.
class CInternetException : public CException {
public:
    explicit CInternetException(DWORD error, DWORD context = 1) : m_dwError(error), m_dwContext(context) {}

    std::string GetErrorMessage() const override;

    DWORD m_dwError;
    DWORD m_dwContext;
};

// Sets the thread's last error to error (or, when error is 0, takes the last error as it stands)
// and throws a CInternetException with it.
[[noreturn]] void AfxThrowInternetException(DWORD context, DWORD error = 0);

namespace fw {

// A short English description of an Internet error number, for logs.
const char* InternetErrorText(DWORD error);

} // namespace fw
