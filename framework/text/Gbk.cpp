#include "framework/text/Gbk.h"

#include <bitset>
#include <cerrno>
#include <iconv.h>

namespace fw {
namespace {

// One conversion through iconv; invalid or incomplete input bytes are replaced by '?'.
std::string Convert(const char* to, const char* from, std::string_view input) {
    // ASCII is the same in both encodings, and most paths and texts are ASCII: no converter needed.
    bool ascii = true;
    for (char ch : input) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return std::string(input);
    }
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(input);
    }
    std::string out;
    out.reserve(input.size() * 3 / 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, sizeof buffer - outLeft);
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL: skip the offending byte and go on.
            out.push_back('?');
            ++in;
            --inLeft;
        }
    }
    iconv_close(cd);
    return out;
}

constexpr unsigned kFirstLead = 0x81;
constexpr unsigned kLastLead = 0xFE;
constexpr unsigned kPairs = (kLastLead - kFirstLead + 1) * 256;

// Every pair the converter maps, asked of it once: the code page's table is iconv's, so what is
// a character here is exactly what a reader with iconv takes.
std::bitset<kPairs> MappedPairs() {
    std::bitset<kPairs> mapped;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return mapped;
    }
    for (unsigned lead = kFirstLead; lead <= kLastLead; ++lead) {
        for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
            char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            char out[8];
            char* in = pair;
            size_t inLeft = sizeof pair;
            char* outPtr = out;
            size_t outLeft = sizeof out;
            if (iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) && inLeft == 0) {
                mapped.set((lead - kFirstLead) * 256 + trail);
            }
            // A refused pair may leave the converter inside a sequence; the next one starts afresh.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return mapped;
}

} // namespace

bool IsGbkPair(unsigned char lead, unsigned char trail) {
    if (lead < kFirstLead || lead > kLastLead) {
        return false;
    }
    static const std::bitset<kPairs> mapped = MappedPairs();
    return mapped.test((lead - kFirstLead) * 256u + trail);
}

std::string GbkToUtf8(std::string_view gbk) {
    return Convert("UTF-8", "GBK", gbk);
}

CString Utf8ToGbk(std::string_view utf8) {
    return CString(Convert("GBK", "UTF-8", utf8));
}

} // namespace fw
