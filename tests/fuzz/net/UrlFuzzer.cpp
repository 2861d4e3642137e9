// Feeds arbitrary text to the URL splitter and the %-decoder, and checks what callers rely on:
// an accepted URL has a host, a port and an object that starts with "/", and decoding never grows
// the text or writes past the buffer it was given.
#include "framework/net/Url.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    DWORD service = 0;
    CString server;
    CString object;
    INTERNET_PORT port = 0;
    if (AfxParseURL(text.c_str(), service, server, object, port)) {
        if (server.IsEmpty() || port == 0 || object.IsEmpty() || object[0] != '/') {
            std::abort();
        }
    } else if (!server.IsEmpty() || !object.IsEmpty() || port != 0) {
        std::abort();
    }

    // The decoder into a buffer of exactly the size the text needs, and one byte too small.
    std::vector<char> in(text.c_str(), text.c_str() + text.size() + 1);
    DWORD length = static_cast<DWORD>(in.size());
    std::vector<char> out(length);
    if (UrlUnescapeA(in.data(), out.data(), &length, 0) == S_OK && length > text.size()) {
        std::abort();
    }
    if (length > 0) {
        DWORD small = length; // the result needs length + 1 bytes
        std::vector<char> tight(small);
        if (UrlUnescapeA(in.data(), tight.data(), &small, URL_DONT_UNESCAPE_EXTRA_INFO) == S_OK &&
            small >= tight.size()) {
            std::abort();
        }
    }
    UrlUnescapeA(in.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);

    for (unsigned char c : fw::EscapeForRequestLine(text)) {
        if (c <= 0x20 || c >= 0x7F) {
            std::abort();
        }
    }
    return 0;
}
