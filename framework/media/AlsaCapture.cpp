#include "framework/media/CaptureStream.h"
#include "framework/media/Mmsystem.h"

#include <alsa/asoundlib.h>
#include <cerrno>
#include <mutex>

namespace fw {
namespace {

struct PcmCloser {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
using PcmPtr = std::unique_ptr<snd_pcm_t, PcmCloser>;

// A short period keeps each read small and lets the capture thread see a stop request soon.
constexpr unsigned kPeriodMicroseconds = 50000;
constexpr unsigned kBufferMicroseconds = 500000;

MCIERROR MciErrorFromAlsa(int error) {
    switch (-error) {
    case EBUSY:
    case EAGAIN:
        return MCIERR_WAVE_INPUTSINUSE;
    case ENOMEM:
        return MCIERR_OUT_OF_MEMORY;
    default:
        // No such device, no permission, or a format the device cannot record: as on a machine
        // without a suitable microphone.
        return MCIERR_WAVE_INPUTSUNSUITABLE;
    }
}

// The library's own messages ("Unknown PCM default" and the like, several for one failed open)
// would go to the terminal. The caller gets the failure as an MCI error and reports it in its log,
// so they are dropped.
void DropLibraryMessage(const char*, int, const char*, int, const char*, ...) {}

void SilenceLibraryMessages() {
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(DropLibraryMessage); });
}

snd_pcm_format_t AlsaFormat(unsigned bitsPerSample) {
    return bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
}

} // namespace

struct CaptureStream::Device {
    PcmPtr pcm;
    snd_pcm_uframes_t period = 0;
};

CaptureStream::CaptureStream(std::unique_ptr<Device> device) : device_(std::move(device)) {}

CaptureStream::~CaptureStream() = default;

MCIERROR CaptureStream::Open(const std::string& name, const CaptureFormat& format,
                             std::unique_ptr<CaptureStream>& stream) {
    SilenceLibraryMessages();
    snd_pcm_t* raw = nullptr;
    int rc = snd_pcm_open(&raw, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
    if (rc < 0) {
        return MciErrorFromAlsa(rc);
    }
    auto device = std::make_unique<Device>();
    device->pcm.reset(raw);
    rc = snd_pcm_set_params(raw, AlsaFormat(format.bitsPerSample), SND_PCM_ACCESS_RW_INTERLEAVED,
                            format.channels, format.rate, 1, kBufferMicroseconds);
    if (rc < 0) {
        return MciErrorFromAlsa(rc);
    }
    snd_pcm_uframes_t buffer = 0;
    rc = snd_pcm_get_params(raw, &buffer, &device->period);
    if (rc < 0 || device->period == 0) {
        device->period = format.rate * kPeriodMicroseconds / 1000000;
    }
    rc = snd_pcm_start(raw);
    if (rc < 0) {
        return MciErrorFromAlsa(rc);
    }
    stream.reset(new CaptureStream(std::move(device)));
    return 0;
}

long CaptureStream::Read(void* buffer, unsigned long maxFrames, int timeoutMs) {
    snd_pcm_t* pcm = device_->pcm.get();
    snd_pcm_uframes_t frames = maxFrames < device_->period ? maxFrames : device_->period;
    if (frames == 0) {
        return 0;
    }
    snd_pcm_sframes_t got = snd_pcm_readi(pcm, buffer, frames);
    if (got == -EAGAIN) {
        int ready = snd_pcm_wait(pcm, timeoutMs);
        if (ready == 0) {
            return 0;
        }
        got = ready < 0 ? ready : snd_pcm_readi(pcm, buffer, frames);
        if (got == -EAGAIN) {
            return 0;
        }
    }
    if (got < 0) {
        // An overrun or a suspend: the device is restarted and recording goes on with a gap.
        if (snd_pcm_recover(pcm, static_cast<int>(got), 1) < 0) {
            return -1;
        }
        if (snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING && snd_pcm_start(pcm) < 0) {
            return -1;
        }
        return 0;
    }
    return static_cast<long>(got);
}

unsigned long CaptureStream::PeriodFrames() const {
    return device_->period;
}

} // namespace fw
