// Serves a folder's files through the local content server, as the client does, for the
// benchmarks: every file under <docroot> is put into the content cache under its URL path, a
// listener is opened on a port of the system's choice (printed on the first line of output), and
// the message loop serves until the process is ended. The prefix is $DIDUZI_PREFIX.
//   bench_local_server <docroot>
#include "client/server/CListenSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "client/services/Log.h"
#include "framework/base/ProcessLimits.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "framework/net/BrokenPipe.h"
#include "framework/time/LocalZone.h"
#include "resources/ClientResources.h"

#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_local_server <docroot>\n");
        return 2;
    }
    // As the client's own start-up does.
    fw::PinLocalTimeZone();
    fw::IgnoreBrokenPipeSignals();
    fw::RaiseOpenFileLimit();
    RegisterClientResources();
    fw::StartMessageLoop();
    ResetLog();
    CacheRootPath = GetCacheRoot();
    namespace fs = std::filesystem;
    fs::path root(argv[1]);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        std::string url = "http://localhost:5166/" + fs::relative(entry.path(), root).generic_string();
        fs::path cached(fw::ToHostPath(GetCachePath(CString(url.c_str()))));
        fs::create_directories(cached.parent_path());
        fs::copy_file(entry.path(), cached, fs::copy_options::overwrite_existing);
    }
    CListenSocket listener;
    CString address;
    UINT port = 0;
    if (!listener.Create(0, SOCK_STREAM, FD_ACCEPT) || !listener.Listen(SOMAXCONN) ||
        !listener.GetSockName(address, port)) {
        std::fprintf(stderr, "bench_local_server: cannot listen (%d)\n", WSAGetLastError());
        return 1;
    }
    ServerPort = static_cast<int>(port);
    std::printf("%u\n", port);
    std::fflush(stdout);
    fw::RunLoopUntil([] { return false; });
    return 0;
}
