#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The header of a movie file (SWF): signature, version and declared length, and for an
// uncompressed movie its frame rectangle, frame rate and frame count.
//
//   "FWS"  uncompressed; the rest of the header follows in the clear
//   "CWS"  zlib-compressed after the first 8 bytes
//   "ZWS"  LZMA-compressed after the first 8 bytes (plus a 4-byte compressed length and 5
//          bytes of LZMA properties)
//
// Threads: a value type; parsing touches nothing shared.
namespace fw {

struct SwfHeader {
    char compression = 'F'; // 'F', 'C' or 'Z': the first letter of the signature
    int version = 0;
    std::uint32_t declaredLength = 0; // the whole file, uncompressed
    bool hasFrameInfo = false;        // uncompressed movies only
    // The frame rectangle in twips (1/20 pixel).
    std::int32_t xMin = 0;
    std::int32_t xMax = 0;
    std::int32_t yMin = 0;
    std::int32_t yMax = 0;
    double frameRate = 0;
    int frameCount = 0;

    int WidthPixels() const { return (xMax - xMin) / 20; }
    int HeightPixels() const { return (yMax - yMin) / 20; }
    std::string Signature() const { return std::string(1, compression) + "WS"; }
};

// Reads the header from the start of the file; fileSize is the whole file's size in bytes. Answers
// false with a reason when the bytes are no movie: a wrong signature, version 0, a declared
// length shorter than the header, a header cut short, or (uncompressed) a file shorter than its
// declared length.
bool ParseSwfHeader(std::string_view start, std::uint64_t fileSize, SwfHeader& header, std::string& reason);

// How many bytes of a file's start ParseSwfHeader may need.
constexpr std::size_t SwfHeaderMaxBytes = 64;

} // namespace fw
