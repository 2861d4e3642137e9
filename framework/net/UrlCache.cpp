#include "framework/net/WinInet.h"

// Requests always go to the server, so there is never an entry to delete.
BOOL DeleteUrlCacheEntry(LPCSTR /*url*/) {
    return TRUE;
}
