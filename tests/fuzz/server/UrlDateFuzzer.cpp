// Feeds arbitrary text to the server's URL decoding and its HTTP date reading.
#include "client/server/CRequestSocket.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    CString input(text);

    bool malformed = false;
    CString decoded = DecodeUrl(input, &malformed);
    // Decoding only ever shortens, and a text without "%" comes back as it was.
    if (decoded.GetLength() > input.GetLength() ||
        (text.find('%') == std::string::npos && decoded != input)) {
        std::abort();
    }

    CTime parsed(-7);
    if (ParseHttpDate(input, parsed)) {
        // An accepted date is a time the server can compare: 1970 (as local time) to the year 3000.
        if (parsed.GetTime() < 0 || parsed.GetYear() > 3001) {
            std::abort();
        }
    } else if (parsed.GetTime() != -7) {
        std::abort();
    }
    int month = MonthFromName(input);
    if (month < 1 || month > 13) {
        std::abort();
    }
    ParseDecimal(input);
    return 0;
}
