#pragma once

// Registers the main program's resources with the framework: the string table (the application
// title and the socket message), icon 128 and the main dialog's template 102. Called once by the
// program's entry, before the application runs.
void RegisterClientResources();
