// A plain stream moves between connections while it plays: a second pipe
// the manager offers a relay session waits until it has buffered enough,
// then takes over without a lost packet; one that breaks or stalls is
// dropped and the relay stays; switchToRelay moves the other way.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/transport/net_device_client.h"
#include "net/npm/pipe.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScriptedPipeManager;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::Relay2StunInfo;
using kmedia::transport::SessionKey;
using kmedia::transport::SessionParam;

constexpr int kPid = 0x100;
constexpr int kNullPid = 0x1FFF;
constexpr int kSwitchPackets = 218;  // 40984 bytes: just past what a switch needs

struct SwitchListener : NetDeviceClient::BusinessListener {
    void onRelayToStun(const SessionKey&, const Relay2StunInfo& i) override { add("switch " + std::to_string(i.errorCode)); }
    void onConnectType(const SessionKey&, int32_t type) override { add("connect " + std::to_string(type)); }
    void add(const std::string& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    }
    std::vector<std::string> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
    std::mutex mutex;
    std::vector<std::string> events;
};

// Packets `from` .. `from + count - 1` of one elementary stream, each
// carrying its number, with continuity counters running on.
std::string packets(int from, int count) {
    std::string out;
    for (int n = from; n < from + count; ++n) {
        std::string p(188, '\xAA');
        p[0] = 0x47;
        p[1] = static_cast<char>(kPid >> 8);
        p[2] = static_cast<char>(kPid & 0xFF);
        p[3] = static_cast<char>(0x10 | (n & 0x0F));
        p[4] = static_cast<char>(n >> 8);
        p[5] = static_cast<char>(n & 0xFF);
        out += p;
    }
    return out;
}

// The numbers of the stream's packets in order, and the count of packets
// on the null PID (the in-band notices).
struct Stream {
    std::vector<int> numbers;
    int notices = 0;
    bool continuous = true;
};

Stream read(const std::string& data) {
    Stream s;
    int last = -1;
    for (size_t at = 0; at + 188 <= data.size(); at += 188) {
        const auto* p = reinterpret_cast<const uint8_t*>(data.data() + at);
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        if (pid == kNullPid) {
            ++s.notices;
            continue;
        }
        if (pid != kPid) continue;
        if (last >= 0 && (p[3] & 0x0F) != ((last + 1) & 0x0F)) s.continuous = false;
        last = p[3] & 0x0F;
        s.numbers.push_back((p[4] << 8) | p[5]);
    }
    return s;
}

std::vector<int> range(int from, int count) {
    std::vector<int> out;
    for (int n = from; n < from + count; ++n) out.push_back(n);
    return out;
}

void write(knet::p2p::LockedBuffer& ring, const std::string& bytes) {
    ring.locked([&](kutil::container::SystemBuffer& b) { return b.write(bytes.data(), static_cast<int32_t>(bytes.size())); });
}

size_t held(const knet::p2p::LockedBuffer& buffer) { return halvo::test::p2p::peekAll(buffer).size(); }

struct SwitchRig {
    SwitchRig() : driver([this] { return now.load(); }) {
        driver.service.setPipeManager(&pipes);
        SessionParam p;
        p.sessionType = 1;
        p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        p.detectArgs->devId = "DEV-S1";
        p.detectArgs->channels = {0};
        p.devParam = std::make_shared<knet::npm::NPMDevParam>();
        p.devParam->tryType = knet::npm::kRelayBit | knet::npm::kStunBit;
        p.devParam->deviceRecord.devId = "DEV-S1";
        p.devParam->streamVersion = "0.5";  // a plain HTTP stream
        client = std::make_unique<NetDeviceClient>(&callback, p, 1);
        client->setService(&driver.service);
        client->setBusinessListener(listener.get(), listener);
        client->setDataBuffer(data);
    }
    ~SwitchRig() {
        client.reset();
        driver.stop();
    }
    // The first connection, of kind `p2pType`, with packets 0..99 played.
    ScriptedPipeManager::Connection play(int32_t p2pType) {
        EXPECT_EQ(client->startSession(), 0);
        EXPECT_TRUE(pipes.waitForRequest(0, first));
        auto c = ScriptedPipeManager::answer(first, p2pType);
        write(*c.recv, packets(0, 100));
        EXPECT_TRUE(halvo::test::waitUntil([&] { return held(*data) >= 100 * 188; }));
        return c;
    }
    // Lets the service run everything posted so far.
    void settle() {
        driver.onThread([] {});
        driver.onThread([] {});
    }

    std::atomic<int64_t> now{100000};
    halvo::test::ServiceDriver driver;
    ScriptedPipeManager pipes;
    RecordingCallback callback;
    std::shared_ptr<SwitchListener> listener = std::make_shared<SwitchListener>();
    std::shared_ptr<knet::p2p::LockedBuffer> data = knet::p2p::LockedBuffer::create(1 << 20);
    std::unique_ptr<NetDeviceClient> client;
    ScriptedPipeManager::Request first;
};

TEST(NetDeviceSessionSwitch, ADirectPipeTakesOverARelaySessionOnceItHasEnough) {
    halvo::test::LogCapture log;
    SwitchRig rig;
    auto relay = rig.play(knet::npm::kRelayBit);
    ScriptedPipeManager::Request second = rig.first;
    second.pipeId = 7;  // the manager's second pipe for the same request
    auto direct = ScriptedPipeManager::answer(second, knet::npm::kStunBit);
    // Held until it has enough: nothing of it reaches the stream yet.
    write(*direct.recv, packets(100, kSwitchPackets - 1));
    rig.settle();
    EXPECT_EQ(held(*rig.data), 100u * 188);
    EXPECT_TRUE(rig.pipes.stopped().empty());
    write(*direct.recv, packets(100 + kSwitchPackets - 1, 1));
    ASSERT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
    ASSERT_TRUE(halvo::test::waitUntil([&] { return read(halvo::test::p2p::peekAll(*rig.data)).numbers.size() >= 100u + kSwitchPackets; }));
    const Stream s = read(halvo::test::p2p::peekAll(*rig.data));
    EXPECT_EQ(s.numbers, range(0, 100 + kSwitchPackets));
    EXPECT_TRUE(s.continuous);
    EXPECT_EQ(s.notices, 2);  // the kind-16 notice, as two null packets
    EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 1", "switch 0", "connect 2"}));
    EXPECT_NE(log.take().find("relay switch to p2p get enough data, switch success"), std::string::npos);
    // The direct connection goes on carrying the stream.
    write(*direct.recv, packets(100 + kSwitchPackets, 10));
    EXPECT_TRUE(halvo::test::waitUntil([&] { return read(halvo::test::p2p::peekAll(*rig.data)).numbers.size() >= 110u + kSwitchPackets; }));
    EXPECT_EQ(rig.client->stopSession(), -2);
    ASSERT_TRUE(rig.callback.waitForResult());
    EXPECT_TRUE(rig.pipes.waitForStop(7));
}

// A second pipe that stalls short of the switch for 20 s (on the service's
// clock), or breaks, is dropped; the relay goes on.
TEST(NetDeviceSessionSwitch, AStallingOrBrokenSecondPipeIsDroppedAndTheRelayStays) {
    for (const bool breaks : {false, true}) {
        SCOPED_TRACE(breaks ? "breaks" : "stalls");
        SwitchRig rig;
        auto relay = rig.play(knet::npm::kRelayBit);
        ScriptedPipeManager::Request second = rig.first;
        second.pipeId = 7;
        auto direct = ScriptedPipeManager::answer(second, knet::npm::kStunBit);
        write(*direct.recv, packets(100, 50));
        rig.settle();
        if (breaks) {
            ScriptedPipeManager::breakPipe(second);
        } else {
            rig.now += 19999;
            rig.settle();
            EXPECT_TRUE(rig.pipes.stopped().empty());
            rig.now += 2;
        }
        ASSERT_TRUE(rig.pipes.waitForStop(7));
        write(*relay.recv, packets(100, 10));
        ASSERT_TRUE(halvo::test::waitUntil([&] { return held(*rig.data) >= 110u * 188; }));
        const Stream s = read(halvo::test::p2p::peekAll(*rig.data));
        EXPECT_EQ(s.numbers, range(0, 110));
        EXPECT_EQ(rig.pipes.stopped(), std::vector<int32_t>{7});
        const std::string code = breaks ? "-600724" : "-600306";
        EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 1", "switch " + code}));
    }
}

// switchToRelay asks a relay-only pipe for the same stream, which takes
// over the same way.
TEST(NetDeviceSessionSwitch, SwitchToRelayRestartsTheStreamOnARelayOnlyPipe) {
    SwitchRig rig;
    auto direct = rig.play(knet::npm::kStunBit);
    EXPECT_EQ(rig.client->switchToRelay(), 0);
    ScriptedPipeManager::Request relayRequest;
    ASSERT_TRUE(rig.pipes.waitForRequest(1, relayRequest));
    EXPECT_EQ(relayRequest.devParam->tryType, knet::npm::kRelayBit);
    EXPECT_EQ(relayRequest.args->devId, "DEV-S1");
    auto relay = ScriptedPipeManager::answer(relayRequest, knet::npm::kRelayBit);
    write(*relay.recv, packets(100, kSwitchPackets));
    ASSERT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
    ASSERT_TRUE(halvo::test::waitUntil([&] { return read(halvo::test::p2p::peekAll(*rig.data)).numbers.size() >= 100u + kSwitchPackets; }));
    EXPECT_EQ(read(halvo::test::p2p::peekAll(*rig.data)).numbers, range(0, 100 + kSwitchPackets));
    EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 2", "switch 0", "connect 1"}));
}

}  // namespace
