#include "framework/base/Heap.h"

#include <malloc.h>

namespace {

// The one heap there is; a value that is no null handle and no INVALID_HANDLE_VALUE.
int processHeap;

} // namespace

HANDLE GetProcessHeap() {
    return &processHeap;
}

std::size_t HeapCompact(HANDLE heap, DWORD) {
    if (heap != GetProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    // glibc keeps what is freed inside its arenas; trimming returns every whole free page of them.
    malloc_trim(0);
    return 0;
}
