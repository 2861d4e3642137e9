#pragma once

#include "framework/fs/CFileException.h"
#include "framework/text/CString.h"

// MD5 digests through the platform's cryptographic provider, as 32 lower-case hex digits. When a
// provider step fails the result is its error text instead, and callers that do not look for it
// use that text like a digest.
//
// Threads: a local object of one thread; each call acquires its own provider.
class Cmd5Capi {
public:
    virtual ~Cmd5Capi() = default;

    // The digest of the text's bytes.
    CString& Digest(CString& text);

    // The digest of a sample of the file: the whole file up to 2432 bytes; beyond that the first
    // 2048 bytes, 128 bytes from the middle and the last 256 bytes. A file that cannot be opened
    // shows "DigestKVFile文件不存在" with its path; it and an empty file leave the result as it was.
    // A read error raises CFileException. So does an open that fails only because the process is
    // short of descriptors or memory (OpenFailedForLackOfResources), without a box: the file is
    // there, and the caller decides whether to try it again.
    CString& DigestKVFile(CString& path);

    CString result;

private:
    void Compute(const unsigned char* data, unsigned length);
};

// Whether a file operation failed for a lack of the moment, descriptors (ERROR_TOO_MANY_OPEN_FILES:
// the process's or the system's) or memory (ERROR_NOT_ENOUGH_MEMORY), rather than for anything
// about the file: the same call may succeed once others have let go.
bool OpenFailedForLackOfResources(const CFileException& error);
