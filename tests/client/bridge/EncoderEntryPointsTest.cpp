#include "client/bridge/EncoderEntryPoints.h"

#include "framework/fs/Prefix.h"
#include "framework/fs/ShellApi.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

    // Makes the folder the program folder, with the library as its lame_enc.dll (none when empty).
    static void InstallEncoder(const char* folder, const std::string& library) {
        std::string host = fw::ToHostPath(folder);
        std::filesystem::create_directories(host);
        if (!library.empty()) {
            std::filesystem::copy_file(library, host + "/lame_enc.dll");
        }
        fw::SetModuleFileNameOverride(CString(folder) + "\\diduzi.exe");
    }

    // Temporary files in the recordings' folder.
    static int Temporaries() {
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(fw::ToHostPath("C:\\rec"))) {
            files += entry.path().filename().string()[0] == '~' ? 1 : 0;
        }
        return files;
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
    // (held in the file's buffer until the end) when the file is closed. Neither leaves an MP3 of
    // the name or a temporary file behind: an older MP3 of the name would pass for this recording.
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
        EXPECT_EQ(SizeOf("C:\\rec\\a.mp3"), -1) << c.seconds;
        EXPECT_EQ(Temporaries(), 0) << "a temporary file was left";
    }
}

TEST_F(EncoderEntryPointsTest, AConversionThatFailsOnceTheMp3IsBegunLeavesNoMp3OfTheName) {
    InstallEncoder("C:\\failing", DIDUZI_TEST_FAILING_ENCODER);
    PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(440, 2)));
    const struct {
        const char* step;
        int result;
    } cases[] = {{"init", -7}, {"chunk", -11}, {"deinit", -21}, {"throw", 0}};
    for (const auto& c : cases) {
        testenv::WriteHostFile(fw::ToHostPath("C:\\rec\\a.mp3"), "older");
        setenv("DIDUZI_TEST_ENCODER_FAILS", c.step, 1);
        EncoderEntryPoints encoder;
        if (c.result == 0) {
            // A failed allocation leaves the conversion by an exception.
            EXPECT_THROW(encoder.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), std::bad_alloc);
        } else {
            EXPECT_EQ(encoder.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), c.result) << c.step;
        }
        unsetenv("DIDUZI_TEST_ENCODER_FAILS");
        EXPECT_EQ(SizeOf("C:\\rec\\a.mp3"), -1) << c.step;
        EXPECT_EQ(Temporaries(), 0) << c.step << ": a temporary file was left";
        EXPECT_GT(SizeOf("C:\\rec\\a.wav"), 44) << c.step;
    }
    // The same library, failing nowhere, replaces the older MP3 with the new one.
    testenv::WriteHostFile(fw::ToHostPath("C:\\rec\\a.mp3"), "older");
    EncoderEntryPoints encoder;
    EXPECT_EQ(encoder.ConvertWavToMp3("C:\\rec\\a.wav", "C:\\rec\\a.mp3"), 0);
    EXPECT_EQ(SizeOf("C:\\rec\\a.mp3"), 16000 + 16);
}

TEST_F(EncoderEntryPointsTest, AConversionThatFailsBeforeTheMp3IsBegunLeavesNoOlderOneEither) {
    PutWav("C:\\rec\\a.wav", testenv::SampleBytes(testenv::ToneSamples(440, 1)));
    // Each conversion finds an older MP3 of the name, which must not pass for its own.
    auto convert = [](const char* wav) {
        testenv::WriteHostFile(fw::ToHostPath("C:\\rec\\a.mp3"), "older");
        EncoderEntryPoints encoder;
        int result = encoder.ConvertWavToMp3(wav, "C:\\rec\\a.mp3");
        EXPECT_FALSE(std::filesystem::exists(fw::ToHostPath("C:\\rec\\a.mp3"))) << result;
        return result;
    };
    // The build's library loads here, so that the last case opens nothing but the two files.
    EXPECT_EQ(convert("C:\\rec\\missing.wav"), -5);

    // No file can be opened after the WAV: the MP3 is not created.
    int firstFree = -1;
    int secondFree = -1;
    for (int fd = 0; secondFree < 0; ++fd) {
        if (fcntl(fd, F_GETFD) == -1) {
            (firstFree < 0 ? firstFree : secondFree) = fd;
        }
    }
    struct rlimit saved {};
    getrlimit(RLIMIT_NOFILE, &saved);
    struct rlimit few = saved;
    few.rlim_cur = static_cast<rlim_t>(secondFree);
    setrlimit(RLIMIT_NOFILE, &few);
    int noFile = convert("C:\\rec\\a.wav");
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(noFile, -51);

    InstallEncoder("C:\\partial", DIDUZI_TEST_PARTIAL_ENCODER);
    testing::internal::CaptureStdout();
    EXPECT_EQ(convert("C:\\rec\\a.wav"), -2);
    testing::internal::GetCapturedStdout();
    InstallEncoder("C:\\none", "");
    EXPECT_EQ(convert("C:\\rec\\a.wav"), -1);

    EXPECT_EQ(Temporaries(), 0) << "a temporary file was left";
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
