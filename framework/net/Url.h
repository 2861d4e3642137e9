#pragma once

#include "framework/base/WinTypes.h"
#include "framework/net/WinInet.h"
#include "framework/text/CString.h"

#include <string>
#include <string_view>

// URL helpers: splitting a URL for a connection and decoding %-escapes.
//
// AfxParseURL accepts "scheme://[user[:password]@]host[:port][/path][?query][#fragment]":
//   - the scheme is "http" (AFX_INET_SERVICE_HTTP, default port 80) or "https"
//     (AFX_INET_SERVICE_HTTPS, default port 443), in any letter case; nothing else parses;
//   - the host is what stands between "//" (or the "@" of a user part) and the first ":", "/",
//     "?" or "#"; it must not be empty and must not hold blanks, control bytes, backslashes or
//     bytes of 0x80 and above; a bracketed IPv6 literal keeps its brackets;
//   - a port, when present, is 1 to 5 decimal digits with a value of 1 to 65535;
//   - the object is everything from the first "/", "?" or "#" after the host to the end, as
//     written (query and fragment included); "/" is put in front when it starts with "?" or "#",
//     and it is "/" when the URL ends after the host.
// On FALSE the service type is AFX_INET_SERVICE_UNK, server and object are empty and the port 0,
// so a caller that goes on regardless gets a connection without a server, which fails.
//
// Threads: any.
BOOL AfxParseURL(LPCSTR url, DWORD& serviceType, CString& server, CString& object, INTERNET_PORT& port);

// Decodes every "%XX" (two hexadecimal digits, either case) into its byte; a "%" not followed by
// two hexadecimal digits stays as written, and "+" stays "+". "%00" gives a zero byte.
//   - URL_UNESCAPE_INPLACE: the result replaces url; out and outLength are not used.
//   - Otherwise the result and its terminator go to out, whose size in bytes is *outLength; on
//     success *outLength receives the result's length without the terminator; when out is too small
//     the answer is E_POINTER and *outLength receives the size needed, terminator included.
//   - URL_DONT_UNESCAPE_EXTRA_INFO: nothing from the first "?" or "#" on is decoded.
// Answers S_OK, or E_INVALIDARG for a null url (or a null out or outLength without the in-place
// flag).
constexpr DWORD URL_UNESCAPE_INPLACE = 0x00100000;
constexpr DWORD URL_DONT_UNESCAPE_EXTRA_INFO = 0x02000000;
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

HRESULT UrlUnescapeA(LPSTR url, LPSTR out, DWORD* outLength, DWORD flags);

namespace fw {

// The parts of a URL that AfxParseURL accepts.
struct UrlParts {
    bool secure = false;
    std::string host; // as written (brackets of an IPv6 literal kept)
    INTERNET_PORT port = 0;
    std::string object; // path, query and fragment; starts with "/"
};

// Splits a URL by AfxParseURL's rules; false when it does not parse.
bool SplitUrl(std::string_view url, UrlParts& parts);

// The object with its query and fragment cut off.
std::string_view ObjectPath(std::string_view object);

// Decoded copy of text by the rules of UrlUnescapeA.
std::string UrlUnescape(std::string_view text, bool stopAtExtraInfo = false);

// Copy of text with every byte that cannot stand in a request line (blank, control byte, DEL,
// bytes of 0x80 and above) written as %XX; everything else, "%" included, stays.
std::string EscapeForRequestLine(std::string_view text);

} // namespace fw
