#include "client/server/CRequestSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "client/services/Log.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

// Who is served, which methods, and which local file a URL names.

namespace {

constexpr const char* kLocalPeer = "127.0.0.1";

int HexDigit(char ch) {
    if (ch >= '0' && ch <= '9') {
        return ch - '0';
    }
    if (ch >= 'A' && ch <= 'F') {
        return ch - 'A' + 10;
    }
    if (ch >= 'a' && ch <= 'f') {
        return ch - 'a' + 10;
    }
    return -1;
}

// The loopback URL of a path inside the cache root.
CString MapPathToUrl(CString path) {
    path.Replace('\\', '/');
    CString url;
    url.Format("http://localhost:%d", ServerPort);
    return url + path.Mid(CacheRootPath.GetLength());
}

} // namespace

int CRequestSocket::BeginResponse() {
    UINT peerPort = 0;
    if (!GetPeerName(request->clientAddress, peerPort)) {
        request->clientAddress.Empty();
    }
    if (request->clientAddress != kLocalPeer) {
        if (!foreignPeerLogged) {
            Log("web", "###dorvel###");
            foreignPeerLogged = true;
        }
        return 0;
    }
    if (request->malformed) {
        SendError(400);
        return 0;
    }
    const CString& method = request->method;
    if (method.CompareNoCase("GET") == 0 && request->contentLength == 0) {
        CString workingPath;
        ResolveTarget(workingPath);
        if (request->statusId == 0) {
            if (request->executeMark != 0) {
                SendError(501);
            } else if (AppendFileResponse()) {
                FillFromFile();
            }
        }
    } else if (method.CompareNoCase("HEAD") == 0 && request->contentLength == 0) {
        CString workingPath;
        ResolveTarget(workingPath);
        if (request->statusId == 0) {
            if (request->executeMark != 0) {
                SendError(501);
            } else {
                AppendFileResponse();
                CloseFile();
            }
        }
    } else if (method.CompareNoCase("POST") == 0 && request->contentLength > 0) {
        request->executeMark = 1;
        CString workingPath;
        ResolveTarget(workingPath);
        if (request->statusId == 0) {
            SendError(501);
        }
    } else {
        SendError(501);
    }
    // A file opened while the target was looked up is sent only with a 200.
    if (request->statusId != 200) {
        CloseFile();
    }
    return 0;
}

BOOL CRequestSocket::ResolveTarget(CString& workingPath) {
    workingPath = request->url;
    Log("web", QuoteOutsideBytes(workingPath));
    bool found = false;
    if (!MapUrlToPath(workingPath)) {
        SendError(400);
    } else {
        request->attributes = ProbeTarget(workingPath);
        if (request->attributes != INVALID_FILE_ATTRIBUTES) {
            found = true;
        } else {
            // The nearest existing ancestor decides: a file is served, a folder is not.
            SplitLastComponent(workingPath);
            while (!workingPath.IsEmpty()) {
                request->attributes = GetFileAttributesA(workingPath);
                if (request->attributes != INVALID_FILE_ATTRIBUTES) {
                    if (request->attributes & FILE_ATTRIBUTE_DIRECTORY) {
                        SendError(404);
                    } else {
                        found = true;
                    }
                    break;
                }
                SplitLastComponent(workingPath);
            }
            if (workingPath.IsEmpty()) {
                SendError(404);
            }
        }
    }
    if (!found) {
        Log("web", "——————————————————找不到——————————————————" + QuoteOutsideBytes(workingPath));
        return FALSE;
    }
    request->path = workingPath;
    if (!request->path.IsEmpty() && request->path[request->path.GetLength() - 1] == '\\') {
        request->path = request->path.Left(request->path.GetLength() - 1);
    }
    if (request->attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Default documents: cache folders hold hashed names, so the candidate probed for each entry
        // is the folder itself, which is never a file, and every folder gets its listing.
        const std::pair<UINT, bool> lists[] = {{IDS_SERVER_DEFAULT_DOCUMENTS, false},
                                               {IDS_SERVER_DEFAULT_APPLICATIONS, true}};
        for (const auto& [listId, marked] : lists) {
            CString list = fw::LoadStringResource(listId);
            while (!list.IsEmpty()) {
                int end = list.Find('\n');
                list = end >= 0 ? list.Mid(end + 1) : CString();
                CString candidate = request->path;
                DWORD attributes = GetFileAttributesA(candidate);
                if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    AppendStatus(302);
                    AppendHeader("Location", MapPathToUrl(candidate) + (marked ? "?" : ""));
                    AppendText("\r\n", 2);
                    return TRUE;
                }
            }
        }
        return TRUE;
    }
    if (request->executeMark != 0 && !IsServerApp()) {
        SendError(400);
    }
    return TRUE;
}

DWORD CRequestSocket::ProbeTarget(const CString& path) {
    // A GET or HEAD of a file is answered from the file: it is opened here, as the answer would
    // open it, and what the open found stands for the attributes too. Anything else (a folder, a
    // missing or refused file, a POST) is probed by name, and opened later if at all.
    if (request->executeMark == 0 && fileHandle == INVALID_HANDLE_VALUE) {
        HANDLE file = OpenTarget(path);
        if (file != INVALID_HANDLE_VALUE) {
            fileHandle = file;
            return request->opened.attributes;
        }
    }
    return GetFileAttributesA(path);
}

HANDLE CRequestSocket::OpenTarget(const CString& path) {
    auto open = [&path] {
        return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    };
    // The server's connections keep within their share of descriptors (MakeRoomForFile, once the
    // answer is known to keep the file); when the client's own work has taken more than its
    // reserve, one of them gives way to the open.
    HANDLE file = open();
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_TOO_MANY_OPEN_FILES &&
        DropStalledConnection(this)) {
        file = open();
    }
    if (file != INVALID_HANDLE_VALUE && !fw::StateAtOpen(file, request->opened)) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    return file;
}

BOOL CRequestSocket::MapUrlToPath(CString& path) {
    path.Replace('/', '\\');
    CString cacheUrl = "http://localhost/" + path;
    if (!request->query.IsEmpty()) {
        cacheUrl += "?" + request->query;
    }
    // The cache file the downloader names for the URL, under the root the server was started with.
    CString localPath = GetCachePathUnder(CacheRootPath, cacheUrl);
    char fullPath[MAX_PATH] = {};
    if (GetFullPathNameA(localPath, MAX_PATH, fullPath, nullptr) == 0) {
        return FALSE;
    }
    path = fullPath;
    int rootLength = CacheRootPath.GetLength();
    if (path == CacheRootPath) {
        return TRUE;
    }
    return path.GetLength() > rootLength && rootLength > 0 &&
           path.View().compare(0, static_cast<size_t>(rootLength), CacheRootPath.View()) == 0 &&
           CacheRootPath[rootLength - 1] == '\\';
}

CString SplitLastComponent(CString& path) {
    if (path.IsEmpty()) {
        return CString();
    }
    int last = path.ReverseFind('\\');
    if (last < 0) {
        last = 0;
    }
    CString component = path.Mid(last);
    path = path.Left(last);
    return component;
}

BOOL CRequestSocket::IsServerApp() {
    int dot = request->path.ReverseFind('.');
    if (dot < 0) {
        return FALSE;
    }
    CString extension = request->path.Mid(dot + 1);
    CString applications = fw::LoadStringResource(IDS_SERVER_APPLICATION_EXTENSIONS);
    if (MatchExtension(extension, applications, 2)) {
        return TRUE;
    }
    CString libraries = fw::LoadStringResource(IDS_SERVER_LIBRARY_EXTENSIONS);
    return MatchExtension(extension, libraries, 4);
}

BOOL CRequestSocket::MatchExtension(const CString& extension, CString& list, std::int32_t mark) {
    while (!list.IsEmpty()) {
        int last = list.ReverseFind('\n');
        CString entry = last >= 0 ? list.Mid(last + 1) : list;
        list = last >= 0 ? list.Left(last) : CString();
        if (entry.CompareNoCase(extension) == 0) {
            request->executeMark = mark;
            return TRUE;
        }
    }
    return FALSE;
}

CString DecodeUrl(const CString& text, bool* malformed) {
    if (text.Find('%') < 0) {
        return text;
    }
    std::string decoded;
    const std::string& source = text.Str();
    decoded.reserve(source.size());
    for (size_t i = 0; i < source.size(); ++i) {
        char ch = source[i];
        if (ch != '%') {
            decoded += ch;
            continue;
        }
        if (i + 1 < source.size() && source[i + 1] == '%') {
            decoded += '%';
            ++i;
            continue;
        }
        int high = i + 1 < source.size() ? HexDigit(source[i + 1]) : -1;
        int low = i + 2 < source.size() ? HexDigit(source[i + 2]) : -1;
        if (high < 0 || low < 0) {
            // An escape cut short or not hexadecimal has no byte to stand for: kept as written, and
            // the request is refused by its caller.
            if (malformed != nullptr) {
                *malformed = true;
            }
            decoded += ch;
            continue;
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return CString(std::move(decoded));
}
