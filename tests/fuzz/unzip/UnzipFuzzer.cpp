// Opens fuzzed archives and extracts every entry under a temporary folder, as the self-update
// does, and checks what it relies on: nothing is written anywhere but below that folder, whatever
// the entries' names, sizes, methods, flags and extra fields say.
#include "client/unzip/UnzipReader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ftw.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string prefix;
std::string workFolder; // host path of C:\fuzz
std::string outFolder;  // host path of C:\fuzz\out

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
    return std::remove(path);
}

void RemoveTree(const std::string& path) {
    nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

bool IsInside(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Every file or folder of the prefix must be one the prefix makes itself, the archive, or lie in
// the output folder.
int CheckEntry(const char* path, const struct stat*, int, struct FTW*) {
    std::string p = path;
    if (p == prefix || p == prefix + "/drive_c" || p == prefix + "/drive_c/ProgramData" || p == workFolder ||
        p == workFolder + "/in.zip" || IsInside(p, outFolder)) {
        return 0;
    }
    std::fprintf(stderr, "written outside the output folder: %s\n", path);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/tmp/diduzi-fuzz-unzip-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::abort();
    }
    prefix = pattern;
    setenv("DIDUZI_PREFIX", prefix.c_str(), 1);
    setenv("TZ", "UTC", 1);
    workFolder = prefix + "/drive_c/fuzz";
    outFolder = workFolder + "/out";
    mkdir((prefix + "/drive_c").c_str(), 0755);
    mkdir(workFolder.c_str(), 0755);
    // The prefix goes when the process ends.
    std::atexit([] { RemoveTree(prefix); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string archive = workFolder + "/in.zip";
    if (FILE* file = std::fopen(archive.c_str(), "wb")) {
        std::fwrite(data, 1, size, file);
        std::fclose(file);
    }

    if (ZipHandle* handle = OpenZipReader("C:\\fuzz\\in.zip")) {
        UnzipReader* reader = handle->reader;
        reader->SetBaseFolder("C:\\fuzz\\out\\");
        ZipItem count;
        reader->GetItem(-1, &count);
        // A fuzzed directory may claim many entries; a few are enough to reach every path.
        int entries = count.index < 64 ? count.index : 64;
        for (int i = 0; i < entries; ++i) {
            ZipItem item;
            reader->GetItem(i, &item);
            reader->UnzipToFile(i, item.name);
        }
        // Backwards, which re-reads the directory from its start.
        for (int i = entries - 1; i >= 0; --i) {
            ZipItem item;
            if (reader->GetItem(i, &item) == ZR_OK &&
                std::memchr(item.name, '\0', sizeof item.name) == nullptr) {
                std::abort();
            }
        }
        CloseZipHandle(handle);
    }

    nftw(prefix.c_str(), CheckEntry, 16, FTW_PHYS);
    RemoveTree(outFolder);
    return 0;
}
