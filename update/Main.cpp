#include "framework/fs/Prefix.h"
#include "framework/ui/app/CWinApp.h"
#include "update/Updater.h"
#include "update/UpdaterResources.h"

namespace {

// The application object only brings up the framework (loop and display) before WinMain runs.
class UpdaterApp : public CWinApp {
public:
    BOOL InitInstance() override { WinMain(nullptr, nullptr, nullptr, 0); }
};

UpdaterApp theApp;

} // namespace

int main(int argc, char** argv) {
    RegisterUpdaterResources();
    // The new program comes from the main program's data folder: it must be the user's own.
    fw::AddDataFolder("C:\\ProgramData\\diduzi");
    return fw::RunApplication(argc, argv);
}
