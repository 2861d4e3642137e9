#include "framework/base/ProcessLimits.h"
#include "framework/fs/Prefix.h"
#include "framework/time/LocalZone.h"
#include "framework/ui/app/CWinApp.h"
#include "resources/ClientResources.h"

int main(int argc, char** argv) {
    // Every log line takes the local time; the zone is looked up once, not for each line.
    fw::PinLocalTimeZone();
    // Every connection of the local server is a descriptor; the movie fetches in bursts.
    fw::RaiseOpenFileLimit();
    RegisterClientResources();
    // The data folder holds what the program runs, serves and uploads: it must be the user's own.
    fw::AddDataFolder("C:\\ProgramData\\diduzi");
    return fw::RunApplication(argc, argv);
}
