#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// Reads an entry encrypted with the traditional PKWARE scheme from its raw bytes: the 12-byte
// encryption header, then the encrypted data of the entry's method (stored or deflated). The
// system's minizip is built without decryption, so the entry is opened raw and decoded here.
//
// Threads: the thread of the reader that owns it.
class EncryptedEntryDecoder {
public:
    // Receives decoded bytes; false when they could not be written.
    using Sink = std::function<bool(const unsigned char* data, std::size_t size)>;

    enum class Status { Ok, DataError, WriteError };

    // method: 0 stored, 8 deflated; size: the uncompressed size. A null password is the empty one.
    EncryptedEntryDecoder(int method, std::uint64_t size, const char* password);
    ~EncryptedEntryDecoder();
    EncryptedEntryDecoder(const EncryptedEntryDecoder&) = delete;
    EncryptedEntryDecoder& operator=(const EncryptedEntryDecoder&) = delete;

    // Decrypts the header; true when its last byte is the check byte (the high byte of the CRC,
    // or of the DOS time for an entry whose sizes follow its data).
    bool CheckHeader(const unsigned char header[12], unsigned char checkByte);

    // Decrypts and decodes the next raw bytes into the sink.
    Status Decode(const unsigned char* data, std::size_t size, const Sink& sink);

    // Whether the whole entry has been decoded, and its CRC-32 so far.
    bool Finished() const;
    std::uint32_t Crc() const;

    // Whether the method is one the decoder reads.
    static bool Supports(int method) { return method == 0 || method == 8; }

private:
    struct State;
    std::unique_ptr<State> state_;
};
