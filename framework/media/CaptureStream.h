#pragma once

#include "framework/media/Mmsystem.h"

#include <memory>
#include <string>

namespace fw {

// The format a recording asks of the capture device: interleaved little-endian PCM.
struct CaptureFormat {
    unsigned rate = 8000;
    unsigned channels = 1;
    unsigned bitsPerSample = 16;
};

// One open capture device of the host (ALSA). The device's errors are mapped to MCI error
// numbers here, once.
//
// Threads: one thread at a time; the recorder opens it on the caller's thread and reads it on its
// capture thread.
class CaptureStream {
public:
    ~CaptureStream();
    CaptureStream(const CaptureStream&) = delete;
    CaptureStream& operator=(const CaptureStream&) = delete;

    // Opens the named device for capture in the format and starts it. Answers 0 and the stream, or
    // MCIERR_WAVE_INPUTSINUSE (busy), MCIERR_OUT_OF_MEMORY, or MCIERR_WAVE_INPUTSUNSUITABLE (no such
    // device, or it cannot record the format).
    static MCIERROR Open(const std::string& device, const CaptureFormat& format,
                         std::unique_ptr<CaptureStream>& stream);

    // Waits up to timeoutMs for sound and reads at most maxFrames frames (never more than one
    // period, so no read is larger than the device's buffer). Answers the frames read, 0 when none
    // came in time, or -1 when the device failed and cannot go on; an overrun is recovered from.
    long Read(void* buffer, unsigned long maxFrames, int timeoutMs);

    // Frames the device delivers at a time.
    unsigned long PeriodFrames() const;

private:
    struct Device;
    explicit CaptureStream(std::unique_ptr<Device> device);
    std::unique_ptr<Device> device_;
};

} // namespace fw
