#include "client/bridge/EncoderEntryPoints.h"

#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// The conversion on its own, with the build's encoder library in the program folder.
class EncoderEntryPointsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string folder = fw::ToHostPath("C:\\app");
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(testenv::BinDir() + "/lame_enc.dll", folder + "/lame_enc.dll");
        fw::SetModuleFileNameOverride("C:\\app\\diduzi.exe");
        std::filesystem::create_directories(fw::ToHostPath("C:\\rec"));
    }

    void TearDown() override { fw::SetModuleFileNameOverride(""); }

    // A WAV file as the recorder saves it: a 44-byte header (the converter does not read it), then
    // the samples.
    static void PutWav(const char* path, const std::string& samples) {
        testenv::WriteHostFile(fw::ToHostPath(path), std::string(44, 'H') + samples);
    }

    static long long SizeOf(const char* path) {
        std::error_code error;
        auto size = std::filesystem::file_size(fw::ToHostPath(path), error);
        return error ? -1 : static_cast<long long>(size);
    }
};

TEST_F(EncoderEntryPointsTest, ConvertsEveryChunkOfTheWavToSound) {
    PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(1000, 5)));
    EncoderEntryPoints encoder;
    ASSERT_EQ(encoder.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), 0);
    EXPECT_NE(encoder.beInitStream, nullptr);
    EXPECT_NE(encoder.beWriteVBRHeader, nullptr);
    // The WAV is the caller's to delete.
    EXPECT_GT(SizeOf("C:\\rec\\a.wav"), 0);

    unsigned rate = 0;
    std::vector<std::int16_t> sound = testenv::DecodeMp3(fw::ToHostPath("C:\\rec\\a.mp3"), rate);
    ASSERT_EQ(rate, 8000u);
    EXPECT_NEAR(static_cast<double>(sound.size()) / rate, 5.0, 0.2);
    EXPECT_NEAR(testenv::DominantFrequency(sound, rate), 1000, 10);
    // 9 kbit/s asked, the nearest rate LAME has is 8: five seconds are about 5 KB.
    EXPECT_NEAR(static_cast<double>(SizeOf("C:\\rec\\a.mp3")), 5000, 600);
}

TEST_F(EncoderEntryPointsTest, AWavWithoutSamplesGivesAnAlmostEmptyMp3) {
    for (const char* bytes : {"RIFF", ""}) {
        testenv::WriteHostFile(fw::ToHostPath("C:\\rec\\short.wav"), bytes);
        EncoderEntryPoints encoder;
        EXPECT_EQ(encoder.ConvertWavToMp3("C:\\rec\\short.wav", "C:\\rec\\short.mp3"), 0);
        EXPECT_LT(SizeOf("C:\\rec\\short.mp3"), 5120);
    }
}

TEST_F(EncoderEntryPointsTest, FilesThatCannotBeUsedGiveTheirCodes) {
    PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(440, 1)));
    struct Case {
        std::string wav;
        std::string mp3;
        int result;
    };
    const std::string longName = "C:\\rec\\" + std::string(250, 'x');
    const Case cases[] = {
        {"C:\\rec\\missing.wav", "C:\\rec\\b.mp3", -5},
        {"C:\\rec\\a.wav", "C:\\no such folder\\b.mp3", -51},
        {"", "", -5},
        // Paths longer than the converter's buffers are refused before anything is opened.
        {longName + ".wav", "C:\\rec\\b.mp3", -5},
        {"C:\\rec\\a.wav", longName + ".mp3", -5},
    };
    for (const Case& c : cases) {
        EncoderEntryPoints encoder;
        EXPECT_EQ(encoder.ConvertWavToMp3(c.wav.c_str(), c.mp3.c_str()), c.result) << c.wav << " " << c.mp3;
        EXPECT_EQ(SizeOf("C:\\rec\\b.mp3"), -1);
    }
}

TEST_F(EncoderEntryPointsTest, AnMp3ThatCannotBeWrittenWholeIsAFailure) {
    // Files may not grow past 2000 bytes: a long sound is lost on a chunk's write, a shorter one
    // (held in the file's buffer until the end) when the file is closed. Neither leaves an MP3 or
    // its temporary file behind, and an older MP3 of the name stays as it was.
    const struct {
        double seconds;
        int result;
    } cases[] = {{5, -12}, {2, -22}};
    for (const auto& c : cases) {
        PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(440, c.seconds)));
        testenv::WriteHostFile(fw::ToHostPath("C:\\rec\\a.mp3"), "older");
        struct rlimit saved {};
        getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit small = saved;
        small.rlim_cur = 2000;
        auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        EncoderEntryPoints encoder;
        int result = encoder.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3");
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, oldHandler);
        EXPECT_EQ(result, c.result) << c.seconds;
        EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath("C:\\rec\\a.mp3")), "older");
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fw::ToHostPath("C:\\rec"))) {
            files += entry.path().filename().string()[0] == '~' ? 1 : 0;
        }
        EXPECT_EQ(files, 0) << "a temporary file was left";
    }
}

TEST_F(EncoderEntryPointsTest, ALibraryMissingOrIncompleteGivesItsCode) {
    PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(440, 1)));
    std::filesystem::remove(fw::ToHostPath("C:\\app\\lame_enc.dll"));
    EncoderEntryPoints missing;
    EXPECT_EQ(missing.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), -1);

    std::filesystem::copy_file(DIDUZI_TEST_PARTIAL_ENCODER, fw::ToHostPath("C:\\app\\lame_enc.dll"));
    EncoderEntryPoints partial;
    testing::internal::CaptureStdout();
    EXPECT_EQ(partial.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unable to get LAME interfaces");
    EXPECT_EQ(SizeOf("C:\\rec\\a.mp3"), -1);
}

} // namespace
