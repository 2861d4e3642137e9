#pragma once

#include "framework/base/CException.h"
#include "framework/base/WinTypes.h"
#include "framework/text/CString.h"

#include <string>

// Raised by the file classes when an operation on an open file fails.
class CFileException : public CException {
public:
    enum {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };

    CFileException() = default;
    CFileException(int cause, LONG osError, const CString& fileName = CString())
        : m_cause(cause), m_lOsError(osError), m_strFileName(fileName) {}

    // The cause that matches a platform error code.
    static int OsErrorToException(LONG osError);

    std::string GetErrorMessage() const override;

    int m_cause = none;
    LONG m_lOsError = -1;
    CString m_strFileName;
};

[[noreturn]] void AfxThrowFileException(int cause, LONG osError = -1, const char* fileName = nullptr);
