/*
 * Carries one request through a sequence of calls: send, then query headers, then read the body,
 * then close. SendRequest starts from a copy of the stored request, adds the caller's header lines
 * and body, and copies in the session's time limits. It then starts an fw::HttpTransfer, which
 * every later call reads from. LookUp finds the text for a query level: the status, the raw header
 * block, or the nth header of a name. The QueryInfo overloads hand that text out as a string, a
 * DWORD or a SYSTEMTIME. sent_ is set only once Start succeeds, so queries refuse until then, and
 * closed_ makes Read and SendRequest throw after Close.
 */
#include "framework/net/CHttpFile.h"

#include "framework/net/CInternetException.h"
#include "framework/net/HttpDate.h"
#include "framework/net/InternetSettings.h"
#include "framework/text/AsciiCase.h"

#include <cctype>
#include <cstring>

namespace {

// These are the only named headers that can be queried. Any other level answers nullptr, which
// LookUp reports as ERROR_HTTP_INVALID_QUERY_REQUEST.
const char* HeaderName(DWORD level) {
    switch (level) {
    case HTTP_QUERY_CONTENT_TYPE:
        return "Content-Type";
    case HTTP_QUERY_CONTENT_LENGTH:
        return "Content-Length";
    case HTTP_QUERY_DATE:
        return "Date";
    case HTTP_QUERY_EXPIRES:
        return "Expires";
    case HTTP_QUERY_LAST_MODIFIED:
        return "Last-Modified";
    case HTTP_QUERY_LOCATION:
        return "Location";
    case HTTP_QUERY_TRANSFER_ENCODING:
        return "Transfer-Encoding";
    default:
        return nullptr;
    }
}

// Splits "Name: value" lines separated by CR LF (or LF alone), dropping empty ones.
std::vector<std::string> SplitHeaderLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The loop runs while start is at most the size, so a last line without a line feed is still
    // taken. For example, "A: 1\r\nB: 2" gives two lines. Trailing CR, spaces and tabs are
    // stripped, but leading ones are kept.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (!line.empty()) {
            lines.emplace_back(line);
        }
        // After the last line, end equals the size, so start passes it and the loop stops.
        start = end + 1;
    }
    return lines;
}

bool ParseNumber(std::string_view text, DWORD& value) {
    // A DWORD has at most ten digits, so longer text is refused before it could overflow.
    // Ten-digit values above the DWORD range, such as "4294967296", are refused below. A sign or
    // spaces fail the digit test.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long long number = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        number = number * 10 + static_cast<unsigned>(ch - '0');
    }
    if (number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<DWORD>(number);
    return true;
}

} // namespace

CHttpFile::CHttpFile(std::shared_ptr<fw::InternetSettings> settings, fw::HttpRequest request, DWORD context)
    : settings_(std::move(settings)), request_(std::move(request)), context_(context) {}

CHttpFile::~CHttpFile() {
    Close();
}

BOOL CHttpFile::SendRequest(LPCSTR headers, DWORD headersLength, LPVOID optional, DWORD optionalLength) {
    if (closed_ || settings_->closed) {
        AfxThrowInternetException(context_, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    // The work is done on a copy, so a second SendRequest starts from the same headers and does
    // not pile up the first call's lines.
    fw::HttpRequest request = request_;
    if (headers != nullptr) {
        // Length 0 or (DWORD)-1 means the text runs to its NUL terminator.
        std::string_view text = headersLength == 0 || headersLength == static_cast<DWORD>(-1)
                                    ? std::string_view(headers)
                                    : std::string_view(headers, headersLength);
        for (std::string& line : SplitHeaderLines(text)) {
            request.headers.push_back(std::move(line));
        }
    }
    // The body is attached only when data is given and the verb may carry one. Non-null data with
    // length 0 still marks an empty body.
    if (optional != nullptr && request.method != "GET" && request.method != "HEAD") {
        request.hasBody = true;
        request.body.assign(static_cast<const char*>(optional), optionalLength);
    }
    request.connectTimeoutMs = settings_->connectTimeoutMs;
    request.connectRetries = settings_->connectRetries;
    request.idleTimeoutMs = settings_->receiveTimeoutMs;
    request.totalWaitLimitMs = settings_->totalWaitLimitMs;
    request.lowSpeedLimit = settings_->lowSpeedLimit;
    request.lowSpeedTimeSec = settings_->lowSpeedTimeSec;
    request.cancel = settings_->cancel;

    // sent_ stays false until Start succeeds, so a failed send leaves queries and Read refusing.
    transfer_ = std::make_unique<fw::HttpTransfer>(std::move(request));
    sent_ = false;
    if (DWORD error = transfer_->Start(); error != 0) {
        // The failed transfer is dropped before the throw, so nothing reads from a transfer that
        // never started.
        transfer_.reset();
        AfxThrowInternetException(context_, error);
    }
    sent_ = true;
    return TRUE;
}

BOOL CHttpFile::SendRequest(const CString& headers, LPVOID optional, DWORD optionalLength) {
    return SendRequest(headers.GetString(), static_cast<DWORD>(headers.GetLength()), optional,
                       optionalLength);
}

bool CHttpFile::LookUp(DWORD infoLevel, DWORD* index, std::string& text) const {
    if (!sent_ || !transfer_) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return false;
    }
    // Modifier flags are masked off here. The callers decide how to format the result.
    DWORD level = infoLevel & HTTP_QUERY_HEADER_MASK;
    DWORD wanted = index != nullptr ? *index : 0;
    if (level == HTTP_QUERY_STATUS_CODE || level == HTTP_QUERY_STATUS_TEXT ||
        level == HTTP_QUERY_RAW_HEADERS_CRLF) {
        // The status and the raw block exist once, so any index above 0 is not found.
        if (wanted != 0) {
            SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return false;
        }
        if (level == HTTP_QUERY_STATUS_CODE) {
            text = std::to_string(transfer_->StatusCode());
        } else if (level == HTTP_QUERY_STATUS_TEXT) {
            text = transfer_->StatusText();
        } else {
            // The status line is rebuilt with HTTP/1.1, whatever version was used, and ends with
            // the blank line that closes a header block.
            text = "HTTP/1.1 " + std::to_string(transfer_->StatusCode()) + " " + transfer_->StatusText() +
                   "\r\n";
            for (const auto& [name, value] : transfer_->Headers()) {
                text += name + ": " + value + "\r\n";
            }
            text += "\r\n";
        }
        return true;
    }
    const char* name = HeaderName(level);
    if (name == nullptr) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return false;
    }
    // Names match without case, and wanted picks the occurrence: index 1 answers the second
    // Content-Type.
    DWORD seen = 0;
    for (const auto& [headerName, value] : transfer_->Headers()) {
        if (fw::EqualsIgnoringAsciiCase(headerName, name)) {
            if (seen == wanted) {
                text = value;
                return true;
            }
            ++seen;
        }
    }
    SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
    return false;
}

BOOL CHttpFile::QueryInfoStatusCode(DWORD& statusCode) const {
    if (!sent_ || !transfer_) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    statusCode = static_cast<DWORD>(transfer_->StatusCode());
    return TRUE;
}

BOOL CHttpFile::QueryInfo(DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) const {
    if (bufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text;
    if (!LookUp(infoLevel, index, text)) {
        return FALSE;
    }
    if (infoLevel & HTTP_QUERY_FLAG_SYSTEMTIME) {
        // Size is checked before parsing, so a too-small buffer learns the size it needs even if
        // the date would not parse.
        if (*bufferLength < sizeof(SYSTEMTIME) || buffer == nullptr) {
            *bufferLength = sizeof(SYSTEMTIME);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        SYSTEMTIME time;
        if (!fw::ParseHttpDate(text, time)) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            return FALSE;
        }
        std::memcpy(buffer, &time, sizeof time);
        *bufferLength = sizeof(SYSTEMTIME);
    } else if (infoLevel & HTTP_QUERY_FLAG_NUMBER) {
        if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
            *bufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        DWORD number = 0;
        if (!ParseNumber(text, number)) {
            SetLastError(ERROR_HTTP_INVALID_HEADER);
            return FALSE;
        }
        std::memcpy(buffer, &number, sizeof number);
        *bufferLength = sizeof(DWORD);
    } else {
        // The size needed includes the terminator. For "text/html", needed is 10, and on success
        // *bufferLength becomes 9.
        DWORD needed = static_cast<DWORD>(text.size() + 1);
        if (*bufferLength < needed || buffer == nullptr) {
            *bufferLength = needed;
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(buffer, text.c_str(), needed);
        *bufferLength = needed - 1;
    }
    // The index is advanced only on success, so a loop can walk a repeated header until
    // ERROR_HTTP_HEADER_NOT_FOUND.
    if (index != nullptr) {
        ++*index;
    }
    return TRUE;
}

BOOL CHttpFile::QueryInfo(DWORD infoLevel, CString& value, DWORD* index) const {
    std::string text;
    // The string form cannot hold a number or a date, so modifier flags are refused outright.
    if ((infoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK) != 0) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    if (!LookUp(infoLevel, index, text)) {
        return FALSE;
    }
    value = CString(std::move(text));
    if (index != nullptr) {
        ++*index;
    }
    return TRUE;
}

BOOL CHttpFile::QueryInfo(DWORD infoLevel, SYSTEMTIME* time, DWORD* index) const {
    // A null time reaches the buffer check and fails with ERROR_INSUFFICIENT_BUFFER.
    DWORD length = sizeof(SYSTEMTIME);
    return QueryInfo(infoLevel | HTTP_QUERY_FLAG_SYSTEMTIME, static_cast<LPVOID>(time), &length, index);
}

UINT CHttpFile::Read(void* buffer, UINT count) {
    // Read checks only this file's closed_ flag, not whether the session was closed.
    if (closed_ || !sent_ || !transfer_) {
        AfxThrowInternetException(context_, ERROR_INTERNET_INCORRECT_HANDLE_STATE);
    }
    size_t received = 0;
    if (DWORD error = transfer_->Read(buffer, count, received); error != 0) {
        AfxThrowInternetException(context_, error);
    }
    return static_cast<UINT>(received);
}

void CHttpFile::Close() {
    // The transfer is cancelled before it is destroyed, and closed_ then makes later SendRequest
    // and Read calls throw.
    if (transfer_) {
        transfer_->Cancel();
    }
    transfer_.reset();
    closed_ = true;
}
