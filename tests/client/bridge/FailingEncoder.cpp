#include "encoder/BeEncoder.h"

#include <cstdlib>
#include <cstring>
#include <new>

// An encoder library that fails where the test asks: DIDUZI_TEST_ENCODER_FAILS names the step
// ("init", "chunk", "deinit", or "throw" for a chunk that raises, as a failed allocation does).
// Until then it writes a byte per sample, so the MP3 has begun when the failure comes.
namespace {

bool FailsAt(const char* step) {
    const char* chosen = std::getenv("DIDUZI_TEST_ENCODER_FAILS");
    return chosen && std::strcmp(chosen, step) == 0;
}

constexpr std::uint32_t kChunkSamples = 1152;

} // namespace

extern "C" {

__attribute__((visibility("default"))) BE_ERR beInitStream(BE_CONFIG*, std::uint32_t* samples,
                                                           std::uint32_t* bufferSize, HBE_STREAM* stream) {
    if (FailsAt("init")) {
        return BE_ERR_INVALID_FORMAT;
    }
    *samples = kChunkSamples;
    *bufferSize = kChunkSamples;
    *stream = 1;
    return BE_ERR_SUCCESS;
}

__attribute__((visibility("default"))) BE_ERR beEncodeChunk(HBE_STREAM, std::uint32_t samples, std::int16_t*,
                                                            std::uint8_t* output,
                                                            std::uint32_t* outputBytes) {
    if (FailsAt("chunk")) {
        return BE_ERR_INVALID_FORMAT;
    }
    if (FailsAt("throw")) {
        throw std::bad_alloc();
    }
    std::memset(output, 'm', samples);
    *outputBytes = samples;
    return BE_ERR_SUCCESS;
}

__attribute__((visibility("default"))) BE_ERR beDeinitStream(HBE_STREAM, std::uint8_t* output,
                                                             std::uint32_t* outputBytes) {
    if (FailsAt("deinit")) {
        return BE_ERR_INVALID_FORMAT;
    }
    std::memset(output, 'e', 16);
    *outputBytes = 16;
    return BE_ERR_SUCCESS;
}

__attribute__((visibility("default"))) BE_ERR beCloseStream(HBE_STREAM) {
    return BE_ERR_SUCCESS;
}

__attribute__((visibility("default"))) BE_ERR beWriteVBRHeader(const char*) {
    return BE_ERR_SUCCESS;
}
}
