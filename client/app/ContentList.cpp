/*
 * Recognises the service host's content list by its marker, cuts the reply into non-empty lines,
 * and splits one line into its four fields at two-space separators. The functions share no state,
 * so the caller checks the marker, splits the reply, drops the marker line and then parses each
 * remaining line.
 */
#include "client/app/ContentList.h"

#include <string>

namespace {

constexpr const char* kListMarker = "this is the sb config:";
constexpr const char* kFieldSeparator = "  ";

} // namespace

bool StartsWithContentListMarker(const CString& reply) {
    return reply.Left(static_cast<int>(std::char_traits<char>::length(kListMarker))) == kListMarker;
}

std::vector<CString> SplitContentListLines(const CString& reply) {
    std::vector<CString> lines;
    const std::string& bytes = reply.Str();
    size_t start = 0;
    while (start < bytes.size()) {
        // A CR LF pair leaves an empty run between the two bytes, and the end > start test skips
        // it.
        size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (end > start) {
            lines.emplace_back(bytes.substr(start, end - start));
        }
        start = end + 1;
    }
    return lines;
}

std::optional<ContentLine> ParseContentLine(const CString& line) {
    int first = line.Find(kFieldSeparator);
    int second = first < 0 ? -1 : line.Find(kFieldSeparator, first + 1);
    int third = second < 0 ? -1 : line.Find(kFieldSeparator, second + 1);
    if (third < 0) {
        return std::nullopt;
    }
    ContentLine fields;
    fields.host = line.Left(first);
    fields.host.Trim();
    // The +2 steps over the two-space separator. For "h  a\b  sw  d", first is 1, second 6 and
    // third 10, so path is Mid(3, 3) = "a\b", which becomes "a/b", kind is "sw" and digest is "d".
    fields.path = line.Mid(first + 2, second - first - 2);
    fields.path.Trim();
    fields.path.Replace("\\", "/");
    // The kind is not trimmed, so callers compare it byte for byte.
    fields.kind = line.Mid(second + 2, third - second - 2);
    fields.digest = line.Mid(third + 2);
    fields.digest.Trim();
    return fields;
}
