/*
 * Converts an entry's attribute and time fields to Windows form. ApplyExtendedTimestamp overwrites
 * only the times its UT block carries, so when it runs after the DOS time is stored, the UT times
 * win and the DOS time remains for the rest.
 */
#include "client/unzip/ZipTimes.h"

#include "framework/fs/FileApi.h"

namespace {

std::uint32_t ReadLe16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}

std::int32_t ReadLe32(const unsigned char* p) {
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

FILETIME UnixSecondsToFileTime(std::int32_t seconds) {
    // Widening to 64 bits before adding the epoch offset and scaling keeps the tick count from
    // overflowing; negative seconds give times before the Unix epoch.
    return fw::TicksToFileTime((static_cast<std::int64_t>(seconds) + fw::kFileTimeEpochOffset) *
                               fw::kFileTimeTicksPerSecond);
}

bool IsCalendarTime(const SYSTEMTIME& t) {
    static const int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59) {
        return false;
    }
    // Example: a year divisible by 100 but not by 400 is not leap, so February drops from 29 to 28
    // days.
    bool leap = (t.wYear % 4 == 0 && t.wYear % 100 != 0) || t.wYear % 400 == 0;
    int days = kDaysInMonth[t.wMonth - 1] - (t.wMonth == 2 && !leap ? 1 : 0);
    return t.wDay <= days;
}

} // namespace

std::uint32_t ZipAttributes(std::uint32_t externalAttributes, int hostSystem) {
    std::uint32_t a = externalAttributes;
    if (hostSystem == 0 || hostSystem == 7 || hostSystem == 11 || hostSystem == 14) {
        std::uint32_t attr = 0;
        attr |= (a & 0x01) ? FILE_ATTRIBUTE_READONLY : 0;
        attr |= (a & 0x02) ? FILE_ATTRIBUTE_HIDDEN : 0;
        attr |= (a & 0x04) ? FILE_ATTRIBUTE_SYSTEM : 0;
        attr |= (a & 0x10) ? FILE_ATTRIBUTE_DIRECTORY : 0;
        attr |= (a & 0x20) ? FILE_ATTRIBUTE_ARCHIVE : 0;
        return attr;
    }
    std::uint32_t attr = FILE_ATTRIBUTE_ARCHIVE;
    attr |= (a & 0x40000000u) ? FILE_ATTRIBUTE_DIRECTORY : 0;
    // Example: Unix mode 0100644 has bit 23 (owner write) set and gives ARCHIVE alone; 0100444
    // lacks it and also gets READONLY.
    attr |= (a & 0x00800000u) ? 0 : FILE_ATTRIBUTE_READONLY;
    return attr;
}

FILETIME ZipDosTimeToFileTime(std::uint16_t dosDate, std::uint16_t dosTime) {
    SYSTEMTIME local;
    local.wYear = static_cast<WORD>(((dosDate >> 9) & 0x7F) + 1980);
    local.wMonth = static_cast<WORD>((dosDate >> 5) & 0x0F);
    local.wDay = static_cast<WORD>(dosDate & 0x1F);
    local.wHour = static_cast<WORD>((dosTime >> 11) & 0x1F);
    local.wMinute = static_cast<WORD>((dosTime >> 5) & 0x3F);
    // Seconds are stored halved, so a field of 31 gives 62 and fails the calendar check below.
    local.wSecond = static_cast<WORD>(2 * (dosTime & 0x1F));
    local.wMilliseconds = 0;
    if (!IsCalendarTime(local)) {
        local = SYSTEMTIME();
        local.wYear = 1980;
        local.wMonth = 1;
        local.wDay = 1;
    }
    FILETIME localFileTime;
    FILETIME utc;
    SystemTimeToFileTime(&local, &localFileTime);
    LocalFileTimeToFileTime(&localFileTime, &utc);
    return utc;
}

void ApplyExtendedTimestamp(const unsigned char* extra, std::size_t length, ZipItem& item) {
    std::size_t position = 0;
    // The length check first keeps length - 5 from wrapping; each block is a 2-byte id, a 2-byte
    // size and its data, so the next block starts dataLength + 4 further on.
    while (length >= 5 && position <= length - 5) {
        const unsigned char* block = extra + position;
        std::size_t dataLength = ReadLe16(block + 2);
        if (block[0] == 'U' && block[1] == 'T') {
            unsigned flags = block[4];
            std::size_t at = position + 5;
            FILETIME* targets[] = {&item.mtime, &item.atime, &item.ctime};
            // Times follow the flags byte in mtime, atime, ctime order, only for set bits: flags
            // 0x05 reads mtime at at and ctime at at + 4.
            for (int bit = 0; bit < 3; ++bit) {
                if (!(flags & (1u << bit))) {
                    continue;
                }
                if (at + 4 > length) {
                    break;
                }
                *targets[bit] = UnixSecondsToFileTime(ReadLe32(extra + at));
                at += 4;
            }
            return;
        }
        position += dataLength + 4;
    }
}
