#pragma once

#include "framework/fs/CFile.h"

#include <string>

// A buffered file stream. In text mode (the default) every LF written is stored as CR LF, and on
// reading every CR LF arrives as LF; a lone CR is an ordinary byte both ways. In binary mode
// (typeBinary) bytes pass unchanged.
//
// Written bytes are kept in the stream's buffer until Flush, Close, a seek or a read; a write error
// raises CFileException at that point, as a buffered stream reports it.
//
// Threads: one object is used by one thread at a time.
class CStdioFile : public CFile {
public:
    CStdioFile() = default;
    CStdioFile(const char* fileName, UINT openFlags);
    ~CStdioFile() override;

    BOOL Open(const char* fileName, UINT openFlags, CFileException* error = nullptr) override;
    UINT Read(void* buffer, UINT count) override;
    void Write(const void* buffer, UINT count) override;
    ULONGLONG Seek(LONGLONG offset, UINT from) override;
    ULONGLONG GetPosition() const override;
    ULONGLONG GetLength() const override;
    void Flush() override;
    void Close() override;
    void Abort() override;

    // Writes a text (LF becomes CR LF in text mode).
    virtual void WriteString(const char* text);
    // Reads one line without its line end; FALSE at the end of the file when nothing was read.
    virtual BOOL ReadString(CString& line);

private:
    void FlushWrites();
    // Next byte of the file (text-mode translation applied), or -1 at the end.
    int NextByte();
    bool FillReadBuffer();

    bool text_ = true;
    std::string writeBuffer_;
    std::string readBuffer_;
    size_t readPos_ = 0;
};
