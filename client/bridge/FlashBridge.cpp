#include "client/bridge/FlashBridge.h"

#include "framework/media/Mmsystem.h"

FlashBridge::FlashBridge() = default;

FlashBridge::~FlashBridge() {
    // A recording still running when the window goes is discarded here, so its capture thread ends
    // with the bridge rather than at some point of the process's exit.
    if (recordDeviceId != 0) {
        mciSendCommandA(recordDeviceId, MCI_CLOSE, 0, 0);
    }
}
