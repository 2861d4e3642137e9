/*
 * Runs the Python course server as a child process for tests and drives it through a JSON config
 * file it watches, rewritten whole by every setter. The constructor makes a fresh numbered folder,
 * writes an empty request log and the first config, and spawns the server with pipes on its
 * standard input and output. It then reads the announced port and writes a connect-to file that
 * sends three hosts' port 80 to that loopback port. Requests() reads the tab-separated log back,
 * and Stop() ends the child by closing its input, killing it if it lingers.
 */
#include "tests/support/CourseServer.h"

#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace testenv {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kStartTimeoutMs = 15000;

// A JSON string whose characters are the text's bytes (code points 0-255); the server turns them
// back into the same bytes.
std::string JsonString(const std::string& bytes) {
    std::string out = "\"";
    for (char ch : bytes) {
        // The cast keeps bytes from 0x80 up in 128-255, so the escape stays four hex digits; a
        // signed char would print e.g. ffffffe9, too long for the buffer.
        auto byte = static_cast<unsigned char>(ch);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += ch;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// Uses stream defaults with six significant digits, e.g. 0.25 gives "0.25" and 1234567 gives
// "1.23457e+06", both valid JSON.
std::string JsonNumber(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

// Values go in as they are, so callers must pass JSON already encoded; keys come out in the map's
// sorted order, and size above 1 means a member follows the "{".
std::string JsonObject(const std::map<std::string, std::string>& members) {
    std::string out = "{";
    for (const auto& [key, value] : members) {
        if (out.size() > 1) {
            out += ", ";
        }
        out += JsonString(key) + ": " + value;
    }
    return out + "}";
}

// Keeps empty fields and always returns at least one: "a\t\tb" gives "a", "", "b".
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

std::string NextServerDir() {
    // Atomic so servers made on different threads still get distinct folders, numbered from 1 in
    // each process.
    static std::atomic<int> counter{0};
    return PrefixDir() + "/course-server-" + std::to_string(++counter);
}

} // namespace

std::string CourseServer::ServiceHost() {
    return DIDUZI_TEST_SERVICE_HOST;
}
std::string CourseServer::FileHost() {
    return DIDUZI_TEST_FILE_HOST;
}
std::string CourseServer::SiteRoot() {
    return DIDUZI_TEST_SITE_ROOT;
}

CourseServer::CourseServer() {
    dir_ = NextServerDir();
    contentDir_ = dir_ + "/content";
    configPath_ = dir_ + "/config.json";
    logPath_ = dir_ + "/requests.log";
    std::filesystem::create_directories(contentDir_);
    WriteHostFile(logPath_, "");
    WriteConfig();

    int in[2];
    int out[2];
    // Close-on-exec keeps these ends out of the child; the dup2 copies on descriptors 0 and 1 do
    // not carry the flag, so only they reach the server.
    if (pipe2(in, O_CLOEXEC) != 0) {
        throw std::runtime_error("course server: no pipe");
    }
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        throw std::runtime_error("course server: no pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);

    // The fixtures folder is compiled in as well, for runs where the environment does not name it.
    std::string script = getenv("DIDUZI_FIXTURES")
                             ? FixturePath("course_server.py")
                             : std::string(DIDUZI_TEST_FIXTURES_DIR) + "/course_server.py";
    // Closing stdinFd_ in Stop() is what "--watch-stdin" is paired with here.
    std::vector<std::string> args = {kPython, "-I",     script,   "--config", configPath_,
                                     "--log", logPath_, "--idle", "600",      "--watch-stdin"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, kPython, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so stdinFd_ is the only writer left and closing it gives
    // the server end-of-file, while read() sees end-of-file once the child exits.
    close(in[0]);
    close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // A throwing constructor runs no destructor, so both ends are closed here before the throw.
    if (rc != 0) {
        pid_ = -1;
        close(stdinFd_);
        close(stdoutFd_);
        throw std::runtime_error("course server: cannot start " + std::string(kPython));
    }

    // The first line on its standard output is the port.
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Reads until a newline arrives; the deadline is for the whole wait, each poll waits only for
    // what is left, and timeout, end-of-file or an error stop the loop.
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd descriptor{stdoutFd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[64];
        ssize_t n = read(stdoutFd_, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    // atoi takes the leading digits, so "41234\n" gives 41234 and anything after the newline is
    // ignored; no digits give 0 and the start fails.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        // Stop() is called by hand for the same reason: the destructor will not run after this
        // throw.
        Stop();
        throw std::runtime_error("course server: no port announced");
    }

    std::string connectTo;
    for (const std::string& host : {ServiceHost(), FileHost(), SiteRoot()}) {
        connectTo += host + ":80:127.0.0.1:" + std::to_string(port_) + "\n";
    }
    WriteHostFile(PrefixDir() + "/connect-to", connectTo);
}

CourseServer::~CourseServer() {
    Stop();
}

// Each handle is reset to -1 once released, so a second call, such as the destructor's after an
// explicit Stop(), does nothing.
void CourseServer::Stop() {
    if (stdinFd_ >= 0) {
        // The end of its standard input tells the server to go.
        close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        bool ended = false;
        // About three seconds of 10 ms checks, then SIGKILL and a blocking waitpid so the child is
        // reaped in every case.
        for (int i = 0; i < 300 && !ended; ++i) {
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        if (!ended) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
}

std::string CourseServer::LoopbackUrl(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void CourseServer::SetVersion(const std::string& text) {
    version_ = text;
    WriteConfig();
}

void CourseServer::SetContentList(const std::string& plainText) {
    contentList_ = plainText;
    WriteConfig();
}

void CourseServer::SetCheckupReply(const std::string& text) {
    checkupReply_ = text;
    WriteConfig();
}

void CourseServer::CheckUploadKeys() {
    checkUploadKeys_ = true;
    WriteConfig();
}

void CourseServer::SetPackage(const std::string& path, const std::string& hostFile) {
    packages_[path] = hostFile;
    WriteConfig();
}

// The status goes in as a bare number, the body and header values as JSON strings; a second call
// for the same path replaces the route.
void CourseServer::SetRoute(const std::string& path, int status, const std::string& body,
                            const std::map<std::string, std::string>& headers) {
    std::map<std::string, std::string> headerMembers;
    for (const auto& [name, value] : headers) {
        headerMembers[name] = JsonString(value);
    }
    routes_[path] = JsonObject({{"status", std::to_string(status)},
                                {"body", JsonString(body)},
                                {"headers", JsonObject(headerMembers)}});
    WriteConfig();
}

// Only set fields are written: counts default to 0 or less, and the positions zeroAt, stopAfter
// and stallAfter use a negative value for unset so that 0 stays meaningful; stall_seconds goes
// only with stall_after.
void CourseServer::SetFailure(const std::string& path, const ServerFailure& f) {
    std::map<std::string, std::string> m;
    auto flag = [&m](const char* key, bool on) {
        if (on) {
            m[key] = "true";
        }
    };
    if (f.times > 0) {
        m["times"] = std::to_string(f.times);
    }
    if (f.delaySeconds > 0) {
        m["delay"] = JsonNumber(f.delaySeconds);
    }
    if (!f.delayUntil.empty()) {
        m["delay_until"] = JsonString(f.delayUntil);
    }
    flag("drop", f.drop);
    flag("reset", f.reset);
    if (f.status > 0) {
        m["status"] = std::to_string(f.status);
    }
    if (f.zeroAt >= 0) {
        m["zero_at"] = std::to_string(f.zeroAt);
    }
    if (f.lastModified) {
        m["last_modified"] = JsonString(*f.lastModified);
    }
    flag("no_last_modified", f.noLastModified);
    flag("chunked", f.chunked);
    flag("no_length", f.noLength);
    flag("huge_length", f.hugeLength);
    if (f.extra > 0) {
        m["extra"] = std::to_string(f.extra);
    }
    if (f.stopAfter >= 0) {
        m["stop_after"] = std::to_string(f.stopAfter);
    }
    if (f.stallAfter >= 0) {
        m["stall_after"] = std::to_string(f.stallAfter);
        m["stall_seconds"] = JsonNumber(f.stallSeconds);
    }
    if (f.trickleSeconds > 0) {
        m["trickle_seconds"] = JsonNumber(f.trickleSeconds);
    }
    failures_[path] = JsonObject(m);
    WriteConfig();
}

void CourseServer::ClearFailure(const std::string& path) {
    failures_.erase(path);
    WriteConfig();
}

// The path is joined as given and returned as the host path of the written file.
std::string CourseServer::AddContentFile(const std::string& relativePath, const std::string& bytes) {
    std::string path = contentDir_ + "/" + relativePath;
    WriteHostFile(path, bytes);
    return path;
}

// Rereads the whole log on each call; lines with fewer than seven tab fields are skipped, the
// eighth is optional and counts as 0 when absent, and non-numeric numbers read as 0.
std::vector<RecordedRequest> CourseServer::Requests() const {
    std::vector<RecordedRequest> requests;
    std::istringstream lines(ReadHostFile(logPath_));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields = SplitTabs(line);
        if (fields.size() < 7) {
            continue;
        }
        RecordedRequest request;
        request.method = fields[0];
        request.target = fields[1];
        request.host = fields[2];
        request.bodySize = std::atoll(fields[3].c_str());
        request.bodyMd5 = fields[4];
        request.userAgent = fields[5];
        request.cookie = fields[6];
        request.inFlight = fields.size() > 7 ? std::atoi(fields[7].c_str()) : 0;
        requests.push_back(std::move(request));
    }
    return requests;
}

// Rebuilt from every stored member each time, so one setter's change keeps all earlier ones;
// packages, routes and failures are always present, as empty objects if unset.
void CourseServer::WriteConfig() const {
    std::map<std::string, std::string> config;
    config["content_dir"] = JsonString(contentDir_);
    if (version_) {
        config["version"] = JsonString(*version_);
    }
    if (contentList_) {
        config["content_list"] = JsonString(*contentList_);
    }
    if (checkupReply_) {
        config["checkup_reply"] = JsonString(*checkupReply_);
    }
    if (checkUploadKeys_) {
        config["checkup_check_key"] = "true";
    }
    std::map<std::string, std::string> packages;
    for (const auto& [path, file] : packages_) {
        packages[path] = JsonString(file);
    }
    config["packages"] = JsonObject(packages);
    config["routes"] = JsonObject(routes_);
    config["failures"] = JsonObject(failures_);

    // Written aside and renamed, so that the server never reads half a file.
    std::string temporary = configPath_ + ".tmp";
    WriteHostFile(temporary, JsonObject(config) + "\n");
    std::filesystem::rename(temporary, configPath_);
}

} // namespace testenv
