#include "client/bridge/FlashBridge.h"

// The voice recorder. This build has no recorder device: a recording cannot start, so there is
// nothing to end, convert, abandon or upload, and each command reports failure.

bool FlashBridge::StartRecord() {
    return false;
}

bool FlashBridge::EndRecord(CString /*wavPath*/, CString /*mp3Path*/) {
    return false;
}

bool FlashBridge::CheckRecordTimeout() {
    return false;
}

bool FlashBridge::UploadRecord(CString /*mp3Path*/, CString /*name*/, CString /*id*/) {
    return false;
}
