#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"
#include "framework/media/Mmsystem.h"
#include "framework/time/Clock.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

// A "waveaudio" recording through the real ALSA library, from a capture device made of a file.
// The process clock is the test's, so a recording of seconds takes no seconds.
class MciWaveAudioTest : public ::testing::Test {
protected:
    void SetUp() override {
        fw::SetClockSource([this] { return now.load(); });
        tone = testenv::ToneSamples(440, 4);
        rawPath = testenv::PrefixDir() + "/tone.raw";
        testenv::WriteHostFile(rawPath, testenv::SampleBytes(tone));
        testenv::UseFileCaptureDevice(rawPath);
    }

    void TearDown() override {
        if (device) {
            mciSendCommandA(device, MCI_CLOSE, 0, 0);
        }
        fw::SetClockSource(nullptr);
    }

    MCIERROR Open() {
        MCI_OPEN_PARMSA open;
        open.lpstrDeviceType = "waveaudio";
        open.lpstrElementName = "";
        MCIERROR error = mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT,
                                         reinterpret_cast<DWORD_PTR>(&open));
        device = open.wDeviceID;
        return error;
    }

    MCIERROR SetVoiceFormat() {
        MCI_WAVE_SET_PARMS set;
        set.wFormatTag = WAVE_FORMAT_PCM;
        set.nChannels = 1;
        set.nSamplesPerSec = 8000;
        set.nAvgBytesPerSec = 16000;
        set.nBlockAlign = 2;
        set.wBitsPerSample = 16;
        return mciSendCommandA(device, MCI_SET, MCI_WAIT | kAllWaveSetFlags,
                               reinterpret_cast<DWORD_PTR>(&set));
    }

    MCIERROR Record() { return mciSendCommandA(device, MCI_RECORD, 0, 0); }

    MCIERROR Save(const char* path) {
        MCI_SAVE_PARMSA save;
        save.lpfilename = path;
        return mciSendCommandA(device, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE,
                               reinterpret_cast<DWORD_PTR>(&save));
    }

    DWORD Status(DWORD item) {
        MCI_STATUS_PARMS status;
        status.dwItem = item;
        EXPECT_EQ(mciSendCommandA(device, MCI_STATUS, MCI_STATUS_ITEM, reinterpret_cast<DWORD_PTR>(&status)),
                  0u);
        return static_cast<DWORD>(status.dwReturn);
    }

    // Moves the clock on and waits (in real time, briefly) until the device has caught up.
    void RecordFor(long milliseconds) {
        now += milliseconds;
        DWORD target = Status(MCI_STATUS_LENGTH) + static_cast<DWORD>(milliseconds);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Status(MCI_STATUS_LENGTH) < target && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(Status(MCI_STATUS_LENGTH), target);
    }

    static constexpr DWORD kAllWaveSetFlags = MCI_WAVE_SET_FORMATTAG | MCI_WAVE_SET_CHANNELS |
                                              MCI_WAVE_SET_SAMPLESPERSEC | MCI_WAVE_SET_AVGBYTESPERSEC |
                                              MCI_WAVE_SET_BLOCKALIGN | MCI_WAVE_SET_BITSPERSAMPLE;
    static constexpr const char* kWavPath = "C:\\rec.wav";

    std::atomic<long> now{1000};
    std::vector<std::int16_t> tone;
    std::string rawPath;
    MCIDEVICEID device = 0;
};

std::uint32_t Le32(const std::string& bytes, size_t at) {
    return static_cast<std::uint32_t>(
        static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8 |
        static_cast<unsigned char>(bytes[at + 2]) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 3])) << 24);
}

TEST_F(MciWaveAudioTest, SavesWhatTheDeviceDeliveredAfterAFortyFourByteHeader) {
    ASSERT_EQ(Open(), 0u);
    EXPECT_NE(device, 0u);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    ASSERT_EQ(Record(), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), MCI_MODE_RECORD);
    RecordFor(2000);
    // An older recording of the name, which another instance of the program is reading, and a
    // file under the temporary name this save would take first.
    const std::string old(100000, 'o');
    testenv::WriteHostFile(fw::ToHostPath(kWavPath), old);
    std::ifstream reader(fw::ToHostPath(kWavPath), std::ios::binary);
    const std::string squatter =
        testenv::PrefixDir() + "/drive_c/~rec.wav." + std::to_string(getpid()) + ".1.tmp";
    testenv::WriteHostFile(squatter, "someone else's");
    ASSERT_EQ(Save(kWavPath), 0u);
    EXPECT_EQ(Status(MCI_STATUS_MODE), MCI_MODE_STOP);
    // The save replaced the file whole: the reader still has the old one, every byte of it.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), std::istreambuf_iterator<char>()), old);
    EXPECT_EQ(testenv::ReadHostFile(squatter), "someone else's");

    std::string wav = testenv::ReadHostFile(fw::ToHostPath(kWavPath));
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(Le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(Le32(wav, 16), 16u);
    EXPECT_EQ(Le32(wav, 20), 1u | 1u << 16); // PCM, one channel
    EXPECT_EQ(Le32(wav, 24), 8000u);
    EXPECT_EQ(Le32(wav, 28), 16000u);
    EXPECT_EQ(Le32(wav, 32), 2u | 16u << 16); // block alignment 2, 16 bits
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(Le32(wav, 40), wav.size() - 44);
    // Two seconds of sound, and no more than the pacing's slack beyond them.
    size_t data = wav.size() - 44;
    EXPECT_GE(data, 2u * 16000u);
    EXPECT_LE(data, 2u * 16000u + 16000u / 2);
    // The device played the tone file: the recording is its first bytes, unchanged.
    EXPECT_EQ(wav.substr(44), testenv::SampleBytes(tone).substr(0, data));
}

TEST_F(MciWaveAudioTest, NeverTakesMoreSoundThanTheClockAllows) {
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    ASSERT_EQ(Record(), 0u);
    // The file device could deliver all four seconds at once; the clock stands still. The device
    // may run ahead of the clock by the pacing's slack (200 ms) and one read (50 ms), no more, so
    // after longer than that in real time a recorder paced by the real clock would hold more.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_LE(Status(MCI_STATUS_LENGTH), 300u);
    RecordFor(1000);
    EXPECT_LE(Status(MCI_STATUS_LENGTH), 1300u);
}

TEST_F(MciWaveAudioTest, StopKeepsTheSoundAndRecordAppends) {
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    ASSERT_EQ(Record(), 0u);
    RecordFor(1000);
    ASSERT_EQ(mciSendCommandA(device, MCI_STOP, MCI_WAIT, 0), 0u);
    DWORD first = Status(MCI_STATUS_LENGTH);
    now += 5000; // time passes while stopped: nothing is recorded
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Status(MCI_STATUS_LENGTH), first);
    ASSERT_EQ(Record(), 0u);
    RecordFor(500);
    ASSERT_EQ(Save(kWavPath), 0u);
    size_t data = testenv::ReadHostFile(fw::ToHostPath(kWavPath)).size() - 44;
    EXPECT_GE(data, (first + 500u) * 16u);
}

TEST_F(MciWaveAudioTest, RecordsFromTheDeviceNamedInThePrefix) {
    std::string other = testenv::PrefixDir() + "/other.raw";
    auto low = testenv::ToneSamples(300, 2);
    testenv::WriteHostFile(other, testenv::SampleBytes(low));
    testenv::UseFileCaptureDevice(rawPath, {{"voice", other}});
    testenv::WriteHostFile(fw::PrefixFile("recorder-device"), " voice \n");
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    ASSERT_EQ(Record(), 0u);
    RecordFor(1000);
    ASSERT_EQ(Save(kWavPath), 0u);
    std::string wav = testenv::ReadHostFile(fw::ToHostPath(kWavPath));
    EXPECT_EQ(wav.substr(44), testenv::SampleBytes(low).substr(0, wav.size() - 44));
}

TEST_F(MciWaveAudioTest, WithoutACaptureDeviceRecordingFailsAndAnEmptyRecordingStillSaves) {
    testenv::UseNoCaptureDevice();
    ASSERT_EQ(Open(), 0u);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    // The failure is the caller's to report: the sound library says nothing on the terminal.
    ::testing::internal::CaptureStderr();
    MCIERROR recorded = Record();
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(recorded, MCIERR_WAVE_INPUTSUNSUITABLE);
    EXPECT_EQ(said, "");
    EXPECT_EQ(Status(MCI_STATUS_MODE), MCI_MODE_STOP);
    ASSERT_EQ(Save(kWavPath), 0u);
    EXPECT_EQ(testenv::ReadHostFile(fw::ToHostPath(kWavPath)).size(), 44u);
}

TEST_F(MciWaveAudioTest, ClosedDevicesAndBadCommandsGiveMciErrors) {
    ASSERT_EQ(Open(), 0u);
    MCIDEVICEID closed = device;
    ASSERT_EQ(mciSendCommandA(closed, MCI_CLOSE, 0, 0), 0u);
    device = 0;
    MCI_SAVE_PARMSA save;
    save.lpfilename = kWavPath;
    EXPECT_EQ(mciSendCommandA(closed, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE, reinterpret_cast<DWORD_PTR>(&save)),
              MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommandA(0, MCI_SAVE, MCI_WAIT | MCI_SAVE_FILE, reinterpret_cast<DWORD_PTR>(&save)),
              MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(mciSendCommandA(0, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
    EXPECT_EQ(GetFileAttributesA(kWavPath), INVALID_FILE_ATTRIBUTES);

    MCI_OPEN_PARMSA open;
    open.lpstrDeviceType = "cdaudio";
    open.lpstrElementName = "";
    EXPECT_EQ(
        mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)),
        MCIERR_INVALID_DEVICE_NAME);
    EXPECT_EQ(mciSendCommandA(0, MCI_OPEN, MCI_OPEN_TYPE, 0), MCIERR_NULL_PARAMETER_BLOCK);

    ASSERT_EQ(Open(), 0u);
    EXPECT_EQ(mciSendCommandA(device, MCI_SAVE, MCI_WAIT, reinterpret_cast<DWORD_PTR>(&save)),
              MCIERR_UNNAMED_RESOURCE);
    MCI_WAVE_SET_PARMS set;
    set.wFormatTag = 2; // not PCM
    EXPECT_EQ(mciSendCommandA(device, MCI_SET, MCI_WAVE_SET_FORMATTAG, reinterpret_cast<DWORD_PTR>(&set)),
              MCIERR_OUTOFRANGE);
    set.wFormatTag = WAVE_FORMAT_PCM;
    set.nChannels = 1;
    set.nBlockAlign = 4; // does not fit one 16-bit channel
    EXPECT_EQ(mciSendCommandA(device, MCI_SET, MCI_WAVE_SET_CHANNELS | MCI_WAVE_SET_BLOCKALIGN,
                              reinterpret_cast<DWORD_PTR>(&set)),
              MCIERR_OUTOFRANGE);
    ASSERT_EQ(SetVoiceFormat(), 0u);
    ASSERT_EQ(Record(), 0u);
    EXPECT_EQ(SetVoiceFormat(), MCIERR_NONAPPLICABLE_FUNCTION);
    EXPECT_EQ(mciSendCommandA(device, 0x0999, 0, 0), MCIERR_UNRECOGNIZED_COMMAND);
    // A file that cannot be made: the folder does not exist.
    EXPECT_EQ(Save("C:\\no such folder\\rec.wav"), MCIERR_FILE_NOT_SAVED);
}

} // namespace
