// Feeds byte streams, cut into receives of random sizes, through a connection's request reading
// and the building of its response, over a small cache in a temporary prefix. The connection is
// a real accepted loopback socket (the server looks at its peer), but its receives come from the
// input and its sends are checked and dropped.
#include "client/server/CListenSocket.h"
#include "client/server/CRequestSocket.h"
#include "client/server/ServerState.h"
#include "client/services/CachePaths.h"
#include "client/services/Log.h"
#include "framework/fs/Prefix.h"
#include "resources/ClientResources.h"
#include "tests/support/LoopbackClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The input's first byte seeds the receive sizes; the rest is the stream.
class FuzzedConnection : public CRequestSocket {
public:
    FuzzedConnection(const std::uint8_t* data, std::size_t size) : seed_(size > 0 ? data[0] : 1) {
        stream_.assign(reinterpret_cast<const char*>(data), size);
        if (!stream_.empty()) {
            stream_.erase(0, 1);
        }
    }

    bool Drained() const { return offset_ >= stream_.size(); }
    bool sentSomething = false;

    void NotifyReceive() { OnReceive(0); }
    void NotifySend() { OnSend(0); }

    int Receive(void* buffer, int length, int) override {
        seed_ = seed_ * 1103515245u + 12345u;
        size_t chunk = 1 + (seed_ >> 16) % 1500;
        chunk = std::min({chunk, static_cast<size_t>(length), stream_.size() - offset_});
        std::memcpy(buffer, stream_.data() + offset_, chunk);
        offset_ += chunk;
        return static_cast<int>(chunk);
    }

    int Send(const void* buffer, int length, int) override {
        if (length < 0 || length > ioBuffer.GetSize()) {
            std::abort();
        }
        if (!sentSomething && length > 0) {
            if (length < 9 || std::memcmp(buffer, "HTTP/1.1 ", 9) != 0) {
                std::abort();
            }
            sentSomething = true;
        }
        return length;
    }

    // A file's body is taken whole; only its size matters.
    int TransmitFile(HANDLE file, LONGLONG offset, LONGLONG length, const void* head,
                     int headLength) override {
        if (headLength < 0 || headLength > ioBuffer.GetSize() || offset < 0 || length < 0) {
            std::abort();
        }
        if (headLength > 0) {
            Send(head, headLength, 0);
        }
        LARGE_INTEGER size{};
        if (!GetFileSizeEx(file, &size)) {
            std::abort();
        }
        LONGLONG left = std::max<LONGLONG>(0, std::min(length, size.QuadPart - offset));
        return headLength + static_cast<int>(std::min<LONGLONG>(left, 1 << 20));
    }

private:
    std::string stream_;
    size_t offset_ = 0;
    std::uint32_t seed_;
};

CAsyncSocket* listener = nullptr;
UINT listenerPort = 0;

void PutCacheFile(const char* urlPath, const std::string& bytes) {
    std::string path = fw::ToHostPath(GetCachePath(CString("http://localhost:5166") + urlPath));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string prefix = std::filesystem::temp_directory_path() / "diduzi-fuzz-server-XXXXXX";
    if (mkdtemp(prefix.data()) == nullptr) {
        std::abort();
    }
    setenv("DIDUZI_PREFIX", prefix.c_str(), 1);
    static std::string made = prefix;
    std::atexit([] { std::filesystem::remove_all(made); });
    setenv("TZ", "Asia/Shanghai", 1);
    RegisterClientResources();
    CacheRootPath = GetCacheRoot();
    PutCacheFile("/a.swf", "FWS small movie");
    PutCacheFile("/big.bin", std::string(200000, 'b'));
    PutCacheFile("/pack/x", "");
    std::string folder = fw::ToHostPath(GetCachePath("http://localhost:5166/pack"));
    std::filesystem::create_directories(folder + "/sub");
    std::ofstream(folder + "/my file.swf") << "x";
    listener = new CAsyncSocket;
    CString address;
    if (!listener->Create(0, SOCK_STREAM, 0, "127.0.0.1") || !listener->Listen(SOMAXCONN) ||
        !listener->GetSockName(address, listenerPort)) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static int runs = 0;
    if (++runs % 500 == 0) {
        ResetLog();
    }
    // A loaded machine can refuse a loopback connection now and then. That says nothing about the
    // server, so the input is tried again and, failing that, passed over rather than reported.
    int peer = -1;
    auto* connection = new FuzzedConnection(data, size);
    for (int attempt = 0; attempt < 3; ++attempt) {
        peer = client::Connect(static_cast<int>(listenerPort));
        if (peer >= 0 && listener->Accept(*connection)) {
            break;
        }
        if (peer >= 0) {
            client::Close(peer);
            peer = -1;
        }
    }
    if (peer < 0) {
        connection->ReleaseReference();
        return 0;
    }
    // Both ends reset when closed: hundreds of thousands of connections must not use up the ports.
    client::ResetOnClose(peer);
    client::ResetOnClose(static_cast<int>(connection->m_hSocket));
    connection->AddReference();
    // Every receive while the request is read, then the response to its end.
    while (connection->parseState != CRequestSocket::RequestComplete && !connection->Drained()) {
        connection->NotifyReceive();
        if (connection->pendingBytes > connection->ioBuffer.GetSize() ||
            connection->request->body.GetSize() > 16 * 1024) {
            std::abort();
        }
    }
    bool complete = connection->parseState == CRequestSocket::RequestComplete;
    for (int sends = 0; complete && connection->refCount > 1 && sends < 100000; ++sends) {
        connection->NotifySend();
    }
    // A complete request's response always comes to an end, which gives up the connection's own
    // reference; only the one taken here is left.
    if (complete && connection->refCount != 1) {
        std::abort();
    }
    if (connection->ReleaseReference() > 0) {
        connection->ReleaseReference();
    }
    client::Close(peer);
    return 0;
}
