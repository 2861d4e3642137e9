#include "encoder/BeEncoder.h"
#include "framework/fs/CrtFile.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <lame/lame.h>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The entry points of lame_enc.dll over Debian's libmp3lame. Each stream is a LAME encoder behind
// a 32-bit handle; the handles are numbers, never pointers, so they fit the published type.

#define BE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct LameCloser {
    void operator()(lame_global_flags* flags) const { lame_close(flags); }
};

struct Stream {
    std::unique_ptr<lame_global_flags, LameCloser> lame;
    std::uint32_t chunkSamples = 0; // samples of all channels taken per chunk
    std::uint32_t outputBytes = 0;  // the output buffer the caller was told to provide
    int channels = 1;
    bool writeVbrTag = false;
    std::uint64_t bytesOut = 0; // everything handed to the caller so far
};

// The VBR header of a closed stream that asked for one, waiting for beWriteVBRHeader.
struct PendingTag {
    std::vector<unsigned char> frame;
    std::uint64_t streamBytes = 0; // the size of the file the stream's output makes
};

// Streams closed without their header written are forgotten after this many more.
constexpr std::size_t kMostPendingTags = 8;

std::mutex streamsMutex;
std::map<HBE_STREAM, std::unique_ptr<Stream>> streams;
HBE_STREAM lastHandle = 0;
// The headers of recently closed streams that asked for one, the latest last.
std::vector<PendingTag> pendingTags;

Stream* FindStream(HBE_STREAM handle) {
    auto found = streams.find(handle);
    return found == streams.end() ? nullptr : found->second.get();
}

int QualityOf(const BE_CONFIG& config) {
    unsigned low = config.nQuality & 0xFF;
    unsigned high = (config.nQuality >> 8) & 0xFF;
    if (high == (~low & 0xFF) && low <= 9) {
        return static_cast<int>(low);
    }
    switch (config.nPreset) {
    case LQP_LOW_QUALITY:
        return 7;
    case LQP_HIGH_QUALITY:
        return 2;
    default:
        return -1; // LAME's own default
    }
}

void ApplyVbr(lame_global_flags* lame, const BE_CONFIG& config) {
    if (!config.bEnableVBR) {
        lame_set_VBR(lame, vbr_off);
        return;
    }
    if (config.nVbrMethod == VBR_METHOD_ABR) {
        lame_set_VBR(lame, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps(lame, static_cast<int>(config.dwVbrAbr_bps / 1000));
    } else {
        lame_set_VBR(lame, config.nVbrMethod == VBR_METHOD_OLD ? vbr_rh : vbr_mtrh);
        lame_set_VBR_q(lame, config.nVBRQuality < 0 ? 0 : config.nVBRQuality > 9 ? 9 : config.nVBRQuality);
    }
    if (config.dwBitrate > 0) {
        lame_set_VBR_min_bitrate_kbps(lame, static_cast<int>(config.dwBitrate));
    }
    if (config.dwMaxBitrate > 0) {
        lame_set_VBR_max_bitrate_kbps(lame, static_cast<int>(config.dwMaxBitrate));
    }
}

// Sets up a LAME encoder from the record; null when LAME refuses the parameters.
std::unique_ptr<Stream> MakeStream(const BE_CONFIG& config) {
    // LAME would take a missing rate for 44100 Hz and encode the sound at the wrong speed.
    if (config.dwSampleRate == 0) {
        return nullptr;
    }
    auto stream = std::make_unique<Stream>();
    stream->lame.reset(lame_init());
    lame_global_flags* lame = stream->lame.get();
    if (!lame) {
        return nullptr;
    }
    bool mono = config.nMode == BE_MP3_MODE_MONO;
    stream->channels = mono ? 1 : 2;
    stream->writeVbrTag = config.bWriteVBRHeader != 0;
    lame_set_in_samplerate(lame, static_cast<int>(config.dwSampleRate));
    lame_set_num_channels(lame, stream->channels);
    switch (config.nMode) {
    case BE_MP3_MODE_STEREO:
        lame_set_mode(lame, STEREO);
        break;
    case BE_MP3_MODE_DUALCHANNEL:
        lame_set_mode(lame, DUAL_CHANNEL);
        break;
    case BE_MP3_MODE_MONO:
        lame_set_mode(lame, MONO);
        break;
    default:
        lame_set_mode(lame, JOINT_STEREO);
        break;
    }
    if (config.dwReSampleRate > 0) {
        lame_set_out_samplerate(lame, static_cast<int>(config.dwReSampleRate));
    }
    lame_set_brate(lame, static_cast<int>(config.dwBitrate));
    ApplyVbr(lame, config);
    int quality = QualityOf(config);
    if (quality >= 0) {
        lame_set_quality(lame, quality);
    }
    lame_set_emphasis(lame, static_cast<int>(config.dwEmphasis));
    lame_set_extension(lame, config.bPrivate ? 1 : 0);
    lame_set_error_protection(lame, config.bCRC ? 1 : 0);
    lame_set_copyright(lame, config.bCopyright ? 1 : 0);
    lame_set_original(lame, config.bOriginal ? 1 : 0);
    lame_set_disable_reservoir(lame, config.bNoRes ? 1 : 0);
    lame_set_strict_ISO(lame, config.bStrictIso ? 1 : 0);
    lame_set_bWriteVbrTag(lame, stream->writeVbrTag ? 1 : 0);
    // The stream is the sound alone: no ID3 tags.
    lame_set_write_id3tag_automatic(lame, 0);
    if (lame_init_params(lame) < 0) {
        return nullptr;
    }
    auto frame = static_cast<std::uint32_t>(lame_get_framesize(lame));
    stream->chunkSamples = frame * static_cast<std::uint32_t>(stream->channels);
    // LAME's worst case for n samples per channel: 1.25 n + 7200 bytes, which also covers the flush.
    stream->outputBytes = frame * 5 / 4 + 7200;
    return stream;
}

BE_ERR FromLameResult(int result, Stream& stream, std::uint32_t* outputBytes) {
    if (result < 0) {
        *outputBytes = 0;
        return result == -1 ? BE_ERR_BUFFER_TOO_SMALL : BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    *outputBytes = static_cast<std::uint32_t>(result);
    stream.bytesOut += static_cast<std::uint32_t>(result);
    return BE_ERR_SUCCESS;
}

// Whether the file is the whole output of the stream that left the header: as long as that
// output, and beginning with the placeholder LAME puts where the header goes (the header's frame
// header, then zeros). A file of another stream, CBR or VBR, is left alone.
bool IsFileOfTag(FILE* file, const PendingTag& tag) {
    if (std::fseek(file, 0, SEEK_END) != 0 || std::ftell(file) < 0 ||
        static_cast<std::uint64_t>(std::ftell(file)) != tag.streamBytes || tag.frame.size() < 4) {
        return false;
    }
    std::vector<unsigned char> start(tag.frame.size());
    std::rewind(file);
    if (std::fread(start.data(), 1, start.size(), file) != start.size() ||
        std::memcmp(start.data(), tag.frame.data(), 4) != 0) {
        return false;
    }
    for (std::size_t i = 4; i < start.size(); ++i) {
        if (start[i] != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

BE_EXPORT BE_ERR beInitStream(BE_CONFIG* config, std::uint32_t* samples, std::uint32_t* bufferSize,
                              HBE_STREAM* handle) {
    if (!config || !samples || !bufferSize || !handle) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    if (config->dwConfig != BE_CONFIG_LAME) {
        return BE_ERR_INVALID_FORMAT;
    }
    std::unique_ptr<Stream> stream = MakeStream(*config);
    if (!stream) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    std::lock_guard lock(streamsMutex);
    // Handles count up from 1 and skip those in use, so 0 is never a stream.
    HBE_STREAM id = lastHandle;
    do {
        ++id;
    } while (id == 0 || streams.count(id));
    lastHandle = id;
    *samples = stream->chunkSamples;
    *bufferSize = stream->outputBytes;
    *handle = id;
    streams[id] = std::move(stream);
    return BE_ERR_SUCCESS;
}

BE_EXPORT BE_ERR beEncodeChunk(HBE_STREAM handle, std::uint32_t samples, std::int16_t* sampleBuffer,
                               std::uint8_t* output, std::uint32_t* outputBytes) {
    std::lock_guard lock(streamsMutex);
    Stream* stream = FindStream(handle);
    if (!stream) {
        return BE_ERR_INVALID_HANDLE;
    }
    if (!outputBytes || !output || (samples > 0 && !sampleBuffer)) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    // More than a chunk could overflow the output buffer the caller was told to provide.
    if (samples > stream->chunkSamples) {
        *outputBytes = 0;
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    int result = 0;
    auto size = static_cast<int>(stream->outputBytes);
    if (stream->channels == 1) {
        result = lame_encode_buffer(stream->lame.get(), sampleBuffer, sampleBuffer, static_cast<int>(samples),
                                    output, size);
    } else {
        result = lame_encode_buffer_interleaved(stream->lame.get(), sampleBuffer,
                                                static_cast<int>(samples / 2), output, size);
    }
    return FromLameResult(result, *stream, outputBytes);
}

BE_EXPORT BE_ERR beDeinitStream(HBE_STREAM handle, std::uint8_t* output, std::uint32_t* outputBytes) {
    std::lock_guard lock(streamsMutex);
    Stream* stream = FindStream(handle);
    if (!stream) {
        return BE_ERR_INVALID_HANDLE;
    }
    if (!output || !outputBytes) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    int result = lame_encode_flush(stream->lame.get(), output, static_cast<int>(stream->outputBytes));
    return FromLameResult(result, *stream, outputBytes);
}

BE_EXPORT BE_ERR beCloseStream(HBE_STREAM handle) {
    std::lock_guard lock(streamsMutex);
    auto found = streams.find(handle);
    if (found == streams.end()) {
        return BE_ERR_INVALID_HANDLE;
    }
    Stream& stream = *found->second;
    if (stream.writeVbrTag) {
        PendingTag tag;
        size_t size = lame_get_lametag_frame(stream.lame.get(), nullptr, 0);
        tag.frame.assign(size, 0);
        tag.streamBytes = stream.bytesOut;
        if (size > 0 && lame_get_lametag_frame(stream.lame.get(), tag.frame.data(), size) == size) {
            if (pendingTags.size() == kMostPendingTags) {
                pendingTags.erase(pendingTags.begin());
            }
            pendingTags.push_back(std::move(tag));
        }
    }
    streams.erase(found);
    return BE_ERR_SUCCESS;
}

BE_EXPORT BE_ERR beWriteVBRHeader(const char* mp3Path) {
    std::lock_guard lock(streamsMutex);
    // Only a stream that asked for a VBR header left one; a file without the placeholder for it is
    // complete already, and writing another stream's header over its first frame would break it.
    if (pendingTags.empty()) {
        return BE_ERR_SUCCESS;
    }
    if (!mp3Path) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    // Opened as the program opens its files: nothing that is no file is waited on.
    FILE* opened = nullptr;
    fopen_s(&opened, mp3Path, "rb+");
    std::unique_ptr<FILE, int (*)(FILE*)> file(opened, &std::fclose);
    if (!file) {
        return BE_ERR_INVALID_FORMAT_PARAMETERS;
    }
    for (auto tag = pendingTags.rbegin(); tag != pendingTags.rend(); ++tag) {
        if (!IsFileOfTag(file.get(), *tag)) {
            continue;
        }
        std::vector<unsigned char> frame = std::move(tag->frame);
        pendingTags.erase(std::next(tag).base());
        std::rewind(file.get());
        if (std::fwrite(frame.data(), 1, frame.size(), file.get()) != frame.size()) {
            return BE_ERR_INVALID_FORMAT_PARAMETERS;
        }
        return BE_ERR_SUCCESS;
    }
    return BE_ERR_SUCCESS;
}
