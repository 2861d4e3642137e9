#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Movie files made for the tests: real headers, bodies of filler.
namespace swf {

inline void PutLength(std::string& movie, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) {
        movie[4 + i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
}

// An uncompressed movie whose frame is width x height pixels.
inline std::string Uncompressed(int version, int width, int height, double rate, int frames,
                                std::size_t body = 32) {
    std::string movie = "FWS";
    movie += static_cast<char>(version);
    movie += std::string(4, '\0');
    // The rectangle: 5 bits of field size, then xMin, xMax, yMin, yMax in twips.
    const int bits = 16;
    std::vector<int> fields = {0, width * 20, 0, height * 20};
    std::vector<bool> stream;
    for (int i = 4; i >= 0; --i) {
        stream.push_back((bits >> i) & 1);
    }
    for (int value : fields) {
        for (int i = bits - 1; i >= 0; --i) {
            stream.push_back((static_cast<unsigned>(value) >> i) & 1);
        }
    }
    while (stream.size() % 8) {
        stream.push_back(false);
    }
    for (std::size_t i = 0; i < stream.size(); i += 8) {
        int byte = 0;
        for (int b = 0; b < 8; ++b) {
            byte = (byte << 1) | (stream[i + b] ? 1 : 0);
        }
        movie += static_cast<char>(byte);
    }
    int whole = static_cast<int>(rate);
    int fraction = static_cast<int>((rate - whole) * 256);
    movie += static_cast<char>(fraction);
    movie += static_cast<char>(whole);
    movie += static_cast<char>(frames & 0xFF);
    movie += static_cast<char>((frames >> 8) & 0xFF);
    movie += std::string(body, '\x40');
    PutLength(movie, static_cast<std::uint32_t>(movie.size()));
    return movie;
}

// A compressed movie ('C' zlib, 'Z' LZMA) with the given uncompressed length.
inline std::string Compressed(char kind, int version, std::uint32_t length) {
    std::string movie(1, kind);
    movie += "WS";
    movie += static_cast<char>(version);
    movie += std::string(4, '\0');
    PutLength(movie, length);
    movie += std::string(24, '\x5D');
    return movie;
}

} // namespace swf
