#pragma once

#include <cstddef>
#include <string>

// Host files that the framework reads itself (the prefix's connect-to and recorder-device, the
// host's mime.types) or hands to a library that opens them by name (libcurl's cookie engine, the
// dynamic loader), looked at as every file is opened: a FIFO, socket or device under the name is
// never opened, so never waited on.
//
// Threads: any.
namespace fw {

// The bytes of a regular host file, at most limit of them. False, with no bytes, for a missing
// or unreadable file and for a FIFO, socket or device at the path, which is never waited on.
bool ReadHostFile(const std::string& hostPath, std::string& bytes, std::size_t limit = 1 << 20);

// Whether a regular file stands at the host path (through symbolic links), looked at without
// opening it. For a library that opens the file itself and cannot be handed a descriptor.
bool IsRegularHostFile(const std::string& hostPath);

// A regular host file held open for reading, for a library that opens files only by name: Name()
// names the very file that was opened (through /proc/self/fd), so that nothing which takes the
// path's place in between, such as a FIFO, is what the library opens. Where /proc is missing it
// is the path itself, looked at just before. Empty for a missing or unreadable file and for
// anything that is no regular file.
class HeldHostFile {
public:
    HeldHostFile() = default;
    explicit HeldHostFile(const std::string& hostPath);
    ~HeldHostFile();
    HeldHostFile(HeldHostFile&& other) noexcept;
    HeldHostFile& operator=(HeldHostFile&& other) noexcept;
    HeldHostFile(const HeldHostFile&) = delete;
    HeldHostFile& operator=(const HeldHostFile&) = delete;

    const std::string& Name() const { return name_; }

    // Lets the file go once the library has read it.
    void Close();

private:
    int fd_ = -1;
    std::string name_;
};

} // namespace fw
