// Feeds arbitrary bytes to the movie's request parser, and checks what the commands rely on: a
// parsed name holds no quote and no capital letter outside a double-byte character, and the
// arguments carry no white space at either end.
#include "client/bridge/RequestParser.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

bool White(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\v' || ch == '\f';
}

void CheckTrimmed(const CString& text) {
    if (!text.IsEmpty() && (White(text.Str().front()) || White(text.Str().back()))) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CString request(std::string(reinterpret_cast<const char*>(data), size));
    FlashRequest parsed;
    if (ParseFlashRequest(request, parsed) != ParseResult::Ok) {
        if (!parsed.name.IsEmpty() || !parsed.first.IsEmpty() || !parsed.second.IsEmpty()) {
            std::abort();
        }
        return 0;
    }
    const std::string& name = parsed.name.Str();
    if (name.find('"') != std::string::npos) {
        std::abort();
    }
    for (size_t at = 0; at < name.size(); at += static_cast<size_t>(fw::CharLength(name, at))) {
        if (name[at] >= 'A' && name[at] <= 'Z') {
            std::abort();
        }
    }
    CheckTrimmed(parsed.first);
    CheckTrimmed(parsed.second);
    return 0;
}
