// The host's socket headers come first: WinSock.h leaves the names they define to them.
// clang-format off
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/fs/FileApi.h"
#include "framework/fs/Prefix.h"
#include "framework/net/BrokenPipe.h"
#include "framework/net/CAsyncSocket.h"
// clang-format on

#include "tests/support/LoopbackClient.h"
#include "tests/support/TestEnvironment.h"

#include <atomic>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <thread>

namespace {

// A connected pair: the socket under test, accepted from the listener, and the peer's descriptor.
class TransmitFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fw::StartMessageLoop());
        ASSERT_TRUE(listener.Create(0, SOCK_STREAM, 0, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen(SOMAXCONN));
        CString address;
        UINT port = 0;
        ASSERT_TRUE(listener.GetSockName(address, port));
        peer = client::Connect(static_cast<int>(port));
        ASSERT_GE(peer, 0);
        ASSERT_TRUE(listener.Accept(sender));
        ASSERT_TRUE(sender.AsyncSelect(0));
    }
    // Releases only what a test opened: file and peer keep their sentinel values unless set, and a
    // test that closes peer itself sets it back to -1.
    void TearDown() override {
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (peer >= 0) {
            client::Close(peer);
        }
        sender.Close();
        fw::EndMessageLoop();
    }

    // The bytes are written on the host under the prefix's drive_c directory and opened through
    // the Windows path C:\body.bin. path keeps the host name so truncate can reach the same file.
    void OpenFile(const std::string& bytes) {
        path = testenv::PrefixDir() + "/drive_c/body.bin";
        testenv::WriteHostFile(path, bytes);
        file = CreateFileA("C:\\body.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
    }

    // A small send buffer on the socket under test: every call takes only part of the file.
    void ShrinkSendBuffer() {
        int bytes = 4096;
        ASSERT_EQ(setsockopt(static_cast<int>(sender.m_hSocket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes),
                  0);
    }

    static std::string RandomBytes(size_t count) {
        // Fixed seed 7, so every run sends the same bytes and a failure repeats; the char cast
        // keeps the low byte of each draw.
        std::mt19937 random(7);
        std::string bytes(count, '\0');
        for (char& ch : bytes) {
            ch = static_cast<char>(random());
        }
        return bytes;
    }

    void ExpectAPeerThatClosesMidTransmitIsAnErrorNotASignal();

    CAsyncSocket listener;
    CAsyncSocket sender;
    int peer = -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    std::string path;
};

TEST_F(TransmitFileTest, SlowPeerGetsTheHeadAndTheWholeFileOverManyPartialCalls) {
    std::string body = RandomBytes(1024 * 1024 + 17);
    OpenFile(body);
    ShrinkSendBuffer();
    std::string received;
    // Reads until EOF or error, which follows the sender's shutdown. received is read on the main
    // thread only after join.
    std::thread reader([&] {
        char chunk[1500];
        for (;;) {
            ssize_t n = read(peer, chunk, sizeof chunk);
            if (n <= 0) {
                break;
            }
            received.append(chunk, static_cast<size_t>(n));
            if (received.size() < 64 * 1024) {
                usleep(200); // slow at first, so the sender meets a full socket
            }
        }
    });
    // The head goes with every call until all of it is sent. A call's return counts head bytes
    // first, then file bytes.
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n";
    std::string left = head;
    LONGLONG offset = 0;
    int partial = 0;
    int wouldBlock = 0;
    while (offset < static_cast<LONGLONG>(body.size())) {
        LONGLONG length = static_cast<LONGLONG>(body.size()) - offset;
        int sent = sender.TransmitFile(file, offset, length, left.data(), static_cast<int>(left.size()));
        if (sent == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            ++wouldBlock;
            usleep(100);
            continue;
        }
        ASSERT_GT(sent, 0);
        // Splits the count between head and file. Example: with the 19-byte head, a call returning
        // 4096 empties the head and moves offset by 4077.
        int fromHead = std::min(sent, static_cast<int>(left.size()));
        left.erase(0, static_cast<size_t>(fromHead));
        offset += sent - fromHead;
        // A call counts as partial when less of the file went out than was asked for.
        if (sent - fromHead < length) {
            ++partial;
        }
    }
    // At the end of the file there is nothing more to send.
    EXPECT_EQ(sender.TransmitFile(file, offset, 100), 0);
    // The shutdown gives the reader its end of file, so join cannot hang.
    sender.ShutDown(SD_BOTH);
    reader.join();
    // Both counters must be positive: the sender met a full socket and resumed from the right
    // offset, rather than sending everything in one call.
    EXPECT_GT(partial, 0);
    EXPECT_GT(wouldBlock, 0);
    ASSERT_EQ(received.size(), head.size() + body.size());
    EXPECT_TRUE(received == head + body);
}

// 8 MiB against 4096-byte send and receive buffers: most of the body is still unsent when the peer
// closes.
void TransmitFileTest::ExpectAPeerThatClosesMidTransmitIsAnErrorNotASignal() {
    std::string body = RandomBytes(8 * 1024 * 1024);
    OpenFile(body);
    ShrinkSendBuffer();
    client::SetReceiveBuffer(peer, 4096);
    char some[100];
    LONGLONG offset = 0;
    int sent = sender.TransmitFile(file, offset, static_cast<LONGLONG>(body.size()));
    ASSERT_GT(sent, 0);
    offset += sent;
    // Reads a little so that the close happens with bytes still queued.
    ASSERT_GT(read(peer, some, sizeof some), 0);
    // Unread bytes make the close a reset.
    client::Close(peer);
    peer = -1;
    int result = 0;
    // Goes on sending from where the last call stopped until an error other than would-block. At
    // most 1000 tries with 1 ms sleeps bound the wait.
    for (int i = 0; i < 1000; ++i) {
        result = sender.TransmitFile(file, offset, static_cast<LONGLONG>(body.size()) - offset);
        if (result == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            break;
        }
        offset += result > 0 ? result : 0;
        usleep(1000);
    }
    ASSERT_EQ(result, SOCKET_ERROR);
    int error = WSAGetLastError();
    // Either code passes; which one the first failing send reports is not fixed.
    EXPECT_TRUE(error == WSAECONNRESET || error == WSAESHUTDOWN) << error;
    // Once more, after the reset: the host answers EPIPE and raises SIGPIPE, which must neither end
    // the process nor be left pending.
    EXPECT_EQ(sender.TransmitFile(file, offset, 1000), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    // sigpending shows whether a SIGPIPE is queued and not yet delivered.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST_F(TransmitFileTest, PeerThatClosesMidTransmitIsAnErrorNotASignal) {
    ExpectAPeerThatClosesMidTransmitIsAnErrorNotASignal();
}

// As in the client, whose socket start-up ignores SIGPIPE: the transmit then holds nothing back.
TEST_F(TransmitFileTest, PeerThatClosesMidTransmitIsAnErrorWhereTheProcessIgnoresTheSignal) {
    // The same checks then run with SIGPIPE ignored, which BrokenPipeSignalsIgnored confirms
    // before they start.
    fw::IgnoreBrokenPipeSignals();
    ASSERT_TRUE(fw::BrokenPipeSignalsIgnored());
    ExpectAPeerThatClosesMidTransmitIsAnErrorNotASignal();
}

// The caller claims four times the real length, and the file is cut to 1000 bytes past the first
// call's end. TransmitFile must then return 0 at the real end instead of an error, and the peer
// must get exactly the bytes before that point.
TEST_F(TransmitFileTest, FileShorterThanClaimedOrCutWhileSendingEndsWithZero) {
    std::string body = RandomBytes(4 * 1024 * 1024);
    OpenFile(body);
    ShrinkSendBuffer();
    client::SetReceiveBuffer(peer, 4096);
    std::string received;
    // ReceiveAll returns once the sender shuts down.
    std::thread reader([&] { received = client::ReceiveAll(peer); });
    LONGLONG offset = 0;
    // The caller believes the file is four times as long.
    LONGLONG claimed = 4 * static_cast<LONGLONG>(body.size());
    bool cut = false;
    for (;;) {
        int sent = sender.TransmitFile(file, offset, claimed - offset);
        if (sent == SOCKET_ERROR) {
            ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
            usleep(100);
            continue;
        }
        // 0 means end of file, and it is the loop's only way out.
        if (sent == 0) {
            break;
        }
        offset += sent;
        if (!cut) {
            // Someone cuts the file short while it is being sent.
            ASSERT_LT(offset + 1000, static_cast<LONGLONG>(body.size()));
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(offset + 1000)), 0);
            cut = true;
        }
    }
    EXPECT_TRUE(cut);
    sender.ShutDown(SD_BOTH);
    reader.join();
    // Every byte the sender counted arrived, and the bytes match the start of the body: nothing
    // from past the cut.
    EXPECT_EQ(static_cast<LONGLONG>(received.size()), offset);
    EXPECT_TRUE(received == body.substr(0, received.size()));
}

// Three refusals: an invalid handle and a negative offset give WSAEINVAL, and a socket that was
// never created gives WSAENOTSOCK even with an open file.
TEST_F(TransmitFileTest, HandleThatIsNoOpenFileIsRefused) {
    EXPECT_EQ(sender.TransmitFile(INVALID_HANDLE_VALUE, 0, 10), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    OpenFile("abc");
    EXPECT_EQ(sender.TransmitFile(file, -1, 10), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    CAsyncSocket unconnected;
    EXPECT_EQ(unconnected.TransmitFile(file, 0, 3), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

} // namespace
