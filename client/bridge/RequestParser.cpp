#include "client/bridge/RequestParser.h"

#include <string_view>

namespace {

// The markers are plain ASCII and the request may hold any bytes, so every search is byte by byte:
// a stray lead byte must not hide the marker or quote that follows it.
int FindBytes(const CString& request, std::string_view marker, int start) {
    size_t at = request.View().find(marker, static_cast<size_t>(start));
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

constexpr const char* kNameMarker = "name=\"";
constexpr int kNameMarkerLength = 6;
constexpr const char* kOpenString = "<string>";
constexpr int kOpenStringLength = 8;
constexpr const char* kCloseString = "</string>";

// Finds "<string>" from start and "</string>" from one byte after it. Answers whether the opening
// tag was found; closeAt is the closing tag's position, or -1 when there is none, in which case
// the argument stays empty.
bool ReadArgument(const CString& request, int start, CString& argument, int& closeAt) {
    closeAt = -1;
    int open = FindBytes(request, kOpenString, start);
    if (open < 0) {
        return false;
    }
    int close = FindBytes(request, kCloseString, open + 1);
    if (close < 0) {
        return true;
    }
    argument = request.Mid(open + kOpenStringLength, close - open - kOpenStringLength);
    argument.Trim();
    closeAt = close;
    return true;
}

} // namespace

ParseResult ParseFlashRequest(const CString& request, FlashRequest& parsed) {
    parsed = FlashRequest();
    int marker = FindBytes(request, kNameMarker, 0);
    if (marker < 0) {
        return ParseResult::NoName;
    }
    int nameStart = marker + kNameMarkerLength;
    int quote = FindBytes(request, "\"", nameStart);
    if (quote < 0) {
        return ParseResult::NoClosingQuote;
    }
    parsed.name = request.Mid(nameStart, quote - nameStart);
    parsed.name.MakeLower();

    int firstClose = -1;
    if (!ReadArgument(request, quote + 1, parsed.first, firstClose)) {
        return ParseResult::Ok; // no string element after the name: no arguments
    }
    // The second string element is looked for after the first one's closing tag, or from the
    // start of the request when the first was not closed.
    int secondClose = -1;
    ReadArgument(request, firstClose >= 0 ? firstClose + 1 : 0, parsed.second, secondClose);
    return ParseResult::Ok;
}
