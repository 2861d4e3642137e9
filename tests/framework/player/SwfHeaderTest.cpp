/*
 * Tests ParseSwfHeader, which reads a movie's header from its bytes and the file size into
 * SwfHeader, or returns false with a non-empty reason. The test movies come from the swf fixtures.
 * Frame size, rate and count are read only for uncompressed movies.
 */
#include "framework/player/SwfHeader.h"

#include "tests/framework/player/SwfFixtures.h"

#include <gtest/gtest.h>

// The fixture stores 960 x 540 as twips (times 20), and the header gives pixels back. A rate of
// 24.5 is stored as fraction byte 128 and whole byte 24. The fixture writes the file's own size as
// the declared length.
TEST(SwfHeaderTest, ReadsTheFrameDataOfAnUncompressedMovie) {
    std::string movie = swf::Uncompressed(10, 960, 540, 24.5, 12);
    fw::SwfHeader header;
    std::string reason;
    ASSERT_TRUE(fw::ParseSwfHeader(movie, movie.size(), header, reason)) << reason;
    EXPECT_EQ(header.Signature(), "FWS");
    EXPECT_EQ(header.version, 10);
    EXPECT_EQ(header.declaredLength, movie.size());
    EXPECT_TRUE(header.hasFrameInfo);
    EXPECT_EQ(header.WidthPixels(), 960);
    EXPECT_EQ(header.HeightPixels(), 540);
    EXPECT_DOUBLE_EQ(header.frameRate, 24.5);
    EXPECT_EQ(header.frameCount, 12);
}

// The compressed bodies are filler, so the parse must not look past the fixed header. The declared
// 5000 is kept although the file has only 32 bytes.
TEST(SwfHeaderTest, AcceptsCompressedSignaturesWithoutFrameData) {
    for (char kind : {'C', 'Z'}) {
        std::string movie = swf::Compressed(kind, 9, 5000);
        fw::SwfHeader header;
        std::string reason;
        ASSERT_TRUE(fw::ParseSwfHeader(movie, movie.size(), header, reason)) << kind << " " << reason;
        EXPECT_EQ(header.compression, kind);
        EXPECT_EQ(header.version, 9);
        EXPECT_EQ(header.declaredLength, 5000u);
        EXPECT_FALSE(header.hasFrameInfo);
    }
}

TEST(SwfHeaderTest, RejectsWhatIsNoMovie) {
    std::string good = swf::Uncompressed(10, 960, 540, 24, 1);
    std::string badSignature = good;
    badSignature[0] = 'G';
    std::string versionZero = good;
    versionZero[3] = '\0';
    std::string shortDeclared = good;
    // A declared length of 8 covers just the fixed header and leaves no room for the frame
    // rectangle.
    shortDeclared[4] = 8;
    shortDeclared[5] = shortDeclared[6] = shortDeclared[7] = 0;
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t size;
    };
    // The size travels beside the bytes so each case can state exactly how long the file is. The
    // LZMA case shows 12 bytes are too few for a 'Z' header.
    for (const Case& c : {
             Case{"empty", "", 0},
             Case{"seven bytes", good.substr(0, 7), 7},
             Case{"wrong signature", badSignature, badSignature.size()},
             Case{"lower-case signature", "fws" + good.substr(3), good.size()},
             Case{"version 0", versionZero, versionZero.size()},
             Case{"declared length inside the header", shortDeclared, shortDeclared.size()},
             Case{"rectangle cut off", good.substr(0, 10), 10},
             Case{"file shorter than declared", good.substr(0, good.size() - 1), good.size() - 1},
             Case{"LZMA header cut off", swf::Compressed('Z', 9, 100).substr(0, 12), 12},
         }) {
        fw::SwfHeader header;
        std::string reason;
        EXPECT_FALSE(fw::ParseSwfHeader(c.bytes, c.size, header, reason)) << c.name;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}
