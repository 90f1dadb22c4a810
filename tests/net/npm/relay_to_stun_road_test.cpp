// A relay session moved to a punched STUN pipe, through the pipe manager's
// own thread and the real protocol generator. The camera behind the consumer
// cloud's passthrough plays both roads: its relay agent pushes one stream to
// the simulated relay, which joins it to the relay pipe's stream request,
// and its "p2p" module orders the device simulator to punch towards the
// client, which then serves another stream over the won link. The manager
// runs on a clock the test moves by hand, so the 30 s a connected STUN pipe
// must stay idle before it takes a relay session over pass when the test
// says; the connections keep real time.

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/npm/ver1_relay_pipe.h"
#include "net/npm/ver1_stun_pipe.h"
#include "net/p2p/stun_punch.h"
#include "net/statistics/log_service.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/tls_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/npm/real_road.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/simulator.h"
#include "tests/support/stun_server.h"
#include "util/string/password_scrambler.h"

namespace halvo::test::npm {
namespace {

using nlohmann::json;
using halvo::test::p2p::ConsumerCloudRoad;

constexpr const char* kCloudService = "switch.cloud";
constexpr const char* kDeviceService = "switch.device";
constexpr const char* kNonce = "n63";
constexpr const char* kPassword = "device-pass";
constexpr const char* kEarlierPassword = "earlier-pass";
constexpr size_t kRelayBytes = 2 << 20;
constexpr uint64_t kDeviceBytes = 1 << 20;

bool write(knet::p2p::LockedBuffer& buffer, const std::string& text) {
    return buffer.locked([&](kutil::container::SystemBuffer& b) {
        return b.write(text.data(), static_cast<int32_t>(text.size())) == nullptr;
    });
}

// The members of a Digest "Authorization" value.
std::map<std::string, std::string> digestMembers(const std::string& value) {
    std::map<std::string, std::string> out;
    static const std::regex member(R"re((\w+)=("([^"]*)"|[^,\s]+))re");
    const std::string rest = value.rfind("Digest ", 0) == 0 ? value.substr(7) : std::string();
    for (std::sregex_iterator it(rest.begin(), rest.end(), member), end; it != end; ++it) {
        out[(*it)[1]] = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
    }
    return out;
}

// Whether a Digest answer to `method` was signed with `password`, in the
// scrambled form the devices keep.
bool signedWith(const std::string& method, const std::string& authorization, const std::string& password) {
    auto m = digestMembers(authorization);
    std::string scrambled;
    kutil::string::scramblePassword(password, &scrambled);
    const std::string ha1 = md5Of(m["username"] + ":" + m["realm"] + ":" + scrambled);
    const std::string ha2 = md5Of(method + ":" + m["uri"]);
    const std::string expected = m.count("qop") ? md5Of(ha1 + ":" + m["nonce"] + ":" + m["nc"] + ":" + m["cnonce"] +
                                                        ":" + m["qop"] + ":" + ha2)
                                                : md5Of(ha1 + ":" + m["nonce"] + ":" + ha2);
    return !m["response"].empty() && m["response"] == expected;
}

// What the manager thread knows of one pipe.
struct PipeSeen {
    int32_t pipeType = 0;
    int32_t connectedType = 0;
    bool inUse = false;
};

// How the STUN pipe comes to be ready beside the relay session.
enum class Order {
    PunchWhileRelaying,  // its punch waits (no NAT type yet) until the relay streams
    ConnectedBefore,     // connected before the session, which its stream type keeps off it
};

// Everything of one road; gtest failures (or a skip, leaving no manager)
// when a part does not come up.
struct SwitchRoad {
    void start(Order order) {
        if (!haveProgram("stund")) GTEST_SKIP() << "stund missing";
        ASSERT_TRUE(stund.start("127.0.0.1", "127.0.0.2")) << "stund did not come up";
        const auto& cert = localhostCertificate();
        ASSERT_TRUE(cert.ok);
        relayStream = randomBytes(kRelayBytes, 63);
        std::ofstream(cloud.dir.file("relay-stream.bin"), std::ios::binary) << relayStream;
        deviceFile = cloud.dir.file("device-stream.bin");
        ASSERT_TRUE(writeSeededFile(deviceFile, kDeviceBytes, 64));
        std::ofstream(cloud.dir.file("relay.json")) << json{{"join", true}}.dump();
        ASSERT_TRUE(relay.start({"--cert", cert.chainPath, "--key", cert.keyPath, "--scenario",
                                  cloud.dir.file("relay.json")}))
            << relay.error();
        // The device asks for a Digest answer before it streams.
        // The session id carries the process's: a punch datagram of another
        // test process running beside this one never passes for this device's.
        const std::string sid = "S1d63-" + std::to_string(getpid());
        ASSERT_TRUE(peer.start({"--sid", sid, "--file", deviceFile, "--path", "*", "--nonce", kNonce, "--stun",
                                   "127.0.0.1:" + std::to_string(stund.port()), "--addresses",
                                   peer.folder("addresses.json"), "--orders", peer.folder("orders.json")}))
            << peer.why();
        const json camera = {
            {"p2p_device",
             {{"sid", sid}, {"addresses", peer.folder("addresses.json")}, {"orders", peer.folder("orders.json")}}},
            {"relay", {{"cookie", "rk%3D1"}, {"stream", cloud.dir.file("relay-stream.bin")}}},
            {"rules", json::array()}};
        ASSERT_NO_FATAL_FAILURE(cloud.start(camera, kCloudService, kDeviceService));

        road = std::make_unique<RealRoad>(clock.clock());
        road->manager.setLogService(&logService);
        if (order == Order::PunchWhileRelaying) {
            gate = std::make_shared<GatedNatDetector>(knet::p2p::punch::kNatPortRestricted);
            road->probe.setDetector(gate);
        } else {
            road->probe.setDetector(std::make_shared<KnownNatDetector>(knet::p2p::punch::kNatPortRestricted));
            // Live streams may be switched to STUN but not take a STUN pipe
            // when they are asked for.
            road->manager.setPipePolicy({0, 1, 2}, {1, 3}, {0, 1});
        }
        NPMServerInfo servers = cloudStunServers(cloud.gateway, kCloudService, kDeviceService, stund.port());
        ServerRecord record;
        record.relayHttpServer = "localhost:" + std::to_string(relay.port("http"));
        record.relayHttpsServer = "localhost:" + std::to_string(relay.port("https"));
        servers.serverRecords[ConsumerCloudRoad::kDeviceId] = record;
        road->manager.setServerInfo(servers, false);
        knet::p2p::P2PClientInfo client;
        client.uuid = "uuid-switch";
        client.category = "Surveillance";
        client.appVer = "1.0.0";
        client.clientModel = "HC-Linux";
        road->manager.setClientInfo(client);
        ASSERT_EQ(road->manager.start(), nullptr);
    }
    ~SwitchRoad() {
        road.reset();  // the pipes go before the gateway they send through
        cloud.stop();
        peer.stop();
    }

    // The device as a session that may use the relay and STUN names it.
    static NPMDevParam device() {
        NPMDevParam dev;
        dev.tryType = kRelayBit | kStunBit;
        dev.userName = "admin";
        dev.password = kPassword;
        dev.deviceRecord.devId = ConsumerCloudRoad::kDeviceId;
        dev.deviceRecord.deviceId = ConsumerCloudRoad::kDeviceId;
        dev.deviceRecord.requestTargetId = ConsumerCloudRoad::kDeviceId;
        dev.deviceRecord.relayVersion = "1.3";
        dev.deviceRecord.relayServerVersion = "1.0";
        dev.deviceRecord.stunVersion = "1.1";
        dev.deviceRecord.supportPunchCooperation = 1;
        return dev;
    }
    // A live request of the main stream (of a channel, when one is given).
    int32_t requestLive(std::vector<int32_t> channels = {}) {
        return road->request(ConsumerCloudRoad::kDeviceId, kRelayBit | kStunBit,
                             [this, channels](NetworkStartDetectArgs& args, NPMDevParam& dev) {
                                 args.streamType = 0;
                                 args.resolution = 0;
                                 args.channels = channels;
                                 args.userParam.brokenCallback = [this](const PipeBrokenInfo& info) {
                                     std::lock_guard<std::mutex> lock(brokenMutex);
                                     broken.push_back(info);
                                 };
                                 dev = device();
                             });
    }
    // Whether a session was told that `pipeId` broke.
    bool toldBroken(int32_t pipeId, int32_t p2pType) {
        std::lock_guard<std::mutex> lock(brokenMutex);
        for (const auto& info : broken) {
            if (info.pipeId == pipeId && info.p2pType == p2pType && info.ec != 0) return true;
        }
        return false;
    }
    // The first result told that `match` takes; an empty one after the wait.
    PipeResult resultWhere(const std::function<bool(const PipeResult&)>& match) {
        std::optional<PipeResult> found;
        EXPECT_TRUE(eventually([&] {
            std::lock_guard<std::mutex> lock(road->results.mutex);
            for (const auto& got : road->results.got) {
                if (match(got)) found = got;
                if (found) break;
            }
            return found.has_value();
        }));
        return found.value_or(PipeResult{});
    }
    PipeResult resultOf(int32_t pipeId) {
        return resultWhere([pipeId](const PipeResult& got) { return got.pipeId == pipeId; });
    }
    size_t resultsOfKind(int32_t p2pType) {
        std::lock_guard<std::mutex> lock(road->results.mutex);
        size_t n = 0;
        for (const auto& got : road->results.got) n += got.p2pType == p2pType ? 1 : 0;
        return n;
    }
    // The relay's stream request whose target holds `part`.
    json relayRequest(const std::string& part) const {
        for (const auto& entry : relayEntries("request")) {
            if (entry.value("target", "").find(part) != std::string::npos) return entry;
        }
        return nullptr;
    }

    template <typename F>
    auto onManager(F f) -> std::optional<decltype(f())> {
        return road->onManager(std::move(f));
    }
    // A whole pass ran after this call: its messages come before its pipes.
    bool passed() {
        auto noop = [] { return true; };
        return onManager(noop).has_value() && onManager(noop).has_value();
    }
    std::optional<PipeSeen> pipeSeen(int32_t pipeId) {
        auto& probe = road->probe;
        auto seen = onManager([&probe, pipeId] {
            auto p = probe.pipes().findById(pipeId);
            return p ? std::optional<PipeSeen>(PipeSeen{p->pipeType, p->connectedType, p->inUse}) : std::nullopt;
        });
        return seen ? *seen : std::nullopt;
    }
    // The device's STUN pipe that holds a punched link and no session; -1 none.
    int32_t connectedIdleStunPipe() {
        auto& probe = road->probe;
        return onManager([&probe] {
                   for (int i = 0; i < probe.pipes().size(); ++i) {
                       const auto& p = probe.pipes().at(i);
                       if (p->pipeType == Ver1StunPipe::kPipeType && p->connectedType == kStunBit && !p->inUse &&
                           p->state == 2) {
                           return p->pipeId.load();
                       }
                   }
                   return -1;
               })
            .value_or(-1);
    }
    // The punch events of the device's "p2p" activity.
    std::vector<std::shared_ptr<knet::statistics::EventPunch>> punchEvents() {
        auto& probe = road->probe;
        const auto activity = onManager([&probe] {
            const auto& all = probe.punchActivities();
            const auto found = all.find(ConsumerCloudRoad::kDeviceId);
            return found == all.end() ? int64_t{-1} : found->second;
        });
        std::vector<std::shared_ptr<knet::statistics::EventPunch>> out;
        if (!activity || *activity < 0) return out;
        const auto pending = logService.pendingActivity(*activity);
        if (!pending) return out;
        for (const auto& event : pending->events) {
            if (auto punch = std::dynamic_pointer_cast<knet::statistics::EventPunch>(event)) out.push_back(punch);
        }
        return out;
    }
    std::vector<json> relayEntries(const std::string& event) const {
        std::vector<json> out;
        for (const auto& line : relay.logLines()) {
            auto entry = json::parse(line, nullptr, false);
            if (entry.value("event", "") == event) out.push_back(entry);
        }
        return out;
    }
    bool relayClosed(const json& conn) const {
        for (const auto& entry : relayEntries("closed")) {
            if (entry["conn"] == conn) return true;
        }
        return false;
    }

    LogCapture logs;
    knet::statistics::LogService logService;  // outlives the manager that posts to it
    TestClock clock;
    StunServer stund;
    halvo::test::p2p::P2pDeviceSim peer;
    Simulator relay{Simulator::Kind::Relay};
    ConsumerCloudRoad cloud;
    std::shared_ptr<GatedNatDetector> gate;
    std::unique_ptr<RealRoad> road;
    std::string relayStream;
    std::string deviceFile;
    std::mutex brokenMutex;
    std::vector<PipeBrokenInfo> broken;  // the sessions' break reports; guarded by brokenMutex
};

TEST(RelayToStunRoad, RelaySessionMovesToThePunchedPipeWithBothStreamsWhole) {
    struct Row {
        const char* name;
        Order order;
    };
    const Row rows[] = {
        {"the punch completes while the session streams over the relay", Order::PunchWhileRelaying},
        {"a STUN pipe connected before the session takes it over after 30 s", Order::ConnectedBefore},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SwitchRoad r;
        ASSERT_NO_FATAL_FAILURE(r.start(row.order));
        if (!r.road) return;  // skipped

        int32_t stunId = -1;
        if (row.order == Order::ConnectedBefore) {
            // Built ahead of any session, with the device's password as it
            // was then: it connects with no relay caller to take.
            NPMDevParam before = r.device();
            before.password = kEarlierPassword;
            ASSERT_EQ(r.road->manager.buildPipe(before), nullptr);
            ASSERT_TRUE(eventually([&] { return (stunId = r.connectedIdleStunPipe()) >= 0; }))
                << r.peer.output() << r.logs.take();
        }

        // The session starts over the relay.
        const int32_t relayId = r.requestLive();
        const PipeResult relayed = r.resultOf(relayId);
        ASSERT_EQ(relayed.errorCode, 0) << r.logs.take();
        EXPECT_EQ(relayed.pipeId, relayId);
        EXPECT_EQ(relayed.p2pType, kRelayBit);
        EXPECT_FALSE(relayed.preRelay);
        ASSERT_TRUE(relayed.recvBuffer && relayed.sendBuffer);
        r.road->manager.updateUsing(relayId, true);
        ASSERT_TRUE(write(*relayed.sendBuffer, "--start-part--\r\n\r\n"));  // 1.3 streams after the first part
        std::string overRelay;
        ASSERT_TRUE(eventually([&] {
            overRelay += drain(*relayed.recvBuffer);
            return overRelay.size() >= kRelayBytes / 4;
        })) << overRelay.size();
        ASSERT_EQ(r.relayEntries("request").size(), 1u);
        const json streamConn = r.relayEntries("request")[0]["conn"];

        // Another session of the device's live stream, of a recorder's
        // channel, gives its relay pipe up without stopping it.
        const int32_t idleId = r.requestLive({2});
        const PipeResult idleRelayed = r.resultOf(idleId);
        ASSERT_EQ(idleRelayed.errorCode, 0) << r.logs.take();
        EXPECT_EQ(idleRelayed.p2pType, kRelayBit);
        ASSERT_TRUE(idleRelayed.recvBuffer && idleRelayed.sendBuffer);
        ASSERT_TRUE(write(*idleRelayed.sendBuffer, "--start-part--\r\n\r\n"));
        ASSERT_TRUE(eventually([&] { return !drain(*idleRelayed.recvBuffer).empty(); }));
        const json idleRequest = r.relayRequest("channel=2");
        ASSERT_TRUE(idleRequest.is_object());
        const json idleConn = idleRequest["conn"];
        ASSERT_NE(idleConn, streamConn);
        r.road->manager.updateUsing(idleId, false);
        ASSERT_TRUE(eventually([&] {
            const auto seen = r.pipeSeen(idleId);
            return seen && !seen->inUse;
        }));

        if (row.order == Order::PunchWhileRelaying) {
            // The STUN pipe the request built waits for the NAT type.
            ASSERT_EQ(r.connectedIdleStunPipe(), -1);
            EXPECT_TRUE(r.peer.events("connected").empty());
            r.gate->open();
            ASSERT_TRUE(r.passed());
        } else {
            // Valid for 30 s from the first pass that saw the relay session.
            r.clock.advanceMs(29999);
            ASSERT_TRUE(r.passed());
            EXPECT_EQ(r.resultsOfKind(kStunBit), 0u) << "switched before the STUN pipe stayed idle for 30 s";
            r.clock.advanceMs(1);
            ASSERT_TRUE(r.passed());
        }

        // The relay session's result callback is given the STUN pipe.
        const PipeResult moved = r.resultWhere([](const PipeResult& got) { return got.p2pType == kStunBit; });
        ASSERT_EQ(moved.errorCode, 0) << r.peer.output() << r.logs.take();
        EXPECT_EQ(moved.p2pType, kStunBit);
        EXPECT_NE(moved.pipeId, relayId);
        if (stunId >= 0) {
            EXPECT_EQ(moved.pipeId, stunId);
        }
        EXPECT_FALSE(moved.preRelay);
        ASSERT_TRUE(moved.recvBuffer && moved.sendBuffer);
        const auto stunSeen = r.pipeSeen(moved.pipeId);
        ASSERT_TRUE(stunSeen);
        EXPECT_EQ(stunSeen->pipeType, Ver1StunPipe::kPipeType);
        EXPECT_EQ(stunSeen->connectedType, kStunBit);
        EXPECT_TRUE(stunSeen->inUse);

        // The relay pipe nobody used stops, and the relay sees its stream close.
        EXPECT_TRUE(eventually([&] { return r.relayClosed(idleConn); }));
        EXPECT_TRUE(eventually([&] { return !r.pipeSeen(idleId); }));

        // Until the session gives it up the relay pipe stays the session's,
        // and its stream goes on where it was, to its end.
        const auto relaySeen = r.pipeSeen(relayId);
        ASSERT_TRUE(relaySeen);
        EXPECT_EQ(relaySeen->pipeType, Ver1RelayPipe::kPipeType);
        EXPECT_EQ(relaySeen->connectedType, kRelayBit);
        EXPECT_TRUE(relaySeen->inUse);
        EXPECT_TRUE(eventually([&] {
            overRelay += drain(*relayed.recvBuffer);
            return overRelay.size() >= kRelayBytes;
        })) << overRelay.size();
        EXPECT_EQ(overRelay.size(), kRelayBytes);
        EXPECT_EQ(md5Of(overRelay), md5Of(r.relayStream));
        EXPECT_FALSE(r.relayClosed(streamConn));

        // The session takes the STUN pipe: its first bytes send the stream
        // request over the punched link, and the device's stream comes whole.
        r.road->manager.updateUsing(moved.pipeId, true);
        ASSERT_TRUE(write(*moved.sendBuffer, "first command"));
        std::string overStun;
        EXPECT_TRUE(eventually([&] {
            overStun += drain(*moved.recvBuffer);
            return overStun.size() >= kDeviceBytes;
        })) << overStun.size() << r.peer.output();
        EXPECT_EQ(overStun.size(), kDeviceBytes);
        std::ofstream(r.cloud.dir.file("got.bin"), std::ios::binary)
            .write(overStun.data(), static_cast<std::streamsize>(overStun.size()));
        EXPECT_EQ(md5sumOf(r.cloud.dir.file("got.bin")), md5sumOf(r.deviceFile));
        // The stream request was challenged once and answered with the
        // relay session's credentials, which the STUN pipe took over.
        const auto requests = r.peer.events("request");
        ASSERT_EQ(requests.size(), 2u);
        const json answered = json::parse(requests[1], nullptr, false);
        const std::string method = answered.value("line", "").substr(0, answered.value("line", "").find(' '));
        EXPECT_EQ(digestMembers(answered.value("authorization", ""))["username"], "admin");
        EXPECT_TRUE(signedWith(method, answered.value("authorization", ""), kPassword)) << requests[1];
        EXPECT_FALSE(signedWith(method, answered.value("authorization", ""), kEarlierPassword));

        // Then it stops its relay pipe, and the relay sees the stream close.
        ASSERT_EQ(r.road->manager.stopPipe(relayId, kAllKinds), nullptr);
        EXPECT_TRUE(eventually([&] { return r.relayClosed(streamConn); }));
        EXPECT_TRUE(eventually([&] { return !r.pipeSeen(relayId); }));
        EXPECT_EQ(r.relayEntries("request").size(), 2u);  // nothing asked the relay again
        EXPECT_EQ(r.resultsOfKind(kStunBit), 1u);        // the session was moved once

        // What the manager said of it: the switch in its log and its
        // statistics records, the punch in the device's "p2p" activity.
        const std::string lines = r.logs.take();
        const std::string stunText = std::to_string(moved.pipeId);
        EXPECT_NE(lines.find("Try to switch relay " + std::to_string(relayId) + " to p2p " + stunText),
                  std::string::npos);
        const bool byValidity = lines.find("try to switch to p2p when p2p " + stunText + " is valid") !=
                                std::string::npos;
        EXPECT_EQ(byValidity, row.order == Order::ConnectedBefore);
        // Its statistics record: the STUN pipe told to the relay session's request.
        EXPECT_NE(lines.find("PipeNotify1, iEC: 0, Pipetype:1, P2ptype:2, id:" + stunText + ", dev:" +
                             std::string(ConsumerCloudRoad::kDeviceId) + ", ch:-1, streamType:0"),
                  std::string::npos);
        EXPECT_NE(lines.find("The unused normal relay pipe " + std::to_string(idleId) +
                             " stoped by self after p2p is ok"),
                  std::string::npos);
        bool punched = false;
        std::string punchesSeen;
        for (const auto& punch : r.punchEvents()) {
            punched |= punch->errorCode == 0 && punch->ackSrcPort == r.peer.port();
            punchesSeen += " {error " + std::to_string(punch->errorCode) + ", port " +
                           std::to_string(punch->ackSrcPort) + "}";
        }
        EXPECT_TRUE(punched) << "peer port " << r.peer.port() << ", punches:" << punchesSeen;

        if (row.order == Order::ConnectedBefore) {
            // The session now hears of the punched link's end: the device
            // goes. UDT notices a peer that vanished without a word only by
            // its own timer (about 45 s here), past eventually's guard.
            r.peer.stop();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
            while (!r.toldBroken(moved.pipeId, kStunBit) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            EXPECT_TRUE(r.toldBroken(moved.pipeId, kStunBit)) << r.logs.take();
        }
        ASSERT_EQ(r.road->manager.stopPipe(moved.pipeId, kAllKinds), nullptr);
    }
}

}  // namespace
}  // namespace halvo::test::npm
