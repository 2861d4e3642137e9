#include "tests/client/server/ServerFixture.h"

#include <cstdio>
#include <dirent.h>
#include <random>
#include <unistd.h>

// File bodies go from the file to the socket as the peer takes them.

namespace {

int OpenDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    while (readdir(folder) != nullptr) {
        ++count;
    }
    closedir(folder);
    return count;
}

std::string RandomBytes(size_t count) {
    std::mt19937 random(11);
    std::string bytes(count, '\0');
    for (char& ch : bytes) {
        ch = static_cast<char>(random());
    }
    return bytes;
}

// Reads up to count bytes, fewer when the server closes first.
std::string ReceiveSome(int fd, size_t count) {
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

TEST_F(ServerTest, LargeFileReachesASlowPeerWholeAndAfterItsHeaders) {
    std::string body = RandomBytes(6 * 1024 * 1024 + 5);
    PutCacheFile("/big.bin", body);
    std::string reply;
    WithPeer([&] {
        int fd = client::Connect(port);
        client::SendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\n");
        // Slow at first, so the server meets a full socket again and again.
        for (int i = 0; i < 50; ++i) {
            reply += ReceiveSome(fd, 1000);
            usleep(1000);
        }
        reply += client::ReceiveAll(fd);
        client::Close(fd);
    });
    size_t headEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::string head = reply.substr(0, headEnd + 4);
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK");
    EXPECT_NE(head.find("\r\nContent-length: 6291461\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nExpires: -1\r\n\r\n"), std::string::npos) << head;
    ASSERT_EQ(reply.size() - head.size(), body.size());
    EXPECT_TRUE(reply.compare(head.size(), std::string::npos, body) == 0);
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
    EXPECT_EQ(ConnectionMemoryHeld(), 0);
}

// A file that grows while it is sent (a download still writing it, say): the body stays the length
// the header announced, so the peer never reads more than the response holds.
TEST_F(ServerTest, FileGrowingWhileSentIsSentToTheLengthItsHeaderSaid) {
    const size_t size = 32 * 1024 * 1024;
    PutCacheFile("/growing.bin", std::string(size, 'g'));
    std::string reply;
    int fd = -1;
    WithPeer([&] {
        fd = client::Connect(port);
        client::SendAll(fd, "GET /growing.bin HTTP/1.1\r\n\r\n");
        reply = ReceiveSome(fd, 4096);
    });
    ASSERT_EQ(reply.size(), 4096u);
    {
        FILE* file = fopen(CacheFileOf("/growing.bin").c_str(), "ab");
        ASSERT_NE(file, nullptr);
        std::string more(4 * 1024 * 1024, 'm');
        fwrite(more.data(), 1, more.size(), file);
        fclose(file);
    }
    WithPeer([&] { reply += client::ReceiveAll(fd); });
    client::Close(fd);
    size_t headEnd = reply.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    EXPECT_NE(reply.find("\r\nContent-length: 33554432\r\n"), std::string::npos);
    EXPECT_EQ(reply.size() - headEnd - 4, size);
    EXPECT_EQ(reply.find('m', headEnd + 4), std::string::npos);
    EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
}

// A peer that goes away while a file is sent, or a file cut short while it is sent: the
// connection ends without a signal, its file is closed and nothing of it is left.
TEST_F(ServerTest, PeerLeavingOrFileCutMidBodyEndsTheConnectionAndLeavesNothing) {
    for (bool cutFile : {false, true}) {
        SCOPED_TRACE(cutFile ? "file cut" : "peer leaves");
        PutCacheFile("/big.bin", std::string(32 * 1024 * 1024, 'q'));
        int descriptorsBefore = OpenDescriptors();
        std::string reply;
        int fd = -1;
        WithPeer([&] {
            fd = client::Connect(port);
            client::SendAll(fd, "GET /big.bin HTTP/1.1\r\n\r\n");
            reply = ReceiveSome(fd, 100 * 1024);
        });
        ASSERT_EQ(reply.size(), 100u * 1024);
        ASSERT_EQ(LiveConnectionCount(), 1);
        if (cutFile) {
            ASSERT_EQ(truncate(CacheFileOf("/big.bin").c_str(), 1024 * 1024), 0);
            WithPeer([&] { reply += client::ReceiveAll(fd); });
            // The headers, and the file as far as it went: less than the length said, as the
            // socket's buffers held only part of it when it was cut.
            size_t headEnd = reply.find("\r\n\r\n");
            ASSERT_NE(headEnd, std::string::npos);
            EXPECT_LT(reply.size() - headEnd - 4, 32u * 1024 * 1024);
        }
        client::Close(fd);
        EXPECT_TRUE(fw::RunLoopUntil([] { return LiveConnectionCount() == 0; }, 5000, 2));
        EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
        EXPECT_EQ(ConnectionMemoryHeld(), 0);
    }
}

} // namespace
