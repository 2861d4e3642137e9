#pragma once

// Limits the host sets on the process.
//
// Threads: any; meant for the start of the program.
namespace fw {

// Raises the soft limit of open descriptors to the hard limit, so that a burst of connections
// meets the most the system allows this process. Answers whether the soft limit now equals the
// hard one.
bool RaiseOpenFileLimit();

} // namespace fw
