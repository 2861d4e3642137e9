// Loads the GTK display module (GtkDisplayModule.h) when the first window is to be shown, and
// hands it the framework's services.

#include "framework/fs/HostFile.h"
#include "framework/loop/MessageLoop.h"
#include "framework/text/Gbk.h"
#include "framework/ui/MessageBox.h"
#include "framework/ui/WindowGeometry.h"
#include "framework/ui/app/Resources.h"
#include "framework/ui/display/GtkBackend.h"
#include "framework/ui/display/GtkDisplayModule.h"
#include "framework/ui/display/UserInput.h"

#include <climits>
#include <cstdio>
#include <dlfcn.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace fw {
namespace {

constexpr const char* kModuleName = "display_gtk.so";

const GtkDisplayServices services = {
    IsUiThread,
    RunOnUiThread,
    GbkToUtf8,
    IconImage,
    ClientSize,
    PressKey,
    ClickCloseBox,
    WindowStateChangedBySystem,
    SetMessageBoxPresenter,
    MessageBoxesDismissed,
    WayOutAnswer,
};

std::string ProgramFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return std::string();
    }
    std::string program(path, static_cast<size_t>(length));
    return program.substr(0, program.rfind('/') + 1);
}

// Whether the program runs from inside the folder it was built in. Only then is the build's module
// its own: a program copied elsewhere may outlive that folder, and whoever makes a folder of the
// same name later would have their module run as the user.
bool RunsFromBuildFolder([[maybe_unused]] const std::string& programFolder) {
#ifdef DIDUZI_BUILD_DIR
    char resolved[PATH_MAX];
    if (!realpath(DIDUZI_BUILD_DIR, resolved)) {
        return false;
    }
    std::string build = std::string(resolved) + "/";
    return programFolder.compare(0, build.size(), build) == 0;
#else
    return false;
#endif
}

// The module beside the program, else the one the build made for the programs that run from
// elsewhere in the build folder, such as the tests. Loaded once and kept: GTK cannot be unloaded.
void* Module() {
    static void* module = [] {
        // Without its own folder the program has no module: a bare name would have the loader
        // search its library path.
        std::string folder = ProgramFolder();
        std::vector<std::string> candidates;
        if (!folder.empty()) {
            candidates.push_back(folder + kModuleName);
        }
#ifdef DIDUZI_DISPLAY_MODULE
        if (!folder.empty() && RunsFromBuildFolder(folder)) {
            candidates.push_back(DIDUZI_DISPLAY_MODULE);
        }
#endif
        std::string failures;
        for (const std::string& path : candidates) {
            // The loader opens the file itself and would wait on a FIFO there.
            if (!IsRegularHostFile(path)) {
                failures += " " + path + ": no regular file;";
                continue;
            }
            if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
                return handle;
            }
            failures += std::string(" ") + dlerror() + ";";
        }
        std::fprintf(stderr, "display: the GTK display module cannot be loaded:%s windows are not shown\n",
                     failures.c_str());
        return static_cast<void*>(nullptr);
    }();
    return module;
}

template <typename Function> Function Entry(const char* name) {
    void* module = Module();
    return module ? reinterpret_cast<Function>(dlsym(module, name)) : nullptr;
}

} // namespace

std::unique_ptr<DisplayBackend> MakeGtkBackend() {
    if (!IsUiThread()) {
        return nullptr;
    }
    auto make = Entry<MakeGtkDisplayFunction>(MakeGtkDisplaySymbol);
    return std::unique_ptr<DisplayBackend>(make ? make(&services) : nullptr);
}

void InstallGtkMessageBoxPresenter() {
    if (auto install = Entry<InstallGtkPresenterFunction>(InstallGtkPresenterSymbol)) {
        install();
    }
}

} // namespace fw
