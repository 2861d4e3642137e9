#include "framework/net/ConnectTo.h"

#include "framework/fs/HostFile.h"

#include <cstdio>
#include <mutex>
#include <set>
#include <sstream>

namespace fw {
namespace {

// Takes a host or address off the front of rest, up to the next ':' (or, for a bracketed IPv6
// address, just past its closing bracket).
bool TakeHost(std::string_view& rest, std::string_view& host) {
    size_t end;
    if (!rest.empty() && rest.front() == '[') {
        end = rest.find(']');
        if (end == std::string_view::npos || end < 2) {
            return false;
        }
        ++end;
    } else {
        end = rest.find(':');
        if (end == std::string_view::npos) {
            return false;
        }
    }
    host = rest.substr(0, end);
    rest.remove_prefix(end);
    if (host.empty()) {
        return false;
    }
    // Printable ASCII only: a blank or a control byte is a slip, never part of a host name.
    for (char ch : host) {
        if (ch <= ' ' || ch > '~') {
            return false;
        }
    }
    return !rest.empty() && rest.front() == ':';
}

bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) {
        return false;
    }
    long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            return false;
        }
        value = value * 10 + (ch - '0');
    }
    return value >= 1 && value <= 65535;
}

bool TakePort(std::string_view& rest, bool last) {
    size_t end = last ? rest.size() : rest.find(':');
    if (end == std::string_view::npos || !IsPort(rest.substr(0, end))) {
        return false;
    }
    rest.remove_prefix(end);
    return last || !rest.empty();
}

// Warns about each bad line once: every session reads the file again.
void WarnOnce(const std::string& path, const std::string& line) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    if (warned.insert(path + '\n' + line).second) {
        std::fprintf(stderr, "warning: %s: skipped \"%s\": expected HOST:PORT:ADDR:PORT\n", path.c_str(),
                     line.c_str());
    }
}

} // namespace

bool IsConnectToLine(std::string_view line) {
    std::string_view rest = line;
    std::string_view host;
    if (!TakeHost(rest, host)) {
        return false;
    }
    rest.remove_prefix(1);
    if (!TakePort(rest, false)) {
        return false;
    }
    rest.remove_prefix(1);
    if (!TakeHost(rest, host)) {
        return false;
    }
    rest.remove_prefix(1);
    return TakePort(rest, true);
}

std::vector<std::string> ReadConnectToFile(const std::string& path) {
    std::vector<std::string> lines;
    std::string text;
    ReadHostFile(path, text);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t first = line.find_first_not_of(" \t\r\n");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        size_t last = line.find_last_not_of(" \t\r\n");
        std::string trimmed = line.substr(first, last - first + 1);
        if (IsConnectToLine(trimmed)) {
            lines.push_back(std::move(trimmed));
        } else {
            WarnOnce(path, trimmed);
        }
    }
    return lines;
}

} // namespace fw
