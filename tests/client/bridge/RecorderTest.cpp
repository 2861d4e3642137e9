/*
 * Drives the main dialog's recorder through the movie's requests, the Enter key and the periodic
 * timer, and checks the bridge's device id and start stamp, the cache's WAV and MP3, and the log.
 * Each test acts inside RunDialog and moves the fixture's clock `now` by hand. RecordFor moves the
 * clock and waits for the capture thread, so a later end finds that much sound. A successful end
 * leaves only the MP3, while a conversion that cannot run leaves the WAV.
 */
#include "client/app/RIrorozUdarurUvi.h"
#include "framework/ui/display/UserInput.h"
#include "tests/client/bridge/RecorderFixture.h"

#include <algorithm>

namespace {

TEST_F(RecorderTest, TheMovieRecordsAVoiceThatEndsAsSoundInTheCache) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        EXPECT_NE(dialog.bridge.recordDeviceId, 0u);
        // The stamp is the test clock's reading when the start came, 5000 here since the clock has
        // not moved yet.
        EXPECT_EQ(dialog.bridge.recordStart, now.load());
        RecordFor(dialog.bridge, 7000);

        EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {"word"})), Reply("0"));
        // Ending clears both the device id and the stamp; zero in both means no recording runs.
        EXPECT_EQ(dialog.bridge.recordDeviceId, 0u);
        EXPECT_EQ(dialog.bridge.recordStart, 0);
    });
    // The WAV is removed once its MP3 is written.
    EXPECT_FALSE(Exists(WavOf("word")));
    // At the encoder's 8 kbit/s, about 1 KB a second, seven seconds pass 5120 bytes while the
    // one-second take below stays under it.
    ASSERT_GE(SizeOf(Mp3Of("word")), 5120);
    EXPECT_EQ(CountOf(LogLines(), "rec|word"), 1);

    // A real decoder hears the tone, for as long as it was recorded.
    unsigned rate = 0;
    std::vector<std::int16_t> sound = testenv::DecodeMp3(Mp3Of("word"), rate);
    ASSERT_EQ(rate, 8000u);
    double seconds = static_cast<double>(sound.size()) / rate;
    // The decoded length must match the 7000 ms moved on the clock, at most 0.1 s short or 0.6 s
    // long.
    EXPECT_GT(seconds, 6.9);
    EXPECT_LT(seconds, 7.6);
    EXPECT_NEAR(testenv::DominantFrequency(sound, rate), kToneFrequency, 10);
}

TEST_F(RecorderTest, ARecordingTooShortForTheServerKeepsItsMp3ButFails) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        RecordFor(dialog.bridge, 1000);
        // The take is too short, so the end answers -21 even though its MP3 is kept.
        EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {"short"})), Reply("-21"));
    });
    EXPECT_FALSE(Exists(WavOf("short")));
    EXPECT_GT(SizeOf(Mp3Of("short")), 0);
    EXPECT_LT(SizeOf(Mp3Of("short")), 5120);
}

TEST_F(RecorderTest, EnterStartsARecordingAndASecondStartDiscardsTheFirst) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        // Enter starts a recording just as the movie's start request does.
        fw::PressKey(dialog.m_hWnd, VK_RETURN);
        MCIDEVICEID first = dialog.bridge.recordDeviceId;
        EXPECT_NE(first, 0u);
        EXPECT_EQ(dialog.bridge.recordStart, now.load());
        EXPECT_TRUE(IsWindow(dialog.m_hWnd));

        now += 3000;
        // A second start, with one running, opens a new device and closes the first.
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        EXPECT_NE(dialog.bridge.recordDeviceId, first);
        EXPECT_EQ(dialog.bridge.recordStart, now.load());
        // The first recording's device is gone.
        EXPECT_EQ(mciSendCommandA(first, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);

        // The discard answers -1, yet it still closes the device and clears the stamp.
        EXPECT_EQ(movie->Request(Invoke("_ac_discardrecord")), Reply("-1"));
        EXPECT_EQ(dialog.bridge.recordDeviceId, 0u);
        EXPECT_EQ(dialog.bridge.recordStart, 0);
    });
}

TEST_F(RecorderTest, ClosingTheWindowDiscardsARunningRecording) {
    MCIDEVICEID device = 0;
    RunDialog([this, &device](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        device = dialog.bridge.recordDeviceId;
    });
    ASSERT_NE(device, 0u);
    // Closing the dialog at the end of RunDialog closed the device, so MCI no longer knows its id.
    EXPECT_EQ(mciSendCommandA(device, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
}

TEST_F(RecorderTest, TheTimerAbandonsARecordingOnceAfterTwoMinutes) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        // With the start stamped at 5000, the clock at 126000 is exactly 121000 ms on, which the
        // timer still allows.
        now += 121000;
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
        EXPECT_NE(dialog.bridge.recordDeviceId, 0u);

        // One millisecond more is past the limit, so this tick abandons the recording.
        now += 1;
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
        EXPECT_EQ(dialog.bridge.recordDeviceId, 0u);
        EXPECT_EQ(dialog.bridge.recordStart, 0);
        // A later tick finds no recording and must not log the timeout again; the log counts it
        // once.
        now += 16000;
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);

        // Ending it now saves to a closed device.
        EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {"late"})), Reply("-21"));
    });
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(CountOf(lines, "sys|录音超时，自动放弃"), 1);
    std::string wav = GetCachePath("http://localhost/late.wav").Str();
    // The failed save logs its code followed directly by the WAV's cache path.
    EXPECT_EQ(CountOf(lines, "rec|结束录音失败,error=257" + wav), 1);
    EXPECT_FALSE(Exists(WavOf("late")));
    EXPECT_FALSE(Exists(Mp3Of("late")));
}

TEST_F(RecorderTest, ARecordingEndedBeforeTheTimerSeesItIsKeptHoweverOld) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        RecordFor(dialog.bridge, 7000);
        // The take is well past two minutes old, but it ends before any tick, so it is saved.
        now += 200000;
        EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {"old"})), Reply("0"));
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
    });
    EXPECT_GE(SizeOf(Mp3Of("old")), 5120);
    EXPECT_EQ(CountOf(LogLines(), "sys|录音超时，自动放弃"), 0);
}

TEST_F(RecorderTest, AFailedRestartKeepsTheOldStampSoTheTimerClosesTheDeviceOnce) {
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
        std::int32_t started = dialog.bridge.recordStart;
        // From here on a start finds no capture device.
        testenv::UseNoCaptureDevice();
        now += 1000;
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("-1"));
        // The new device was opened and set before its recording failed; it stays open.
        EXPECT_NE(dialog.bridge.recordDeviceId, 0u);
        // The failed restart keeps the first start's stamp, so the timer still measures from it.
        EXPECT_EQ(dialog.bridge.recordStart, started);
        // One millisecond past the limit, counted from the kept stamp.
        now = started + 121001;
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
        EXPECT_EQ(dialog.bridge.recordDeviceId, 0u);
        // The device is already closed, so this second tick must not log the timeout again.
        dialog.SendMessage(WM_TIMER, kPeriodicTimerId, 0);
    });
    std::vector<std::string> lines = LogLines();
    EXPECT_EQ(CountOf(lines, "sys|开始录音失败,error=328"), 1);
    EXPECT_EQ(CountOf(lines, "sys|录音超时，自动放弃"), 1);
}

TEST_F(RecorderTest, WithoutACaptureDeviceTheStartFailsAndIsLogged) {
    testenv::UseNoCaptureDevice();
    RunDialog([this](RIrorozUdarurUvi& dialog) {
        EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("-1"));
        EXPECT_EQ(dialog.bridge.recordStart, 0);
        fw::PressKey(dialog.m_hWnd, VK_RETURN);
        EXPECT_TRUE(IsWindow(dialog.m_hWnd));
    });
    // Both the request and the Enter key fail and log, which makes two lines and no message box.
    EXPECT_EQ(CountOf(LogLines(), "sys|开始录音失败,error=328"), 2);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(RecorderTest, AConversionThatCannotRunLeavesTheWav) {
    struct Case {
        const char* name;
        std::string library; // installed as lame_enc.dll; empty: none
    };
    const Case cases[] = {
        {"nolibrary", ""},
        {"partial", DIDUZI_TEST_PARTIAL_ENCODER},
    };
    for (const Case& c : cases) {
        if (c.library.empty()) {
            RemoveEncoder();
        } else {
            InstallEncoder(c.library);
        }
        movie.reset();
        RunDialog([this, &c](RIrorozUdarurUvi& dialog) {
            EXPECT_EQ(movie->Request(Invoke("_ac_startrecord")), Reply("0"));
            // Each RunDialog opens a new device whose length starts at zero, so the count of sound
            // taken so far starts again.
            recorded = 0;
            RecordFor(dialog.bridge, 7000);
            EXPECT_EQ(movie->Request(Invoke("_ac_endrecord", {c.name})), Reply("-21"));
        });
        // The WAV holds its 44-byte header and at least 16 bytes for each of the 7000 ms recorded.
        EXPECT_GE(SizeOf(WavOf(c.name)), 44 + 7000 * 16) << c.name;
        EXPECT_FALSE(Exists(Mp3Of(c.name))) << c.name;
    }
}

} // namespace
