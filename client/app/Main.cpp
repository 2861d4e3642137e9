#include "framework/ui/app/CWinApp.h"
#include "resources/ClientResources.h"

int main(int argc, char** argv) {
    RegisterClientResources();
    return fw::RunApplication(argc, argv);
}
