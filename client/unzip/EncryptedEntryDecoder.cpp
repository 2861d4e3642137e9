/*
 * Decrypts a traditionally encrypted ZIP entry byte by byte and passes the plain bytes to the
 * caller's sink, through a raw zlib inflater for deflated entries. State holds the three keys, the
 * running CRC-32 and the count of bytes produced. The constructor seeds the keys with the
 * password, then CheckHeader must consume the 12 header bytes, and only after that may Decode see
 * the entry data. The order matters because every decrypted byte advances the keys.
 */
#include "client/unzip/EncryptedEntryDecoder.h"

#include <algorithm>
#include <zlib.h>

namespace {

struct InflateEnder {
    void operator()(z_stream* stream) const {
        inflateEnd(stream);
        delete stream;
    }
};

std::uint32_t Crc32Byte(std::uint32_t crc, unsigned char byte) {
    return static_cast<std::uint32_t>(crc32(crc ^ 0xFFFFFFFFu, &byte, 1)) ^ 0xFFFFFFFFu;
}

} // namespace

struct EncryptedEntryDecoder::State {
    int method = 0;
    std::uint64_t size = 0;
    std::uint64_t produced = 0;
    std::uint32_t keys[3] = {0x12345678u, 0x23456789u, 0x34567890u};
    std::uint32_t crc = 0;
    bool finished = false;
    std::unique_ptr<z_stream, InflateEnder> inflater;

    // The key schedule of the scheme: each plain byte advances the three keys.
    void UpdateKeys(unsigned char plain) {
        // The keys run on the raw CRC register, without the final inversion zlib applies.
        keys[0] = Crc32Byte(keys[0], plain);
        keys[1] = (keys[1] + (keys[0] & 0xFF)) * 134775813u + 1;
        keys[2] = Crc32Byte(keys[2], static_cast<unsigned char>(keys[1] >> 24));
    }

    unsigned char DecryptByte(unsigned char cipher) {
        std::uint32_t temp = (keys[2] & 0xFFFF) | 2;
        // Each byte's key stream depends on keys[2] as the previous plain byte left it, so bytes
        // must be decrypted exactly once each and in order.
        unsigned char plain = cipher ^ static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
        UpdateKeys(plain);
        return plain;
    }

    bool Emit(const unsigned char* data, std::size_t size, const Sink& sink) {
        // The CRC and the count cover every byte handed to the sink, and both are updated before
        // the sink answers.
        crc = static_cast<std::uint32_t>(crc32(crc, data, static_cast<uInt>(size)));
        produced += size;
        return sink(data, size);
    }
};

EncryptedEntryDecoder::EncryptedEntryDecoder(int method, std::uint64_t size, const char* password)
    : state_(std::make_unique<State>()) {
    state_->method = method;
    state_->size = size;
    // crc32 with a null buffer answers zlib's starting value, so Emit can extend it piece by
    // piece.
    state_->crc = static_cast<std::uint32_t>(crc32(0, Z_NULL, 0));
    for (const char* p = password ? password : ""; *p; ++p) {
        state_->UpdateKeys(static_cast<unsigned char>(*p));
    }
    if (method == 8) {
        state_->inflater.reset(new z_stream());
        // Negative window bits: the entry holds raw deflate data without a zlib header.
        if (inflateInit2(state_->inflater.get(), -MAX_WBITS) != Z_OK) {
            // The stream was never initialised, so it is released rather than passed to
            // InflateEnder's inflateEnd. Decode then answers DataError for this entry.
            delete state_->inflater.release();
        }
    }
    // A stored entry of size zero has nothing to read. A deflated one must still reach its stream
    // end.
    state_->finished = method == 0 && size == 0;
}

EncryptedEntryDecoder::~EncryptedEntryDecoder() = default;

bool EncryptedEntryDecoder::CheckHeader(const unsigned char header[12], unsigned char checkByte) {
    unsigned char last = 0;
    for (int i = 0; i < 12; ++i) {
        last = state_->DecryptByte(header[i]);
    }
    return last == checkByte;
}

EncryptedEntryDecoder::Status EncryptedEntryDecoder::Decode(const unsigned char* data, std::size_t size,
                                                            const Sink& sink) {
    State& s = *state_;
    // Bytes after the end are ignored without advancing the keys.
    if (s.finished || size == 0) {
        return Status::Ok;
    }
    unsigned char plain[16384];
    std::size_t done = 0;
    while (done < size && !s.finished) {
        std::size_t piece = std::min(size - done, sizeof plain);
        for (std::size_t i = 0; i < piece; ++i) {
            plain[i] = s.DecryptByte(data[done + i]);
        }
        done += piece;
        if (s.method == 0) {
            // Stored data is cut at the declared size. With size 10, produced 8 and a piece of 5,
            // two bytes go out and the entry finishes.
            std::size_t wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece, s.size - s.produced));
            if (!s.Emit(plain, wanted, sink)) {
                return Status::WriteError;
            }
            s.finished = s.produced == s.size;
            continue;
        }
        if (!s.inflater) {
            return Status::DataError;
        }
        z_stream& z = *s.inflater;
        z.next_in = plain;
        z.avail_in = static_cast<uInt>(piece);
        // Output that comes back full may leave more in zlib even once the input is used up, and
        // no later input may come to draw it out: inflate until the output has room to spare.
        bool outputFull = false;
        while ((z.avail_in > 0 || outputFull) && !s.finished) {
            unsigned char out[16384];
            z.next_out = out;
            z.avail_out = sizeof out;
            int rc = inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible; the loop stops on it when nothing
            // came out.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
                return Status::DataError;
            }
            std::size_t made = sizeof out - z.avail_out;
            if (made > 0 && !s.Emit(out, made, sink)) {
                return Status::WriteError;
            }
            outputFull = z.avail_out == 0;
            if (rc == Z_STREAM_END) {
                // Any input left after the stream end, in this piece or the rest of the call, is
                // dropped.
                s.finished = true;
            } else if (rc == Z_BUF_ERROR && made == 0) {
                break;
            }
        }
    }
    return Status::Ok;
}

bool EncryptedEntryDecoder::Finished() const {
    return state_->finished;
}

std::uint32_t EncryptedEntryDecoder::Crc() const {
    return state_->crc;
}
