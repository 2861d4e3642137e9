#include "client/bridge/FlashBridge.h"
#include "client/services/Cmd5Capi.h"
#include "client/services/FileUtils.h"
#include "client/services/HttpClient.h"
#include "framework/ui/MessageBox.h"

// Sends a recording's MP3 to the service host under a URL signed with the file's size.

namespace {

// Joined into the signature text after the name; the service host knows it too.
constexpr const char* kUploadSalt = ".~%$~)?~~q";
constexpr DWORD kStatusOk = 200;

} // namespace

bool FlashBridge::UploadRecord(CString mp3Path, CString name, CString id) {
    CString signature = name + kUploadSalt;
    try {
        Cmd5Capi md5;
        auto size = static_cast<std::int32_t>(FindFileData(mp3Path).nFileSizeLow);
        if (size == 0) {
            replyText = "无录音";
            return false;
        }
        CString sizeText;
        sizeText.Format("s=%d", size + 10);
        signature += sizeText + "i=" + id + "5";
        CString key = md5.Digest(signature);

        // The name and the id go into the URL exactly as the movie sent them.
        CString url =
            "http://" + config.serviceHost + "/checkup.aspx?a=r&u=" + name + "&k=" + key + "&id=" + id;
        CString reply;
        DWORD status = 0;
        bool sent = HttpPostFile(url, mp3Path, reply, &status);
        // What the service host's reply text means is not settled; an upload counts as done when
        // the server took the whole file, so a server that is down or failing is not reported as
        // success.
        return sent && status == kStatusOk;
    } catch (...) {
        AfxMessageBox("上传失败", MB_OK);
        return false;
    }
}
