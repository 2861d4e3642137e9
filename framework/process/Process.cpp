/*
 * Implements the process calls of ProcessApi.h on POSIX. CreateProcessA resolves the program from
 * the command line, maps it to a host file with ToHostPath, gives it the execute bit and starts it
 * with posix_spawn, returning a ProcessObject and a ThreadObject through RegisterHandle.
 * GetExitCodeProcess asks the ProcessObject, which reaps its own child with waitpid, while a
 * process from OpenProcess can only be probed with kill and /proc. ExitProcess flushes stdio and
 * leaves through _exit.
 */
#include "framework/fs/FileApi.h"
#include "framework/fs/HostError.h"
#include "framework/fs/Prefix.h"
#include "framework/process/ProcessApi.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The spawned child receives the caller's environment through this pointer, which is why
// CreateProcessA refuses a custom environment block.
extern char** environ;

namespace {

// Whether a process that is not our child still runs: it exists (whoever owns it) and has not
// ended as a zombie that nobody has collected yet.
bool ForeignProcessRuns(pid_t pid) {
    // Signal 0 only probes for existence. EPERM still proves that the process exists, even though
    // it belongs to another user.
    if (pid <= 0 || (kill(pid, 0) != 0 && errno != EPERM)) {
        return false;
    }
    // When /proc cannot be read, the process is taken as running, since kill has already shown
    // that it exists.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string fields;
    if (!std::getline(stat, fields)) {
        return true;
    }
    // The state follows the name in parentheses, which may itself hold ")".
    size_t close = fields.rfind(')');
    // A stat line reads "pid (name) S ...", so the state letter sits two bytes after the last ')'.
    // Only 'Z' counts as ended, and a line too short to hold a state counts as running.
    return close == std::string::npos || close + 2 >= fields.size() || fields[close + 2] != 'Z';
}

// A process started by CreateProcessA, or opened by its id. The exit status of a child is
// collected once, by the first look after it has ended.
class ProcessObject : public fw::KernelObject {
public:
    explicit ProcessObject(pid_t pid, bool child = true) : pid_(pid), child_(child) {}

    // The mutex serialises callers, so that only one of them reaps the child and records its code.
    DWORD ExitCode() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!child_) {
            return ForeignProcessRuns(pid_) ? STILL_ACTIVE : 0;
        }
        if (!ended_) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs, which leaves ended_ false so the
            // answer is STILL_ACTIVE.
            pid_t waited = waitpid(pid_, &status, WNOHANG);
            if (waited == pid_) {
                ended_ = true;
                // A child killed by a signal reports 128 plus the signal number, so SIGKILL (9)
                // gives 137.
                exitCode_ = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status))
                                              : static_cast<DWORD>(128 + WTERMSIG(status));
            } else if (waited < 0) {
                // Collected elsewhere (or not our child any more): nothing more can be learnt.
                ended_ = true;
                exitCode_ = 0;
            }
        }
        // Once ended_ is set, the stored code is returned on every later call without waiting
        // again.
        return ended_ ? exitCode_ : STILL_ACTIVE;
    }

private:
    std::mutex mutex_;
    pid_t pid_;
    bool child_;
    bool ended_ = false;
    DWORD exitCode_ = STILL_ACTIVE;
};

// Holds no state: the thread handle from CreateProcessA exists only so that it can be closed.
class ThreadObject : public fw::KernelObject {};

bool IsRegularFile(const std::string& hostPath) {
    struct stat st {};
    return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits on spaces and tabs outside double quotes, with each quote toggling quoting and then being
// dropped. For example, a "b c" "" gives a, b c and an empty argument, because a quote marks the
// piece as present even when it holds nothing.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    bool any = false;
    for (char ch : text) {
        if (ch == '"') {
            quoted = !quoted;
            any = true;
        } else if ((ch == ' ' || ch == '\t') && !quoted) {
            if (any) {
                arguments.push_back(current);
            }
            current.clear();
            any = false;
        } else {
            current += ch;
            any = true;
        }
    }
    if (any) {
        arguments.push_back(current);
    }
    return arguments;
}

// Finds the program of a command line: its Windows path and what follows it.
bool ResolveProgram(const std::string& commandLine, std::string& program, std::string& rest) {
    std::size_t start = commandLine.find_first_not_of(" \t");
    if (start == std::string::npos) {
        return false;
    }
    // For a quoted program without a closing quote, the rest of the line is taken as the program
    // and no arguments follow.
    if (commandLine[start] == '"') {
        std::size_t end = commandLine.find('"', start + 1);
        program =
            commandLine.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        rest = end == std::string::npos ? std::string() : commandLine.substr(end + 1);
        return true;
    }
    // Unquoted: the platform tries ever longer runs of words until one names a file.
    std::size_t end = start;
    // For example, C:\Program Files\x.exe -a first tries C:\Program, which is no file, then
    // C:\Program Files\x.exe, which is. The rest then keeps its leading space: " -a".
    for (;;) {
        end = commandLine.find_first_of(" \t", end);
        std::string candidate =
            commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos || IsRegularFile(fw::ToHostPath(candidate.c_str()))) {
            program = candidate;
            rest = end == std::string::npos ? std::string() : commandLine.substr(end);
            return true;
        }
        // When only white space follows, the whole remainder is taken as the program, trailing
        // blanks included.
        end = commandLine.find_first_not_of(" \t", end);
        if (end == std::string::npos) {
            program = commandLine.substr(start);
            rest.clear();
            return true;
        }
    }
}

// Gives a program file the execute bit wherever it has the read bit.
bool MakeExecutable(const std::string& hostPath) {
    struct stat st {};
    if (stat(hostPath.c_str(), &st) != 0) {
        return false;
    }
    // A file already executable by its owner is left as it is.
    if (st.st_mode & S_IXUSR) {
        return true;
    }
    // Shifting the read bits right by two turns each r into the matching x, so 0644 becomes 0755.
    // 07777 keeps the setuid, setgid and sticky bits.
    mode_t mode = (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2) | S_IXUSR;
    return chmod(hostPath.c_str(), mode) == 0;
}

struct SpawnActions {
    posix_spawn_file_actions_t actions;
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

} // namespace

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, SECURITY_ATTRIBUTES*, SECURITY_ATTRIBUTES*,
                    BOOL inheritHandles, DWORD, LPVOID environment, LPCSTR currentDirectory,
                    STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation) {
    using namespace fw;
    // A custom environment block is refused, since the child always receives environ.
    if (!startupInfo || !processInformation || environment || (!applicationName && !commandLine)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    std::string program;
    std::string rest;
    if (applicationName) {
        program = applicationName;
        rest = commandLine ? commandLine : "";
    } else if (!ResolveProgram(commandLine, program, rest)) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    // The program is checked as a host file before any spawn actions are built, so a missing file
    // fails with ERROR_FILE_NOT_FOUND.
    std::string hostProgram = ToHostPath(program.c_str());
    if (!IsRegularFile(hostProgram)) {
        return Fail(ERROR_FILE_NOT_FOUND);
    }
    if (!MakeExecutable(hostProgram)) {
        return Fail(ERROR_ACCESS_DENIED);
    }

    SpawnActions spawnActions;
    if (currentDirectory) {
        std::string hostFolder = ToHostPath(currentDirectory);
        struct stat st {};
        if (stat(hostFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return Fail(ERROR_DIRECTORY);
        }
        // The directory change runs in the child before exec, so the caller's own working folder
        // never changes.
        posix_spawn_file_actions_addchdir_np(&spawnActions.actions, hostFolder.c_str());
    }
    if (!inheritHandles) {
        // Closes every descriptor from 3 upwards in the child, keeping only stdin, stdout and
        // stderr.
        posix_spawn_file_actions_addclosefrom_np(&spawnActions.actions, 3);
    }

    std::vector<std::string> arguments = SplitArguments(rest);
    // argv[0] is the host path of the program, not its Windows name; the split arguments follow
    // it.
    arguments.insert(arguments.begin(), hostProgram);
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // Anything still buffered would otherwise be written twice, by the child as well.
    std::fflush(nullptr);
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, so that value goes to
    // ErrorFromErrno.
    int error = posix_spawn(&pid, hostProgram.c_str(), &spawnActions.actions, nullptr, argv.data(), environ);
    if (error != 0) {
        if (error == ENOEXEC) {
            return Fail(ERROR_BAD_EXE_FORMAT);
        }
        return Fail(ErrorFromErrno(error));
    }
    // The ProcessObject marks the process as a child, so ExitCode reaps it with waitpid.
    processInformation->hProcess = RegisterHandle(new ProcessObject(pid));
    processInformation->hThread = RegisterHandle(new ThreadObject);
    processInformation->dwProcessId = static_cast<DWORD>(pid);
    // There is no separate thread id to report, so the thread id repeats the process id.
    processInformation->dwThreadId = static_cast<DWORD>(pid);
    return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
    auto* object = fw::HandleObject<ProcessObject>(process);
    if (!object || !exitCode) {
        return FALSE;
    }
    *exitCode = object->ExitCode();
    return TRUE;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(getpid());
}

HANDLE OpenProcess(DWORD /*desiredAccess*/, BOOL /*inheritHandle*/, DWORD processId) {
    auto pid = static_cast<pid_t>(processId);
    // An id that becomes zero or negative as pid_t is refused by ForeignProcessRuns, just as an
    // ended one is.
    if (static_cast<DWORD>(pid) != processId || !ForeignProcessRuns(pid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return fw::RegisterHandle(new ProcessObject(pid, false));
}

void ExitProcess(UINT exitCode) {
    std::fflush(nullptr);
    // _exit skips atexit handlers and static destructors, so only the flush above writes pending
    // output.
    _exit(static_cast<int>(exitCode));
}
