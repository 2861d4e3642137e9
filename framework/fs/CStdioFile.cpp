/*
 * Buffers a CFile as a stream. Reads refill a 4096-byte buffer that NextByte consumes. Writes
 * gather until there are 4096 bytes, or until a read, seek, length query, flush or close hands
 * them to CFile::Write. Reads flush pending writes first and a write drops the read buffer, so at
 * most one buffer holds bytes; GetPosition and Seek rely on that.
 */
#include "framework/fs/CStdioFile.h"

namespace {

constexpr size_t kBufferSize = 4096;

} // namespace

CStdioFile::CStdioFile(const char* fileName, UINT openFlags) {
    CFileException error;
    if (!Open(fileName, openFlags, &error)) {
        throw error;
    }
}

CStdioFile::~CStdioFile() {
    // Like a stream closed at its end, the buffer is written out; an error can no longer be
    // reported to anyone here.
    try {
        if (IsOpen()) {
            FlushWrites();
        }
    } catch (const CFileException&) {
    }
    Abort();
}

BOOL CStdioFile::Open(const char* fileName, UINT openFlags, CFileException* error) {
    // Closes any earlier file and drops its unwritten bytes. The text and binary flags belong to
    // this class only and are stripped before CFile sees them.
    Abort();
    text_ = !(openFlags & typeBinary);
    return CFile::Open(fileName, openFlags & ~(typeText | typeBinary), error);
}

void CStdioFile::FlushWrites() {
    if (writeBuffer_.empty()) {
        return;
    }
    std::string pending;
    // Swapping empties the member first, so bytes whose write raised are not written again later.
    pending.swap(writeBuffer_);
    CFile::Write(pending.data(), static_cast<UINT>(pending.size()));
}

bool CStdioFile::FillReadBuffer() {
    readBuffer_.resize(kBufferSize);
    UINT got = CFile::Read(readBuffer_.data(), static_cast<UINT>(kBufferSize));
    readBuffer_.resize(got);
    readPos_ = 0;
    return got > 0;
}

int CStdioFile::NextByte() {
    if (readPos_ >= readBuffer_.size() && !FillReadBuffer()) {
        return -1;
    }
    unsigned char c = static_cast<unsigned char>(readBuffer_[readPos_++]);
    // A CR at the end of the buffer forces a refill to see the next byte; a CR followed by
    // anything but LF comes back as a plain byte.
    if (text_ && c == '\r') {
        if (readPos_ >= readBuffer_.size() && !FillReadBuffer()) {
            return '\r';
        }
        if (readBuffer_[readPos_] == '\n') {
            ++readPos_;
            return '\n';
        }
    }
    return c;
}

UINT CStdioFile::Read(void* buffer, UINT count) {
    FlushWrites();
    auto* out = static_cast<unsigned char*>(buffer);
    UINT done = 0;
    while (done < count) {
        int c = NextByte();
        if (c < 0) {
            break;
        }
        out[done++] = static_cast<unsigned char>(c);
    }
    return done;
}

void CStdioFile::Write(const void* buffer, UINT count) {
    const char* bytes = static_cast<const char*>(buffer);
    // A write after reads goes where the reads stopped, as in a stream.
    if (readPos_ < readBuffer_.size()) {
        // The handle stands past the whole read buffer: with 4096 bytes buffered and 10 consumed,
        // it moves back 4086 to byte 10.
        CFile::Seek(-static_cast<LONGLONG>(readBuffer_.size() - readPos_), current);
    }
    readBuffer_.clear();
    readPos_ = 0;
    for (UINT i = 0; i < count; ++i) {
        if (text_ && bytes[i] == '\n') {
            writeBuffer_ += '\r';
        }
        writeBuffer_ += bytes[i];
    }
    if (writeBuffer_.size() >= kBufferSize) {
        FlushWrites();
    }
}

void CStdioFile::WriteString(const char* text) {
    if (text) {
        Write(text, static_cast<UINT>(std::char_traits<char>::length(text)));
    }
}

BOOL CStdioFile::ReadString(CString& line) {
    FlushWrites();
    std::string bytes;
    bool any = false;
    for (;;) {
        int c = NextByte();
        if (c < 0) {
            break;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        bytes += static_cast<char>(c);
    }
    line = CString(bytes);
    return any ? TRUE : FALSE;
}

ULONGLONG CStdioFile::Seek(LONGLONG offset, UINT from) {
    FlushWrites();
    // Relative moves count from the stream's position: with 4096 bytes buffered and 100 consumed,
    // Seek(0, current) becomes -3996 and lands on byte 100.
    if (from == current && readPos_ < readBuffer_.size()) {
        offset -= static_cast<LONGLONG>(readBuffer_.size() - readPos_);
    }
    readBuffer_.clear();
    readPos_ = 0;
    return CFile::Seek(offset, from);
}

ULONGLONG CStdioFile::GetPosition() const {
    ULONGLONG position = CFile::GetPosition();
    // Pending writes lie ahead of the handle and unread bytes behind it: with the handle at 4096
    // and 3996 bytes unread, this gives 4096 + 0 - 3996 = 100.
    return position + writeBuffer_.size() - (readBuffer_.size() - readPos_);
}

ULONGLONG CStdioFile::GetLength() const {
    const_cast<CStdioFile*>(this)->FlushWrites();
    return CFile::GetLength();
}

void CStdioFile::Flush() {
    // A stream's flush hands its buffer to the system; it does not wait for the disk.
    FlushWrites();
}

void CStdioFile::Close() {
    if (!IsOpen()) {
        return;
    }
    // If the flush raises, Abort still closes the handle before the error goes on.
    try {
        FlushWrites();
    } catch (...) {
        readBuffer_.clear();
        readPos_ = 0;
        CFile::Abort();
        throw;
    }
    readBuffer_.clear();
    readPos_ = 0;
    CFile::Close();
}

void CStdioFile::Abort() {
    writeBuffer_.clear();
    readBuffer_.clear();
    readPos_ = 0;
    CFile::Abort();
}
