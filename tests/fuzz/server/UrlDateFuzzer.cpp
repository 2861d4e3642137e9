// Feeds arbitrary text to the server's URL decoding and its HTTP date reading, and its first
// bytes, as a file time, through the writing of a date and the reading of it back.
#include "client/server/CRequestSocket.h"
#include "resources/ClientResources.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    RegisterClientResources();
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
        // An accepted date is 0 (before 1900) or a time from 1900 to 9999, read as local time.
        if (parsed.GetTime() != 0 && (parsed.GetYear() < 1899 || parsed.GetYear() > 10000)) {
            std::abort();
        }
    } else if (parsed.GetTime() != -7) {
        std::abort();
    }

    // A date the server writes for a file reads back as the value the file compares with: its UTC
    // fields read as local time, or 0 before 1900. After 9999 it has a fifth digit and is no date.
    if (size >= 8) {
        FILETIME fileTime{};
        std::memcpy(&fileTime.dwLowDateTime, data, 4);
        std::memcpy(&fileTime.dwHighDateTime, data + 4, 4);
        SYSTEMTIME fields;
        if (!FileTimeToSystemTime(&fileTime, &fields)) {
            fileTime = FILETIME{};
            FileTimeToSystemTime(&fileTime, &fields);
        }
        CString written = FormatHttpDate(&fileTime);
        CTime back(-7);
        bool read = ParseHttpDate(written, back);
        if (fields.wYear > 9999) {
            if (read) {
                std::abort();
            }
        } else {
            CTime expected = fields.wYear < 1900 ? CTime(0)
                                                 : CTime(fields.wYear, fields.wMonth, fields.wDay,
                                                         fields.wHour, fields.wMinute, fields.wSecond);
            if (!read || back != expected) {
                std::abort();
            }
        }
    }
    int month = MonthFromName(input);
    if (month < 1 || month > 13) {
        std::abort();
    }
    ParseDecimal(input);
    return 0;
}
