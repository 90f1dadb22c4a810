// The STUN road through the pipe manager's own thread and the real protocol
// generator: a request with tryType 2 learns its own address from stund,
// asks the simulated camera for the device's through the consumer cloud's
// passthrough (the camera orders the device simulator to punch towards the
// client and reports what the device's own STUN query learnt), punches the
// device and gets the stream over the won UDP socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net/p2p/p2p_stun_log_info.h"
#include "net/p2p/stun_punch.h"
#include "tests/net/aio/tcp_peers.h"
#include "tests/net/aio/udt_peers.h"
#include "tests/net/npm/real_road.h"
#include "tests/net/p2p/consumer_cloud_road.h"
#include "tests/net/p2p/p2p_device_sim.h"
#include "tests/support/child_process.h"
#include "tests/support/stun_server.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::npm {
namespace {

using nlohmann::json;

constexpr const char* kSid = "S1d42";
constexpr const char* kCloudService = "service.cloud";
constexpr const char* kDeviceService = "service.device";

// The camera's "p2p" module hands the client's addresses on to the device
// simulator and reports the device's own, as the two files they share say.
json cameraLinkedTo(halvo::test::p2p::P2pDeviceSim& device) {
    return {{"p2p_device",
             {{"sid", kSid}, {"addresses", device.folder("addresses.json")}, {"orders", device.folder("orders.json")}}},
            {"rules", json::array()}};
}

struct StunRoad {
    StunServer stund;
    TempDir dir;
    std::string file;
    halvo::test::p2p::P2pDeviceSim device;
    halvo::test::p2p::ConsumerCloudRoad cloud;
    std::unique_ptr<RealRoad> road;

    // Everything up; gtest failures or a skip when a part is missing.
    void start(int32_t ownNat, int64_t bytes, bool relayServer) {
        if (!haveProgram("stund")) GTEST_SKIP() << "stund missing";
        ASSERT_TRUE(stund.start("127.0.0.1", "127.0.0.2")) << "stund did not come up";
        file = dir.file("stream.bin");
        ASSERT_TRUE(writeSeededFile(file, static_cast<uint64_t>(bytes), 62));
        // The device learns its public address from the same STUN server,
        // then waits for the camera's order.
        ASSERT_TRUE(device.start({"--sid", kSid, "--file", file, "--path", "*", "--stun",
                                  "127.0.0.1:" + std::to_string(stund.port()), "--addresses",
                                  device.folder("addresses.json"), "--orders", device.folder("orders.json")}))
            << device.why();
        ASSERT_NO_FATAL_FAILURE(cloud.start(cameraLinkedTo(device), kCloudService, kDeviceService));
        road = std::make_unique<RealRoad>();
        road->probe.setDetector(std::make_shared<KnownNatDetector>(ownNat));
        NPMServerInfo servers = cloudStunServers(cloud.gateway, kCloudService, kDeviceService, stund.port());
        // The own LAN address is learnt by a TCP connection to the relay's
        // HTTPS server; the cloud simulator stands in for it. Without one
        // the attempt goes on without that probe.
        if (relayServer) {
            servers.serverRecords[kDefaultServerRecordKey].relayHttpsServer =
                "127.0.0.1:" + std::to_string(cloud.server.port("https"));
        }
        road->manager.setServerInfo(servers, false);
        knet::p2p::P2PClientInfo client;
        client.uuid = "uuid-62";
        client.clientModel = "HC-Linux";
        road->manager.setClientInfo(client);
        ASSERT_EQ(road->manager.start(), nullptr);
    }
    int32_t request() {
        using halvo::test::p2p::ConsumerCloudRoad;
        return road->request(ConsumerCloudRoad::kDeviceId, kStunBit, [](NetworkStartDetectArgs&, NPMDevParam& dev) {
            dev.userName = "admin";
            dev.password = "device-pass";
            dev.deviceRecord.stunVersion = "1.1";
            dev.deviceRecord.relayServerVersion = "1.0";
            dev.deviceRecord.deviceId = ConsumerCloudRoad::kDeviceId;
            dev.deviceRecord.requestTargetId = ConsumerCloudRoad::kDeviceId;
            dev.deviceRecord.supportPunchCooperation = 1;
        });
    }
    std::string deviceLog() const {
        std::string all;
        for (const auto& line : device.log()) all += line + "\n";
        return all;
    }
    ~StunRoad() {
        road.reset();  // the pipes go before the gateway they send through
        cloud.stop();
        device.stop();
    }
};

TEST(StunPipeRoad, RequestGivesTheStreamOverThePunchedLinkAndItsRecord) {
    for (const bool relayServer : {true, false}) {
        SCOPED_TRACE(relayServer ? "LAN address probed against the relay server" : "no relay server to probe against");
        StunRoad r;
        const int64_t bytes = 1 << 20;
        ASSERT_NO_FATAL_FAILURE(r.start(knet::p2p::punch::kNatPortRestricted, bytes, relayServer));
        if (!r.road) return;  // skipped
        // Without a connected STUN pipe the request builds one and is refused
        // at once: the caller did not allow a relay in the meantime.
        r.request();
        ASSERT_TRUE(r.road->results.waitFor(1));
        {
            std::lock_guard<std::mutex> lock(r.road->results.mutex);
            EXPECT_EQ(r.road->results.got[0].errorCode, knet::npm::error::kRelayRefused);
        }
        // Once the device has met the client over UDT, a request takes the
        // connected pipe (asked again while the client side finishes).
        ASSERT_TRUE(eventually([&] { return !r.device.events("connected").empty(); })) << r.device.output();
        PipeResult result;
        int32_t id = -1;
        ASSERT_TRUE(eventually([&] {
            const size_t told = r.road->results.size();
            id = r.request();
            if (!r.road->results.waitFor(told + 1)) return false;
            std::lock_guard<std::mutex> lock(r.road->results.mutex);
            result = r.road->results.got.back();
            return result.errorCode != knet::npm::error::kRelayRefused;
        }));
        ASSERT_EQ(result.errorCode, 0) << r.device.output();
        EXPECT_EQ(result.pipeId, id);
        EXPECT_EQ(result.p2pType, kStunBit);
        ASSERT_TRUE(result.recvBuffer);
        ASSERT_TRUE(result.sendBuffer);
        // The caller takes the pipe and writes its first bytes: the stream
        // request goes out ahead of them.
        r.road->manager.updateUsing(id, true);
        result.sendBuffer->locked(
            [](kutil::container::SystemBuffer& b) { return b.writeString("first command") == nullptr; });
        // The caller reads as it goes: the stream is larger than the buffer.
        std::string got;
        ASSERT_TRUE(eventually([&] {
            result.recvBuffer->locked([&](kutil::container::SystemBuffer& b) {
                const int32_t n = b.readableSize();
                std::string piece(static_cast<size_t>(n), '\0');
                if (n > 0 && !b.peek(0, n, piece.data()) && !b.consume(n)) got += piece;
                return n;
            });
            return static_cast<int64_t>(got.size()) >= bytes;
        })) << r.device.output() << r.deviceLog() << got.size();
        EXPECT_EQ(static_cast<int64_t>(got.size()), bytes);
        std::ofstream(r.dir.file("got.bin"), std::ios::binary)
            .write(got.data(), static_cast<std::streamsize>(got.size()));
        EXPECT_EQ(md5sumOf(r.dir.file("got.bin")), md5sumOf(r.file));

        // The record of the attempt: its role and budgets, where the punch came
        // from and how it ended.
        auto record = std::dynamic_pointer_cast<knet::p2p::P2PStunLogInfo>(result.logInfo);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->punchRole, knet::p2p::punch::kRoleOrigin);
        EXPECT_EQ(record->appNatType, knet::p2p::punch::kNatPortRestricted);
        EXPECT_EQ(record->devNatType, 2);
        EXPECT_EQ(record->appPunchPacketNum, 0);  // only the through and drilling roles have budgets
        EXPECT_EQ(record->punchedAddr, inet_addr("127.0.0.1"));
        EXPECT_EQ(record->punchedPort, r.device.port());
        EXPECT_GE(record->punchResultKind, 0);
        EXPECT_EQ(record->logSid, kSid);
        EXPECT_EQ(record->stunServerAddr, inet_addr("127.0.0.1"));

        // One stream request reached the device; the camera heard the exchange.
        const auto requests = r.device.events("request");
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_NE(requests[0].find("/stream"), std::string::npos) << requests[0];
        bool askedForAddress = false;
        for (const auto& line : r.cloud.camera.logLines()) {
            askedForAddress |= line.find("request_p2p") != std::string::npos;
        }
        EXPECT_TRUE(askedForAddress);
        EXPECT_EQ(r.device.events("stun").size(), 1u);
        ASSERT_EQ(r.device.events("orders").size(), 1u);
        EXPECT_NE(r.device.events("orders")[0].find("\"peer\": \"127.0.0.1\""), std::string::npos);
        ASSERT_EQ(r.road->manager.stopPipe(id, kAllKinds), nullptr);
    }
}

}  // namespace
}  // namespace halvo::test::npm
