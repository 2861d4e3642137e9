// Feeds arbitrary text to the connect-to line check: an accepted line has four non-empty fields,
// two of them ports from 1 to 65535, and no blanks.
#include "framework/net/ConnectTo.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view line(reinterpret_cast<const char*>(data), size);
    if (!fw::IsConnectToLine(line)) {
        return 0;
    }
    if (line.find_first_of(" \t\r\n") != std::string_view::npos || line.size() < 7) {
        std::abort();
    }
    size_t lastColon = line.rfind(':');
    std::string_view port = line.substr(lastColon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
        std::abort();
    }
    return 0;
}
