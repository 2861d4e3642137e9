#pragma once

#include "framework/media/CaptureStream.h"
#include "framework/media/Mmsystem.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace fw {

// One open "waveaudio" device: a new recording in a format, the sound recorded so far, and the
// capture thread while it records.
//
// The sound is spooled to an unnamed temporary file, not held in memory, so a recording that runs
// for hours costs disk, not memory.
//
// Threads: the MCI command layer calls it under its lock; the capture thread it starts touches
// only the spool, the stream and the counters.
class WaveRecording {
public:
    WaveRecording() = default;
    ~WaveRecording();
    WaveRecording(const WaveRecording&) = delete;
    WaveRecording& operator=(const WaveRecording&) = delete;

    // Validates and keeps the format; refused while recording.
    MCIERROR SetFormat(const MCI_WAVE_SET_PARMS& parms, DWORD flags);
    // Opens the capture device and starts the capture thread; recording while recording is fine.
    MCIERROR Record(const std::string& deviceName);
    // Stops the capture thread and closes the device; the sound stays.
    void Stop();
    // Stops, then writes the recording as a RIFF WAVE file at the Windows path.
    MCIERROR Save(const char* windowsPath);

    bool Recording() const { return thread_.joinable(); }
    // Milliseconds of sound recorded so far.
    DWORD LengthMs() const;

private:
    void Capture(std::unique_ptr<CaptureStream> stream, long startClock, std::uint64_t framesAtStart);
    MCIERROR EnsureSpool();
    std::uint64_t Frames() const { return bytes_.load() / BlockAlign(); }
    unsigned BlockAlign() const { return format_.channels * format_.bitsPerSample / 8; }

    CaptureFormat format_;
    int spool_ = -1;
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace fw
