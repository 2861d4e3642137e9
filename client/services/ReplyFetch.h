#pragma once

#include "framework/text/CString.h"

// Fetching the service host's scrambled replies. Without a code the server interleaves the reply's
// two halves, substitutes its letters and writes spaces and line breaks as tokens; with a code
// ("&spcode=") it answers in plain text.
//
// Threads: any (the start-up worker uses it); no shared state.

// Fetches the URL with the time parameter and, when code is not empty, "&spcode=" + code. The
// reply comes back plain: unscrambled unless a code was sent or it is exactly "-1:error". An
// exception gives the empty text.
CString FetchText(CString url, CString code);

// Undoes the scrambling of a reply: interleave, letter substitution, then the space and
// line-break tokens.
CString UnscrambleReply(const CString& body);
