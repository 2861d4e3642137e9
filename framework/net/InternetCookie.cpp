/*
 * Looks up the cookies for a URL in the prefix's cookies.txt. It keeps each stored cookie that is
 * not HttpOnly, is not secure-only on a plain URL, has not expired, and whose domain and path fit
 * the URL. It orders them longest path first and joins them as "name=value; …" into the caller's
 * buffer. The cookie-name argument is ignored.
 */
#include "framework/fs/Prefix.h"
#include "framework/net/HttpTransfer.h"
#include "framework/net/Url.h"
#include "framework/net/WinInet.h"
#include "framework/text/AsciiCase.h"
#include "framework/time/Clock.h"

#include <algorithm>
#include <cstring>

namespace {

bool DomainMatches(const fw::StoredCookie& cookie, const std::string& host) {
    std::string domain = fw::AsciiLowered(cookie.domain);
    if (host == domain) {
        return true;
    }
    return cookie.includeSubdomains && host.size() > domain.size() &&
           host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
           host[host.size() - domain.size() - 1] == '.';
}

// A cookie path matches the request path itself and everything below it, where "below" starts
// at a "/": the path /docs matches /docs, /docs/ and /docs/a, but not /docsx.
bool PathMatches(std::string_view cookiePath, std::string_view requestPath) {
    // An empty cookie path acts as "/", which matches every request path.
    if (cookiePath.empty()) {
        cookiePath = "/";
    }
    if (requestPath.substr(0, cookiePath.size()) != cookiePath) {
        return false;
    }
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

} // namespace

BOOL InternetGetCookieA(LPCSTR url, LPCSTR /*cookieName*/, LPSTR cookieData, DWORD* size) {
    if (url == nullptr || size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    fw::UrlParts parts;
    if (!fw::SplitUrl(url, parts)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return FALSE;
    }
    std::string host = fw::AsciiLowered(parts.host);
    std::string_view path = fw::ObjectPath(parts.object);
    // Whole seconds, compared with cookie.expires; an expires of 0 never lapses.
    long long now = fw::NowNanos() / 1'000'000'000;

    std::vector<fw::StoredCookie> matching;
    for (fw::StoredCookie& cookie : fw::ReadCookieFile(fw::PrefixFile("cookies.txt"))) {
        if (cookie.httpOnly || (cookie.secure && !parts.secure) ||
            (cookie.expires != 0 && cookie.expires <= now) || !DomainMatches(cookie, host) ||
            !PathMatches(cookie.path, path)) {
            continue;
        }
        matching.push_back(std::move(cookie));
    }
    // The most specific path first, as the cookies would be sent.
    std::stable_sort(
        matching.begin(), matching.end(),
        [](const fw::StoredCookie& a, const fw::StoredCookie& b) { return a.path.size() > b.path.size(); });

    std::string text;
    for (const fw::StoredCookie& cookie : matching) {
        if (!text.empty()) {
            text += "; ";
        }
        // A cookie with an empty name contributes only its value.
        text += cookie.name.empty() ? cookie.value : cookie.name + "=" + cookie.value;
    }
    // No matching cookie fails with ERROR_NO_MORE_ITEMS instead of yielding an empty string.
    if (text.empty()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }

    // The count includes the terminating NUL: "a=1" needs 4.
    DWORD needed = static_cast<DWORD>(text.size() + 1);
    // A null buffer is a size query that succeeds with the needed size.
    if (cookieData == nullptr) {
        *size = needed;
        return TRUE;
    }
    if (*size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(cookieData, text.c_str(), needed);
    *size = needed;
    return TRUE;
}
