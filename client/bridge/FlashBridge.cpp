#include "client/bridge/FlashBridge.h"

FlashBridge::FlashBridge() = default;

FlashBridge::~FlashBridge() = default;
