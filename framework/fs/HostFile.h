#pragma once

#include <cstddef>
#include <string>

// The host files the framework reads as settings of its own (the prefix's connect-to and
// recorder-device, the host's mime.types), opened as every file is.
//
// Threads: any.
namespace fw {

// The bytes of a regular host file, at most limit of them. False, with no bytes, for a missing
// or unreadable file and for a FIFO, socket or device at the path, which is never waited on.
bool ReadHostFile(const std::string& hostPath, std::string& bytes, std::size_t limit = 1 << 20);

} // namespace fw
