#pragma once

#include "framework/ui/app/CWinApp.h"

// The application object: prepares the framework and runs the main dialog modally. The program
// ends when the dialog closes (InitInstance answers FALSE, so no loop of its own follows).
//
// Threads: UI thread.
class VAzovadIdirodOdi : public CWinApp {
public:
    VAzovadIdirodOdi();
    ~VAzovadIdirodOdi() override;

    BOOL InitInstance() override;

    DECLARE_MESSAGE_MAP()
};

extern VAzovadIdirodOdi theApp;
