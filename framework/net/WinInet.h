#pragma once

#include "framework/base/WinTypes.h"

// The Internet layer's constants, error numbers and free functions, as the client names them.
//
// There is no URL cache and no cookie writing: requests always go to the server, and the cookie
// store is read from <prefix>/cookies.txt (a Netscape cookie file) and never written.
//
// Threads: any.

using INTERNET_PORT = WORD;

constexpr INTERNET_PORT INTERNET_INVALID_PORT_NUMBER = 0;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// Access types of a session. Pre-configured and direct access both connect directly: the session
// never takes a proxy from the environment. A named proxy is used with INTERNET_OPEN_TYPE_PROXY.
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD PRE_CONFIG_INTERNET_ACCESS = INTERNET_OPEN_TYPE_PRECONFIG;

// Session options (CInternetSession::SetOption).
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2; // milliseconds for one connect attempt
constexpr DWORD INTERNET_OPTION_CONNECT_RETRIES = 3; // further attempts after a failed connect
constexpr DWORD INTERNET_OPTION_SEND_TIMEOUT = 5;    // milliseconds without progress while sending
constexpr DWORD INTERNET_OPTION_RECEIVE_TIMEOUT = 6; // milliseconds without progress while receiving
// The framework's own session options, numbered clear of the platform's. A value of 0 means no
// limit of that kind.
constexpr DWORD FW_INTERNET_OPTION_TOTAL_TIMEOUT = 0x10001;   // milliseconds one exchange may wait in all
constexpr DWORD FW_INTERNET_OPTION_LOW_SPEED_LIMIT = 0x10002; // bytes per second a body must keep up
constexpr DWORD FW_INTERNET_OPTION_LOW_SPEED_TIME = 0x10003;  // seconds it may stay below that speed

// Request flags (CHttpConnection::OpenRequest). Without a URL cache, reload and the cache flags
// change nothing; an existing connection is never reused either, since every request has its own.
constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000;
constexpr DWORD INTERNET_FLAG_RAW_DATA = 0x40000000;
constexpr DWORD INTERNET_FLAG_EXISTING_CONNECT = 0x20000000;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000;
constexpr DWORD INTERNET_FLAG_DONT_CACHE = INTERNET_FLAG_NO_CACHE_WRITE;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000;
constexpr DWORD INTERNET_FLAG_KEEP_CONNECTION = 0x00400000;
constexpr DWORD INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000;
constexpr DWORD INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;

// Verbs by number (the other OpenRequest overload).
constexpr int HTTP_VERB_POST = 0;
constexpr int HTTP_VERB_GET = 1;
constexpr int HTTP_VERB_HEAD = 2;
constexpr int HTTP_VERB_PUT = 3;
constexpr int HTTP_VERB_DELETE = 5;

// Query levels (CHttpFile::QueryInfo): a header or an item of the status line, optionally
// combined with a flag that asks for the value as a number or as a calendar time.
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1;
constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_DATE = 9;
constexpr DWORD HTTP_QUERY_EXPIRES = 10;
constexpr DWORD HTTP_QUERY_LAST_MODIFIED = 11;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_STATUS_TEXT = 20;
constexpr DWORD HTTP_QUERY_RAW_HEADERS_CRLF = 22;
constexpr DWORD HTTP_QUERY_LOCATION = 33;
constexpr DWORD HTTP_QUERY_TRANSFER_ENCODING = 63;
constexpr DWORD HTTP_QUERY_MODIFIER_FLAGS_MASK = 0xF0000000;
constexpr DWORD HTTP_QUERY_HEADER_MASK = 0x0000FFFF;
constexpr DWORD HTTP_QUERY_FLAG_SYSTEMTIME = 0x40000000;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Service types answered by AfxParseURL.
constexpr DWORD AFX_INET_SERVICE_HTTP = 3;
constexpr DWORD AFX_INET_SERVICE_UNK = 0x1000;
constexpr DWORD AFX_INET_SERVICE_HTTPS = 0x1004;

// Status codes the client names.
constexpr DWORD HTTP_STATUS_OK = 200;
constexpr DWORD HTTP_STATUS_NOT_FOUND = 404;

// Error numbers of the Internet layer: CInternetException::m_dwError and the thread's last error.
constexpr DWORD INTERNET_ERROR_BASE = 12000;
constexpr DWORD ERROR_INTERNET_OUT_OF_HANDLES = 12001;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;                // connect time-out, or no progress
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;         // anything not named below
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;            // no server, or a URL that cannot be sent
constexpr DWORD ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006;    // neither http nor https
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;      // the host name has no address
constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009;         // SetOption with an unknown option
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;    // the request was closed meanwhile
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019; // read before send, use after close
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;         // refused or unreachable
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;     // closed before the reply was complete
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;       // reset by the peer, send or receive failed
constexpr DWORD ERROR_INTERNET_SECURITY_ERROR = 12157;         // TLS handshake or certificate
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;           // QueryInfo of an absent header
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;    // not HTTP, or headers too large
constexpr DWORD ERROR_HTTP_INVALID_HEADER = 12153;             // a header that does not parse as asked
constexpr DWORD ERROR_HTTP_INVALID_QUERY_REQUEST = 12154;      // QueryInfo of an unknown level
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;            // too many redirections

// The cookie text for a URL: "n1=v1; n2=v2" of every cookie in <prefix>/cookies.txt whose domain
// and path match the URL, most specific path first (the order the cookies would be sent in).
//   - cookieName does not filter: every matching cookie is in the text, as the platform gives it.
//   - Expired cookies, secure cookies for an http URL and HttpOnly cookies are left out, the last
//     because script-visible cookies are all this call ever gave.
//   - *size is the buffer's size in bytes. On success the text and its terminator are written and
//     *size receives their length (terminator included). With a null buffer the call answers TRUE
//     and only writes the needed size.
//   - A buffer too small: FALSE, *size receives the needed size (terminator included), last error
//     ERROR_INSUFFICIENT_BUFFER, and the buffer is left as it was.
//   - No matching cookie (or no cookie file): FALSE with ERROR_NO_MORE_ITEMS.
//   - A URL that does not parse: FALSE with ERROR_INTERNET_INVALID_URL; a null URL or size:
//     FALSE with ERROR_INVALID_PARAMETER.
BOOL InternetGetCookieA(LPCSTR url, LPCSTR cookieName, LPSTR cookieData, DWORD* size);

// Removes the URL's entry from the URL cache. There is no cache, so there is nothing to remove:
// TRUE, always.
BOOL DeleteUrlCacheEntry(LPCSTR url);
