// Feeds arbitrary replies to the content-list reading of a start: as the scrambled reply the server
// sends first (unscrambled, then read) and as the plain one it sends with the code. Checks what the
// check of the lines relies on: the lines are the reply's bytes without CR and LF, none of them
// empty; a line yields its fields exactly when it holds three separators, and the fields come out
// trimmed, the path without a "\" at a character boundary.
#include "client/app/ContentList.h"
#include "client/services/ReplyFetch.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool IsTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool Trimmed(const CString& text) {
    const std::string& bytes = text.Str();
    return bytes.empty() || (!IsTrimSpace(bytes.front()) && !IsTrimSpace(bytes.back()));
}

// Whether the line holds three separators, each searched from one byte after the one before.
bool HasThreeSeparators(const CString& line) {
    int at = -1;
    for (int i = 0; i < 3; ++i) {
        at = line.Find("  ", at + 1);
        if (at < 0) {
            return false;
        }
    }
    return true;
}

void ReadReply(const CString& reply) {
    const std::string& bytes = reply.Str();
    if (StartsWithContentListMarker(reply) != (bytes.rfind("this is the sb config:", 0) == 0)) {
        std::abort();
    }
    std::string joined;
    for (const CString& line : SplitContentListLines(reply)) {
        const std::string& text = line.Str();
        if (text.empty() || text.find_first_of("\r\n") != std::string::npos) {
            std::abort();
        }
        joined += text;
        std::optional<ContentLine> fields = ParseContentLine(line);
        if (fields.has_value() != HasThreeSeparators(line)) {
            std::abort();
        }
        if (!fields) {
            continue;
        }
        if (!Trimmed(fields->host) || !Trimmed(fields->path) || !Trimmed(fields->digest) ||
            fields->path.Find('\\') >= 0) {
            std::abort();
        }
    }
    std::string expected;
    for (char c : bytes) {
        if (c != '\r' && c != '\n') {
            expected += c;
        }
    }
    if (joined != expected) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const CString reply(std::string_view(reinterpret_cast<const char*>(data), size));
    ReadReply(reply);
    ReadReply(UnscrambleReply(reply));
    return 0;
}
