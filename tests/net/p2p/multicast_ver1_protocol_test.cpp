#include "net/p2p/multicast_ver1_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "tests/net/p2p/protocol_driver.h"

namespace halvo::test::p2p {
namespace {

using namespace knet::p2p;

// The group's side: a UDP socket on 127.0.0.1 that counts what arrives.
struct Receiver {
    Receiver() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~Receiver() { close(fd); }
    // The next datagram within `timeoutMs`, or nothing.
    std::vector<uint8_t> next(int timeoutMs = 10000) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        std::vector<uint8_t> data(70000);
        const ssize_t n = recv(fd, data.data(), data.size(), 0);
        data.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return data;
    }
    int fd = -1;
    int port = 0;
};

std::vector<uint8_t> frame(int payload, uint8_t channel = 1, uint8_t fill = 0x5a) {
    std::vector<uint8_t> f(static_cast<size_t>(payload) + 4, fill);
    f[0] = '$';
    f[1] = channel;
    f[2] = static_cast<uint8_t>(payload >> 8);
    f[3] = static_cast<uint8_t>(payload & 0xff);
    return f;
}

std::shared_ptr<MulticastVer1Protocol> connected(int port, const std::string& localIp = "127.0.0.1") {
    auto proto = std::make_shared<MulticastVer1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->strMulticastIp = "127.0.0.1";
    params->iMulticastPort = port;
    params->strLocalIp = localIp;
    proto->init(params, std::make_shared<P2PClientInfo>(), std::make_shared<P2PServerInfo>());
    EXPECT_FALSE(proto->firstStep());
    ProtocolDriver driver(*proto);
    EXPECT_EQ(driver.connect(), 0);
    return proto;
}

TEST(MulticastVer1Test, FramesGoOutWholeOnePerDatagram) {
    struct Row {
        const char* name;
        std::vector<int> writes;     // lengths of the consecutive writes of one 104-byte frame
        std::vector<int> reported;   // what each write reports taken
    };
    const Row rows[] = {
        {"whole frame", {104}, {104}},
        {"2, 50, 52", {2, 50, 52}, {2, 50, 52}},
        {"3 then the rest", {3, 101}, {3, 101}},
        {"byte by byte header", {1, 1, 1, 1, 100}, {1, 1, 1, 1, 100}},
        {"header then payload", {4, 100}, {4, 100}},
    };
    Receiver receiver;
    auto proto = connected(receiver.port);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto f = frame(100);
        size_t at = 0;
        for (size_t i = 0; i < row.writes.size(); ++i) {
            const SendResult r = proto->send(reinterpret_cast<const char*>(f.data() + at), row.writes[i]);
            EXPECT_EQ(r.error, 0);
            EXPECT_EQ(r.accepted, row.reported[i]) << "write " << i;
            at += static_cast<size_t>(row.writes[i]);
        }
        EXPECT_EQ(proto->heldBytes(), 0);
        EXPECT_EQ(receiver.next(), f);
    }
    // Nothing else went out: the next datagram is a marker sent now.
    const auto marker = frame(1, 9, 0x99);
    EXPECT_EQ(proto->send(reinterpret_cast<const char*>(marker.data()), 5).accepted, 5);
    EXPECT_EQ(receiver.next(), marker);
}

TEST(MulticastVer1Test, BackToBackFramesSendTheFirstOnly) {
    Receiver receiver;
    auto proto = connected(receiver.port);
    auto first = frame(100, 1, 0x11);
    const auto second = frame(20, 2, 0x22);
    std::vector<uint8_t> both = first;
    both.insert(both.end(), second.begin(), second.end());
    const SendResult r = proto->send(reinterpret_cast<const char*>(both.data()), static_cast<int32_t>(both.size()));
    EXPECT_EQ(r.accepted, 104);
    EXPECT_EQ(receiver.next(), first);
    // The caller offers the rest again.
    const SendResult rest = proto->send(reinterpret_cast<const char*>(both.data() + 104), 24);
    EXPECT_EQ(rest.accepted, 24);
    EXPECT_EQ(receiver.next(), second);
}

TEST(MulticastVer1Test, RefusedAndHeldData) {
    Receiver receiver;
    auto proto = connected(receiver.port);
    // No "$" where a frame should start.
    EXPECT_EQ(proto->send("#\x01\x00\x04zzzz", 8).error, error::kBadFrame);
    // Three bytes are held, nothing is sent.
    EXPECT_EQ(proto->send("$\x01\x00", 3).accepted, 3);
    EXPECT_EQ(proto->heldBytes(), 3);
    // A completed header without "$" in the held bytes is refused as well.
    auto other = connected(receiver.port);
    EXPECT_EQ(other->send("x", 1).accepted, 1);
    EXPECT_EQ(other->send("\x01\x00\x04", 3).error, error::kBadFrame);
    EXPECT_EQ(other->heldBytes(), 1);
    // The largest frame passes; one byte more is refused before a byte is kept.
    const auto largest = frame(1452);
    auto fresh = connected(receiver.port);
    EXPECT_EQ(fresh->send(reinterpret_cast<const char*>(largest.data()), 1456).accepted, 1456);
    EXPECT_EQ(receiver.next(), largest);
    const auto oversize = frame(1453);
    EXPECT_EQ(fresh->send(reinterpret_cast<const char*>(oversize.data()), 1457).error, error::kBadFrame);
    EXPECT_EQ(fresh->send(reinterpret_cast<const char*>(oversize.data()), 2).accepted, 2);
    EXPECT_EQ(fresh->send(reinterpret_cast<const char*>(oversize.data()) + 2, 100).error, error::kBadFrame);
    EXPECT_EQ(fresh->heldBytes(), 2);
    // Held and refused bytes sent nothing: the next datagram is a marker.
    auto marker = connected(receiver.port);
    const auto small = frame(1, 9, 0x99);
    EXPECT_EQ(marker->send(reinterpret_cast<const char*>(small.data()), 5).accepted, 5);
    EXPECT_EQ(receiver.next(), small);
    auto none = std::make_shared<MulticastVer1Protocol>();
    EXPECT_EQ(none->send("$", 1).error, error::kUnavailable);
}

TEST(MulticastVer1Test, EmptyLocalAddressStillReachesTheGroup) {
    Receiver receiver;
    auto proto = connected(receiver.port, "");
    const auto f = frame(10);
    EXPECT_EQ(proto->send(reinterpret_cast<const char*>(f.data()), 14).accepted, 14);
    EXPECT_EQ(receiver.next(), f);
    EXPECT_EQ(proto->name(), "Multicast1");
    EXPECT_EQ(proto->stageName(108), "Connecting");
}

}  // namespace
}  // namespace halvo::test::p2p
