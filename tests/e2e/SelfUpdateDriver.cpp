// A stand-in for the program's start, up to and through the self-update: it reads the
// configuration, asks the service host for the latest version and runs the self-update step as
// the start-up worker does. When the step returns (no update, or a failed one) the start goes on:
// the driver notes a line in <prefix>/driver-runs and ends with 0. A hand-over ends it with 1.
#include "client/app/RIrorozUdarurUvi.h"
#include "framework/fs/Prefix.h"
#include "framework/loop/MessageLoop.h"
#include "resources/ClientResources.h"

#include <cstdio>

int main() {
    RegisterClientResources();
    fw::StartMessageLoop();
    RIrorozUdarurUvi dialog;
    dialog.bridge.config.LoadConfig();
    dialog.bridge.CheckVersion();
    dialog.RunSelfUpdate();
    if (FILE* runs = std::fopen(fw::PrefixFile("driver-runs").c_str(), "a")) {
        std::fputs("returned\n", runs);
        std::fclose(runs);
    }
    return 0;
}
