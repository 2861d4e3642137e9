#include "framework/media/WaveRecording.h"

#include "framework/base/UniqueHandle.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/TemporaryFile.h"
#include "framework/time/Clock.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

// The RIFF sizes are 32-bit: a recording stops growing before its file would pass 4 GB.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - 36;
constexpr int kReadTimeoutMs = 100;
// A device may deliver a little ahead of the clock (a whole period at once); beyond this much the
// capture thread waits for the clock.
constexpr long kPaceSlackMs = 200;
constexpr DWORD kCopyChunk = 64 * 1024;

void PutLe16(unsigned char* at, unsigned value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void PutLe32(unsigned char* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The canonical 44-byte header: RIFF, a 16-byte "fmt " chunk, then the "data" chunk's header.
void MakeWaveHeader(unsigned char header[44], const CaptureFormat& format, std::uint32_t dataBytes) {
    unsigned blockAlign = format.channels * format.bitsPerSample / 8;
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, WAVE_FORMAT_PCM);
    PutLe16(header + 22, format.channels);
    PutLe32(header + 24, format.rate);
    PutLe32(header + 28, format.rate * blockAlign);
    PutLe16(header + 32, blockAlign);
    PutLe16(header + 34, format.bitsPerSample);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

bool WriteAll(int fd, const char* data, size_t size, off_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

WaveRecording::~WaveRecording() {
    Stop();
    if (spool_ >= 0) {
        close(spool_);
    }
}

MCIERROR WaveRecording::SetFormat(const MCI_WAVE_SET_PARMS& parms, DWORD flags) {
    if (Recording()) {
        return MCIERR_NONAPPLICABLE_FUNCTION;
    }
    if ((flags & MCI_WAVE_SET_FORMATTAG) && parms.wFormatTag != WAVE_FORMAT_PCM) {
        return MCIERR_OUTOFRANGE;
    }
    CaptureFormat format = format_;
    if (flags & MCI_WAVE_SET_CHANNELS) {
        format.channels = parms.nChannels;
    }
    if (flags & MCI_WAVE_SET_SAMPLESPERSEC) {
        format.rate = parms.nSamplesPerSec;
    }
    if (flags & MCI_WAVE_SET_BITSPERSAMPLE) {
        format.bitsPerSample = parms.wBitsPerSample;
    }
    unsigned blockAlign = format.channels * format.bitsPerSample / 8;
    bool valid = (format.channels == 1 || format.channels == 2) &&
                 (format.bitsPerSample == 8 || format.bitsPerSample == 16) && format.rate >= 1000 &&
                 format.rate <= 192000;
    // The derived fields, when given, must agree with the rest, as a PCM format's do.
    if ((flags & MCI_WAVE_SET_BLOCKALIGN) && parms.nBlockAlign != blockAlign) {
        valid = false;
    }
    if ((flags & MCI_WAVE_SET_AVGBYTESPERSEC) && parms.nAvgBytesPerSec != format.rate * blockAlign) {
        valid = false;
    }
    if (!valid) {
        return MCIERR_OUTOFRANGE;
    }
    // The sound already recorded is in the old format; a new one starts the recording afresh.
    if (format.channels != format_.channels || format.rate != format_.rate ||
        format.bitsPerSample != format_.bitsPerSample) {
        bytes_ = 0;
        if (spool_ >= 0 && ftruncate(spool_, 0) != 0) {
            return MCIERR_FILE_WRITE;
        }
    }
    format_ = format;
    return 0;
}

MCIERROR WaveRecording::EnsureSpool() {
    if (spool_ >= 0) {
        return 0;
    }
    std::error_code ignored;
    std::string folder = std::filesystem::temp_directory_path(ignored).string();
    if (folder.empty()) {
        folder = "/tmp";
    }
    spool_ = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (spool_ < 0) {
        // File systems without unnamed files: a named one, removed at once.
        std::string name = folder + "/diduzi-recording-XXXXXX";
        spool_ = mkostemp(name.data(), O_CLOEXEC);
        if (spool_ >= 0) {
            unlink(name.c_str());
        }
    }
    return spool_ >= 0 ? 0 : MCIERR_FILE_WRITE;
}

MCIERROR WaveRecording::Record(const std::string& deviceName) {
    if (Recording()) {
        return 0;
    }
    if (MCIERROR error = EnsureSpool()) {
        return error;
    }
    std::unique_ptr<CaptureStream> stream;
    if (MCIERROR error = CaptureStream::Open(deviceName, format_, stream)) {
        return error;
    }
    stop_ = false;
    thread_ = std::thread(&WaveRecording::Capture, this, std::move(stream), Clock(), Frames());
    return 0;
}

void WaveRecording::Capture(std::unique_ptr<CaptureStream> stream, long startClock,
                            std::uint64_t framesAtStart) {
    const unsigned blockAlign = BlockAlign();
    std::vector<char> buffer(stream->PeriodFrames() * blockAlign);
    while (!stop_) {
        long elapsed = Clock() - startClock + kPaceSlackMs;
        std::uint64_t allowed =
            framesAtStart + static_cast<std::uint64_t>(elapsed < 0 ? 0 : elapsed) * format_.rate / 1000;
        std::uint64_t frames = Frames();
        if (frames >= allowed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        std::uint64_t room = (kMaxDataBytes - bytes_) / blockAlign;
        std::uint64_t want = std::min<std::uint64_t>(allowed - frames, stream->PeriodFrames());
        want = std::min(want, room);
        if (want == 0) {
            break;
        }
        long got = stream->Read(buffer.data(), static_cast<unsigned long>(want), kReadTimeoutMs);
        if (got < 0) {
            break;
        }
        size_t size = static_cast<size_t>(got) * blockAlign;
        if (got > 0 && !WriteAll(spool_, buffer.data(), size, static_cast<off_t>(bytes_.load()))) {
            break;
        }
        bytes_ += size;
    }
}

void WaveRecording::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
}

DWORD WaveRecording::LengthMs() const {
    return static_cast<DWORD>(Frames() * 1000 / format_.rate);
}

MCIERROR WaveRecording::Save(const char* windowsPath) {
    Stop();
    // The file is written under a name of its own and then takes the target's name, whole: a second
    // instance of the program on the same prefix may save a recording of the same name at the
    // same time, and neither may find the other's bytes inside its file.
    CString temporary;
    UniqueHandle file = CreateTemporaryBeside(windowsPath ? windowsPath : "", kTemporarySuffix, temporary);
    if (!file) {
        return MCIERR_FILE_NOT_SAVED;
    }
    auto dataBytes = static_cast<std::uint32_t>(bytes_.load());
    unsigned char header[44];
    MakeWaveHeader(header, format_, dataBytes);
    DWORD written = 0;
    bool ok = WriteFile(file.Get(), header, sizeof header, &written, nullptr) && written == sizeof header;
    std::vector<char> chunk(kCopyChunk);
    for (std::uint32_t done = 0; ok && done < dataBytes;) {
        DWORD want = std::min<DWORD>(kCopyChunk, dataBytes - done);
        ssize_t got = pread(spool_, chunk.data(), want, done);
        if (got <= 0) {
            ok = false;
            break;
        }
        ok = WriteFile(file.Get(), chunk.data(), static_cast<DWORD>(got), &written, nullptr) &&
             written == static_cast<DWORD>(got);
        done += static_cast<std::uint32_t>(got);
    }
    ok = file.Reset() && ok;
    if (!ok) {
        // Half a file would pass for a shorter recording: none is left instead.
        DeleteFileA(temporary);
        return MCIERR_FILE_WRITE;
    }
    if (!MoveFileExA(temporary, windowsPath, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temporary);
        return MCIERR_FILE_NOT_SAVED;
    }
    return 0;
}

} // namespace fw
