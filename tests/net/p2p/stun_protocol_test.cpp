// The STUN attempt's first two phases: its own addresses (a STUN query on
// the punching socket against stund, the LAN address, the UPnP mapping) and
// the exchange with the simulated camera, through the real gateway.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/gateway/device_config_service.h"
#include "net/gateway/service_gateway.h"
#include "net/p2p/p2p_error.h"
#include "net/p2p/stun_ver1_0_protocol.h"
#include "net/p2p/stun_ver1_1_protocol.h"
#include "net/p2p/stun_ver2_0_protocol.h"
#include "tests/net/gateway/cloud_test_support.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/net/p2p/python_json.h"
#include "tests/net/p2p/scripted_protocols.h"
#include "net/p2p/upnp_helper.h"
#include "net/p2p/upnp_mapping_worker.h"
#include "tests/net/p2p/upnp_gateway.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/log_capture.h"
#include "tests/support/nat_profiles.h"
#include "tests/support/simulator.h"
#include "tests/support/stun_server.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::p2p {
namespace {

using nlohmann::json;
constexpr const char* kDeviceService = "service.device";
constexpr int kDeadlineMs = 20000;

std::shared_ptr<StunStreamProtocol> makeVersion(const std::string& version) {
    if (version == "1.0") return std::make_shared<StunVer1_0Protocol>();
    if (version == "1.1") return std::make_shared<StunVer1_1Protocol>();
    return std::make_shared<StunVer2_0Protocol>();
}

// One attempt, stepped by the test as the STUN service would step it, on a
// clock the test moves.
struct Attempt {
    std::shared_ptr<StunStreamProtocol> proto;
    std::shared_ptr<kutil::threads::Semaphore> wake{kutil::threads::Semaphore::create()};
    std::shared_ptr<P2PParams> params = std::make_shared<P2PParams>();
    std::shared_ptr<P2PServerInfo> server = std::make_shared<P2PServerInfo>();
    ManualClock clock;

    explicit Attempt(const std::string& version, bool manualClock = true) : proto(makeVersion(version)) {
        if (manualClock) proto->setClock(clock.fn());
    }

    void init() {
        proto->init(params, std::make_shared<P2PClientInfo>(), server);
        proto->setSemaphore(wake);
    }

    // Steps `step` until it is done or waits on the clock; waits for queued
    // replies in between. The step's last result.
    template <typename Step>
    int32_t run(Step step) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
        for (;;) {
            const int32_t r = kutil::errorCode(step());
            if (r != error::kInProgress) return r;
            if (proto->currentStage() == P2PProtocol::kWait && proto->pendingWaitTarget() > 3 &&
                proto->queuedMessages() == 0) {
                return r;  // a timed wait: the test moves the clock
            }
            if (proto->nextTimeout() == 0) continue;
            std::unique_lock<std::mutex> lock(wake->mutex);
            if (!wake->cond.wait_until(lock, deadline, [&] { return proto->queuedMessages() > 0; })) return r;
        }
    }
    int32_t peerPhase() {
        return run([this] { return proto->getPeerAddrStep(); });
    }
    // Steps the first phase as the service does, waking on the semaphore or
    // after the protocol's own delay, until it is done or waits on the
    // manual clock.
    int32_t ownPhase() {
        int32_t r = error::kInProgress;
        halvo::test::driveSteps(
            [&] {
                r = kutil::errorCode(proto->getOwnAddrStep());
                return r != error::kInProgress || (proto->currentStage() == P2PProtocol::kWait &&
                                                   proto->pendingWaitTarget() == StunProtocol::kStunPrepare &&
                                                   proto->queuedMessages() == 0);
            },
            [&] {
                const int64_t d = proto->nextTimeout();
                return d > 2000 ? 2000 : d;
            },
            *wake, kDeadlineMs);
        return r;
    }
};

// A UDP socket bound to `ip` (any port), or -1.
int udpSocket(const char* ip) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

int localPort(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// ---- Phase 1 behind each kind of NAT ----

struct NatRow {
    NatProfile profile;
    // What the STUN server sees: the router's WAN address, or the host's
    // own where nothing translates.
    const char* publicIp;
};

class OwnAddressNat : public ::testing::TestWithParam<NatRow> {};

TEST_P(OwnAddressNat, WanAddressLanAddressAndTheLanProbe) {
    const NatRow row = GetParam();
    if (!haveProgram("stund") || !haveProgram("nft") || !haveProgram("socat")) {
        GTEST_SKIP() << "stund, nft or socat missing";
    }
    NatTopology net(row.profile);
    if (!net.ok()) GTEST_SKIP() << net.why();
    StunServer stun;
    ASSERT_TRUE(stun.start(NatTopology::kServerIp, NatTopology::kSecondIp, {"ip", "netns", "exec", net.inet().name()}));
    // The relay's HTTPS host, on the default port.
    ChildProcess relay;
    ASSERT_TRUE(relay.start({"ip", "netns", "exec", net.inet().name(), "socat",
                             "TCP-LISTEN:443,reuseaddr,fork", "EXEC:cat"}));
    const std::string up = net.inet().runInside([] {
        return waitForUdpPort(3478, 10000) && waitForTcpPort(443, 10000) ? "up" : "";
    });
    ASSERT_EQ(up, "up");

    struct Case {
        const char* name;
        const char* bindIp;
        const char* relay;      // relayHttpsServer
        const char* lanIp;      // the LAN address learnt
    } cases[] = {
        {"boundToItsAddress", NatTopology::kLanIp, "", NatTopology::kLanIp},
        {"boundToAnyTakesTheTcpAddress", "0.0.0.0", NatTopology::kServerIp, NatTopology::kLanIp},
        {"refusedTcpGoesOnWithAny", "0.0.0.0", "198.51.100.1:1", "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = 1;
        int ownPort = 0;
        std::shared_ptr<StunProtocolVar> v;
        std::string logged;
        ASSERT_TRUE(runOnThreadInNamespace(net.lanA().name(), [&] {
            LogCapture log;
            Attempt a("1.1", false);
            a.server->stunHost = NatTopology::kServerIp;
            a.server->stunPort = 3478;
            a.params->relayHttpsServer = c.relay;
            a.init();
            v = a.proto->stunVar();
            v->fd = udpSocket(c.bindIp);
            ownPort = localPort(v->fd);
            result = a.ownPhase();
            logged = log.take();
        }));
        EXPECT_EQ(result, 0);
        EXPECT_EQ(v->localPubIp, row.publicIp);
        if (row.profile != NatProfile::Symmetric) {
            EXPECT_EQ(v->localPubPort, ownPort);
        }
        EXPECT_EQ(v->localPriIp, c.lanIp);
        EXPECT_EQ(v->localPriPort, ownPort);
        EXPECT_GE(v->fd, 0);  // the socket came back from the STUN client
        EXPECT_EQ(v->logInfo->stunServerAddr, inet_addr(NatTopology::kServerIp));
        EXPECT_GT(v->logInfo->wanAddrMs, 0);
        EXPECT_EQ(v->logInfo->punchFlags & 2, 0);
        EXPECT_NE(logged.find("GET_LOCAL_WAN_ADDR"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(EachProfile, OwnAddressNat,
                         ::testing::Values(NatRow{NatProfile::Open, NatTopology::kLanIp},
                                           NatRow{NatProfile::FullCone, NatTopology::kWanIp},
                                           NatRow{NatProfile::Restricted, NatTopology::kWanIp},
                                           NatRow{NatProfile::PortRestricted, NatTopology::kWanIp},
                                           NatRow{NatProfile::Symmetric, NatTopology::kWanIp}),
                         [](const ::testing::TestParamInfo<NatRow>& info) {
                             std::string name = natProfileName(info.param.profile);
                             for (char& ch : name) {
                                 if (ch == ' ' || ch == '-') ch = '_';
                             }
                             return name;
                         });

TEST(OwnAddress, BlockedStunEndsThePhaseWithTheClientsCode) {
    if (!haveProgram("stund") || !haveProgram("nft")) GTEST_SKIP() << "stund or nft missing";
    NatTopology net(NatProfile::Blocked);
    if (!net.ok()) GTEST_SKIP() << net.why();
    StunServer stun;
    ASSERT_TRUE(stun.start(NatTopology::kServerIp, NatTopology::kSecondIp, {"ip", "netns", "exec", net.inet().name()}));
    ASSERT_EQ(net.inet().runInside([] { return waitForUdpPort(3478, 10000) ? "up" : ""; }), "up");
    int32_t result = 1;
    int32_t stage = 0;
    ASSERT_TRUE(runOnThreadInNamespace(net.lanA().name(), [&] {
        Attempt a("1.0", false);
        a.server->stunHost = NatTopology::kServerIp;
        a.server->stunPort = 3478;
        a.init();
        a.proto->stunVar()->fd = udpSocket(NatTopology::kLanIp);
        result = a.ownPhase();
        stage = a.proto->currentStage();
    }));
    EXPECT_EQ(result, -3);  // no answer
    EXPECT_EQ(stage, P2PProtocol::kError);
}

// ---- Phase 1 with a UPnP router in natA ----

class OwnAddressUpnpTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("stund")) GTEST_SKIP() << "stund missing";
        home = std::make_unique<UpnpGateway>(true, privateRouter());
        if (!home->ok()) GTEST_SKIP() << home->why();
        ASSERT_TRUE(stun.start(NetworkTopology::kInetToA, NetworkTopology::kInetToB,
                               home->net.inside("inet", {})));
        ASSERT_EQ(home->net.node("inet")->runInside([] { return waitForUdpPort(3478, 10000) ? "up" : ""; }), "up");
        in = std::make_unique<EnterNamespace>(home->net.nsName("lanA"));
        ASSERT_TRUE(in->ok());
        ASSERT_EQ(helper.setClientId("0123456789abcdef0123456789a"), 0);
        ASSERT_EQ(helper.start(), 0);
        ASSERT_TRUE(eventually([&] { return helper.stateNow() == UPnPHelper::Ready; }));
    }
    void TearDown() override {
        worker.stop();
        helper.stop();
        in.reset();
    }
    // Whether the router's own WAN address is private.
    virtual bool privateRouter() const { return false; }

    std::unique_ptr<Attempt> attempt() {
        auto a = std::make_unique<Attempt>("1.1");
        a->server->stunHost = NetworkTopology::kInetToA;
        a->server->stunPort = 3478;
        a->init();
        a->proto->setUpnpHelper(&helper);
        a->proto->setUpnpWorker(&worker);
        a->proto->stunVar()->fd = udpSocket("192.168.1.2");
        return a;
    }
    // Holds or releases the UPnP daemon.
    void signalDaemon(int sig) {
        const pid_t pid = home->daemonPid();
        ASSERT_GT(pid, 0) << "miniupnpd wrote no pid file";
        ASSERT_EQ(::kill(pid, sig), 0);
    }

    std::unique_ptr<UpnpGateway> home;
    StunServer stun;
    std::unique_ptr<EnterNamespace> in;
    // Declared as the context declares them: the worker stops first.
    UPnPHelper helper;
    UpnpMappingWorker worker;
};

TEST_F(OwnAddressUpnpTest, MappedPortReplacesTheWanPort) {
    LogCapture log;
    auto a = attempt();
    int32_t r = a->ownPhase();
    // Waiting for the mapping: its answer ends the phase.
    while (r == error::kInProgress && a->proto->currentStage() == P2PProtocol::kWait) {
        {
            std::unique_lock<std::mutex> lock(a->wake->mutex);
            ASSERT_TRUE(a->wake->cond.wait_for(lock, std::chrono::seconds(30),
                                               [&] { return a->proto->queuedMessages() > 0; }));
        }
        r = a->ownPhase();
    }
    EXPECT_EQ(r, 0);
    auto v = a->proto->stunVar();
    EXPECT_EQ(v->localPubIp, NetworkTopology::kHomeAWan);
    EXPECT_EQ(v->logInfo->punchFlags & 2, 2);
    const auto listed = home->upnpc("lanA", {"-l"});
    const std::string row = "UDP " + std::to_string(v->localPubPort.load()) + "->192.168.1.2:" +
                            std::to_string(v->localPriPort.load());
    EXPECT_NE(listed.out.find(row), std::string::npos) << listed.out;
    EXPECT_NE(log.take().find("[LumP2PUPNP] AddPort success, 11.0.1.2:" + std::to_string(v->localPubPort.load())),
              std::string::npos);
}

TEST_F(OwnAddressUpnpTest, MappingAnsweredAfterTheWaitIsIgnored) {
    auto a = attempt();
    ASSERT_NO_FATAL_FAILURE(signalDaemon(SIGSTOP));
    ASSERT_EQ(a->ownPhase(), error::kInProgress);
    ASSERT_EQ(a->proto->pendingWaitTarget(), StunProtocol::kStunPrepare);
    const int32_t stunPort = a->proto->stunVar()->localPubPort;
    a->clock.advance(StunProtocol::kUpnpWaitMs);
    // The phase starts again with a new STUN query ...
    EXPECT_EQ(kutil::errorCode(a->proto->getOwnAddrStep()), error::kInProgress);
    EXPECT_EQ(a->proto->currentStage(), StunProtocol::kGetLocalWanAddr);
    // ... while the held mapping now answers.
    ASSERT_NO_FATAL_FAILURE(signalDaemon(SIGCONT));
    {
        std::unique_lock<std::mutex> lock(a->wake->mutex);
        ASSERT_TRUE(a->wake->cond.wait_for(lock, std::chrono::seconds(30),
                                           [&] { return a->proto->queuedMessages() > 0; }));
    }
    a->proto->getOwnAddrStep();
    EXPECT_NE(a->proto->currentStage(), P2PProtocol::kFinish);
    EXPECT_EQ(a->proto->stunVar()->logInfo->punchFlags & 2, 0);
    EXPECT_EQ(a->proto->stunVar()->localPubPort, stunPort);
}

TEST_F(OwnAddressUpnpTest, ProtocolAndWorkerGoWhileAMappingHangs) {
    auto a = attempt();
    ASSERT_NO_FATAL_FAILURE(signalDaemon(SIGSTOP));
    ASSERT_EQ(a->ownPhase(), error::kInProgress);
    ASSERT_EQ(a->proto->pendingWaitTarget(), StunProtocol::kStunPrepare);
    std::weak_ptr<StunProtocolVar> var = a->proto->stunVar();
    // The worker starts the request on its own thread: only once it has
    // reached the held router does it hang (and hold the var).
    ASSERT_TRUE(eventually([&] {
        const auto open = home->net.exec("lanA", {"ss", "-Htn", "state", "established", "dst", "192.168.1.1"});
        return open.exitCode == 0 && !open.out.empty();
    })) << "the mapping request never reached the router";
    a.reset();
    EXPECT_FALSE(var.expired());  // the hanging request still holds it
    worker.stop();                // returns once the UPnP client gives up
    EXPECT_TRUE(var.expired());
    signalDaemon(SIGCONT);
}

// A router that sits behind another NAT tells a private WAN address: a
// mapping there would open nothing reachable, so none is asked for.
class OwnAddressPrivateUpnpRouterTest : public OwnAddressUpnpTest {
protected:
    bool privateRouter() const override { return true; }
};

TEST_F(OwnAddressPrivateUpnpRouterTest, APrivateExternalAddressEndsThePhaseWithoutAMapping) {
    LogCapture log;
    auto a = attempt();
    // Either the private address itself or, from a router that hides it,
    // 0.0.0.0: both end the phase at once.
    const std::string told = helper.externalIp();
    EXPECT_TRUE(told == UpnpGateway::kPrivateWanAddress || told == "0.0.0.0" || told.empty()) << "[" << told << "]";
    EXPECT_EQ(a->ownPhase(), 0);
    EXPECT_EQ(a->proto->currentStage(), P2PProtocol::kFinish);
    EXPECT_EQ(a->proto->stunVar()->logInfo->punchFlags & 2, 0);
    EXPECT_EQ(a->proto->stunVar()->localPubIp, NetworkTopology::kHomeAWan);  // STUN's answer stands
    EXPECT_NE(log.take().find("[LumP2PUPNP] UPnP is not support, External IP is private ipv4: " + told),
              std::string::npos);
    const auto listed = home->upnpc("lanA", {"-l"});
    EXPECT_EQ(listed.out.find("->192.168.1.2:"), std::string::npos) << listed.out;
}

TEST(OwnAddress, WithoutAReadyMapperThePhaseEndsAtTheUpnpStage) {
    // A socket on loopback asks stund on loopback: no NAT, no router.
    if (!haveProgram("stund")) GTEST_SKIP() << "stund missing";
    StunServer stun;
    if (!stun.start("127.0.0.1", "127.0.0.2")) GTEST_SKIP() << "stund is not available";
    UPnPHelper idle;  // never started
    UpnpMappingWorker worker;
    for (UPnPHelper* helper : {static_cast<UPnPHelper*>(nullptr), &idle}) {
        SCOPED_TRACE(helper ? "notReady" : "none");
        Attempt a("2.0", false);
        a.server->stunHost = "127.0.0.1";
        a.server->stunPort = stun.port();
        a.init();
        a.proto->setUpnpHelper(helper);
        a.proto->setUpnpWorker(&worker);
        a.proto->stunVar()->fd = udpSocket("127.0.0.1");
        EXPECT_EQ(a.ownPhase(), 0);
        EXPECT_EQ(a.proto->stunVar()->localPubIp, "127.0.0.1");
        EXPECT_EQ(a.proto->stunVar()->logInfo->punchFlags, 0);
    }
}

TEST(OwnAddress, WakeUpsFollowTheStunClientsDelay) {
    // A STUN server that never answers, and one the system will not send to
    // (a broadcast without SO_BROADCAST): either way the query needs many steps.
    const int silent = udpSocket("127.0.0.1");
    const struct {
        const char* name;
        std::string host;
        int port;
    } rows[] = {
        {"silent server", "127.0.0.1", localPort(silent)},
        {"refused send", "255.255.255.255", 3478},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Attempt a("1.1", false);
        a.server->stunHost = row.host;
        a.server->stunPort = row.port;
        a.init();
        a.proto->stunVar()->fd = udpSocket("127.0.0.1");
        for (int step = 0; step < 3; ++step) {
            SCOPED_TRACE(step);
            EXPECT_EQ(kutil::errorCode(a.proto->getOwnAddrStep()), error::kInProgress);
            EXPECT_EQ(a.proto->currentStage(), StunProtocol::kGetLocalWanAddr);
            const int64_t next = a.proto->nextTimeout();
            EXPECT_LT(next, 10000);  // the retransmission delay, not "only on a message"
            std::unique_lock<std::mutex> lock(a.wake->mutex);
            a.wake->cond.wait_for(lock, std::chrono::milliseconds(std::min<int64_t>(next, 10000)));
        }
    }
    close(silent);
}

TEST(OwnAddress, UnreadableSocketEndsThePhase) {
    struct Row {
        const char* name;
        int (*make)();
    } rows[] = {
        {"notASocket", [] { return -1; }},
        {"ipv6", [] {
             const int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
             sockaddr_in6 a{};
             a.sin6_family = AF_INET6;
             a.sin6_addr = in6addr_loopback;
             bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
             return fd;
         }},
        {"unbound", [] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string ip;
        int32_t port = -1;
        const int fd = row.make();
        EXPECT_EQ(StunProtocol::getLocalInternalIP(fd, ip, port), error::kLocalAddress);
        if (fd >= 0) close(fd);
    }
    const int any = udpSocket("0.0.0.0");
    std::string ip;
    int32_t port = -1;
    EXPECT_EQ(StunProtocol::getLocalInternalIP(any, ip, port), error::kFinished);
    EXPECT_EQ(ip, "0.0.0.0");
    EXPECT_EQ(port, localPort(any));
    close(any);
}

// ---- Phase 2 against the camera ----

json camera(const json& rules = json::array()) {
    return {{"actions",
             {{"p2p",
               {{"request_p2p", {{"result", {{"sid", "S%2d1"}, {"is_ready", 0}}}}},
                {"is_p2p_ready",
                 {{"result",
                   {{"sid", "S%2d1"},
                    {"is_ready", 1},
                    {"dev_imp_version", 4},
                    {"pub_ip", "11.0.2.2"},
                    {"pub_port", 41000},
                    {"pri_ip", "192.168.3.2"},
                    {"pri_port", 51000},
                    {"nat_type", 2}}}}},
                {"requestP2P", {{"result", {{"sid", "C1"}, {"isReady", 1}, {"pubIp", "11.0.2.2"}, {"pubPort", 7}}}}}}}}},
            {"rules", rules}};
}

class PeerPhaseTest : public ::testing::Test {
protected:
    void start(const json& scenario) {
        std::ofstream(dir_.file("camera.json")) << scenario.dump();
        ASSERT_TRUE(camera_.start({"--scenario", dir_.file("camera.json"), "--coap-port", "-1"})) << camera_.error();
        gateway_ = std::make_shared<knet::gateway::ServiceGateway>();
        ASSERT_TRUE(gateway_->start());
        ASSERT_TRUE(cloud::registerAndSettle(*gateway_, {{kDeviceService, knet::gateway::DeviceConfigService::create()}}));
    }
    void TearDown() override {
        if (gateway_) gateway_->stop();
    }

    std::unique_ptr<Attempt> attempt(const std::string& version) {
        auto a = std::make_unique<Attempt>(version);
        a->params->strPeerIp = "127.0.0.1";
        a->params->iPeerPort = camera_.port("http");
        a->params->deviceId = "SIMCAM0001";
        a->server->gateway = gateway_;
        a->server->deviceService = kDeviceService;
        a->server->stunHost = "198.51.100.1";
        a->init();
        // The tests reach the camera straight; the cloud's passthrough is
        // the gateway's own business, tested there.
        a->proto->getVar()->p2pFlag = 0;
        auto v = a->proto->stunVar();
        v->localPubIp = "11.0.1.2";
        v->localPubPort = 40001;
        v->localPriIp = "192.168.1.2";
        v->localPriPort = 50002;
        v->appNatType = 3;
        return a;
    }

    std::vector<json> bodies(size_t count) {
        std::vector<json> out;
        for (const auto& line : camera_.waitForLogLines(count)) {
            json entry = json::parse(line, nullptr, false);
            out.push_back(entry.value("body", json()));
        }
        return out;
    }

    TempDir dir_;
    Simulator camera_{Simulator::Kind::Camera};
    std::shared_ptr<knet::gateway::ServiceGateway> gateway_;
};

TEST_F(PeerPhaseTest, NotReadyPollsEverySecondUntilReady) {
    ASSERT_NO_FATAL_FAILURE(start(camera({{{"match", {{"body_contains", "is_p2p_ready"}}},
                   {"times", 2},
                   {"reply", {{"error_code", 0}, {"result", {{"sid", "S%2d1"}, {"is_ready", 0}}}}}}})));
    auto a = attempt("1.1");
    EXPECT_EQ(a->peerPhase(), error::kInProgress);
    // The request and the first poll went out; two polls answer "not ready".
    for (int wait = 1; wait <= 2; ++wait) {
        SCOPED_TRACE(wait);
        ASSERT_EQ(a->proto->currentStage(), P2PProtocol::kWait);
        EXPECT_EQ(a->proto->pendingWaitTarget(), StunProtocol::kIsReadyPeerAddr);
        EXPECT_GT(a->proto->nextTimeout(), 0);
        a->clock.advance(999);
        EXPECT_EQ(a->peerPhase(), error::kInProgress);  // not yet: no request
        EXPECT_EQ(camera_.logLines().size(), static_cast<size_t>(wait + 1));
        a->clock.advance(1);
        EXPECT_EQ(a->peerPhase(), wait == 2 ? 0 : error::kInProgress);
    }
    auto v = a->proto->stunVar();
    EXPECT_EQ(v->sid, "S-1");
    EXPECT_EQ(v->peerPubIp, "11.0.2.2");
    EXPECT_EQ(v->peerPubPort, 41000);
    EXPECT_EQ(v->peerPriIp, "192.168.3.2");
    EXPECT_EQ(v->peerPriPort, 51000);
    EXPECT_EQ(v->devNatType, 2);
    EXPECT_EQ(v->logInfo->devNatType, 2);
    EXPECT_EQ(v->logInfo->devImpVersion, 4);

    auto sent = bodies(4);
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0].get<std::string>(),
              pythonDump(R"({"method":"do","p2p":{"request_p2p":{"version":"1.1","app_imp_version":4,
                  "stun_url":"198.51.100.1","pub_ip":"11.0.1.2","pub_port":40001,"pri_ip":"192.168.1.2",
                  "pri_port":50002,"nat_type":3}}})"));
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(sent[i].get<std::string>(), pythonDump(R"({"method":"do","p2p":{"is_p2p_ready":{"sid":"S-1"}}})"));
    }
}

TEST_F(PeerPhaseTest, ReadyAtOnceSkipsThePolls) {
    ASSERT_NO_FATAL_FAILURE(start(camera()));
    auto a = attempt("1.0");
    EXPECT_EQ(a->peerPhase(), 0);
    EXPECT_EQ(a->proto->stunVar()->sid, "C1");
    EXPECT_EQ(a->proto->stunVar()->peerPubPort, 7);
    auto sent = bodies(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].get<std::string>(),
              pythonDump(R"({"method":"do","p2p":{"requestP2P":{"version":"1.0","appImpVersion":4,
                  "stunUrl":"198.51.100.1","pubIP":"11.0.1.2","pubPort":40001,"priIP":"192.168.1.2",
                  "priPort":50002,"natType":3}}})"));
}

TEST_F(PeerPhaseTest, RefusalsEndTheAttempt) {
    struct Row {
        const char* name;
        json rule;
        int32_t error;
        int32_t primary;  // what errorDetail names
    };
    const Row rows[] = {
        {"status401", {{"match", {{"body_contains", "request_p2p"}}}, {"status", 401}, {"times", 1}},
         error::kHttpStatus, 401},
        {"notJson", {{"match", {{"body_contains", "request_p2p"}}}, {"fault", "non_json"}, {"times", 1}},
         error::kBadBody, error::kBadBody},
        {"code20571", {{"match", {{"body_contains", "request_p2p"}}}, {"error_code", -20571}, {"times", 1}}, -20571,
         -20571},
        {"code20573", {{"match", {{"body_contains", "request_p2p"}}}, {"error_code", -20573}, {"times", 1}}, -20573,
         -20573},
        {"code20507", {{"match", {{"body_contains", "request_p2p"}}}, {"error_code", -20507}, {"times", 1}}, -20507,
         -20507},
        {"code20506", {{"match", {{"body_contains", "request_p2p"}}}, {"error_code", -20506}, {"times", 1}}, -20506,
         -20506},
    };
    json rules = json::array();
    for (const auto& row : rows) rules.push_back(row.rule);
    ASSERT_NO_FATAL_FAILURE(start(camera(rules)));
    // Each rule answers one request, in order.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto a = attempt("2.0");
        EXPECT_EQ(a->peerPhase(), row.error);
        EXPECT_EQ(a->proto->currentStage(), P2PProtocol::kError);
        int32_t primary = 0;
        int32_t secondary = 0;
        a->proto->errorDetail(row.error, primary, secondary);
        EXPECT_EQ(primary, row.primary);
    }
}

TEST_F(PeerPhaseTest, UnparsableShareInfoSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(start(camera()));
    auto a = attempt("1.1");
    a->params->share = true;
    a->params->shareFirst = "{broken";
    EXPECT_EQ(a->peerPhase(), error::kBadBody);
    EXPECT_TRUE(camera_.logLines().empty());
}

TEST_F(PeerPhaseTest, TimeOutWhileAskingIsReportedAsThePeerPhase) {
    ASSERT_NO_FATAL_FAILURE(start(camera({{{"match", {{"body_contains", "is_p2p_ready"}}},
                   {"reply", {{"error_code", 0}, {"result", {{"sid", "S%2d1"}, {"is_ready", 0}}}}}}})));
    auto a = attempt("1.1");
    EXPECT_EQ(a->peerPhase(), error::kInProgress);
    a->clock.advance(1000);
    EXPECT_EQ(a->peerPhase(), error::kInProgress);
    int32_t primary = 0;
    int32_t secondary = 0;
    a->proto->errorDetail(error::kTimeout, primary, secondary);
    EXPECT_EQ(primary, error::kPeerAddrTimeout);
    EXPECT_EQ(a->proto->rejectedStatus(), error::kPeerAddrTimeout);
}

// ---- Phase 2 through the consumer cloud ----

TEST(PeerPhaseCloud, DeviceRequestsGoThroughTheCloudsPassthrough) {
    ConsumerCloudRoad road;
    ASSERT_NO_FATAL_FAILURE(road.start(camera(), "service.cloud", kDeviceService));
    Attempt a("1.1");
    a.params->requestTargetId = ConsumerCloudRoad::kDeviceId;
    a.params->deviceId = ConsumerCloudRoad::kDeviceId;
    a.params->supportPunchCooperation = true;
    a.params->hasRequestTimes = true;
    a.params->requestTimes = 2;
    a.server->gateway = road.gateway;
    a.server->deviceService = kDeviceService;
    a.server->cloudService = "service.cloud";
    a.server->stunHost = "198.51.100.1";
    a.init();
    EXPECT_EQ(a.proto->getVar()->p2pFlag, 1);  // the STUN road asks through the cloud
    auto v = a.proto->stunVar();
    v->localPubIp = "11.0.1.2";
    v->localPubPort = 40001;
    v->localPriIp = "192.168.1.2";
    v->localPriPort = 50002;
    EXPECT_EQ(a.peerPhase(), 0);
    EXPECT_EQ(v->sid, "S-1");
    EXPECT_EQ(v->peerPubPort, 41000);
    const auto lines = road.camera.waitForLogLines(2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(json::parse(lines[0]).value("body", ""),
              pythonDump(R"({"method":"do","p2p":{"request_p2p":{"version":"1.1","app_imp_version":4,
                  "stun_url":"198.51.100.1","pub_ip":"11.0.1.2","pub_port":40001,"pri_ip":"192.168.1.2",
                  "pri_port":50002,"nat_type":14,"support_p2p_punch_cooperation":"1","request_times":2}}})"));
    road.stop();
}

// The service's time-out is told as the phase it cut short: asking for the
// device's address, waiting for its passthrough confirmation, or the plain
// time-out elsewhere; other codes pass unchanged.
TEST(StunTimeouts, ErrorDetailNamesThePhaseCutShort) {
    struct Row {
        const char* name;
        int32_t stage;
        bool waiting;  // the stage waits for a posted answer
        int32_t code;
        int32_t primary;
    };
    const Row rows[] = {
        {"asking for the address", StunProtocol::kRequestPeerAddr, false, error::kTimeout, error::kPeerAddrTimeout},
        {"polling readiness", StunProtocol::kIsReadyPeerAddr, true, error::kTimeout, error::kPeerAddrTimeout},
        {"passthrough", StunProtocol::kPunchSendPassthrough, false, error::kTimeout, error::kPassthroughTimeout},
        {"passthrough answer awaited", StunProtocol::kPunchSendPassthrough, true, error::kTimeout,
         error::kPassthroughTimeout},
        {"punch rounds", StunProtocol::kPunchSend, false, error::kTimeout, error::kTimeout},
        {"stream", StunProtocol::kGetStream, true, error::kTimeout, error::kTimeout},
        {"other code in the passthrough", StunProtocol::kPunchSendPassthrough, false, error::kBadBody,
         error::kBadBody},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto proto = makeVersion("1.1");
        proto->init(std::make_shared<P2PParams>(), std::make_shared<P2PClientInfo>(),
                    std::make_shared<P2PServerInfo>());
        proto->changeStage(row.stage);
        if (row.waiting) proto->changeStage(P2PProtocol::kWait);
        int32_t primary = 0;
        int32_t secondary = 0;
        proto->errorDetail(row.code, primary, secondary);
        EXPECT_EQ(primary, row.primary);
    }
}

}  // namespace
}  // namespace halvo::test::p2p
