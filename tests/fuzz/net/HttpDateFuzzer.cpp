// Feeds arbitrary text to the HTTP date parser: whatever it accepts must be a real calendar time.
#include "framework/net/HttpDate.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SYSTEMTIME gmt{};
    if (!fw::ParseHttpDate(std::string_view(reinterpret_cast<const char*>(data), size), gmt)) {
        return 0;
    }
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (gmt.wYear < 1601 || gmt.wYear > 9999 || gmt.wMonth < 1 || gmt.wMonth > 12 || gmt.wDay < 1 ||
        gmt.wDay > kDaysInMonth[gmt.wMonth - 1] || gmt.wHour > 23 || gmt.wMinute > 59 ||
        gmt.wSecond > 59 || gmt.wDayOfWeek > 6) {
        std::abort();
    }
    return 0;
}
