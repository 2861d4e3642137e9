#include "client/bridge/FlashBridge.h"
#include "client/services/HttpClient.h"
#include "client/services/Log.h"
#include "client/services/ServerUrls.h"

void FlashBridge::CheckVersion() {
    CString reply = HttpGetString(VersionUrl(config.serviceHost));
    if (!reply.IsEmpty()) {
        // "A-B": A is the remote version, B the latest client version, both as they stand.
        int dash = reply.Find('-');
        if (dash > 0) {
            config.remoteVersion = reply.Left(dash);
            if (dash < reply.GetLength() - 1) {
                config.latestVersion = reply.Mid(dash + 1);
            }
        }
        Log("sys", config.SaveConfig() ? "localconfig 更新成功" : "localconfig 更新失败");
    }
    Log("sys", QuoteOutsideBytes("version=" + config.remoteVersion + "-" + config.latestVersion));
}
