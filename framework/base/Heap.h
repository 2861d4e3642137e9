#pragma once

#include "framework/base/WinTypes.h"

#include <cstddef>

// The process's heap, as far as the client asks about it.
//
// Threads: any.

// The heap that new and malloc allocate from.
HANDLE GetProcessHeap();

// Gives the free memory of the heap back to the system: pages that freed blocks left behind, also
// between blocks still in use. Answers the size of the largest free block that remains, in bytes
// (0 when that is not known). It walks the whole heap, so it is meant for the moment after many
// allocations have gone, not for every free.
std::size_t HeapCompact(HANDLE heap, DWORD flags);
