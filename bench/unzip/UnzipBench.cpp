// Extracts every entry of an archive into a folder with the unzip front end, as the self-update
// does, and prints the seconds it took. Paths are host paths; they reach the front end as the
// Windows paths the client uses. With --broken the archive is expected to be damaged: entries
// that fail do not end the run.
//   unzip_bench [--broken] <archive> <output folder> [repeats]
#include "client/unzip/UnzipReader.h"
#include "framework/fs/Prefix.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    bool broken = argc > 1 && std::string(argv[1]) == "--broken";
    if (broken) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: unzip_bench [--broken] <archive> <output folder> [repeats]\n");
        return 2;
    }
    CString archive = fw::FromHostPath(argv[1]);
    CString folder = fw::FromHostPath(argv[2]);
    int repeats = argc > 3 ? std::atoi(argv[3]) : 1;
    double best = 0;
    for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        ZipHandle* handle = OpenZipReader(archive);
        if (!handle) {
            std::fprintf(stderr, "cannot open %s\n", argv[1]);
            return 1;
        }
        handle->reader->SetBaseFolder(folder);
        ZipItem count;
        handle->reader->GetItem(-1, &count);
        int failed = 0;
        for (int i = 0; i < count.index; ++i) {
            ZipItem item;
            handle->reader->GetItem(i, &item);
            failed += handle->reader->UnzipToFile(i, item.name) != ZR_OK;
        }
        CloseZipHandle(handle);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (failed && !broken) {
            std::fprintf(stderr, "%d entries failed\n", failed);
            return 1;
        }
        best = r == 0 || seconds < best ? seconds : best;
    }
    std::printf("%.6f\n", best);
    return 0;
}
