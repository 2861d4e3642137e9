#pragma once

#include "framework/text/CString.h"

// Reads an ExternalInterface request of the movie:
//   <invoke name="cmd" returntype="xml"><arguments><string>a</string><string>b</string>...</invoke>
// It is no XML parser: it finds the name="..." attribute and the first two string elements by
// searching byte by byte for fixed markers (a lead byte never hides the byte after it), trims white
// space around the arguments and unescapes nothing.
//
// Threads: any; no state.
struct FlashRequest {
    CString name; // lower-cased, not trimmed
    CString first;
    CString second;
};

enum class ParseResult { Ok, NoName, NoClosingQuote };

ParseResult ParseFlashRequest(const CString& request, FlashRequest& parsed);
