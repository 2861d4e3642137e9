#include "encoder/BeEncoder.h"
#include "framework/fs/Prefix.h"
#include "framework/media/DynamicLibrary.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// lame_enc.dll as a caller written against its published interface sees it: loaded by path, its
// entry points looked up by name.
class LameEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        HMODULE library = LoadLibraryA(fw::FromHostPath(testenv::BinDir() + "/lame_enc.dll"));
        ASSERT_NE(library, nullptr);
        init = Entry<BEINITSTREAM>(library, "beInitStream");
        encode = Entry<BEENCODECHUNK>(library, "beEncodeChunk");
        deinit = Entry<BEDEINITSTREAM>(library, "beDeinitStream");
        close = Entry<BECLOSESTREAM>(library, "beCloseStream");
        writeVbrHeader = Entry<BEWRITEVBRHEADER>(library, "beWriteVBRHeader");
        ASSERT_TRUE(init && encode && deinit && close && writeVbrHeader);
    }

    template <typename T> static T Entry(HMODULE library, const char* name) {
        return reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
    }

    // The record as the client fills it: 8000 Hz mono at 9 kbit/s, CBR.
    static BE_CONFIG VoiceConfig() {
        BE_CONFIG config;
        std::memset(&config, 0, sizeof config);
        config.dwConfig = BE_CONFIG_LAME;
        config.dwStructVersion = 1;
        config.dwStructSize = sizeof config;
        config.dwSampleRate = 8000;
        config.nMode = BE_MP3_MODE_MONO;
        config.dwBitrate = 9;
        config.bOriginal = 1;
        return config;
    }

    // Encodes the samples chunk by chunk into an MP3 at the host path; the stream is left open.
    std::string Encode(BE_CONFIG config, const std::vector<std::int16_t>& samples, HBE_STREAM& stream) {
        std::uint32_t chunk = 0;
        std::uint32_t size = 0;
        EXPECT_EQ(init(&config, &chunk, &size, &stream), BE_ERR_SUCCESS);
        std::vector<std::uint8_t> output(size);
        std::vector<std::int16_t> buffer(samples);
        std::string mp3;
        for (size_t at = 0; at < buffer.size(); at += chunk) {
            auto count = static_cast<std::uint32_t>(std::min<size_t>(chunk, buffer.size() - at));
            std::uint32_t produced = 0;
            EXPECT_EQ(encode(stream, count, buffer.data() + at, output.data(), &produced), BE_ERR_SUCCESS);
            mp3.append(reinterpret_cast<char*>(output.data()), produced);
        }
        std::uint32_t produced = 0;
        EXPECT_EQ(deinit(stream, output.data(), &produced), BE_ERR_SUCCESS);
        mp3.append(reinterpret_cast<char*>(output.data()), produced);
        return mp3;
    }

    BEINITSTREAM init = nullptr;
    BEENCODECHUNK encode = nullptr;
    BEDEINITSTREAM deinit = nullptr;
    BECLOSESTREAM close = nullptr;
    BEWRITEVBRHEADER writeVbrHeader = nullptr;
};

TEST_F(LameEncoderTest, AVoiceStreamTakesFrameSizedChunksUnderDistinctHandles) {
    BE_CONFIG config = VoiceConfig();
    std::uint32_t chunk = 0;
    std::uint32_t size = 0;
    HBE_STREAM first = 0;
    HBE_STREAM second = 0;
    ASSERT_EQ(init(&config, &chunk, &size, &first), BE_ERR_SUCCESS);
    ASSERT_EQ(init(&config, &chunk, &size, &second), BE_ERR_SUCCESS);
    EXPECT_EQ(chunk, 576u); // one MPEG-2.5 frame of one channel
    EXPECT_GE(size, 7200u); // room for the flush
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);

    // More samples than a chunk could overflow the output buffer: refused.
    std::vector<std::int16_t> samples(chunk + 1);
    std::vector<std::uint8_t> output(size);
    std::uint32_t produced = 99;
    EXPECT_EQ(encode(first, chunk + 1, samples.data(), output.data(), &produced),
              BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(produced, 0u);

    EXPECT_EQ(close(first), BE_ERR_SUCCESS);
    EXPECT_EQ(close(first), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(encode(first, chunk, samples.data(), output.data(), &produced), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(deinit(0, output.data(), &produced), BE_ERR_INVALID_HANDLE);
    EXPECT_EQ(close(second), BE_ERR_SUCCESS);
}

TEST_F(LameEncoderTest, RefusesRecordsItCannotEncode) {
    std::uint32_t chunk = 0;
    std::uint32_t size = 0;
    HBE_STREAM stream = 0;
    BE_CONFIG config = VoiceConfig();
    config.dwConfig = 0; // the older MP3 form of the record
    EXPECT_EQ(init(&config, &chunk, &size, &stream), BE_ERR_INVALID_FORMAT);
    config = VoiceConfig();
    config.dwSampleRate = 0;
    EXPECT_EQ(init(&config, &chunk, &size, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
    config = VoiceConfig();
    EXPECT_EQ(init(nullptr, &chunk, &size, &stream), BE_ERR_INVALID_FORMAT_PARAMETERS);
    EXPECT_EQ(init(&config, &chunk, &size, nullptr), BE_ERR_INVALID_FORMAT_PARAMETERS);
}

TEST_F(LameEncoderTest, WritesAVbrHeaderOnlyWhenAskedFor) {
    std::vector<std::int16_t> tone = testenv::ToneSamples(440, 2);
    std::string path = testenv::PrefixDir() + "/drive_c/tone.mp3";

    // Without the header the file is left as it is.
    HBE_STREAM stream = 0;
    std::string plain = Encode(VoiceConfig(), tone, stream);
    EXPECT_EQ(close(stream), BE_ERR_SUCCESS);
    testenv::WriteHostFile(path, plain);
    EXPECT_EQ(writeVbrHeader("C:\\tone.mp3"), BE_ERR_SUCCESS);
    EXPECT_EQ(testenv::ReadHostFile(path), plain);
    EXPECT_EQ(plain.find("Xing"), std::string::npos);

    BE_CONFIG config = VoiceConfig();
    config.bEnableVBR = 1;
    config.nVBRQuality = 4;
    config.bWriteVBRHeader = 1;
    std::string vbr = Encode(config, tone, stream);
    EXPECT_EQ(close(stream), BE_ERR_SUCCESS);
    testenv::WriteHostFile(path, vbr);
    EXPECT_EQ(writeVbrHeader("C:\\tone.mp3"), BE_ERR_SUCCESS);
    std::string written = testenv::ReadHostFile(path);
    EXPECT_EQ(written.size(), vbr.size());
    EXPECT_NE(written.substr(0, 200).find("Xing"), std::string::npos);
    EXPECT_NE(written, vbr); // the frame counts were filled in

    unsigned rate = 0;
    std::vector<std::int16_t> sound = testenv::DecodeMp3(path, rate);
    EXPECT_NEAR(testenv::DominantFrequency(sound, rate), 440, 10);
}

// A caller that closed a VBR stream without writing its header, then encodes a CBR file: the
// header left over is not the CBR file's and must not land on its first frame. The VBR file still
// gets its own header afterwards, also with frames protected by a CRC.
TEST_F(LameEncoderTest, WritesTheHeaderOfTheStreamWhoseFileItIsGivenOnly) {
    for (bool crc : {false, true}) {
        std::vector<std::int16_t> tone = testenv::ToneSamples(440, 2);
        std::string vbrPath = testenv::PrefixDir() + "/drive_c/vbr.mp3";
        std::string cbrPath = testenv::PrefixDir() + "/drive_c/cbr.mp3";

        BE_CONFIG config = VoiceConfig();
        config.bEnableVBR = 1;
        config.nVBRQuality = 4;
        config.bWriteVBRHeader = 1;
        config.bCRC = crc ? 1 : 0;
        HBE_STREAM stream = 0;
        std::string vbr = Encode(config, tone, stream);
        EXPECT_EQ(close(stream), BE_ERR_SUCCESS);
        testenv::WriteHostFile(vbrPath, vbr);

        std::string cbr = Encode(VoiceConfig(), tone, stream);
        EXPECT_EQ(close(stream), BE_ERR_SUCCESS);
        testenv::WriteHostFile(cbrPath, cbr);
        EXPECT_EQ(writeVbrHeader("C:\\cbr.mp3"), BE_ERR_SUCCESS);
        EXPECT_EQ(testenv::ReadHostFile(cbrPath), cbr) << crc;
        unsigned rate = 0;
        std::vector<std::int16_t> sound = testenv::DecodeMp3(cbrPath, rate);
        EXPECT_NEAR(sound.size(), tone.size(), 2304u) << crc; // the encoder delay and padding
        EXPECT_NEAR(testenv::DominantFrequency(sound, rate), 440, 10) << crc;

        EXPECT_EQ(writeVbrHeader("C:\\vbr.mp3"), BE_ERR_SUCCESS);
        std::string written = testenv::ReadHostFile(vbrPath);
        EXPECT_EQ(written.size(), vbr.size()) << crc;
        EXPECT_NE(written.substr(0, 200).find("Xing"), std::string::npos) << crc;
        // Written once: a second call finds no header left for the file.
        EXPECT_EQ(writeVbrHeader("C:\\vbr.mp3"), BE_ERR_SUCCESS);
        EXPECT_EQ(testenv::ReadHostFile(vbrPath), written) << crc;
    }
}

} // namespace
