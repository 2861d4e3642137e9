#include "framework/base/ProcessLimits.h"
#include "framework/ui/app/CWinApp.h"
#include "resources/ClientResources.h"

int main(int argc, char** argv) {
    // Every connection of the local server is a descriptor; the movie fetches in bursts.
    fw::RaiseOpenFileLimit();
    RegisterClientResources();
    return fw::RunApplication(argc, argv);
}
