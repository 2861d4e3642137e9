/*
 * Reads the trace cookie for the site root from the WinINet cookie store and turns its value into
 * the id the movie gets. GetTraceId chains GetUrlCookie and then TraceIdFromCookieText, which
 * unescapes the text and cuts out the value.
 */
#include "client/services/TraceId.h"

#include "client/services/ServerUrls.h"
#include "framework/net/Url.h"
#include "framework/net/WinInet.h"

#include <vector>

namespace {

constexpr const char* kTraceCookie = "__jf_a_ouvrmjp";
// The cookie name's length plus "=". Text shorter than that cannot hold the pair, so it is
// answered "client" before any decoding.
constexpr int kCookieNameAndEquals = 15;

} // namespace

CString GetUrlCookie(CString url, CString name) {
    DWORD size = 128;
    std::vector<char> buffer(size, '\0');
    // The store answers how much it needs; a store that keeps growing between calls is given a
    // few tries, not an endless loop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (InternetGetCookieA(url, name, buffer.data(), &size)) {
            buffer.back() = '\0';
            return CString(buffer.data());
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return CString();
        }
        // On ERROR_INSUFFICIENT_BUFFER, size holds the length the store wants; one byte more is
        // allocated and offered on the next try.
        buffer.assign(static_cast<size_t>(size) + 1, '\0');
        size = static_cast<DWORD>(buffer.size());
    }
    return CString();
}

CString UrlUnescapeInPlace(CString text) {
    char* bytes = text.GetBuffer(text.GetLength());
    UrlUnescapeA(bytes, nullptr, nullptr, URL_UNESCAPE_INPLACE);
    text.ReleaseBuffer();
    return text;
}

CString TraceIdFromCookieText(const CString& cookieText) {
    if (cookieText.GetLength() < kCookieNameAndEquals) {
        return "client";
    }
    CString decoded = UrlUnescapeInPlace(cookieText);
    CString key = CString(kTraceCookie) + "=";
    int found = decoded.Find(key);
    if (found < 0) {
        return "client";
    }
    CString value = decoded.Mid(found + key.GetLength());
    int end = value.Find(';');
    if (end >= 0) {
        value = value.Left(end);
    }
    int bar = value.Find('|');
    int limit = bar >= 0 ? bar : value.GetLength();
    int digits = 0;
    // Example: the value "123abc|x" keeps the digits "123" before the bar and the tail "|x",
    // giving "123|x|K". A value without leading digits keeps only its tail.
    while (digits < limit && value[digits] >= '0' && value[digits] <= '9') {
        ++digits;
    }
    CString id = value.Left(digits);
    if (bar >= 0) {
        id += value.Mid(bar);
    }
    return id + "|K";
}

CString GetTraceId() {
    try {
        return TraceIdFromCookieText(GetUrlCookie(SiteRootUrl(), kTraceCookie));
    } catch (...) {
        return "client0";
    }
}
