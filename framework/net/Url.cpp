/*
 * Splits absolute http and https URLs into a secure flag, host, port and object, decodes and
 * writes %-escapes, and adapts both to the AfxParseURL and UrlUnescapeA entry points. SplitUrl
 * builds its answer in a local UrlParts and moves it into the caller's only on success, so a
 * failed parse leaves parts as they were. AfxParseURL then resets its own outputs on failure.
 * UrlUnescape returns a new string, which UrlUnescapeA copies back in place or into the caller's
 * buffer.
 */
#include "framework/net/Url.h"

#include "framework/text/AsciiCase.h"

#include <cstring>

namespace fw {
namespace {

bool IsHostByte(unsigned char byte) {
    // Passes printable ASCII except the backslash; a blank (0x20), control bytes, DEL and bytes of
    // 0x80 and above fail.
    return byte > 0x20 && byte < 0x7F && byte != '\\';
}

// Gives 0 to 15 for a hexadecimal digit in either case and -1 otherwise, which lets UrlUnescape
// keep a "%" as written.
int HexValue(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    return -1;
}

} // namespace

bool SplitUrl(std::string_view url, UrlParts& parts) {
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) {
        return false;
    }
    std::string_view scheme = url.substr(0, schemeEnd);
    UrlParts result;
    if (fw::EqualsIgnoringAsciiCase(scheme, "http")) {
        result.port = INTERNET_DEFAULT_HTTP_PORT;
    } else if (fw::EqualsIgnoringAsciiCase(scheme, "https")) {
        result.secure = true;
        result.port = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        return false;
    }

    std::string_view rest = url.substr(schemeEnd + 3);
    // On npos the authority is the whole rest and the object stays empty; "a.b:8080?x" gives
    // authority "a.b:8080" and object "?x".
    size_t authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view object =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    // A user part is dropped: the connection takes its credentials as arguments of their own.
    size_t at = authority.rfind('@');
    // The last "@" is taken, so "u:p@ss@host" leaves "host".
    if (at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }

    std::string_view host;
    std::string_view portText;
    bool hasPort = false;
    // Colons inside brackets do not split off a port: "[::1]:8080" gives host "[::1]" and port
    // text "8080". Anything after "]" other than ":" fails.
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        host = authority.substr(0, close + 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return false;
            }
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        // The first colon splits, so "h:1:2" gives port text "1:2", which the digit check refuses.
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            hasPort = true;
            portText = authority.substr(colon + 1);
        }
    }

    if (host.empty()) {
        return false;
    }
    for (char ch : host) {
        if (!IsHostByte(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    if (hasPort) {
        // Five digits at most keep value from overflowing before the range check; "99999" passes
        // this test but not the one for 65535, and "host:" fails here.
        if (portText.empty() || portText.size() > 5) {
            return false;
        }
        unsigned value = 0;
        for (char ch : portText) {
            if (ch < '0' || ch > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(ch - '0');
        }
        if (value == 0 || value > 65535) {
            return false;
        }
        result.port = static_cast<INTERNET_PORT>(value);
    }

    result.host = std::string(host);
    // The object always starts with "/": an empty one becomes "/", and "?q" becomes "/?q".
    if (object.empty()) {
        result.object = "/";
    } else if (object.front() != '/') {
        result.object = "/" + std::string(object);
    } else {
        result.object = std::string(object);
    }
    parts = std::move(result);
    return true;
}

std::string_view ObjectPath(std::string_view object) {
    // "/a/b?x#y" gives "/a/b"; without "?" or "#" the whole object comes back.
    return object.substr(0, object.find_first_of("?#"));
}

std::string UrlUnescape(std::string_view text, bool stopAtExtraInfo) {
    // With stopAtExtraInfo, decoding ends at the first "?" or "#", and the remainder is appended
    // unchanged after the loop.
    size_t end = stopAtExtraInfo ? text.find_first_of("?#") : std::string_view::npos;
    if (end == std::string_view::npos) {
        end = text.size();
    }
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < end) {
        // An escape needs both digits before the end of the decoded part.
        if (text[i] == '%' && i + 2 < end) {
            int high = HexValue(text[i + 1]);
            int low = HexValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // "%2f" gives high 2 and low 15, so the byte 47, "/".
                out += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    out.append(text.substr(end));
    return out;
}

std::string EscapeForRequestLine(std::string_view text) {
    // The high nibble selects the first digit: a blank gives "%20", and 0xE9 gives "%E9".
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto byte = static_cast<unsigned char>(ch);
        if (byte <= 0x20 || byte >= 0x7F) {
            out += '%';
            out += digits[byte >> 4];
            out += digits[byte & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

} // namespace fw

BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port) {
    fw::UrlParts parts;
    if (url == nullptr || !fw::SplitUrl(url, parts)) {
        serviceType = AFX_INET_SERVICE_UNK;
        server.Empty();
        object.Empty();
        port = 0;
        return FALSE;
    }
    serviceType = parts.secure ? AFX_INET_SERVICE_HTTPS : AFX_INET_SERVICE_HTTP;
    server = CString(parts.host);
    object = CString(parts.object);
    port = parts.port;
    return TRUE;
}

HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* outLength, DWORD flags) {
    if (url == nullptr) {
        return E_INVALIDARG;
    }
    std::string decoded = fw::UrlUnescape(url, (flags & URL_DONT_UNESCAPE_EXTRA_INFO) != 0);
    if (flags & URL_UNESCAPE_INPLACE) {
        // Decoding never lengthens the text, so it always fits where it came from.
        std::memcpy(url, decoded.data(), decoded.size());
        url[decoded.size()] = '\0';
        return S_OK;
    }
    if (out == nullptr || outLength == nullptr) {
        return E_INVALIDARG;
    }
    // The terminator is counted: a decoded "ab" needs 3, so a buffer of 2 gets E_POINTER and
    // *outLength 3.
    DWORD needed = static_cast<DWORD>(decoded.size() + 1);
    if (*outLength < needed) {
        *outLength = needed;
        return E_POINTER;
    }
    std::memcpy(out, decoded.data(), decoded.size());
    out[decoded.size()] = '\0';
    *outLength = static_cast<DWORD>(decoded.size());
    return S_OK;
}
