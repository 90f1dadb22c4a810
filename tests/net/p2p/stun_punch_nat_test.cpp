// The punch through real NATs: the client in lanA behind natA, the device
// simulator in lanB behind natB, each router with a NAT profile of nftables
// rules, both homes joined through inet. Each row ends with the device's
// bytes intact in the receive buffer after a 200 over the punched UDT link.
//
// The addresses the STUN and signalling phases would learn are given here:
// the routers of these profiles keep the source port of a first mapping,
// so each side's public address is its router's WAN address and its own
// port.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_punch.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/net/p2p/punch_camera_road.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/network_topology.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

using halvo::test::NatProfile;
using halvo::test::NetworkTopology;
using halvo::test::p2p::Attempt;
using halvo::test::p2p::PunchCameraRoad;

constexpr const char* kClientLan = "192.168.1.2";
constexpr const char* kDeviceLan = "192.168.3.2";

struct Row {
    const char* name;
    NatProfile natA, natB;
    int32_t appNat, devNat;
    bool cooperation;
    int32_t role;
};

TEST(PunchNat, ProfilesOfBothHomesEndWithTheStreamOverTheWonSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    const Row rows[] = {
        {"portRestrictedAppFullConeDevice", NatProfile::PortRestricted, NatProfile::FullCone, 6, 2, true,
         punch::kRoleOrigin},
        {"restrictedAppPortRestrictedDeviceWithoutCooperation", NatProfile::Restricted, NatProfile::PortRestricted,
         4, 6, false, punch::kRoleOrigin},
        {"fullConeAppPortRestrictedDevice", NatProfile::FullCone, NatProfile::PortRestricted, 2, 6, false,
         punch::kRoleOrigin},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        NetworkTopology net;
        if (!net.buildHomes()) GTEST_SKIP() << net.why();
        ASSERT_TRUE(net.nft("natA", halvo::test::natProfileRules(r.natA, NetworkTopology::kHomeAWan, kClientLan)));
        ASSERT_TRUE(net.nft("natB", halvo::test::natProfileRules(r.natB, NetworkTopology::kHomeBWan, kDeviceLan)));

        halvo::test::TempDir dir;
        const std::string file = dir.file("stream.bin");
        ASSERT_TRUE(halvo::test::writeSeededFile(file, 2 << 20, 64));
        Attempt a;
        a.params->supportPunchCooperation = r.cooperation;
        int ownPort = 0;
        {
            halvo::test::EnterNamespace inLanA(net.nsName("lanA"));
            ASSERT_TRUE(inLanA.ok());
            a.prepare(1, r.appNat, r.devNat, false, kClientLan);
            ownPort = a.localPort;
        }
        // The device aims its SYNs at the client's public address.
        halvo::test::p2p::P2pDeviceSim device;
        ASSERT_TRUE(device.start({"--sid", a.sid, "--local-host", kDeviceLan, "--peer-host", NetworkTopology::kHomeAWan,
                                  "--peer-port", std::to_string(ownPort), "--file", file, "--path", "/stream"},
                                 [&](const std::vector<std::string>& argv) { return net.inside("lanB", argv); }))
            << device.why();
        // Its first SYNs have opened its own NAT to the client: a client SYN
        // before them is dropped there, and a client answered by the
        // device's SYN sends no more, so the device would never win.
        ASSERT_TRUE(halvo::test::eventually([&] { return !device.events("aimed").empty(); })) << device.output();
        auto v = a.proto->stunVar();
        v->localPubIp = NetworkTopology::kHomeAWan;
        v->peerPubIp = NetworkTopology::kHomeBWan;
        v->peerPubPort = device.port();
        v->peerPriIp = kDeviceLan;
        ASSERT_EQ(a.punch(), 0) << device.output();
        EXPECT_EQ(a.proto->role(), r.role);
        EXPECT_EQ(v->punchedIp, NetworkTopology::kHomeBWan);
        auto buffer = LockedBuffer::create(4 << 20);
        a.proto->setRecvBuffer(buffer);
        ASSERT_EQ(a.stream(), 0) << device.output();
        const int32_t want = 2 << 20;
        ASSERT_TRUE(halvo::test::eventually(
            [&] { return buffer->locked([](auto& b) { return b.readableSize(); }) >= want; }));
        std::string got(static_cast<size_t>(want), '\0');
        buffer->locked([&](auto& b) { return b.peek(0, want, got.data()); });
        std::ofstream(dir.file("got.bin"), std::ios::binary).write(got.data(), want);
        EXPECT_EQ(halvo::test::md5sumOf(dir.file("got.bin")), halvo::test::md5sumOf(file));
        EXPECT_EQ(device.events("request").size(), 1u);
        a.proto.reset();
        device.stop();
    }
}


// A home router's own firewall: a datagram from the internet that answers
// nothing the home sent is dropped before the router's connection tracking
// keeps it. Without this an early SYN of the other side would be kept as a
// flow to the router itself, and the home's own SYN to that address would
// then be given a new port.
std::string dropUnsolicited() {
    return "table ip guard {\n"
           " chain in { type filter hook input priority 0; iifname \"wan\" meta l4proto udp ct state new drop\n }\n"
           "}\n";
}

struct CooperatingRow {
    const char* name;
    NatProfile natA, natB;
    int32_t appNat, devNat;
    bool undifferentiated;
    int32_t role;
    int spray;  // SYNs the device aims at random ports each round
};

// Both homes masquerade: neither side is reachable until its own datagram
// has gone out towards the other. The device sends its SYNs from the start
// (the camera's order is scripted); the client's own SYNs open its mapping,
// the camera confirms the passthrough, and the SYNs that cross win.
TEST(PunchNat, MasqueradingHomesMeetThroughTheirOwnMappings) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    const CooperatingRow rows[] = {
        {"portRestrictedBothUndifferentiated", NatProfile::PortRestricted, NatProfile::PortRestricted, 6, 6, true,
         punch::kRoleOriginPassthrough, 0},
        {"portRestrictedBothThrough", NatProfile::PortRestricted, NatProfile::PortRestricted, 6, 6, false,
         punch::kRoleThrough, 0},
        // The client's symmetric NAT gives each probe socket a random port;
        // the device's SYNs at random ports meet one of them.
        {"symmetricAppPortRestrictedDeviceDrills", NatProfile::Symmetric, NatProfile::PortRestricted, 8, 6, false,
         punch::kRoleDrilling, 1000},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
#if defined(__SANITIZE_ADDRESS__)
        // The drilling row races random SYNs against the attempt's deadline;
        // the address checker slows both sides enough to lose that race now
        // and then. The release suite runs it; the other rows run here.
        if (r.spray > 0) continue;
#endif
        punch::probeSlotCount = 0;
        NetworkTopology net;
        if (!net.buildHomes()) GTEST_SKIP() << net.why();
        ASSERT_TRUE(net.nft("natA", halvo::test::natProfileRules(r.natA, NetworkTopology::kHomeAWan, kClientLan)));
        ASSERT_TRUE(net.nft("natB", halvo::test::natProfileRules(r.natB, NetworkTopology::kHomeBWan, kDeviceLan)));
        ASSERT_TRUE(net.nft("natA", dropUnsolicited()));
        ASSERT_TRUE(net.nft("natB", dropUnsolicited()));

        halvo::test::TempDir dir;
        const std::string file = dir.file("stream.bin");
        ASSERT_TRUE(halvo::test::writeSeededFile(file, 1 << 20, 65));
        Attempt a("1.1");
        PunchCameraRoad camera;
        ASSERT_NO_FATAL_FAILURE(camera.start(a.sid, 0));
        camera.wire(a);
        a.params->supportPunchCooperation = true;
        a.params->supportUndifferentiatedRole = r.undifferentiated;
        // The whole attempt runs in lanA: the sockets it opens on the way
        // (fixed-port, probes) belong there. The gateway's threads started
        // outside it and reach the camera on the host's loopback.
        halvo::test::EnterNamespace inLanA(net.nsName("lanA"));
        ASSERT_TRUE(inLanA.ok());
        a.prepare(1, r.appNat, r.devNat, false, kClientLan);
        a.proto->getVar()->p2pFlag = 0;  // straight to the camera
        halvo::test::p2p::P2pDeviceSim device;
        ASSERT_TRUE(device.start({"--sid", a.sid, "--local-host", kDeviceLan, "--peer-host", NetworkTopology::kHomeAWan,
                                  "--peer-port", std::to_string(a.localPort), "--file", file, "--path", "*",
                                  "--spray", std::to_string(r.spray)},
                                 [&](const std::vector<std::string>& argv) { return net.inside("lanB", argv); }))
            << device.why();
        // As above: the device's own NAT is open to the client first.
        ASSERT_TRUE(halvo::test::eventually([&] { return !device.events("aimed").empty(); })) << device.output();
        auto v = a.proto->stunVar();
        // What both STUN queries would have learnt: masquerade keeps the
        // source port of a first mapping; a symmetric NAT gave another.
        v->localPubIp = NetworkTopology::kHomeAWan;
        v->localPubPort = r.natA == NatProfile::Symmetric ? a.localPort + 1 : a.localPort;
        v->peerPubIp = NetworkTopology::kHomeBWan;
        v->peerPubPort = device.port();
        v->peerPriIp = kDeviceLan;
        v->peerPriPort = device.port();
        ASSERT_EQ(a.punch(), 0) << device.output();
        EXPECT_EQ(a.proto->role(), r.role);
        EXPECT_EQ(v->punchedIp, NetworkTopology::kHomeBWan);
        auto buffer = LockedBuffer::create(2 << 20);
        a.proto->setRecvBuffer(buffer);
        ASSERT_EQ(a.stream(), 0) << device.output();
        const int32_t want = 1 << 20;
        ASSERT_TRUE(halvo::test::eventually(
            [&] { return buffer->locked([](auto& b) { return b.readableSize(); }) >= want; }));
        std::string got(static_cast<size_t>(want), '\0');
        buffer->locked([&](auto& b) { return b.peek(0, want, got.data()); });
        std::ofstream(dir.file("got.bin"), std::ios::binary).write(got.data(), want);
        EXPECT_EQ(halvo::test::md5sumOf(dir.file("got.bin")), halvo::test::md5sumOf(file));
        EXPECT_FALSE(device.events("request").empty());
        a.proto.reset();
        EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());  // a drilling slot is given back
        // The device's SYNs may win before the passthrough is asked; once
        // won, it is asked no more.
        EXPECT_LE(camera.punchRequests(), 1);
        device.stop();
    }
    punch::probeSlotCount = 0;
}

// Symmetric NATs on both sides give every mapping a random port, and each
// side's datagrams reach the other's router from a port the other could
// neither learn nor predict: no role of the retreat table can meet. (A
// device spraying random ports can still hit a mapping by luck, so this
// device aims only at the addresses it was told.) Each attempt stays
// without a winner until its time-out and gives its probe slot back.
TEST(PunchNat, SymmetricHomesOnBothSidesFindNoMapping) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    struct RetreatRow {
        int32_t requestTimes;
        int32_t role;
    };
    const RetreatRow rows[] = {
        {0, punch::kRoleThrough}, {1, punch::kRoleThrough}, {2, punch::kRoleThrough}, {3, punch::kRoleDrilling}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.requestTimes);
        punch::probeSlotCount = 0;
        NetworkTopology net;
        if (!net.buildHomes()) GTEST_SKIP() << net.why();
        for (const char* router : {"natA", "natB"}) {
            const bool a = std::string(router) == "natA";
            ASSERT_TRUE(net.nft(router, halvo::test::natProfileRules(NatProfile::Symmetric,
                                                                      a ? NetworkTopology::kHomeAWan
                                                                        : NetworkTopology::kHomeBWan,
                                                                      a ? kClientLan : kDeviceLan)));
            ASSERT_TRUE(net.nft(router, dropUnsolicited()));
        }
        Attempt a("1.1");
        PunchCameraRoad camera;
        ASSERT_NO_FATAL_FAILURE(camera.start(a.sid, 0));
        camera.wire(a);
        a.params->supportPunchCooperation = true;
        a.params->hasRequestTimes = true;
        a.params->requestTimes = r.requestTimes;
        halvo::test::EnterNamespace inLanA(net.nsName("lanA"));
        ASSERT_TRUE(inLanA.ok());
        a.prepare(1, punch::kNatSymmetric, punch::kNatSymmetric, false, kClientLan);
        a.proto->getVar()->p2pFlag = 0;
        halvo::test::p2p::P2pDeviceSim device;
        ASSERT_TRUE(device.start({"--sid", a.sid, "--local-host", kDeviceLan, "--peer-host", NetworkTopology::kHomeAWan,
                                  "--peer-port", std::to_string(a.localPort)},
                                 [&](const std::vector<std::string>& argv) { return net.inside("lanB", argv); }))
            << device.why();
        auto v = a.proto->stunVar();
        v->localPubIp = NetworkTopology::kHomeAWan;
        v->localPubPort = a.localPort + 1;
        v->peerPubIp = NetworkTopology::kHomeBWan;
        v->peerPubPort = device.port() + 1;
        v->peerPriIp = kDeviceLan;
        v->peerPriPort = device.port();
        EXPECT_EQ(a.punch(3000), error::kInProgress);
        EXPECT_EQ(a.proto->role(), r.role);
        EXPECT_EQ(a.proto->holdsSlot(), r.role == punch::kRoleDrilling);
        EXPECT_TRUE(device.events("won").empty());
        a.proto.reset();
        EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());
        device.stop();
    }
    punch::probeSlotCount = 0;
}

}  // namespace
}  // namespace knet::p2p
