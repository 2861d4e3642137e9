#pragma once

#include "client/services/CachePaths.h"
#include "framework/media/Mmsystem.h"
#include "framework/time/Clock.h"
#include "tests/client/app/MainDialogFixture.h"
#include "tests/support/SoundFixtures.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

inline bool Exists(const std::string& hostPath) {
    return std::filesystem::exists(hostPath);
}

// A host file's size; -1 when it is missing.
inline long long SizeOf(const std::string& hostPath) {
    std::error_code error;
    auto size = std::filesystem::file_size(hostPath, error);
    return error ? -1 : static_cast<long long>(size);
}

inline long CountOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<long>(std::count(lines.begin(), lines.end(), line));
}

// The main dialog with a voice to record: ALSA's default capture device plays a 440 Hz tone from a
// file, the process clock is the test's, and the encoder library is installed in the program
// folder as the program's installer puts it.
class RecorderTest : public MainDialogTest {
protected:
    void SetUp() override {
        MainDialogTest::SetUp();
        InstallLoadingMovie();
        fw::SetClockSource([this] { return now.load(); });
        std::string raw = testenv::PrefixDir() + "/voice.raw";
        testenv::WriteHostFile(raw, testenv::SampleBytes(testenv::ToneSamples(kToneFrequency, 12)));
        testenv::UseFileCaptureDevice(raw);
        InstallEncoder(testenv::BinDir() + "/lame_enc.dll");
        server.CheckUploadKeys();
    }

    void TearDown() override {
        fw::SetClockSource(nullptr);
        MainDialogTest::TearDown();
    }

    void InstallEncoder(const std::string& library) {
        std::filesystem::copy_file(library, fw::ToHostPath(kProgramFolder) + "/lame_enc.dll",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void RemoveEncoder() { std::filesystem::remove(fw::ToHostPath(kProgramFolder) + "/lame_enc.dll"); }

    // Lets the recording run for the time given: the clock moves on and the test waits (briefly,
    // in real time) until the capture thread has taken that much sound.
    void RecordFor(FlashBridge& bridge, long milliseconds) {
        now += milliseconds;
        MCI_STATUS_PARMS status;
        status.dwItem = MCI_STATUS_LENGTH;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        do {
            ASSERT_EQ(mciSendCommandA(bridge.recordDeviceId, MCI_STATUS, MCI_STATUS_ITEM,
                                      reinterpret_cast<DWORD_PTR>(&status)),
                      0u);
            if (status.dwReturn >= recorded + static_cast<DWORD_PTR>(milliseconds)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < deadline);
        ASSERT_GE(status.dwReturn, recorded + static_cast<DWORD_PTR>(milliseconds));
        recorded = status.dwReturn;
    }

    static std::string HostCachePath(const std::string& url) {
        return fw::ToHostPath(GetCachePath(url.c_str()));
    }
    static std::string WavOf(const std::string& name) {
        return HostCachePath("http://localhost/" + name + ".wav");
    }
    static std::string Mp3Of(const std::string& name) {
        return HostCachePath("http://localhost/" + name + ".mp3");
    }
    static std::string Reply(const std::string& text) { return "<string>" + text + "</string>"; }

    static constexpr double kToneFrequency = 440;

    std::atomic<long> now{5000};
    DWORD_PTR recorded = 0;
};
