#pragma once

#include "framework/text/CString.h"

#include <optional>
#include <vector>

// The course's content list as the service host sends it: a first line that begins with the marker
// "this is the sb config:", then one line per file, "host  path  kind  digest" with two spaces
// between the fields.
//
// Threads: any; no state.

// Whether the reply begins, at its first byte, with the list's marker.
bool StartsWithContentListMarker(const CString& reply);

// The reply cut at CR and LF: every maximal run of bytes that are neither, in order, so no line is
// ever empty.
std::vector<CString> SplitContentListLines(const CString& reply);

struct ContentLine {
    CString host;   // trimmed
    CString path;   // trimmed, every "\" turned into "/"
    CString kind;   // as it stands
    CString digest; // everything after the third separator, trimmed
};

// The four fields of a content line. Each separator is searched from one byte after the start of
// the one before; a line with fewer than three separators has no fields.
std::optional<ContentLine> ParseContentLine(const CString& line);
