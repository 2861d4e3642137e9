#pragma once

#include "framework/text/CString.h"

#include <string>
#include <string_view>

// Conversion between the client's code page (GBK) and UTF-8, for the host interfaces that need
// UTF-8: window captions and texts, host file names with non-ASCII bytes.
//
// Bytes that have no meaning in the source encoding become '?' rather than ending the conversion,
// so a stray byte from the network never loses the rest of a text.
//
// Threads: any.
namespace fw {

std::string GbkToUtf8(std::string_view gbk);
CString Utf8ToGbk(std::string_view utf8);

// Whether a lead byte and the byte after it are one character that the code page maps. A lead
// byte (0x81 to 0xFE) and a trail byte in range may still be a code point without a character
// (the user-defined areas, gaps in the symbol rows); a converter refuses those too.
bool IsGbkPair(unsigned char lead, unsigned char trail);

} // namespace fw
