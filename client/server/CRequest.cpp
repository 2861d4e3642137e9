/*
 * Looks up headers by lower-cased name, and deletes the request when ReleaseReference brings its
 * count to zero.
 */
#include "client/server/CRequest.h"

CString CRequest::GetHeaderValue(CString name) const {
    name.MakeLower();
    CString value;
    headers.Lookup(name, value);
    return value;
}

int CRequest::ReleaseReference() {
    int count = --refCount;
    if (count == 0) {
        delete this;
    }
    return count;
}
