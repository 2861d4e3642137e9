#pragma once

#include <string>
#include <string_view>

// Case folding of ASCII letters only, for the names of protocols: URL schemes, header names, host
// names. Bytes outside A-Z and a-z compare as they are, whatever the locale, so a GBK byte is never
// folded.
//
// Threads: any; no state.
namespace fw {

constexpr char AsciiLower(char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);
std::string AsciiLowered(std::string_view text);

} // namespace fw
