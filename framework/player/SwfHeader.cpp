/*
 * Checks the first bytes of a movie file and fills a SwfHeader. The fixed 8 bytes give the
 * signature, the version and the little-endian declared length. For an uncompressed movie,
 * BitReader then reads the bit-packed frame rectangle, followed by the frame rate and frame count.
 * Compressed movies stop after a size check of their compression header, so their frame fields
 * stay at the defaults and hasFrameInfo stays false.
 */
#include "framework/player/SwfHeader.h"

namespace fw {
namespace {

// Reads bit fields most significant bit first, as the movie format packs its rectangle.
class BitReader {
public:
    BitReader(std::string_view bytes, std::size_t offset) : bytes_(bytes), bit_(offset * 8) {}

    // Builds value from count bits, each shifted in at the low end. It answers false as soon as a
    // bit lies past the end of the bytes, leaving value with the bits read so far.
    bool Read(int count, std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            std::size_t byte = bit_ / 8;
            if (byte >= bytes_.size()) {
                return false;
            }
            unsigned bit = (static_cast<unsigned char>(bytes_[byte]) >> (7 - bit_ % 8)) & 1u;
            value = (value << 1) | bit;
            ++bit_;
        }
        return true;
    }

    bool ReadSigned(int count, std::int32_t& value) {
        std::uint32_t raw;
        if (!Read(count, raw)) {
            return false;
        }
        // Sign-extends a field of count bits. For example, count 5 with raw 0b11110 (30) has bit 4
        // set, so raw |= ~0x1F and value becomes -2. A count of 0 reads nothing and gives 0.
        if (count > 0 && count < 32 && (raw & (1u << (count - 1)))) {
            raw |= ~((1u << count) - 1);
        }
        value = static_cast<std::int32_t>(raw);
        return true;
    }

    // Rounds the bit position up to a whole byte, because the fields after the rectangle are
    // byte-aligned.
    std::size_t NextByte() const { return (bit_ + 7) / 8; }

private:
    std::string_view bytes_;
    std::size_t bit_;
};

unsigned Byte(std::string_view bytes, std::size_t index) {
    return static_cast<unsigned char>(bytes[index]);
}

} // namespace

bool ParseSwfHeader(std::string_view start, std::uint64_t fileSize, SwfHeader& header, std::string& reason) {
    constexpr std::size_t fixedPart = 8;
    // Resets every field, so that a failed parse leaves the defaults rather than values from an
    // earlier header.
    header = SwfHeader();
    if (start.size() < fixedPart || fileSize < fixedPart) {
        reason = "file too short for a movie header";
        return false;
    }
    std::string_view signature = start.substr(0, 3);
    if (signature != "FWS" && signature != "CWS" && signature != "ZWS") {
        reason = "not a movie (signature)";
        return false;
    }
    header.compression = signature[0];
    header.version = static_cast<int>(Byte(start, 3));
    // The four length bytes are little-endian: bytes 4..7 of 0x10 0x00 0x00 0x00 give 16.
    header.declaredLength =
        static_cast<std::uint32_t>(Byte(start, 4) | (Byte(start, 5) << 8) | (Byte(start, 6) << 16) |
                                   (static_cast<std::uint32_t>(Byte(start, 7)) << 24));
    if (header.version == 0) {
        reason = "movie version 0";
        return false;
    }
    if (header.declaredLength < fixedPart) {
        reason = "declared length shorter than the header";
        return false;
    }
    // An LZMA movie needs 8 + 4 + 5 = 17 bytes before its data. The declared length is not
    // compared with fileSize, since it counts the uncompressed file.
    if (header.compression == 'Z') {
        constexpr std::size_t lzmaHeader = fixedPart + 4 + 5;
        if (fileSize < lzmaHeader) {
            reason = "compressed header cut short";
            return false;
        }
        return true;
    }
    if (header.compression == 'C') {
        constexpr std::size_t zlibHeader = fixedPart + 2;
        if (fileSize < zlibHeader) {
            reason = "compressed header cut short";
            return false;
        }
        return true;
    }
    // The rectangle starts at byte 8: a 5-bit field width, then xMin, xMax, yMin and yMax with
    // that many signed bits each.
    BitReader bits(start, fixedPart);
    std::uint32_t fieldBits;
    if (!bits.Read(5, fieldBits) || !bits.ReadSigned(static_cast<int>(fieldBits), header.xMin) ||
        !bits.ReadSigned(static_cast<int>(fieldBits), header.xMax) ||
        !bits.ReadSigned(static_cast<int>(fieldBits), header.yMin) ||
        !bits.ReadSigned(static_cast<int>(fieldBits), header.yMax)) {
        reason = "movie header cut short";
        return false;
    }
    // With a width of 15, the reader has used 5 + 4 × 15 = 65 bits after bit 64, so NextByte is
    // (129 + 7) / 8 = 17. The rate then sits at 17..18, the count at 19..20, and headerEnd is 21.
    // Even the widest field (31) ends the header at byte 29, within SwfHeaderMaxBytes.
    std::size_t rateOffset = bits.NextByte();
    std::size_t headerEnd = rateOffset + 4;
    if (start.size() < headerEnd || fileSize < headerEnd) {
        reason = "movie header cut short";
        return false;
    }
    if (header.declaredLength < headerEnd) {
        reason = "declared length shorter than the header";
        return false;
    }
    if (fileSize < header.declaredLength) {
        reason = "movie cut short";
        return false;
    }
    // The rate is 8.8 fixed point, with the fraction in the low byte: bytes 0x00 0x18 give 24.0.
    // The frame count is a little-endian 16-bit value.
    header.frameRate = Byte(start, rateOffset + 1) + Byte(start, rateOffset) / 256.0;
    header.frameCount = static_cast<int>(Byte(start, rateOffset + 2) | (Byte(start, rateOffset + 3) << 8));
    header.hasFrameInfo = true;
    return true;
}

} // namespace fw
