/*
 * Turns Internet error numbers into thrown exceptions and log text. AfxThrowInternetException
 * settles which number to use, records it as the thread's last error and throws. GetErrorMessage
 * pairs that number with the phrase InternetErrorText picks for it.
 */
#include "framework/net/CInternetException.h"

#include "framework/net/WinInet.h"

namespace fw {

// Each listed number maps to a fixed string literal, so the pointer stays valid for the whole
// program and is never null. Any number not listed, 0 included, falls to the generic "Internet
// error".
const char* InternetErrorText(DWORD error) {
    switch (error) {
    case ERROR_INTERNET_OUT_OF_HANDLES:
        return "out of handles";
    case ERROR_INTERNET_TIMEOUT:
        return "the operation timed out";
    case ERROR_INTERNET_INTERNAL_ERROR:
        return "internal error";
    case ERROR_INTERNET_INVALID_URL:
        return "the URL is invalid";
    case ERROR_INTERNET_UNRECOGNIZED_SCHEME:
        return "the URL scheme is not supported";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
        return "the server name could not be resolved";
    case ERROR_INTERNET_INVALID_OPTION:
        return "unknown option";
    case ERROR_INTERNET_OPERATION_CANCELLED:
        return "the operation was cancelled";
    case ERROR_INTERNET_INCORRECT_HANDLE_STATE:
        return "the request is not in a state for this operation";
    case ERROR_INTERNET_CANNOT_CONNECT:
        return "cannot connect to the server";
    case ERROR_INTERNET_CONNECTION_ABORTED:
        return "the connection was aborted";
    case ERROR_INTERNET_CONNECTION_RESET:
        return "the connection was reset";
    case ERROR_INTERNET_SECURITY_ERROR:
        return "secure connection failed";
    case ERROR_HTTP_HEADER_NOT_FOUND:
        return "header not found";
    case ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return "invalid server response";
    case ERROR_HTTP_INVALID_HEADER:
        return "invalid header";
    case ERROR_HTTP_INVALID_QUERY_REQUEST:
        return "invalid query";
    case ERROR_HTTP_REDIRECT_FAILED:
        return "too many redirections";
    case ERROR_NOT_ENOUGH_MEMORY:
        return "out of memory";
    default:
        return "Internet error";
    }
}

} // namespace fw

std::string CInternetException::GetErrorMessage() const {
    // The number is printed in decimal before the phrase, so two unlisted errors still differ in
    // the message even though both read "Internet error".
    return std::to_string(m_dwError) + ": " + fw::InternetErrorText(m_dwError);
}

void AfxThrowInternetException(DWORD context, DWORD error) {
    // An error of 0 means the caller relies on the last error already set by the call that failed.
    if (error == 0) {
        error = GetLastError();
    }
    // Set even when the argument was nonzero, so that a catcher reading GetLastError sees the same
    // number as m_dwError.
    SetLastError(error);
    throw CInternetException(error, context);
}
