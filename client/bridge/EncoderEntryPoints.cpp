#include "client/bridge/EncoderEntryPoints.h"

#include "framework/base/CException.h"
#include "framework/fs/CrtFile.h"
#include "framework/fs/FileApi.h"
#include "framework/fs/TemporaryFile.h"
#include "framework/media/DynamicLibrary.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// The converter's path buffers hold 254 characters and the terminator.
constexpr int kPathCapacity = 255;
constexpr int kWavHeaderBytes = 44;
constexpr std::uint32_t kSampleRate = 8000;
constexpr std::uint32_t kBitrate = 9;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// The MP3's temporary file, removed when the conversion fails by a code or an exception alike.
struct UnfinishedMp3 {
    CString temporary;
    bool finished = false;
    ~UnfinishedMp3() {
        if (!finished) {
            DeleteFileA(temporary);
        }
    }
};

// Closes a started stream on every way out of the conversion unless it was closed in order.
class StreamGuard {
public:
    StreamGuard(BECLOSESTREAM close, HBE_STREAM stream) : close_(close), stream_(stream) {}
    ~StreamGuard() { Close(); }
    StreamGuard(const StreamGuard&) = delete;
    StreamGuard& operator=(const StreamGuard&) = delete;

    void Close() {
        if (close_) {
            close_(stream_);
            close_ = nullptr;
        }
    }

private:
    BECLOSESTREAM close_;
    HBE_STREAM stream_;
};

template <typename T> void Resolve(HMODULE library, const char* name, T& entry) {
    // Through the generic function type, which converts to any other.
    entry = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// A buffer the size the library asked for; when memory cannot be had, the framework's memory
// exception, as the platform's allocation raises it.
template <typename T> std::vector<T> Allocate(std::uint32_t count) {
    try {
        return std::vector<T>(count);
    } catch (const std::bad_alloc&) {
        throw CMemoryException();
    }
}

} // namespace

int EncoderEntryPoints::ConvertWavToMp3(CString wavPath, CString mp3Path) {
    char wavName[kPathCapacity];
    char mp3Name[kPathCapacity];
    // A path that does not fit the buffers is refused before any file is touched.
    if (wavPath.GetLength() >= kPathCapacity || mp3Path.GetLength() >= kPathCapacity) {
        return -5;
    }
    std::memcpy(wavName, wavPath.GetString(), wavPath.GetLength() + 1);
    std::memcpy(mp3Name, mp3Path.GetString(), mp3Path.GetLength() + 1);
    // An older recording of the name goes before anything is tried: whatever becomes of this
    // conversion, the older one must not be taken (and uploaded) as this take.
    DeleteFileA(mp3Name);

    // The library is loaded at each conversion and stays loaded.
    HMODULE library = LoadLibraryA("lame_enc.dll");
    if (!library) {
        return -1;
    }
    Resolve(library, "beInitStream", beInitStream);
    Resolve(library, "beEncodeChunk", beEncodeChunk);
    Resolve(library, "beDeinitStream", beDeinitStream);
    Resolve(library, "beCloseStream", beCloseStream);
    Resolve(library, "beWriteVBRHeader", beWriteVBRHeader);
    if (!beInitStream || !beEncodeChunk || !beDeinitStream || !beCloseStream || !beWriteVBRHeader) {
        std::printf("Unable to get LAME interfaces");
        return -2;
    }

    FILE* opened = nullptr;
    fopen_s(&opened, wavName, "rb");
    FilePtr wav(opened);
    if (!wav) {
        return -5;
    }
    // The MP3 is written under a temporary name of this process and takes its own name only when
    // it is whole: another instance on the same data folder may convert a recording of the same
    // name at the same time.
    CString temporaryMp3;
    if (!fw::CreateTemporaryBeside(mp3Path, fw::kTemporarySuffix, temporaryMp3)) {
        return -51;
    }
    fopen_s(&opened, temporaryMp3, "wb+");
    FilePtr mp3(opened);
    if (!mp3) {
        DeleteFileA(temporaryMp3);
        return -51;
    }
    UnfinishedMp3 unfinished{temporaryMp3};

    BE_CONFIG config;
    std::memset(&config, 0, sizeof config);
    config.dwConfig = BE_CONFIG_LAME;
    config.dwStructVersion = 1;
    config.dwStructSize = sizeof config;
    config.dwSampleRate = kSampleRate;
    config.dwReSampleRate = 0;
    config.nMode = BE_MP3_MODE_MONO;
    config.dwBitrate = kBitrate;
    config.nPreset = LQP_NORMAL_QUALITY;
    config.dwMpegVersion = MPEG2;
    config.dwPsyModel = 0;
    config.dwEmphasis = 0;
    config.bOriginal = 1;
    config.bWriteVBRHeader = 0;
    config.bEnableVBR = 0;

    std::uint32_t chunkSamples = 0;
    std::uint32_t outputSize = 0;
    HBE_STREAM stream = 0;
    if (beInitStream(&config, &chunkSamples, &outputSize, &stream) != BE_ERR_SUCCESS) {
        return -7;
    }
    StreamGuard guard(beCloseStream, stream);

    std::vector<std::uint8_t> output = Allocate<std::uint8_t>(outputSize);
    std::vector<std::int16_t> samples = Allocate<std::int16_t>(chunkSamples);

    std::fseek(wav.get(), 0, SEEK_END);
    long length = std::ftell(wav.get());
    // The header is skipped unread: the samples are taken to follow it.
    std::fseek(wav.get(), kWavHeaderBytes, SEEK_SET);

    long done = 0;
    auto count =
        static_cast<std::uint32_t>(std::fread(samples.data(), sizeof(std::int16_t), chunkSamples, wav.get()));
    while (count > 0) {
        std::uint32_t produced = 0;
        if (beEncodeChunk(stream, count, samples.data(), output.data(), &produced) != BE_ERR_SUCCESS) {
            return -11;
        }
        if (std::fwrite(output.data(), 1, produced, mp3.get()) < produced) {
            return -12;
        }
        done += 2 * static_cast<long>(count);
        std::printf("Done: %0.2f%%     \r", 100.0f * static_cast<float>(done) / static_cast<float>(length));
        count = static_cast<std::uint32_t>(
            std::fread(samples.data(), sizeof(std::int16_t), chunkSamples, wav.get()));
    }

    std::uint32_t produced = 0;
    if (beDeinitStream(stream, output.data(), &produced) != BE_ERR_SUCCESS) {
        return -21;
    }
    if (produced > 0 && std::fwrite(output.data(), 1, produced, mp3.get()) < produced) {
        return -22;
    }

    guard.Close();
    output = {};
    samples = {};
    wav.reset();
    // A failed close loses buffered bytes of the MP3: that is a short write too.
    if (std::fclose(mp3.release()) != 0) {
        return -22;
    }
    beWriteVBRHeader(temporaryMp3);
    if (!MoveFileExA(temporaryMp3, mp3Name, MOVEFILE_REPLACE_EXISTING)) {
        return -51;
    }
    unfinished.finished = true;
    return 0;
}
