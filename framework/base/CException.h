#pragma once

#include <string>

// The framework's exceptions. They are thrown by value and caught by reference; each subsystem
// derives its own (CFileException, CInternetException, COleDispatchException) next to the code
// that throws it. Nothing else throws across a framework boundary.
class CException {
public:
    virtual ~CException() = default;

    // A short description for logs and error boxes.
    virtual std::string GetErrorMessage() const { return "framework exception"; }
};

// Raised when memory for a buffer the client asked for cannot be had.
class CMemoryException : public CException {
public:
    std::string GetErrorMessage() const override { return "out of memory"; }
};
