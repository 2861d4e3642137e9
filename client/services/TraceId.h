#pragma once

#include "framework/text/CString.h"

// The trace id the movie asks for: taken from the site's cookie "__jf_a_ouvrmjp" in the cookie
// store. Its value is digits, optionally followed by "|" and more text; the id is those digits
// and that tail, followed by "|K".
//
// Threads: the UI thread (a movie request); no shared state.

// The cookie text the store gives for the URL, or an empty text.
CString GetUrlCookie(CString url, CString name);

// The text with its %-escapes decoded, cut at the first zero byte.
CString UrlUnescapeInPlace(CString text);

// The trace id: "<id>|K", "client" without a usable cookie, "client0" after an exception.
CString GetTraceId();

// The id part of a cookie text, as GetTraceId derives it ("client" when the text holds no cookie
// of that name). For callers that already have the text.
CString TraceIdFromCookieText(const CString& cookieText);
