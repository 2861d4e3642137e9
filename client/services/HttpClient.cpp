#include "client/services/HttpClient.h"

#include "client/services/FileUtils.h"
#include "client/services/Log.h"
#include "client/services/TemporaryFiles.h"
#include "framework/base/UniqueHandle.h"
#include "framework/fs/CFile.h"
#include "framework/net/CHttpConnection.h"
#include "framework/net/CHttpFile.h"
#include "framework/net/CInternetException.h"
#include "framework/net/CInternetSession.h"
#include "framework/net/Url.h"
#include "framework/ui/MessageBox.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr UINT kReadChunk = 10240;
constexpr DWORD kConnectTimeout = 2000;
constexpr DWORD kPostConnectTimeout = 5000;
constexpr int kFreshHours = 168;

std::mutex limitsMutex;
HttpLimits limits;
thread_local std::shared_ptr<const std::atomic<bool>> threadCancel;

HttpLimits CurrentLimits() {
    std::lock_guard lock(limitsMutex);
    return limits;
}

struct ConnectionCloser {
    void operator()(CHttpConnection* connection) const {
        connection->Close();
        delete connection;
    }
};

struct RequestCloser {
    void operator()(CHttpFile* request) const {
        request->Close();
        delete request;
    }
};

using Connection = std::unique_ptr<CHttpConnection, ConnectionCloser>;
using Request = std::unique_ptr<CHttpFile, RequestCloser>;

// Closes the session on every path, after the request and the connection.
struct SessionScope {
    CInternetSession session{nullptr, 1, PRE_CONFIG_INTERNET_ACCESS, nullptr, nullptr, 0};
    SessionScope() { session.SetCancelFlag(threadCancel); }
    ~SessionScope() { session.Close(); }
};

// A reply that grows beyond what a text may be: the fetch fails like a broken connection.
struct TextTooLong {};

// Where a URL points: its server, port and object.
struct Target {
    CString server;
    CString object;
    INTERNET_PORT port = 0;
};

// Splits the URL; false when it does not parse (the parts are then whatever could be read).
bool ParseTarget(const CString& url, Target& target) {
    DWORD service = 0;
    return AfxParseURL(url, service, target.server, target.object, target.port) != FALSE;
}

// Opens a request for a target on the session. A target without a server fails at the
// connection with CInternetException.
Request OpenRequest(CInternetSession& session, Connection& connection, const Target& target, const char* verb,
                    DWORD flags) {
    connection.reset(session.GetHttpConnection(target.server, target.port, nullptr, nullptr));
    return Request(connection->OpenRequest(verb, target.object, nullptr, 1, nullptr, nullptr, flags));
}

// The same for a URL, split and connected as given, so one that does not parse fails at the
// connection.
Request OpenRequest(CInternetSession& session, Connection& connection, const CString& url, const char* verb,
                    DWORD flags) {
    Target target;
    ParseTarget(url, target);
    return OpenRequest(session, connection, target, verb, flags);
}

// Sends a GET with the client's connect time-out and retry; the request when the status is 200,
// nullptr for any other status. A failed connection or send raises CInternetException.
Request SendGet(CInternetSession& session, Connection& connection, const CString& url) {
    session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, kConnectTimeout);
    session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 1);
    Request request = OpenRequest(session, connection, url, "GET", INTERNET_FLAG_EXISTING_CONNECT);
    request->SendRequest();
    DWORD status = 0;
    request->QueryInfoStatusCode(status);
    if (status != HTTP_STATUS_OK) {
        return nullptr;
    }
    return request;
}

// The whole body as it arrives, whatever Content-Length announced; nothing is sized from the
// header. A body longer than limit raises TextTooLong.
std::string ReadBody(CHttpFile& request, size_t limit) {
    std::string body;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        UINT got = request.Read(chunk.data(), kReadChunk);
        if (got == 0) {
            break;
        }
        if (got > limit - body.size()) {
            throw TextTooLong();
        }
        body.append(chunk.data(), got);
    }
    return body;
}

// The body as a text: it ends at its first zero byte.
CString BodyText(const std::string& body) {
    return CString(body.c_str());
}

void LogOversizedSound(const CString& url, unsigned long long total) {
    CString lower = url;
    lower.MakeLower();
    if (lower.Find(".mp3") <= 0) {
        return;
    }
    CString text;
    if (total > 8192 && lower.Find("/beta/res/soundw/") > 0) {
        text.Format("%s#jerr=%llu", lower.GetString(), total);
    } else if (total > 51200 && lower.Find("/beta/res/sounds/") > 0) {
        text.Format("%s#jerr2=%llu", lower.GetString(), total);
    } else {
        return;
    }
    Log("sys2", QuoteOutsideBytes(text));
}

// The body of a GET, streamed into a temporary file beside the target and stamped with the
// reply's Last-Modified; false on any failure. The file is left for the caller to move or delete.
bool ReceiveToFile(CHttpFile& request, const CString& url, fw::UniqueHandle& file) {
    SYSTEMTIME lastModified;
    bool hasLastModified =
        request.QueryInfo(HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &lastModified);

    unsigned long long total = 0;
    std::vector<char> chunk(kReadChunk);
    for (;;) {
        UINT got = request.Read(chunk.data(), kReadChunk);
        if (got == 0) {
            break;
        }
        DWORD written = 0;
        if (!WriteFile(file.Get(), chunk.data(), got, &written, nullptr) || written != got) {
            return false;
        }
        total += written;
    }
    LogOversizedSound(url, total);
    FILETIME stamp;
    if (hasLastModified && SystemTimeToFileTime(&lastModified, &stamp)) {
        SetFileTime(file.Get(), nullptr, nullptr, &stamp);
    }
    return file.Reset() != FALSE;
}

} // namespace

void SetThreadHttpCancelFlag(std::shared_ptr<const std::atomic<bool>> flag) {
    threadCancel = std::move(flag);
}

void SetHttpLimits(const HttpLimits& newLimits) {
    std::lock_guard lock(limitsMutex);
    limits = newLimits;
}

CString HttpGetString(CString url) {
    HttpLimits bounds = CurrentLimits();
    SessionScope scope;
    scope.session.SetOption(FW_INTERNET_OPTION_TOTAL_TIMEOUT, bounds.textTotalMs);
    try {
        Connection connection;
        Request request = SendGet(scope.session, connection, url);
        if (!request) {
            return CString();
        }
        return BodyText(ReadBody(*request, bounds.maxTextBytes));
    } catch (const CException&) {
    } catch (const TextTooLong&) {
    } catch (const std::bad_alloc&) {
    }
    return "-1:net error";
}

bool DownloadUrlToFile(CString url, CString localPath) {
    HttpLimits bounds = CurrentLimits();
    SessionScope scope;
    scope.session.SetOption(FW_INTERNET_OPTION_LOW_SPEED_LIMIT, bounds.lowSpeedBytesPerSecond);
    scope.session.SetOption(FW_INTERNET_OPTION_LOW_SPEED_TIME, bounds.lowSpeedSeconds);
    // The body goes to a file of its own and takes the target's name only once it is whole, so a
    // broken-off transfer never leaves a truncated file under the cache name, and two downloads of
    // one URL, in this process or another on the same data folder, never write into the same file.
    CString temporaryPath;
    bool received = false;
    try {
        Connection connection;
        Request request = SendGet(scope.session, connection, url);
        if (!request) {
            return false;
        }
        RemoveStaleTemporaries(localPath, kPartSuffix);
        fw::UniqueHandle file = fw::CreateTemporaryBeside(localPath, kPartSuffix, temporaryPath);
        if (!file) {
            return false;
        }
        received = ReceiveToFile(*request, url, file);
    } catch (const CException&) {
    } catch (const std::bad_alloc&) {
    }
    if (temporaryPath.IsEmpty()) {
        return false;
    }
    if (received && MoveFileExA(temporaryPath, localPath, MOVEFILE_REPLACE_EXISTING)) {
        return true;
    }
    DeleteFileA(temporaryPath);
    return false;
}

int CheckCachedFileFresh(CString url, CString localPath) {
    SessionScope scope;
    CFileStatus status;
    if (!CFile::GetStatus(localPath, status)) {
        return 0;
    }
    std::int64_t hours = (status.m_ctime - CTime::GetCurrentTime()).GetTimeSpan() / 3600;
    if (hours > -kFreshHours && hours < kFreshHours) {
        return 1;
    }
    try {
        Connection connection;
        Request request = OpenRequest(scope.session, connection, url, "HEAD", INTERNET_FLAG_RELOAD);
        if (!request->SendRequest()) {
            return 9;
        }
        SYSTEMTIME server;
        if (!request->QueryInfo(HTTP_QUERY_LAST_MODIFIED | HTTP_QUERY_FLAG_SYSTEMTIME, &server)) {
            return -1;
        }
        SYSTEMTIME local;
        if (!status.m_mtime.GetAsSystemTime(local)) {
            return -1;
        }
        int hourDifference =
            local.wHour > server.wHour ? local.wHour - server.wHour : server.wHour - local.wHour;
        bool same = local.wYear == server.wYear && local.wMonth == server.wMonth &&
                    local.wDay == server.wDay && hourDifference % 8 == 0 && local.wMinute == server.wMinute &&
                    local.wSecond == server.wSecond && local.wMilliseconds == server.wMilliseconds;
        if (!same) {
            return -1;
        }
        TouchFileTime(localPath);
        return 2;
    } catch (const CException&) {
        return 9;
    }
}

bool HttpPostFile(const char* url, const char* localPath, CString& reply, DWORD* status) {
    if (status) {
        *status = 0;
    }
    SessionScope scope;
    Target target;
    if (!ParseTarget(url, target)) {
        return false;
    }
    CFile file;
    if (!file.Open(localPath, CFile::modeRead | CFile::shareDenyNone)) {
        return false;
    }
    try {
        DWORD length = static_cast<DWORD>(file.GetLength() & 0xFFFFFFFF);
        if (length == 0) {
            return false;
        }
        std::vector<char> data(length);
        UINT done = 0;
        while (done < length) {
            UINT got = file.Read(data.data() + done, length - done);
            if (got == 0) {
                break;
            }
            done += got;
        }
        scope.session.SetOption(INTERNET_OPTION_CONNECT_TIMEOUT, kPostConnectTimeout);
        scope.session.SetOption(INTERNET_OPTION_CONNECT_RETRIES, 1);
        Connection connection;
        Request request =
            OpenRequest(scope.session, connection, target, "POST", INTERNET_FLAG_EXISTING_CONNECT);
        request->SendRequest(nullptr, 0, data.data(), done);
        DWORD code = 0;
        request->QueryInfoStatusCode(code);
        if (code == HTTP_STATUS_OK) {
            reply = BodyText(ReadBody(*request, std::string().max_size()));
        }
        if (status) {
            *status = code;
        }
    } catch (const CException&) {
        CString text;
        text.Format("Unknow Exception occur!\r\n%d", static_cast<int>(GetLastError()));
        AfxMessageBox(text, MB_OK);
    } catch (const std::bad_alloc&) {
        CString text;
        text.Format("Unknow Exception occur!\r\n%d", static_cast<int>(ERROR_NOT_ENOUGH_MEMORY));
        AfxMessageBox(text, MB_OK);
    }
    file.Abort();
    return true;
}
