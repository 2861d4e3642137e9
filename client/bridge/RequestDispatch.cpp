/*
 * Answers each ExternalInterface request of the movie: parses it, runs the named command, and
 * returns an integer code that also becomes the answer text unless the command set replyText. The
 * codes are 0 for success, -1 for an unknown command or one whose answer is text, -2 for a missing
 * argument, -21 for a failed operation and -999 when a command threw. A recording's cache files
 * are found through a localhost URL built from the name the movie sends.
 */
#include "client/bridge/FlashBridge.h"
#include "client/bridge/RequestParser.h"
#include "client/services/CachePaths.h"
#include "client/services/Log.h"
#include "client/services/TraceId.h"

namespace {

constexpr int kUnknownOrText = -1;
constexpr int kMissingArgument = -2;
constexpr int kOperationFailed = -21;
constexpr int kException = -999;

CString LocalCachePath(const CString& name, const char* extension) {
    return GetCachePath("http://localhost/" + name + extension);
}

} // namespace

int FlashBridge::DispatchRequest(CString request) {
    // Cleared first so that a text answer from an earlier request never leaks into this one.
    replyText.Empty();
    FlashRequest parsed;
    switch (ParseFlashRequest(request, parsed)) {
    // A request that cannot be parsed returns a code without setting any answer on the control.
    case ParseResult::NoName:
        return kUnknownOrText;
    case ParseResult::NoClosingQuote:
        return kMissingArgument;
    case ParseResult::Ok:
        break;
    }

    int result = kUnknownOrText;
    bool reply = true;
    try {
        result = RunCommand(parsed.name, parsed.first, parsed.second, reply);
    } catch (...) {
        // Whatever a command raises, the movie still gets an answer.
        result = kException;
        reply = true;
    }
    // Only _ac_log clears reply, so the movie gets no answer value for it.
    if (!reply) {
        return result;
    }
    CString text = replyText;
    // An empty replyText means the code itself, for example "-21", is the answer.
    if (text.IsEmpty()) {
        text.Format("%d", result);
    }
    if (flash) {
        flash->SetReturnValue("<string>" + text + "</string>");
    }
    return result;
}

int FlashBridge::RunCommand(const CString& name, const CString& first, const CString& second, bool& reply) {
    if (name == "_ac_fullscreen") {
        SetFullScreen(-1);
        return 0;
    }
    if (name == "_ac_startrecord") {
        return StartRecord() ? 0 : kUnknownOrText;
    }
    if (name == "_ac_endrecord") {
        if (first.IsEmpty()) {
            return kMissingArgument;
        }
        Log("rec", first);
        return EndRecord(LocalCachePath(first, ".wav"), LocalCachePath(first, ".mp3")) ? 0 : kOperationFailed;
    }
    if (name == "_ac_discardrecord") {
        // Empty paths make EndRecord close the device without saving anything; its result is
        // ignored.
        EndRecord(CString(), CString());
        return kUnknownOrText;
    }
    if (name == "_ac_uploadrecord") {
        if (first.IsEmpty() || second.IsEmpty()) {
            return kMissingArgument;
        }
        Log("rec", first);
        return UploadRecord(LocalCachePath(first, ".mp3"), first, second) ? 0 : kOperationFailed;
    }
    if (name == "_ac_cachefile") {
        if (first.IsEmpty() || second.IsEmpty()) {
            return kMissingArgument;
        }
        return CacheFile(first, second, false, true, false) ? 0 : kOperationFailed;
    }
    if (name == "_ac_cacheexist") {
        if (first.IsEmpty()) {
            return kMissingArgument;
        }
        CString url = first;
        StripUrlQuery(url);
        bool exists = CacheExist(url, second);
        // Only the second half of the URL is logged.
        Log(exists ? "存在：" : "不存在：", url.Mid(url.GetLength() / 2));
        return exists ? 0 : kOperationFailed;
    }
    if (name == "_ac_setloginuser") {
        if (first.IsEmpty()) {
            return kMissingArgument;
        }
        CString key = first;
        key.MakeLower();
        SetLoginUser(key, second);
        return 0;
    }
    if (name == "gettrace") {
        replyText = GetTraceId();
        return kUnknownOrText;
    }
    if (name == "_ac_getvar") {
        // The answer stays "0" when the variable name is missing.
        replyText = "0";
        if (first.IsEmpty()) {
            return kMissingArgument;
        }
        replyText = GetVariable(first);
        return kUnknownOrText;
    }
    if (name == "_ac_log") {
        if (first.IsEmpty()) {
            return kMissingArgument;
        }
        QueueLogLine(first, second);
        reply = false;
        return 0;
    }
    return kUnknownOrText;
}

CString FlashBridge::GetVariable(const CString& name) const {
    CString value;
    if (name == "port") {
        if (config.useLocalServer) {
            value.Format("%d", config.localPort);
        } else {
            value = "0";
        }
    } else if (name == "local") {
        value = config.useLocalServer ? "1" : "0";
    } else if (name == "kvszversion") {
        value = config.versionLocal;
    } else if (name == "jsqversion") {
        value = config.clientVersion;
    } else if (name == "displaystate") {
        value = fullScreen ? "1" : "0";
    } else {
        value = "none";
    }
    return value;
}
