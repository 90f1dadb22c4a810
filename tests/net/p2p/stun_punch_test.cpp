// The punch phase: the role table and the other rules that need no socket,
// then real UDP sockets on loopback (the device a plain socket or the
// p2p_device simulator, which meets the won socket with UDT and serves the
// stream over it).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/aio/instance_context.h"
#include "net/aio/udp_client.h"
#include "net/aio/udt_manager.h"
#include "net/p2p/locked_buffer.h"
#include "net/p2p/p2p_context.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stream_request.h"
#include "net/p2p/stun_punch.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/net/p2p/punch_fixture.h"
#include "tests/net/p2p/protocol_driver.h"
#include "tests/support/temp_dir.h"

namespace knet::p2p {
namespace {

using halvo::test::eventually;
using halvo::test::p2p::Attempt;
using halvo::test::p2p::TestSocket;

// ---- Rules without sockets ----

TEST(PunchRules, RoleTable) {
    struct Row {
        const char* name;
        int32_t app, dev;
        bool cooperation, hasRequestTimes, undifferentiated;
        int32_t requestTimes;
        int32_t role;
    };
    const Row rows[] = {
        {"noCooperation", 8, 8, false, true, true, 1, punch::kRoleNoCooperation},
        // Both symmetric with the request counter: the retreat rows.
        {"retreat0", 8, 8, true, true, false, 0, punch::kRoleThrough},
        {"retreat0Undifferentiated", 8, 8, true, true, true, 0, punch::kRoleOriginPassthrough},
        {"retreat1", 8, 8, true, true, false, 1, punch::kRoleThrough},
        {"retreat2", 8, 8, true, true, true, 2, punch::kRoleThrough},
        {"retreat3", 8, 8, true, true, true, 3, punch::kRoleDrilling},
        {"symmetricBothWithoutCounter", 8, 8, true, false, true, 0, punch::kRoleThrough},
        {"symmetricAppCounterKeepsTypes", 8, 6, true, true, false, 0, punch::kRoleDrilling},
        {"portRestrictedBoth", 6, 6, true, false, false, 1, punch::kRoleThrough},
        {"portRestrictedBothUndifferentiated", 6, 6, true, false, true, 1, punch::kRoleOriginPassthrough},
        {"portRestrictedAppSymmetricDevice", 6, 8, true, false, true, 1, punch::kRoleThrough},
        {"portRestrictedAppFullConeDevice", 6, 2, true, false, false, 1, punch::kRoleOrigin},
        {"portRestrictedAppFullConeDeviceUndifferentiated", 6, 2, true, false, true, 1,
         punch::kRoleOriginPassthrough},
        {"symmetricAppPortRestrictedDevice", 8, 6, true, false, false, 1, punch::kRoleDrilling},
        {"openApp", 0, 8, true, false, false, 1, punch::kRoleOrigin},
        {"openAppUndifferentiated", 0, 8, true, false, true, 1, punch::kRoleOriginPassthrough},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(punch::decidePunchRole(r.app, r.dev, r.cooperation, r.hasRequestTimes, r.undifferentiated,
                                         r.requestTimes),
                  r.role);
    }
}

TEST(PunchRules, FixedPortAndLowTtl) {
    const std::pair<int32_t, int32_t> ports[] = {{1000, 2000}, {64535, 65535}, {64536, 49152}, {65000, 49616},
                                                 {65535, 50151}, {INT32_MAX, 50151}};
    for (const auto& p : ports) EXPECT_EQ(punch::fixedPort(p.first), p.second) << p.first;
    const std::pair<int32_t, int32_t> ttls[] = {{0, 5}, {-1, 5}, {1, 2}, {7, 8}};
    for (const auto& t : ttls) EXPECT_EQ(punch::lowTtl(t.first), t.second) << t.first;
}

// A UDT 4 handshake control packet as a rendezvous peer sends it.
std::string udtHandshake(uint32_t socketType = 1) {
    std::string p(64, '\0');
    auto put = [&p](int at, uint32_t v) {
        p[at] = static_cast<char>(v >> 24);
        p[at + 1] = static_cast<char>(v >> 16);
        p[at + 2] = static_cast<char>(v >> 8);
        p[at + 3] = static_cast<char>(v);
    };
    put(0, 0x80000000u);
    put(16, 4);
    put(20, socketType);
    put(24, 12345);  // initial sequence number
    put(28, 1500);
    put(32, 25600);
    put(36, 0);  // rendezvous request
    put(40, 777);
    return p;
}

TEST(PunchRules, DatagramsCountOnlyInTheirShape) {
    const std::string sid = "s1d-42";
    struct Row {
        const char* name;
        std::string bytes;
        punch::Datagram kind;
    };
    const Row rows[] = {
        {"syn", sid, punch::Datagram::Syn},
        {"ack", punch::ackOf(sid), punch::Datagram::Ack},
        {"ackOfAnotherSession", punch::ackOf("s1d-43"), punch::Datagram::Trash},
        {"synOfAnotherSession", "s1d-43", punch::Datagram::Trash},
        {"udtHandshake", udtHandshake(), punch::Datagram::UdtHandshake},
        {"udtDgramHandshake", udtHandshake(2), punch::Datagram::UdtHandshake},
        {"bare0x80", std::string("\x80", 1), punch::Datagram::Trash},
        {"0x80WithText", std::string("\x80hello"), punch::Datagram::Trash},
        {"udtKeepAlive", [] { auto p = udtHandshake(); p[1] = 0x01; return p; }(), punch::Datagram::Trash},
        {"udtWrongVersion", [] { auto p = udtHandshake(); p[19] = 5; return p; }(), punch::Datagram::Trash},
        {"udtShort", udtHandshake().substr(0, 63), punch::Datagram::Trash},
        {"udtBadSocketType", udtHandshake(3), punch::Datagram::Trash},
        {"empty", "", punch::Datagram::Trash},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bool shape = punch::isUdtHandshake(r.bytes.data(), static_cast<int>(r.bytes.size()));
        const std::string text(r.bytes.c_str());  // up to the first zero byte
        EXPECT_EQ(punch::classify(text, shape, sid), r.kind);
    }
    EXPECT_EQ(punch::classify("", false, ""), punch::Datagram::Trash);
}

// ---- Loopback sockets ----

int32_t stageOf(StunProtocol& p) { return p.currentStage(); }

// An attempt whose device the test has confirmed, as the passthrough answer
// would (there is no gateway here): it drills on without asking, or moves
// to the stage the test names.
struct Confirmed : StunVer1_0Protocol {
    void confirmPassthrough() { passthroughAcked = true; }
    void confirmedInto(int32_t nextStage) {
        resetStage(true);  // drops the failed passthrough request
        changeStage(nextStage);
    }
};

TEST(PunchLoopback, OriginRoundsSendTheSidFirstAtLowTtlThenAtTheSystemTtl) {
    TestSocket device;
    ASSERT_GE(device.fd, 0);
    Attempt a;
    a.prepare(device.port);
    a.proto->punchStep();
    EXPECT_EQ(a.proto->role(), punch::kRoleOrigin);  // no cooperation: the initial role stays
    TestSocket::Datagram d;
    ASSERT_TRUE(device.receiveThis(a.sid, d));
    EXPECT_EQ(d.ttl, punch::kLowTtlUnknownHops);
    EXPECT_EQ(d.fromPort, a.localPort);
    ASSERT_TRUE(device.receiveThis(a.sid, d));
    EXPECT_EQ(d.ttl, punch::kLowTtlUnknownHops);
    // The second round of the same step runs at the system's TTL again.
    ASSERT_TRUE(device.receiveThis(a.sid, d));
    EXPECT_EQ(d.ttl, 64);
}

TEST(PunchLoopback, LowTtlIsFiveUntilTheProbeMeasuredTheHopsThenOneMore) {
    const std::pair<int, int> rows[] = {{0, 5}, {7, 8}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        wanTtl = row.first;
        TestSocket device;
        Attempt a;
        a.params->supportPunchCooperation = 1;
        a.params->supportUndifferentiatedRole = 1;
        a.prepare(device.port, 6, 2);
        a.proto->punchStep();
        EXPECT_EQ(a.proto->role(), punch::kRoleOriginPassthrough);
        TestSocket::Datagram d;
        ASSERT_TRUE(device.receiveThis(a.sid, d));
        EXPECT_EQ(d.ttl, row.second);
        ASSERT_TRUE(device.receiveThis(a.sid, d));
        EXPECT_EQ(d.ttl, row.second);
    }
    wanTtl = 0;
}

TEST(PunchLoopback, DrillingOpensProbeSocketsAndAnsweringASynRestoresTheTtl) {
    TestSocket device(halvo::test::p2p::deviceHost());
    ASSERT_GE(device.fd, 0);
    Attempt a;
    a.params->supportPunchCooperation = 1;
    a.prepare(device, 8, 6);
    ASSERT_EQ(punch::probeSlotCount.load(), 0);
    a.proto->punchStep();
    EXPECT_EQ(a.proto->role(), punch::kRoleDrilling);
    EXPECT_TRUE(a.proto->holdsSlot());
    EXPECT_EQ(punch::probeSlotCount.load(), 1);
    // Ports around the own one that were free (other tests hold some).
    EXPECT_GT(a.proto->probeSocketCount(), 0u);
    EXPECT_LE(a.proto->probeSocketCount(), 100u);
    auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
    EXPECT_EQ(info->appPunchPacketNum, 100 - static_cast<int32_t>(100 - a.proto->probeSocketCount()));
    TestSocket::Datagram d;
    ASSERT_TRUE(device.receiveThis(a.sid, d));
    EXPECT_EQ(d.ttl, punch::kLowTtlUnknownHops);
    // The device's SYN reaches the base socket: its ACK leaves at the
    // normal TTL, not the drilling one.
    device.sendTo(a.sid, a.localPort);
    ASSERT_TRUE(a.stepUntil([&] { return a.proto->basePunchSocket().synReceived; }));
    ASSERT_TRUE(device.receiveThis(punch::ackOf(a.sid), d));
    EXPECT_EQ(d.ttl, 64);
    EXPECT_EQ(d.fromPort, a.localPort);
    a.proto.reset();
    EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());
}

TEST(PunchLoopback, TheFirstProbeSocketThatHearsTheDeviceBecomesTheBaseSocket) {
    TestSocket device(halvo::test::p2p::deviceHost());
    TestSocket stranger("127.0.0.2");
    ASSERT_GE(device.fd, 0);
    auto proto = std::make_shared<Confirmed>();
    proto->confirmPassthrough();
    Attempt a(proto);
    a.params->supportPunchCooperation = 1;
    a.prepare(device, 8, 6);
    a.proto->punchStep();
    ASSERT_GT(a.proto->probeSocketCount(), 0u);
    const auto original = a.proto->basePunchSocket().client;
    const size_t probes = a.proto->probeSocketCount();
    // A stranger at the probe ports swaps nothing.
    const auto probePorts = [&](const std::function<void(int)>& each) {
        for (int i = -punch::kProbeSpread; i <= punch::kProbeSpread; ++i) {
            const int port = a.localPort + i;
            if (i != 0 && port > 0 && port <= 65535) each(port);
        }
    };
    probePorts([&](int port) { stranger.sendTo(a.sid, port); });
    // The device's SYN at the probe ports: the first probe socket it reaches
    // leads and answers; the old base socket joins the probes.
    probePorts([&](int port) { device.sendTo(a.sid, port); });
    ASSERT_TRUE(a.stepUntil([&] { return a.proto->basePunchSocket().synReceived; }));
    EXPECT_NE(a.proto->basePunchSocket().client, original);
    EXPECT_EQ(a.proto->probeSocketCount(), probes);
    TestSocket::Datagram d;
    ASSERT_TRUE(device.receiveThis(punch::ackOf(a.sid), d));
    EXPECT_NE(d.fromPort, a.localPort);
    EXPECT_GE(d.fromPort, a.localPort - punch::kProbeSpread);
    EXPECT_LE(d.fromPort, a.localPort + punch::kProbeSpread);
    EXPECT_FALSE(stranger.receive(d, 0));
    a.proto.reset();
    proto.reset();
    EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());
}

// With the device's port kept, the base and fixed-port punch sockets are
// one socket. Once a probe leads, an ACK that still reaches the old socket
// (an answer to its earlier SYN) must not win: the device meets the socket
// that answered it.
TEST(PunchLoopback, AfterAProbeLeadsTheOldSocketWinsNothingUnderTheFixedPortName) {
    TestSocket device(halvo::test::p2p::deviceHost());
    ASSERT_GE(device.fd, 0);
    auto proto = std::make_shared<Confirmed>();
    proto->confirmPassthrough();
    Attempt a(proto);
    a.params->supportPunchCooperation = 1;
    a.deviceIp = device.host;
    a.prepare(device.port, 8, 6, true);
    a.proto->punchStep();
    ASSERT_GT(a.proto->probeSocketCount(), 0u);
    ASSERT_TRUE(a.proto->fixedPortPunchSocket().client == a.proto->basePunchSocket().client);
    const auto original = a.proto->basePunchSocket().client;
    for (int i = -punch::kProbeSpread; i <= punch::kProbeSpread; ++i) {
        const int port = a.localPort + i;
        if (i != 0 && port > 0 && port <= 65535) device.sendTo(a.sid, port);
    }
    ASSERT_TRUE(a.stepUntil([&] { return a.proto->basePunchSocket().synReceived; }));
    ASSERT_TRUE(a.proto->basePunchSocket().client != original);
    EXPECT_TRUE(a.proto->fixedPortPunchSocket().client == a.proto->basePunchSocket().client);
    TestSocket::Datagram d;
    ASSERT_TRUE(device.receiveThis(punch::ackOf(a.sid), d));
    const int probePort = d.fromPort;
    ASSERT_NE(probePort, a.localPort);
    // The old socket hears the device's ACK: nothing is won.
    device.sendTo(punch::ackOf(a.sid), a.localPort);
    EXPECT_FALSE(a.stepUntil([&] { return a.proto->basePunchSocket().succeeded; }, 300));
    EXPECT_FALSE(a.proto->fixedPortPunchSocket().succeeded);
    // The ACK at the leading socket wins there.
    device.sendTo(punch::ackOf(a.sid), probePort);
    ASSERT_TRUE(a.stepUntil([&] { return a.proto->basePunchSocket().succeeded; }));
    EXPECT_EQ(a.proto->stunVar()->punchedPort, device.port);
    EXPECT_EQ(a.proto->stunVar()->punchedFpPort, -1);  // won as the base socket
    a.proto.reset();
    proto.reset();
    EXPECT_TRUE(halvo::test::p2p::releasesItsSlots());
}

TEST(PunchLoopback, ASixthDrillingAttemptDrillsWithoutProbeSockets) {
    TestSocket device;
    punch::probeSlotCount = punch::kMaxProbeSlots;
    Attempt a;
    a.params->supportPunchCooperation = 1;
    a.prepare(device.port, 8, 6);
    a.proto->punchStep();
    EXPECT_EQ(a.proto->role(), punch::kRoleDrilling);
    EXPECT_FALSE(a.proto->holdsSlot());
    EXPECT_EQ(a.proto->probeSocketCount(), 0u);
    TestSocket::Datagram d;
    ASSERT_TRUE(device.receiveThis(a.sid, d));
    EXPECT_EQ(d.fromPort, a.localPort);
    a.proto.reset();
    EXPECT_EQ(punch::probeSlotCount.load(), punch::kMaxProbeSlots);
    punch::probeSlotCount = 0;
}

TEST(PunchLoopback, ReceivedDatagramsTable) {
    // Each row: one datagram handed to the punch after its sockets exist.
    struct Row {
        const char* name;
        std::string bytes;
        const char* fromIp;
        int32_t result;
        bool won;
        bool peerRemembered;
    };
    const std::string sid = halvo::test::p2p::processSid();
    const Row rows[] = {
        {"ackWins", punch::ackOf(sid), "127.0.0.1", error::kPunchBase, true, true},
        {"udtHandshakeWins", udtHandshake(), "127.0.0.1", error::kPunchBase, true, true},
        {"ackOfAnotherSessionIsTrash", punch::ackOf(sid + "3"), "127.0.0.1", error::kInProgress, false, true},
        {"bare0x80IsTrash", std::string("\x80\x01", 2), "127.0.0.1", error::kInProgress, false, true},
        {"synIsAnswered", sid, "127.0.0.1", error::kInProgress, false, true},
        {"ackFromAStrangerIsTrash", punch::ackOf(sid), "127.0.0.9", error::kInProgress, false, false},
        {"handshakeFromAStrangerIsTrash", udtHandshake(), "127.0.0.9", error::kInProgress, false, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestSocket device;
        Attempt a;
        a.prepare(device.port);
        a.proto->punchStep();
        const int fromPort = device.port + 1;
        const int32_t result = a.proto->StunProtocol::PunchInnerStep(a.datagram(r.bytes, r.fromIp, fromPort));
        EXPECT_EQ(result, r.result);
        const PunchSocket& base = a.proto->basePunchSocket();
        EXPECT_EQ(base.succeeded, r.won);
        EXPECT_EQ(base.peerPort == fromPort, r.peerRemembered);
        auto v = a.proto->stunVar();
        if (r.won) {
            EXPECT_GE(v->fd, 0);
            EXPECT_EQ(v->punchedIp, "127.0.0.1");
            EXPECT_EQ(v->punchedPort, fromPort);
            auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
            EXPECT_EQ(info->punchedPort, fromPort);
            EXPECT_EQ(info->punchedAddr, htonl(INADDR_LOOPBACK));
            EXPECT_EQ(info->punchResultKind, 4);
            EXPECT_FALSE(base.client->hasSocket());
        } else {
            EXPECT_EQ(v->fd, -1);
            EXPECT_NE(stageOf(*a.proto), P2PProtocol::kError);
        }
    }
}

// An error reported by a punch socket ends the attempt at once: the probe
// sockets go, and the attempt keeps the socket's own code.
TEST(PunchLoopback, SocketErrorEndsTheAttemptWithTheSocketsCode) {
    TestSocket device(halvo::test::p2p::deviceHost());
    ASSERT_GE(device.fd, 0);
    Attempt a;
    a.params->supportPunchCooperation = 1;
    a.prepare(device, 8, 6);
    a.proto->punchStep();
    ASSERT_EQ(a.proto->role(), punch::kRoleDrilling);
    ASSERT_GT(a.proto->probeSocketCount(), 0u);
    auto failure = std::make_shared<PunchRecvMsg>();
    failure->errorCode = -600111;
    failure->client = a.proto->basePunchSocket().client;
    EXPECT_EQ(a.proto->StunProtocol::PunchInnerStep(failure), error::kPunchSocketError);
    EXPECT_EQ(stageOf(*a.proto), P2PProtocol::kError);
    EXPECT_EQ(a.proto->currentError(), -600111);
    EXPECT_EQ(a.proto->probeSocketCount(), 0u);
    EXPECT_EQ(a.proto->stunVar()->fd, -1);
}

TEST(PunchLoopback, DeviceKeepingPortsSharesOneSocketAimedAtItsFixedPort) {
    TestSocket device;
    Attempt a;
    a.prepare(device.port, 6, 2, true);
    a.proto->punchStep();
    EXPECT_EQ(a.proto->fixedPortMode(), punch::kDevicePortKept);
    const PunchSocket& base = a.proto->basePunchSocket();
    const PunchSocket& fp = a.proto->fixedPortPunchSocket();
    EXPECT_EQ(base.client, fp.client);
    EXPECT_EQ(fp.name, "fd on fixed port");
    auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
    EXPECT_TRUE(info->punchFlags & punch::kFlagFixedPort);
    // An ACK from the device's fixed port counts on the fixed-port socket,
    // and the one socket is handed on once.
    const int fixed = punch::fixedPort(device.port);
    auto msg = a.datagram(punch::ackOf(a.sid), "127.0.0.1", fixed);
    msg->onFixedPort = true;
    EXPECT_EQ(a.proto->StunProtocol::PunchInnerStep(msg), error::kPunchFixedPort);
    EXPECT_TRUE(base.succeeded);
    EXPECT_TRUE(fp.succeeded);
    auto v = a.proto->stunVar();
    EXPECT_GE(v->fd, 0);
    EXPECT_EQ(v->punchedFpPort, fixed);
    EXPECT_EQ(info->punchResultKind, 8);  // not the device's WAN port
    // A second datagram changes nothing.
    EXPECT_EQ(a.proto->StunProtocol::PunchInnerStep(a.datagram(punch::ackOf(a.sid), "127.0.0.1", device.port)), 0);
}

TEST(PunchLoopback, OwnNatKeepingPortsAddsASocketOnTheOwnFixedPort) {
    TestSocket device;
    Attempt a;
    a.prepare(device.port);
    auto v = a.proto->stunVar();
    if (punch::fixedPort(a.localPort) == device.port) GTEST_SKIP() << "port clash";
    if (TestSocket("127.0.0.1", punch::fixedPort(a.localPort)).fd < 0) GTEST_SKIP() << "the fixed port is taken";
    v->localPubPort = a.localPort;  // the own NAT kept the port
    a.proto->punchStep();
    EXPECT_EQ(a.proto->fixedPortMode(), punch::kOwnPortKept);
    EXPECT_NE(a.proto->fixedPortPunchSocket().client, a.proto->basePunchSocket().client);
    // Both sockets send their SYNs to the device's WAN address.
    std::set<int> from;
    TestSocket::Datagram d;
    while (from.size() < 2 && device.receiveThis(a.sid, d)) from.insert(d.fromPort);
    EXPECT_EQ(from, (std::set<int>{a.localPort, punch::fixedPort(a.localPort)}));
}

TEST(PunchLoopback, HighTtlRoundsPredictPortsOnlyInTheThroughRole) {
    struct Row {
        const char* name;
        int32_t app, dev;
        bool undifferentiated;
        int32_t role;
        bool predicted;
    };
    const Row rows[] = {
        {"through", 6, 8, false, punch::kRoleThrough, true},
        {"originButPassthrough", 6, 2, true, punch::kRoleOriginPassthrough, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TestSocket device;
        auto proto = std::make_shared<Confirmed>();
        Attempt a(proto);
        a.params->supportPunchCooperation = 1;
        a.params->supportUndifferentiatedRole = r.undifferentiated;
        a.prepare(device.port, r.app, r.dev);
        a.proto->punchStep();
        ASSERT_EQ(a.proto->role(), r.role);
        TestSocket::Datagram d;
        while (device.receive(d, 0)) {}  // the role's first datagrams
        proto->confirmedInto(StunProtocol::kPunchSendHighTtl);
        a.proto->punchStep();
        ASSERT_TRUE(device.receiveThis(a.sid, d));
        EXPECT_EQ(d.ttl, 64);
        auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
        EXPECT_EQ((info->punchFlags & punch::kFlagPrediction) != 0, r.predicted);
        if (r.predicted) {
            EXPECT_EQ(info->appPunchPacketNum, punch::kThroughBudget);
        }
    }
}

// ---- The whole punch against the device simulator ----

struct StreamRow {
    const char* name;
    const char* version;
    const char* nonce;  // a Digest challenge first when set
    const char* method;
};

TEST(PunchDevice, PunchedUdtLinkCarriesTheStreamIntact) {
    const StreamRow rows[] = {
        {"v10Get", "1.0", "", "GET"},
        {"v10DigestChallenge", "1.0", "n0nce", "GET"},
        {"v11Post", "1.1", "", "POST"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const std::string file = dir.file("stream.bin");
        ASSERT_TRUE(halvo::test::writeSeededFile(file, 3 << 20, 62));
        Attempt a(row.version);
        a.params->strUserName = "admin";
        a.params->strPassword = "secret";
        // The device only answers: its port is all the attempt needs.
        halvo::test::p2p::P2pDeviceSim device;
        std::vector<std::string> args{"--sid", a.sid, "--file", file, "--path", "/stream"};
        if (*row.nonce) args.insert(args.end(), {"--nonce", row.nonce});
        ASSERT_TRUE(device.start(args)) << device.why();
        a.prepare(device.port());
        ASSERT_EQ(a.punch(), 0) << device.output();
        auto v = a.proto->stunVar();
        EXPECT_EQ(v->fd, -1);  // the stream client holds it
        EXPECT_EQ(v->punchedPort, device.port());
        EXPECT_FALSE(a.proto->basePunchSocket().client->hasSocket());
        // The punched link carries media: it runs with the other P2P stream
        // clients, not on the runners of the requests and the signalling.
        ASSERT_TRUE(a.proto->streamClient());
        auto link = aio::UDTManager::instance().findContext(a.proto->streamClient()->transport().get());
        ASSERT_TRUE(link);
        EXPECT_EQ(link->runnerName, streamRunnerOptions().name);
        auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
        // Without the device's cooperation the record names no role.
        EXPECT_EQ(info->punchRole, -1);
        EXPECT_EQ(info->logSid, a.sid);
        EXPECT_EQ(info->punchedPort, device.port());
        EXPECT_EQ(info->punchResultKind, 4);
        EXPECT_GE(info->sendRounds, 1);
        EXPECT_LE(info->punchStartMs, info->punchSuccessMs);

        auto buffer = LockedBuffer::create(8 << 20);
        ASSERT_TRUE(buffer);
        a.proto->setRecvBuffer(buffer);
        ASSERT_EQ(a.stream(), 0) << device.output();
        if (std::string(row.version) != "1.0") a.proto->setRecvBuffer(buffer);
        const int32_t want = 3 << 20;
        ASSERT_TRUE(eventually([&] { return buffer->locked([](auto& b) { return b.readableSize(); }) >= want; }))
            << buffer->locked([](auto& b) { return b.readableSize(); }) << " bytes; device: " << [&] {
                   std::string all;
                   for (const auto& line : device.log()) all += line + "\n";
                   return all + device.output();
               }();
        std::string got(static_cast<size_t>(want), '\0');
        buffer->locked([&](auto& b) { return b.peek(0, want, got.data()); });
        std::ofstream(dir.file("got.bin"), std::ios::binary).write(got.data(), want);
        EXPECT_EQ(halvo::test::md5sumOf(dir.file("got.bin")), halvo::test::md5sumOf(file));

        const auto requests = device.events("request");
        ASSERT_EQ(requests.size(), *row.nonce ? 2u : 1u);
        EXPECT_NE(requests[0].find(std::string(row.method) + " /stream HTTP/1.1"), std::string::npos) << requests[0];
        if (*row.nonce) {
            EXPECT_NE(requests[1].find("Digest username="), std::string::npos) << requests[1];
            EXPECT_NE(requests[1].find("n0nce"), std::string::npos) << requests[1];
        }
        device.stop();
    }
}

// A device whose NAT keeps ports listens on its base port + 1000: the
// fixed-port socket (the same socket as the base one, aimed there) wins and
// carries the stream.
TEST(PunchDevice, FixedPortOfADeviceKeepingPortsWinsAndCarriesTheStream) {
    halvo::test::TempDir dir;
    const std::string file = dir.file("stream.bin");
    ASSERT_TRUE(halvo::test::writeSeededFile(file, 1 << 20, 65));
    halvo::test::p2p::P2pDeviceSim device;
    Attempt a;
    if (!device.start({"--sid", a.sid, "--file", file, "--path", "/stream", "--fixed-port", "1"})) {
        GTEST_SKIP() << "the device's fixed port is taken: " << device.why();
    }
    a.prepare(device.port(), 6, 2, true);
    ASSERT_EQ(a.punch(), 0) << device.output();
    EXPECT_EQ(a.proto->fixedPortMode(), punch::kDevicePortKept);
    auto v = a.proto->stunVar();
    const int fixed = punch::fixedPort(device.port());
    EXPECT_EQ(v->punchedFpPort, fixed);
    EXPECT_EQ(v->punchedPort, fixed);
    EXPECT_TRUE(a.proto->basePunchSocket().succeeded);
    EXPECT_TRUE(a.proto->fixedPortPunchSocket().succeeded);
    auto info = std::static_pointer_cast<P2PStunLogInfo>(a.proto->logInfo());
    EXPECT_EQ(info->punchResultKind, 8);
    auto buffer = LockedBuffer::create(4 << 20);
    a.proto->setRecvBuffer(buffer);
    ASSERT_EQ(a.stream(), 0) << device.output();
    const int32_t want = 1 << 20;
    ASSERT_TRUE(eventually([&] { return buffer->locked([](auto& b) { return b.readableSize(); }) >= want; }));
    std::string got(static_cast<size_t>(want), '\0');
    buffer->locked([&](auto& b) { return b.peek(0, want, got.data()); });
    std::ofstream(dir.file("got.bin"), std::ios::binary).write(got.data(), want);
    EXPECT_EQ(halvo::test::md5sumOf(dir.file("got.bin")), halvo::test::md5sumOf(file));
}

// A stranger (another loopback address) that reaches the client's socket
// first with SYNs, ACKs and UDT-looking packets wins nothing: the device
// that comes after it does, and the stranger hears nothing back, least of
// all the stream request.
TEST(PunchDevice, StrangerSprayingDatagramsWinsNothing) {
    TestSocket stranger("127.0.0.2");
    ASSERT_GE(stranger.fd, 0) << "no 127.0.0.2 on the loopback";
    halvo::test::TempDir dir;
    const std::string file = dir.file("stream.bin");
    ASSERT_TRUE(halvo::test::writeSeededFile(file, 1 << 20, 63));
    halvo::test::p2p::P2pDeviceSim device;
    Attempt a;
    ASSERT_TRUE(device.start({"--sid", a.sid, "--file", file, "--path", "/stream"})) << device.why();
    a.prepare(device.port());
    // The punch sockets exist after the first step; the stranger's
    // datagrams are in the socket's queue before any of the device's.
    a.proto->punchStep();
    const std::string spray[] = {a.sid, punch::ackOf(a.sid), udtHandshake(), std::string("\x80\x00\x00\x00", 4)};
    for (const auto& bytes : spray) stranger.sendTo(bytes, a.localPort);
    ASSERT_EQ(a.punch(), 0) << device.output();
    auto v = a.proto->stunVar();
    EXPECT_EQ(v->punchedIp, "127.0.0.1");
    EXPECT_EQ(v->punchedPort, device.port());
    EXPECT_FALSE(a.proto->basePunchSocket().synReceived);
    EXPECT_EQ(a.proto->basePunchSocket().peerIp, "127.0.0.1");
    ASSERT_EQ(a.stream(), 0) << device.output();
    ASSERT_EQ(device.events("request").size(), 1u);
    TestSocket::Datagram d;
    EXPECT_FALSE(stranger.receive(d, 0)) << d.bytes.size() << " bytes reached the stranger";
}

}  // namespace
}  // namespace knet::p2p
