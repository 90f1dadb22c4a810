#include "net/p2p/multicast_ver1_protocol.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "net/aio/udp_error.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/network_namespace.h"
#include "tests/support/network_topology.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using namespace knet::p2p;

// A stand-in for the group where only the framing is looked at: a unicast
// UDP socket on 127.0.0.1 that counts what arrives.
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
    // Room for `bytes` of datagrams not read yet (root may pass the limit).
    bool widen(int bytes) { return setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0; }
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

std::shared_ptr<MulticastVer1Protocol> connected(int port, const std::string& localIp = "127.0.0.1",
                                                const std::string& target = "127.0.0.1") {
    auto proto = std::make_shared<MulticastVer1Protocol>();
    auto params = std::make_shared<P2PParams>();
    params->strMulticastIp = target;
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

// A link that passes a datagram every few seconds holds what is sent in its
// queue, charged to the sending socket, until the socket and then the
// client's own queue are full and a send is refused with "try again". A
// write that would have completed a frame then takes nothing: the bytes
// gathered before stay held, so the same bytes offered again once the link
// moves send the frame whole.
TEST(MulticastVer1Test, AFrameRefusedByAFullQueueIsSentWholeWhenOfferedAgain) {
    if (!haveProgram("tc")) GTEST_SKIP() << "tc is not installed";
    NetworkNamespace ns("mcastfull");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up"})) << ns.lastError();
    const auto slow = runCommand({"tc", "-n", ns.name(), "qdisc", "add", "dev", "lo", "root", "tbf", "rate", "1kbit",
                                  "burst", "4000", "limit", "100000000"});
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    EnterNamespace inside(ns.name());
    ASSERT_TRUE(inside.ok());
    Receiver receiver;
    // Everything queued reaches it at once when the link is freed.
    ASSERT_TRUE(receiver.widen(256 << 20));

    struct Row {
        const char* name;
        int firstWrite;  // bytes of the 104-byte frame written before the refused write
        uint8_t fill;
    };
    const Row rows[] = {{"refused while the header is incomplete", 2, 0x61},
                        {"refused with the header held", 50, 0x62}};
    struct Waiting {
        std::shared_ptr<MulticastVer1Protocol> proto;
        std::vector<uint8_t> frame;
        int firstWrite;
    };
    std::vector<Waiting> waiting;
    const auto filler = frame(1452);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto proto = connected(receiver.port);
        const auto f = frame(100, 1, row.fill);
        const auto* bytes = reinterpret_cast<const char*>(f.data());
        bool refused = false;
        // The link moves now and then; a write that found room meanwhile
        // sent its frame, and the next frame is tried.
        for (int tries = 0; tries < 5 && !refused; ++tries) {
            SendResult r;
            for (int i = 0; i < 100000 && r.error == 0; ++i) {
                r = proto->send(reinterpret_cast<const char*>(filler.data()), static_cast<int32_t>(filler.size()));
            }
            ASSERT_EQ(r.error, knet::aio::error::udp::kQueueFull);
            ASSERT_EQ(proto->send(bytes, row.firstWrite).accepted, row.firstWrite);
            const SendResult last = proto->send(bytes + row.firstWrite, 104 - row.firstWrite);
            refused = last.error != 0;
            if (refused) {
                EXPECT_EQ(last.error, knet::aio::error::udp::kQueueFull);
                EXPECT_EQ(last.accepted, 0);
            }
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(proto->heldBytes(), row.firstWrite);
        waiting.push_back({proto, f, row.firstWrite});
    }

    const auto freed = runCommand({"tc", "-n", ns.name(), "qdisc", "del", "dev", "lo", "root"});
    ASSERT_EQ(freed.exitCode, 0) << freed.err;
    for (const Waiting& w : waiting) {
        SendResult r;
        const auto* rest = reinterpret_cast<const char*>(w.frame.data()) + w.firstWrite;
        EXPECT_TRUE(eventually([&] {
            r = w.proto->send(rest, 104 - w.firstWrite);
            return r.error != knet::aio::error::udp::kQueueFull;
        }));
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.accepted, 104 - w.firstWrite);
        EXPECT_EQ(w.proto->heldBytes(), 0);
    }
    // Each frame arrives whole behind the filler that was queued before it.
    size_t found = 0;
    for (std::vector<uint8_t> d = receiver.next(); !d.empty() && found < waiting.size(); d = receiver.next()) {
        for (const Waiting& w : waiting) {
            if (d.size() > 4 && d[4] == w.frame[4]) {
                EXPECT_EQ(d, w.frame);
                ++found;
            }
        }
    }
    EXPECT_EQ(found, waiting.size());
}

// A member of a multicast group: socat, in the namespace the calling thread
// works in, joined to the group on the interface that holds
// `interfaceAddress`. It appends what arrives to a file and dumps each
// datagram it reads with its length (-x), which is how the datagrams are
// told apart again.
class GroupMember {
public:
    GroupMember(const std::string& group, int port, const std::string& interfaceAddress) : group_(group) {
        started_ = process_.start({"socat", "-u", "-x",
                                   "UDP4-RECV:" + std::to_string(port) + ",ip-add-membership=" + group + ":" +
                                       interfaceAddress + ",reuseaddr",
                                   "OPEN:" + dir_.file("got") + ",creat,append"},
                                  dir_.file("log"));
    }

    // True once the kernel lists socat's membership of the group; false when
    // socat ended first or the limit passed.
    bool joined() {
        if (!started_) return false;
        in_addr address{};
        if (inet_pton(AF_INET, group_.c_str(), &address) != 1) return false;
        // The group as the kernel prints it: the address word as it lies in memory, in hex.
        char hex[9];
        std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(address.s_addr));
        const std::string table = "/proc/" + std::to_string(process_.pid()) + "/net/igmp";
        bool ended = false;
        const bool listed = eventually([&] {
            if (!process_.running()) {
                ended = true;
                return true;
            }
            std::ifstream in(table);
            std::string word;
            while (in >> word) {
                if (word == hex) return true;
            }
            return false;
        });
        return listed && !ended;
    }

    // The datagrams that have arrived whole so far, in order.
    std::vector<std::vector<uint8_t>> datagrams() const {
        std::ifstream file(dir_.file("got"), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        std::vector<std::vector<uint8_t>> out;
        size_t at = 0;
        for (size_t length : lengths()) {
            if (at + length > bytes.size()) break;  // logged, not yet written
            out.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                             bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
            at += length;
        }
        return out;
    }

    // Waits until `count` datagrams have arrived whole.
    bool waitFor(size_t count) const {
        return eventually([&] { return datagrams().size() >= count; });
    }

    std::string log() const {
        std::ifstream in(dir_.file("log"));
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    // The lengths of the reads socat dumped: one datagram each.
    std::vector<size_t> lengths() const {
        std::vector<size_t> out;
        std::istringstream in(log());
        std::string line;
        while (std::getline(in, line)) {
            const size_t at = line.find(" length=");
            if (line.rfind("> ", 0) != 0 || at == std::string::npos) continue;
            out.push_back(static_cast<size_t>(std::strtoul(line.c_str() + at + 8, nullptr, 10)));
        }
        return out;
    }

    std::string group_;
    TempDir dir_;
    ChildProcess process_;
    bool started_ = false;
};

constexpr const char* kGroup = "239.255.42.7";

// From each of `localIps` (empty: any address), a whole 104-byte frame
// written at once and one written as 2, 50 and 52 bytes, each write reported
// taken whole; then a marker. The member must hold exactly those datagrams.
void expectEachFrameArrivesWhole(const GroupMember& member, int port, const std::vector<std::string>& localIps) {
    std::vector<std::vector<uint8_t>> expected;
    for (const std::string& localIp : localIps) {
        for (const std::vector<int>& writes : {std::vector<int>{104}, std::vector<int>{2, 50, 52}}) {
            SCOPED_TRACE("from \"" + localIp + "\" in " + std::to_string(writes.size()) + " writes");
            auto proto = connected(port, localIp, kGroup);
            ASSERT_TRUE(proto->client());
            // A fill of its own per frame, so that no other datagram can pass for it.
            const auto f = frame(100, 1, static_cast<uint8_t>(0x30 + expected.size()));
            size_t at = 0;
            for (int length : writes) {
                const SendResult r = proto->send(reinterpret_cast<const char*>(f.data() + at), length);
                EXPECT_EQ(r.error, 0);
                EXPECT_EQ(r.accepted, length);
                at += static_cast<size_t>(length);
            }
            expected.push_back(f);
            ASSERT_TRUE(member.waitFor(expected.size())) << member.log();
            EXPECT_EQ(member.datagrams(), expected);
        }
    }
    // Nothing more arrived than the frames: the next datagram is a marker sent now.
    auto last = connected(port, localIps.front(), kGroup);
    const auto marker = frame(1, 9, 0x99);
    EXPECT_EQ(last->send(reinterpret_cast<const char*>(marker.data()), 5).accepted, 5);
    expected.push_back(marker);
    ASSERT_TRUE(member.waitFor(expected.size())) << member.log();
    EXPECT_EQ(member.datagrams(), expected);
}

// A member on the sending host: the thread works in a namespace of its own
// whose loopback carries multicast and the route for 224.0.0.0/4, so the
// datagrams take the path the system gives a multicast destination.
TEST(MulticastVer1Test, AGroupMemberOnTheSameHostReceivesEachFrameWhole) {
    if (!haveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    NetworkNamespace ns("mcast1");
    if (!ns.ok()) GTEST_SKIP() << ns.why();
    ASSERT_TRUE(ns.ip({"link", "set", "lo", "up", "multicast", "on"})) << ns.lastError();
    ASSERT_TRUE(ns.ip({"route", "add", "224.0.0.0/4", "dev", "lo"})) << ns.lastError();
    EnterNamespace inside(ns.name());
    ASSERT_TRUE(inside.ok());

    const int port = freePort(true);
    GroupMember member(kGroup, port, "127.0.0.1");
    ASSERT_TRUE(member.joined()) << member.log();
    expectEachFrameArrivesWhole(member, port, {"127.0.0.1", ""});
    auto proto = connected(port, "", kGroup);
    EXPECT_EQ(proto->name(), "Multicast1");
    EXPECT_EQ(proto->stageName(108), "Connecting");
}

// A member on the far end of a link: only here do the datagrams leave the
// sending host, so only here would the wrong outgoing interface lose them.
// The sender's route for 224.0.0.0/4 is the link. Linux lets a datagram with
// a hop limit of 0 leave a host that is no member itself, which no router
// would pass on; the member's side drops those as such a router would.
TEST(MulticastVer1Test, AGroupMemberAcrossALinkReceivesEachFrameWhole) {
    if (!haveProgram("socat")) GTEST_SKIP() << "socat is not installed";
    if (!haveProgram("nft")) GTEST_SKIP() << "nft is not installed";
    NetworkTopology net;
    const std::string memberAddress = net.buildChain(0);
    if (!net.ok()) GTEST_SKIP() << net.why();
    ASSERT_TRUE(net.node("src")->ip({"route", "add", "224.0.0.0/4", "dev", "right"})) << net.node("src")->lastError();
    ASSERT_TRUE(net.nft("dst",
                        "table ip hops {\n"
                        " chain arriving {\n"
                        "  type filter hook prerouting priority 0;\n"
                        "  ip ttl 0 drop\n"
                        " }\n"
                        "}\n"))
        << net.why();

    const int port = 40000 + (getpid() % 20000);  // both namespaces are fresh: any port is free
    std::unique_ptr<GroupMember> member;
    {
        EnterNamespace there(net.nsName("dst"));
        ASSERT_TRUE(there.ok());
        member = std::make_unique<GroupMember>(kGroup, port, memberAddress);
        ASSERT_TRUE(member->joined()) << member->log();
    }
    EnterNamespace here(net.nsName("src"));
    ASSERT_TRUE(here.ok());
    expectEachFrameArrivesWhole(*member, port, {"10.77.0.1", ""});
}

}  // namespace
}  // namespace halvo::test::p2p
