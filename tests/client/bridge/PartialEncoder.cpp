#include "encoder/BeEncoder.h"

// An encoder library that lacks all but its first entry point, as a damaged install would.
extern "C" __attribute__((visibility("default"))) BE_ERR beInitStream(BE_CONFIG*, std::uint32_t*,
                                                                      std::uint32_t*, HBE_STREAM*) {
    return BE_ERR_INVALID_FORMAT;
}
