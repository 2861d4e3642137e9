/*
 * Tests the notification socket against a loopback client. The listening socket and each accepted
 * socket record every notification as a string, in order. A test can set a react callback that
 * runs inside the notification, where it may receive, send or change the selected events. The test
 * then pumps the message loop with fw::RunLoopUntil until the recorded list reaches what it
 * expects. A run whose predicate never holds waits out its full time, so a list that stays
 * unchanged afterwards shows that no further notification came.
 */
#include "framework/net/CAsyncSocket.h"

#include "tests/support/LoopbackClient.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// Records the notifications a socket receives, and reacts as a test says.
class RecordingSocket : public CAsyncSocket {
public:
    // Each notification in arrival order, as its bare name or as name:error when the error is not
    // 0.
    std::vector<std::string> events;
    // Runs after the event is recorded, so a reaction already sees its own event in the list. When
    // it is empty, notifications are only recorded.
    std::function<void(RecordingSocket&, const std::string&)> react;

protected:
    void OnAccept(int error) override { Note("accept", error); }
    void OnReceive(int error) override { Note("receive", error); }
    void OnSend(int error) override { Note("send", error); }
    void OnClose(int error) override { Note("close", error); }

private:
    void Note(const char* what, int error) {
        // A zero error gives the bare name, and an error of 5 on close would give "close:5".
        std::string event = std::string(what) + (error != 0 ? ":" + std::to_string(error) : "");
        events.push_back(event);
        if (react) {
            react(*this, event);
        }
    }
};

class AsyncSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The loop has to run first, because notifications, including the listener's accept,
        // arrive only while it is pumped.
        ASSERT_TRUE(fw::StartMessageLoop());
        // Port 0 lets the system choose a free port, which GetSockName reads back into port for
        // the client to connect to.
        ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ACCEPT, "127.0.0.1"));
        ASSERT_TRUE(listener.Listen(SOMAXCONN));
        CString address;
        ASSERT_TRUE(listener.GetSockName(address, port));
        EXPECT_EQ(address, "127.0.0.1");
    }
    void TearDown() override {
        // Tests that close the peer themselves set it to -1, so it is not closed a second time
        // here.
        if (peer >= 0) {
            client::Close(peer);
        }
        fw::EndMessageLoop();
    }

    // Connects a peer and accepts it into the socket, which then asks for the events.
    void AcceptPeer(RecordingSocket& server, long events) {
        peer = client::Connect(static_cast<int>(port));
        ASSERT_GE(peer, 0);
        // Pumps the loop for up to 5000 ms until the listener has recorded its accept, and only
        // then takes the connection.
        ASSERT_TRUE(fw::RunLoopUntil([&] { return !listener.events.empty(); }, 5000));
        EXPECT_EQ(listener.events[0], "accept");
        ASSERT_TRUE(listener.Accept(server));
        // Events are selected only after Accept, so the accepted socket gets exactly what the test
        // passes, with 0 meaning none.
        ASSERT_TRUE(server.AsyncSelect(events));
    }

    RecordingSocket listener;
    UINT port = 0;
    int peer = -1;
};

TEST_F(AsyncSocketTest, DataIsReportedBeforeThePeersClose) {
    RecordingSocket server;
    std::string received;
    server.react = [&](RecordingSocket& socket, const std::string& event) {
        if (event == "receive") {
            // Three bytes at a time: the five bytes of "hello" come as 3 then 2, which gives two
            // receive events before the close.
            char buffer[3];
            int n = socket.Receive(buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            received.append(buffer, static_cast<size_t>(n));
        }
    };
    AcceptPeer(server, FD_READ | FD_CLOSE);
    CString address;
    UINT peerPort = 0;
    ASSERT_TRUE(server.GetPeerName(address, peerPort));
    EXPECT_EQ(address, "127.0.0.1");
    client::SendAll(peer, "hello");
    client::Close(peer);
    peer = -1;
    // Waits until close is the last event, so both reads of the data must already be recorded by
    // then.
    ASSERT_TRUE(
        fw::RunLoopUntil([&] { return !server.events.empty() && server.events.back() == "close"; }, 5000));
    EXPECT_EQ(received, "hello");
    EXPECT_EQ(server.events, (std::vector<std::string>{"receive", "receive", "close"}));
    // The close is told once.
    fw::RunLoopUntil([] { return false; }, 50);
    EXPECT_EQ(server.events.size(), 3u);
}

TEST_F(AsyncSocketTest, SwitchingBetweenReadingAndWritingKeepsTheNotificationsInOrder) {
    RecordingSocket server;
    std::string received;
    // Each receive takes three bytes and turns to writing; each send answers and turns back. The
    // second request waits in the socket meanwhile and is reported only after the switch back.
    server.react = [&](RecordingSocket& socket, const std::string& event) {
        if (event == "receive") {
            char buffer[3];
            int n = socket.Receive(buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            received.append(buffer, static_cast<size_t>(n));
            // Selecting writing stops read notifications, so "two" stays buffered until the send
            // branch selects reading again.
            socket.AsyncSelect(FD_WRITE | FD_CLOSE);
        } else if (event == "send") {
            EXPECT_EQ(socket.Send("ok", 2), 2);
            socket.AsyncSelect(FD_READ | FD_CLOSE);
        }
    };
    AcceptPeer(server, FD_READ | FD_CLOSE);
    client::SendAll(peer, "onetwo");
    // Waits for four events, then pumps 30 ms more so that any extra event would show up in the
    // list.
    ASSERT_TRUE(fw::RunLoopUntil([&] { return server.events.size() >= 4; }, 5000));
    fw::RunLoopUntil([] { return false; }, 30);
    EXPECT_EQ(server.events, (std::vector<std::string>{"receive", "send", "receive", "send"}));
    EXPECT_EQ(received, "onetwo");
    // The peer goes without reading the answers, so its close may come as a reset.
    client::Close(peer);
    peer = -1;
    ASSERT_TRUE(fw::RunLoopUntil([&] { return server.events.size() >= 5; }, 5000));
    fw::RunLoopUntil([] { return false; }, 30);
    ASSERT_EQ(server.events.size(), 5u);
    // rfind at position 0 accepts both "close" and "close:<error>".
    EXPECT_EQ(server.events.back().rfind("close", 0), 0u) << server.events.back();
}

TEST_F(AsyncSocketTest, ReceiveWithoutDataWouldBlock) {
    RecordingSocket server;
    // No events are selected, yet the test expects the accepted socket to stay non-blocking.
    AcceptPeer(server, 0);
    char buffer[8];
    EXPECT_EQ(server.Receive(buffer, sizeof buffer), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
}

TEST_F(AsyncSocketTest, ReselectingWriteOnAWritableSocketReportsItAgainAtOnce) {
    RecordingSocket server;
    int sends = 0;
    server.react = [&](RecordingSocket& socket, const std::string& event) {
        // Sends 1 to 4 re-select writing, and the still-writable socket reports again at once. The
        // fifth selects only closing, so the 50 ms wait must pass without a sixth send.
        if (event == "send" && ++sends < 5) {
            socket.AsyncSelect(FD_WRITE | FD_CLOSE);
        } else if (event == "send") {
            socket.AsyncSelect(FD_CLOSE);
        }
    };
    AcceptPeer(server, FD_WRITE | FD_CLOSE);
    ASSERT_TRUE(fw::RunLoopUntil([&] { return sends >= 5; }, 5000));
    fw::RunLoopUntil([] { return false; }, 50);
    EXPECT_EQ(sends, 5);
}

TEST_F(AsyncSocketTest, SendToAPeerThatWentAwayFailsWithoutEndingTheProgram) {
    RecordingSocket server;
    AcceptPeer(server, 0);
    client::Close(peer);
    peer = -1;
    // A 1 MiB block is sent up to 20 times, with 5 ms of pumping between sends. The first sends
    // may still fill buffers before the peer's close makes one fail.
    std::string block(1 << 20, 'x');
    int result = 0;
    for (int i = 0; i < 20 && result != SOCKET_ERROR; ++i) {
        result = server.Send(block.data(), static_cast<int>(block.size()));
        fw::RunLoopUntil([] { return false; }, 5);
    }
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_TRUE(WSAGetLastError() == WSAECONNRESET || WSAGetLastError() == WSAESHUTDOWN) << WSAGetLastError();
}

TEST_F(AsyncSocketTest, BindingAPortSomeoneListensOnIsAddressInUse) {
    CAsyncSocket second;
    // Clearing first makes the check below see only the error that Create leaves.
    WSASetLastError(0);
    EXPECT_FALSE(second.Create(port, SOCK_STREAM, FD_ACCEPT));
    EXPECT_EQ(WSAGetLastError(), 10048);
    // A failed Create leaves no handle behind.
    EXPECT_EQ(second.m_hSocket, INVALID_SOCKET);
}

TEST_F(AsyncSocketTest, LastErrorIsPerThread) {
    WSASetLastError(WSAEWOULDBLOCK);
    int other = -1;
    // A new thread starts with no last error, whatever this thread has set.
    std::thread([&] { other = WSAGetLastError(); }).join();
    EXPECT_EQ(other, 0);
    // The code set through WSAEWOULDBLOCK is read back here as its number, so the test also ties
    // that constant to 10035.
    EXPECT_EQ(WSAGetLastError(), 10035);
}

} // namespace
