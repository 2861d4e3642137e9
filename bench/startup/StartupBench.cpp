// The content check of a start whose listed files are all cached and valid: for each line the
// real dialog's check (one sampled digest, one time stamp, two status texts) and the progress
// message, with the display-less dialog receiving every message on its UI thread. The floor is
// the bare loop of sampled digests over the same files. Beside the check, as at a real start, the
// sweep of temporary files runs on a thread of its own over the same cache, where an ended process
// left a part file in every folder.

#include "client/app/RIrorozUdarurUvi.h"
#include "client/services/CachePaths.h"
#include "client/services/Cmd5Capi.h"
#include "client/services/Folders.h"
#include "client/services/Log.h"
#include "client/services/ServerHosts.h"
#include "client/services/TemporaryFiles.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "framework/ui/app/CWinApp.h"
#include "framework/ui/display/Display.h"
#include "resources/ClientResources.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kFiles = 10000;
constexpr size_t kFileSize = 3000;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor time of the whole process, every thread, user and system.
double ProcessorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Times a thread of the process went to sleep or was put aside for another.
long ContextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

} // namespace

int main() {
    char folder[] = "/tmp/diduzi-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        return 1;
    }
    setenv("DIDUZI_PREFIX", folder, 1);
    unsetenv("DISPLAY");
    // Every server name goes to a closed port, so the dialog's own start-up fails fast.
    {
        std::ofstream connectTo(std::string(folder) + "/connect-to");
        for (const char* host : {kServiceHost, kFileHost, kSiteRoot}) {
            connectTo << host << ":80:127.0.0.1:1\n";
        }
    }

    RegisterClientResources();
    fw::StartMessageLoop();
    fw::InitDisplay(fw::DisplayMode::Headless);
    static CWinApp application;

    // The cached files and their content lines.
    std::vector<CString> lines;
    std::vector<CString> paths;
    std::string bytes(kFileSize, 'x');
    for (int i = 0; i < kFiles; ++i) {
        std::string path = "beta/res/f" + std::to_string(i) + ".xml";
        CString local = GetCachePath(("http://localhost/" + path).c_str());
        MakeDirectories(local.Left(local.ReverseFind('\\') + 1));
        bytes.replace(0, 8, std::to_string(10000000 + i));
        std::ofstream(fw::ToHostPath(local), std::ios::binary) << bytes;
        Cmd5Capi md5;
        CString digest = md5.DigestKVFile(local);
        lines.push_back(("res.dz.example  " + path + "  sw  ").c_str() + digest);
        paths.push_back(local);
    }

    // An ended process's part file beside one cache file in every folder of the cache.
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    int staleLaid = 0;
    // Laid once the dialog's own start (and its sweep) is over, so that the sweep beside the
    // check finds them.
    auto layStaleParts = [&] {
        std::vector<bool> folderHasOne(256, false);
        for (const CString& local : paths) {
            int slash = local.ReverseFind('\\');
            auto letter = static_cast<unsigned char>(local[slash - 1]);
            if (!folderHasOne[letter]) {
                folderHasOne[letter] = true;
                std::ofstream(fw::ToHostPath(local.Left(slash + 1) + "~" + local.Mid(slash + 1) + "." +
                                             std::to_string(child).c_str() + ".1.part"),
                              std::ios::binary)
                    << "part";
                ++staleLaid;
            }
        }
    };

    // The floor: the bare loop of digests.
    auto floorStart = Clock::now();
    int same = 0;
    for (int i = 0; i < kFiles; ++i) {
        Cmd5Capi md5;
        same += md5.DigestKVFile(paths[static_cast<size_t>(i)]) == lines[static_cast<size_t>(i)].Right(32)
                    ? 1
                    : 0;
    }
    double floorSeconds = Seconds(Clock::now() - floorStart);

    double oursSeconds = 0;
    double oursProcessorSeconds = 0;
    long oursSwitches = 0;
    bool allVerified = true;
    int swept = 0;
    double sweepSeconds = 0;
    RIrorozUdarurUvi dialog;
    application.m_pMainWnd = &dialog;
    fw::PostTask([&] {
        fw::RunLoopUntil([&] { return !dialog.workerRunning.load() && !dialog.sweepRunning.load(); }, 20000,
                         5);
        layStaleParts();
        bool done = false;
        std::thread sweep([&] {
            auto start = Clock::now();
            swept = RemoveStaleTemporariesAtStart();
            sweepSeconds = Seconds(Clock::now() - start);
        });
        std::thread worker([&] {
            auto start = Clock::now();
            double processorStart = ProcessorSeconds();
            long switchesStart = ContextSwitches();
            dialog.SetMsg("开始检查文件更新...");
            for (int k = 1; k <= kFiles; ++k) {
                int outcome = -1;
                dialog.CheckContentFile(lines[static_cast<size_t>(k - 1)], outcome);
                allVerified = allVerified && outcome == 0;
                CString progress;
                progress.Format("%d", static_cast<int>(static_cast<double>(k) / kFiles * 100.0));
                dialog.SendMessage(WM_CALL_MOVIE, reinterpret_cast<WPARAM>("setJProgress"),
                                   reinterpret_cast<LPARAM>(progress.GetString()));
            }
            dialog.SetMsg("文件检查完毕，正在进入Diduzi识字");
            Log("step", "1007");
            oursSeconds = Seconds(Clock::now() - start);
            oursProcessorSeconds = ProcessorSeconds() - processorStart;
            oursSwitches = ContextSwitches() - switchesStart;
            done = true;
        });
        fw::RunLoopUntil([&] { return done; }, -1, 1);
        worker.join();
        sweep.join();
        dialog.PostMessage(WM_CLOSE);
    });
    dialog.DoModal();

    std::printf("content check of %d cached files: %.3f s (processor %.3f s, %ld context switches); "
                "bare digest loop: %.3f s (%d matched)%s\n",
                kFiles, oursSeconds, oursProcessorSeconds, oursSwitches, floorSeconds, same,
                allVerified ? "" : " [not all verified]");
    std::printf("sweep beside it: %d of %d stale part files removed in %.3f s\n", swept, staleLaid,
                sweepSeconds);
    std::printf("RESULT case=content-check-10k unit=s ours=%.3f peer=bare-digest-loop peer_value=%.3f "
                "ratio=%.3f target=ours<=1.0s\n",
                oursSeconds, floorSeconds, oursSeconds > 0 ? floorSeconds / oursSeconds : 0.0);
    std::fflush(stdout);
    std::string remove = std::string("rm -rf ") + folder;
    if (std::system(remove.c_str()) != 0) {
        return 1;
    }
    // Threads of the dialog's own start may still be about; nothing is left to clean.
    _exit(allVerified && swept == staleLaid ? 0 : 1);
}
