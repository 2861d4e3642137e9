#include "tests/support/TestEnvironment.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

namespace testenv {
namespace {

std::string& PrefixStorage() {
    static std::string prefix;
    return prefix;
}

void RemovePrefix() {
    if (!getenv("DIDUZI_KEEP_PREFIX") && !PrefixStorage().empty()) {
        std::error_code ignored;
        // Tests make files read-only or unreadable; the owner may always take them away.
        for (auto it = std::filesystem::recursive_directory_iterator(
                 PrefixStorage(), std::filesystem::directory_options::skip_permission_denied, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(PrefixStorage(), ignored);
    }
    PrefixStorage().clear();
}

void MakePrefix() {
    std::string base = std::filesystem::temp_directory_path().string() + "/diduzi-test-XXXXXX";
    if (!mkdtemp(base.data())) {
        throw std::runtime_error("cannot create a temporary prefix");
    }
    PrefixStorage() = base;
    setenv("DIDUZI_PREFIX", base.c_str(), 1);
    std::string home = base + "/home";
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
}

// Every test gets a prefix of its own, made before the test's fixture and removed after it, so a
// test binary run as a whole behaves as when CTest runs its tests one by one.
class PrefixPerTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { MakePrefix(); }
    void OnTestEnd(const ::testing::TestInfo&) override { RemovePrefix(); }
};

} // namespace

const std::string& PrefixDir() {
    return PrefixStorage();
}

std::string BinDir() {
    const char* dir = getenv("DIDUZI_BIN_DIR");
    return dir && *dir ? dir : DIDUZI_TEST_BIN_DIR;
}

std::string FixturePath(const std::string& name) {
    const char* dir = getenv("DIDUZI_FIXTURES");
    return std::string(dir && *dir ? dir : DIDUZI_TEST_FIXTURES_DIR) + "/" + name;
}

void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string PrintableBytes(const std::string& bytes) {
    std::string text;
    for (unsigned char byte : bytes) {
        if (byte == '\r') {
            text += "\\r";
        } else if (byte == '\n') {
            text += "\\n";
        } else if (byte == '\t') {
            text += "\\t";
        } else if (byte == '\\') {
            text += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7F) {
            text += static_cast<char>(byte);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            text += escape;
        }
    }
    return text;
}

std::vector<std::string> ClientLogLines() {
    std::string bytes = ReadHostFile(PrefixDir() + "/drive_c/ProgramData/diduzi/log.txt");
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = bytes.find("\r\r\n"); end != std::string::npos; end = bytes.find("\r\r\n", start)) {
        std::string line = bytes.substr(start, end - start);
        lines.push_back(line.size() > 12 ? line.substr(12) : line);
        start = end + 3;
    }
    return lines;
}

void RegisterEnvironment() {
    // The folders tests make in a prefix must not be writable by the group or others, or the
    // program refuses the prefix; a user whose umask is 002 would otherwise see tests fail that
    // pass for everyone else. A test about the umask sets its own.
    umask(022);
    ::testing::UnitTest::GetInstance()->listeners().Append(new PrefixPerTest);
}

} // namespace testenv
