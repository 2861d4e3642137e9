#include "client/server/CRequestSocket.h"
#include "framework/fs/Registry.h"
#include "framework/ui/app/Resources.h"
#include "resources/Resource.h"

#include <cstring>
#include <vector>

// The bytes of the responses, written into the connection's buffer at pendingBytes; a file's body
// is sent from the file.

int CRequestSocket::AppendText(const char* text, int length) {
    if (pendingBytes + length > ioBuffer.GetSize()) {
        ioBuffer.SetSize(pendingBytes + (length / 1024 + 1) * 1024);
    }
    if (length > 0) {
        std::memcpy(ioBuffer.GetData() + pendingBytes, text, static_cast<size_t>(length));
        pendingBytes += length;
    }
    return ioBuffer.GetSize() - pendingBytes;
}

int CRequestSocket::AppendResourceText(UINT id) {
    return AppendText(fw::LoadStringResource(id));
}

int CRequestSocket::AppendStatusLine(const CString& statusText) {
    AppendText("HTTP/1.1 " + statusText + "\r\n");
    CString product = fw::LoadStringResource(IDS_SERVER_PRODUCT);
    if (!product.IsEmpty()) {
        AppendHeader("Server", product);
    }
    return AppendHeader("Date", FormatHttpDate());
}

int CRequestSocket::AppendStatus(UINT statusId) {
    request->statusId = statusId;
    return AppendStatusLine(fw::LoadStringResource(statusId));
}

int CRequestSocket::SendError(UINT statusId) {
    AppendStatus(statusId);
    return AppendText("\r\n", 2);
}

int CRequestSocket::AppendHeader(const CString& name, const CString& value) {
    return AppendText(name + ": " + value + "\r\n");
}

int CRequestSocket::AppendHeaderInt(const CString& name, std::int64_t value) {
    CString text;
    text.Format("%lld", static_cast<long long>(value));
    return AppendHeader(name, text);
}

BOOL CRequestSocket::AppendFileResponse() {
    if (request->attributes & FILE_ATTRIBUTE_HIDDEN) {
        CloseFile();
        SendError(403);
        return FALSE;
    }
    if (request->attributes & FILE_ATTRIBUTE_DIRECTORY) {
        AppendStatus(200);
        AppendText("\r\n", 2);
        return TRUE;
    }
    // Resolution has opened the file already, unless it found it by an ancestor of the path.
    if (fileHandle == INVALID_HANDLE_VALUE) {
        fileHandle = OpenTarget(request->path);
    }
    if (fileHandle == INVALID_HANDLE_VALUE) {
        SendError(503);
        return FALSE;
    }
    CString since = request->GetHeaderValue("If-Modified-Since");
    CTime sinceTime;
    if (!since.IsEmpty() && ParseHttpDate(since, sinceTime) && !IsModifiedSince(sinceTime)) {
        AppendStatus(304);
        CloseFile();
        AppendText("\r\n", 2);
        return FALSE;
    }
    AppendStatus(200);
    AppendContentType();
    // The true size, also of a file of 2 GB and more. Exactly that many bytes of the file are sent.
    AppendHeaderInt("Content-length", request->opened.size);
    fileOffset_ = 0;
    fileLeft_ = request->opened.size;
    AppendHeader("Last-Modified", FormatHttpDate(&request->opened.lastWrite));
    AppendHeader("Pragma", "no-cache");
    AppendHeader("Cache-Control", "no-store");
    AppendHeaderInt("Expires", -1);
    AppendText("\r\n", 2);
    return TRUE;
}

void CRequestSocket::FillFromFile() {
    // A file's body is not placed here: it follows the head from the file itself as the socket
    // takes it (OnSend), in the same packets.
    if (fileHandle == INVALID_HANDLE_VALUE && (request->attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        AppendListing();
    }
}

void CRequestSocket::CloseFile() {
    if (fileHandle != INVALID_HANDLE_VALUE) {
        CloseHandle(fileHandle);
        fileHandle = INVALID_HANDLE_VALUE;
    }
}

void CRequestSocket::AppendContentType() {
    int dot = request->path.ReverseFind('.');
    if (dot < 0) {
        return;
    }
    CString extension = request->path.Mid(dot);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension, 0, KEY_READ, &key) != 0) {
        return;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, "Content Type", nullptr, &type, nullptr, &size) == 0 && size > 0) {
        std::vector<BYTE> value(size);
        if (RegQueryValueExA(key, "Content Type", nullptr, &type, value.data(), &size) == 0) {
            AppendHeader("Content-type", CString(reinterpret_cast<const char*>(value.data())));
        }
    }
    RegCloseKey(key);
}
