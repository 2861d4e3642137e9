/*
 * Compares and lowers texts byte for byte with AsciiLower, so only A-Z ever change.
 */
#include "framework/text/AsciiCase.h"

namespace fw {

// Checking the sizes first makes the prefix comparison cover every byte of both texts.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsWithIgnoringAsciiCase(a, b);
}

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        ch = AsciiLower(ch);
    }
    return out;
}

} // namespace fw
