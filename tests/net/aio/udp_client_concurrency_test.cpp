/*
 * Puts one UDPClient under use from several threads over loopback, with plain sockets at the other
 * end. The first test shares send among four threads and checks order at the receiver from a
 * sender id and sequence number in each datagram. The second changes the peer settings on one
 * thread while another floods the client's socket, then closes the client with the flood still
 * running.
 */
#include "net/aio/udp_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "net/aio/udp_manager.h"
#include "tests/net/aio/udp_peers.h"

namespace {

using halvo::test::DatagramRecorder;
using halvo::test::PlainUdpSocket;
using knet::aio::RunnerOptions;
using knet::aio::UDPClient;

const RunnerOptions kSignal{"signal", 64};

// Sender id and sequence number at the front of a datagram.
std::string numbered(int sender, int seq, size_t size) {
    // The two memcpy calls overwrite the first eight bytes with int at four bytes, so size must be
    // at least that; the smallest size used here is 64.
    std::string d(size, static_cast<char>('a' + sender));
    std::memcpy(d.data(), &sender, sizeof sender);
    std::memcpy(d.data() + sizeof sender, &seq, sizeof seq);
    return d;
}

TEST(UdpConcurrencyTest, ThreadsSharingAClientKeepTheirOrder) {
    PlainUdpSocket receiver("127.0.0.1", 16 * 1024 * 1024);
    auto client = UDPClient::create(kSignal);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    ASSERT_EQ(client->init("127.0.0.1", receiver.port()), nullptr);
    client->setReadTimeout(0);
    constexpr int kThreads = 4, kEach = 250;
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Sizes cycle through seven values: i = 6 gives 664 bytes, i = 7 is back at 64.
                const std::string d = numbered(t, i, 64 + static_cast<size_t>(i % 7) * 100);
                if (client->send(d.data(), static_cast<int>(d.size())).failed()) ++failures;
            }
        });
    }
    std::map<int, int> next;
    int received = 0, outOfOrder = 0;
    for (; received < kThreads * kEach; ++received) {
        std::string got;
        if (!receiver.receive(got)) break;
        int sender = -1, seq = -1;
        std::memcpy(&sender, got.data(), sizeof sender);
        std::memcpy(&seq, got.data() + sizeof sender, sizeof seq);
        // Order is promised per sender, not between senders. A sender's entry in next starts at 0,
        // and resuming from seq + 1 makes a single gap count once.
        if (seq != next[sender]) ++outOfOrder;
        next[sender] = seq + 1;
    }
    for (auto& s : senders) s.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(received, kThreads * kEach);
    EXPECT_EQ(outOfOrder, 0);
}

TEST(UdpConcurrencyTest, PeerChangesAndCloseWhileDatagramsArrive) {
    PlainUdpSocket flooder, other, own;
    // Read now, because release() gives the descriptor away further down.
    const int ownPort = own.port();
    DatagramRecorder recorder;
    auto client = UDPClient::create(kSignal);
    const halvo::test::CloseAtEnd closeAtEnd(client);
    UDPClient* raw = client.get();
    recorder.sender = [raw] { return std::make_pair(raw->lastPeerAddress(), raw->lastPeerPort()); };
    client->setCallbacks(recorder.callbacks());
    ASSERT_EQ(client->attachAndBind("127.0.0.1", flooder.port(), own.release()), nullptr);

    std::atomic<bool> stop{false};
    std::thread flood([&] {
        for (int i = 0; !stop; ++i) {
            flooder.sendTo(ownPort, "flood " + std::to_string(i));
            other.sendTo(ownPort, "other " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread changer([&] {
        for (int i = 0; i < 2000; ++i) {
            client->setAcceptAnyPeer(i % 2 == 0);
            // The moduli 2, 3, 4 and 5 repeat together after 60 rounds, so 2000 rounds pass
            // through each mix of settings many times.
            client->setPeer("127.0.0.1", i % 3 ? flooder.port() : other.port(), i % 5 == 0);
            client->setReadTimeout(i % 4 ? 60000 : 0);
            (void)client->peers();
        }
    });
    ASSERT_TRUE(recorder.waitDatagrams(100));
    changer.join();
    // The flood is stopped only after close returns, so close runs while datagrams may still be
    // arriving.
    client->close();
    stop = true;
    flood.join();
    // Whatever was delivered came from one of the two senders.
    for (const auto& d : recorder.datagrams()) {
        EXPECT_TRUE(d.senderPort == flooder.port() || d.senderPort == other.port()) << d.senderPort;
    }
}

}  // namespace
