// A session moves between connections while it plays: a second pipe the
// manager offers a relay session waits until it has buffered enough, then
// takes over without a lost packet; one that breaks or stalls is dropped
// and the relay stays; switchToRelay moves the other way. Each case runs on
// the three stream protocols: a plain HTTP stream (a standby handler holds
// the new connection), multipart and multitrans (the session opens again
// on the new connection with its own start).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/net_device_client.h"
#include "net/npm/npm_error.h"
#include "net/npm/pipe.h"
#include "net/npm/pipe_additional_infos.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScriptedPipeManager;
using halvo::test::p2p::peekAll;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::Relay2StunInfo;
using kmedia::transport::SessionKey;
using kmedia::transport::SessionParam;
using nlohmann::json;

constexpr int kPid = 0x100;
constexpr int kNullPid = 0x1FFF;
constexpr int kPacketsPerPart = 10;

enum class Road { Http, Multipart, Multitrans };

// How each road is played: its stream protocol version, and the packets
// that a second connection holds just short of a switch (40960 bytes with
// their framing) and that then take it past.
struct RoadCase {
    Road road;
    const char* name;
    const char* streamVersion;
    int held;
    int crossing;
};

const RoadCase kRoads[] = {
    {Road::Http, "http", "0.5", 217, 1},              // 40796 bytes, then 40984
    {Road::Multipart, "multipart", "1.0", 200, 20},   // 20 parts of about 1957 bytes, then 22
    {Road::Multitrans, "multitrans", "2.0", 200, 20}, // 200 frames of 192 bytes, then 220
};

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

// What reached the data buffer: the stream's packet numbers in order, the
// kind-16 notices (and after how many packets the first came), and the
// multitrans stream descriptions given after that notice.
struct Stream {
    std::vector<int> numbers;
    int notices = 0;
    size_t noticeAt = 0;
    int describedAfterNotice = 0;
    bool continuous = true;
    int last = -1;

    void packet(const uint8_t* p) {
        const int pid = ((p[1] & 0x1F) << 8) | p[2];
        // A signal packet pair starts with the notice's kind; filler null packets are all 0xFF.
        if (pid == kNullPid && p[4] == 16) notice();
        if (pid != kPid) return;
        if (last >= 0 && (p[3] & 0x0F) != ((last + 1) & 0x0F)) continuous = false;
        last = p[3] & 0x0F;
        numbers.push_back((p[4] << 8) | p[5]);
    }
    void notice() {
        if (notices++ == 0) noticeAt = numbers.size();
    }
};

Stream read(Road road, const std::string& data) {
    Stream s;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    if (road != Road::Multitrans) {
        for (size_t at = 0; at + 188 <= data.size(); at += 188) s.packet(bytes + at);
        return s;
    }
    // '$' frames carrying one packet each, '@' control frames: type 0 a
    // stream description, 3 the notice's "stream changed" entry.
    for (size_t at = 0; at + 4 <= data.size();) {
        const size_t length = 4 + ((bytes[at + 2] << 8) | bytes[at + 3]);
        if (at + length > data.size()) break;
        if (bytes[at] == '$' && length == 4 + 188) s.packet(bytes + at + 4);
        if (bytes[at] == '@' && bytes[at + 1] == 3) s.notice();
        if (bytes[at] == '@' && bytes[at + 1] == 0 && s.notices > 0 && s.numbers.size() == s.noticeAt) {
            ++s.describedAfterNotice;
        }
        at += length;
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

// The values of every "CSeq" line the client wrote, in order.
std::vector<int> cseqs(const std::string& text) {
    std::vector<int> out;
    static const std::regex line("CSeq: (\\d+)\r\n");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
        out.push_back(std::stoi((*it)[1]));
    }
    return out;
}

// The device's end of one connection, as the test plays it: it answers
// the session's start (multipart: the reply head and a JSON part;
// multitrans: the handshake, then the start with the video's interleave
// channel) and frames the packets it is given. A connection that reports
// the reply head as its connection information leaves it out of the stream.
struct DeviceEnd {
    Road road;
    ScriptedPipeManager::Connection c;
    int session;
    int channel;

    std::string sent() const { return peekAll(*c.send); }

    json startParams() const {
        json params = {{"error_code", 0}, {"session_id", std::to_string(session)}};
        if (road == Road::Multitrans) {
            params["interleaved"] = json::array(
                {{{"channel", 0}, {"interleaved_id", std::to_string(channel) + "-" + std::to_string(channel + 1)}}});
            params["av_config"] = json::array({{{"channel", 0}, {"video_codec", "H264"}}});
        }
        return params;
    }
    std::string replyText() const {
        return json{{"type", "response"}, {"seq", 0}, {"params", startParams()}}.dump();
    }
    static std::string rtspReply(int cseq, const std::string& extra, const std::string& body) {
        std::string out = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + extra;
        if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return out + "\r\n" + body;
    }
    std::string part(const std::string& type, const std::string& body) const {
        return "--camb0und\r\nX-Session-Id: " + std::to_string(session) + "\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
    }

    // Answers the start the session sent on this connection; false when none came.
    bool open(bool headInStream = true) {
        const auto asked = [&] { return sent().find("\"preview\":{\"channels\":[0]") != std::string::npos; };
        if (road == Road::Http) return true;
        if (road == Road::Multipart) {
            if (!halvo::test::waitUntil(asked)) return false;
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=camb0und\r\n\r\n";
            write(*c.recv, (headInStream ? head : "") + part("application/json", replyText()));
            return true;
        }
        if (!halvo::test::waitUntil([&] { return !cseqs(sent()).empty(); })) return false;
        write(*c.recv, rtspReply(cseqs(sent())[0], "", ""));
        if (!halvo::test::waitUntil([&] { return asked() && cseqs(sent()).size() >= 2; })) return false;
        write(*c.recv, rtspReply(cseqs(sent())[1], "X-Session-Id: " + std::to_string(session) + "\r\n", replyText()));
        return true;
    }
    void play(int from, int count) const {
        if (road == Road::Http) {
            write(*c.recv, packets(from, count));
        } else if (road == Road::Multipart) {
            std::string out;
            for (int n = from; n < from + count; n += kPacketsPerPart) out += part("video/mp2t", packets(n, kPacketsPerPart));
            write(*c.recv, out);
        } else {
            std::string out;
            for (int n = from; n < from + count; ++n) {
                out += '$';
                out += static_cast<char>(channel);
                out += static_cast<char>(0);
                out += static_cast<char>(188);
                out += packets(n, 1);
            }
            write(*c.recv, out);
        }
    }
};

struct SwitchRig {
    explicit SwitchRig(const RoadCase& road) : road(road), driver([this] { return now.load(); }) {
        driver.service.setPipeManager(&pipes);
        SessionParam p;
        p.sessionType = 1;
        p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
        p.detectArgs->devId = "DEV-S1";
        p.detectArgs->channels = {0};
        p.detectArgs->streamBoundary = "client";
        p.devParam = std::make_shared<knet::npm::NPMDevParam>();
        p.devParam->tryType = knet::npm::kRelayBit | knet::npm::kStunBit;
        p.devParam->deviceRecord.devId = "DEV-S1";
        p.devParam->streamVersion = road.streamVersion;
        client = std::make_unique<NetDeviceClient>(&callback, p, 1);
        client->setService(&driver.service);
        client->setBusinessListener(listener.get(), listener);
        client->setDataBuffer(data);
    }
    ~SwitchRig() {
        client.reset();
        driver.stop();
    }
    // The device end of `request` answered as a connection of kind `p2pType`.
    DeviceEnd answer(const ScriptedPipeManager::Request& request, int32_t p2pType, int session, int channel) {
        DeviceEnd end{road.road, ScriptedPipeManager::answer(request, p2pType), session, channel};
        EXPECT_TRUE(end.open()) << "no start on pipe " << request.pipeId;
        return end;
    }
    // The first connection, of kind `p2pType`, with packets 0..99 played.
    DeviceEnd play(int32_t p2pType) {
        EXPECT_EQ(client->startSession(), 0);
        EXPECT_TRUE(pipes.waitForRequest(0, first));
        DeviceEnd end = answer(first, p2pType, 1, 2);
        end.play(0, 100);
        EXPECT_TRUE(waitForPackets(100));
        return end;
    }
    // switchToRelay, then the relay-only request it made (the index-th of the rig's).
    bool askRelay(ScriptedPipeManager::Request& out, size_t index = 1) {
        return client->switchToRelay() == 0 && pipes.waitForRequest(index, out);
    }
    Stream stream() const { return read(road.road, peekAll(*data)); }
    bool waitForPackets(size_t count) {
        return halvo::test::waitUntil([&] { return stream().numbers.size() >= count; });
    }
    // Lets the service run everything posted so far.
    void settle() {
        driver.onThread([] {});
        driver.onThread([] {});
    }

    RoadCase road;
    std::atomic<int64_t> now{100000};
    halvo::test::ServiceDriver driver;
    ScriptedPipeManager pipes;
    RecordingCallback callback;
    std::shared_ptr<SwitchListener> listener = std::make_shared<SwitchListener>();
    std::shared_ptr<knet::p2p::LockedBuffer> data = knet::p2p::LockedBuffer::create(1 << 20);
    std::unique_ptr<NetDeviceClient> client;
    ScriptedPipeManager::Request first;
};

// The stream over both connections: the old one's packets, the notice,
// (multitrans) the new connection's description, the new one's packets.
void expectOneStream(const Stream& s, int total, Road road) {
    EXPECT_EQ(s.numbers, range(0, total));
    EXPECT_TRUE(s.continuous);
    EXPECT_EQ(s.notices, 1);
    EXPECT_EQ(s.noticeAt, 100u) << "the notice comes between the connections";
    if (road == Road::Multitrans) {
        EXPECT_EQ(s.describedAfterNotice, 1);
    }
}

// The relay pipe plays on from the first pipe's last packet and takes over:
// the first pipe is given back and the window sees one stream.
void expectRelayTakesOver(SwitchRig& rig, DeviceEnd& relay, const RoadCase& road) {
    const int total = 100 + road.held + road.crossing;
    relay.play(100, road.held + road.crossing);
    ASSERT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
    ASSERT_TRUE(rig.waitForPackets(total));
    expectOneStream(rig.stream(), total, road.road);
    EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 2", "switch 0", "connect 1"}));
}

TEST(NetDeviceSessionSwitch, ADirectPipeTakesOverARelaySessionOnceItHasEnough) {
    for (const RoadCase& road : kRoads) {
        SCOPED_TRACE(road.name);
        halvo::test::LogCapture log;
        SwitchRig rig(road);
        DeviceEnd relay = rig.play(knet::npm::kRelayBit);
        ScriptedPipeManager::Request second = rig.first;
        second.pipeId = 7;  // the manager's second pipe for the same request
        DeviceEnd direct = rig.answer(second, knet::npm::kStunBit, 2, 4);
        // Held until it has enough: nothing of it reaches the stream yet.
        direct.play(100, road.held);
        rig.settle();
        rig.settle();
        EXPECT_EQ(rig.stream().numbers, range(0, 100));
        EXPECT_TRUE(rig.pipes.stopped().empty());
        direct.play(100 + road.held, road.crossing);
        const int total = 100 + road.held + road.crossing;
        ASSERT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
        ASSERT_TRUE(rig.waitForPackets(total));
        expectOneStream(rig.stream(), total, road.road);
        EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 1", "switch 0", "connect 2"}));
        EXPECT_NE(log.take().find("relay switch to p2p get enough data, switch success"), std::string::npos);
        // The direct connection goes on carrying the stream.
        direct.play(total, 10);
        EXPECT_TRUE(rig.waitForPackets(total + 10));
        EXPECT_EQ(rig.stream().numbers, range(0, total + 10));
        EXPECT_EQ(rig.client->stopSession(), -2);
        if (road.road != Road::Http) {
            // The stop goes to the device session of the new connection,
            // which then closes it.
            EXPECT_TRUE(halvo::test::waitUntil([&] { return direct.sent().find("\"stop\"") != std::string::npos; }));
            EXPECT_EQ(relay.sent().find("\"stop\""), std::string::npos);
            ScriptedPipeManager::breakPipe(second);
        }
        ASSERT_TRUE(rig.callback.waitForResult());
        EXPECT_EQ(rig.callback.resultList(), (std::vector<int32_t>{0}));
        EXPECT_TRUE(rig.pipes.waitForStop(7));
    }
}

// A second pipe that stalls short of the switch for 20 s (on the service's
// clock), or breaks, is dropped; the relay goes on.
TEST(NetDeviceSessionSwitch, AStallingOrBrokenSecondPipeIsDroppedAndTheRelayStays) {
    for (const RoadCase& road : kRoads) {
        for (const bool breaks : {false, true}) {
            SCOPED_TRACE(std::string(road.name) + (breaks ? " breaks" : " stalls"));
            SwitchRig rig(road);
            DeviceEnd relay = rig.play(knet::npm::kRelayBit);
            ScriptedPipeManager::Request second = rig.first;
            second.pipeId = 7;
            DeviceEnd direct = rig.answer(second, knet::npm::kStunBit, 2, 4);
            direct.play(100, 50);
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
            relay.play(100, 10);
            ASSERT_TRUE(rig.waitForPackets(110));
            const Stream s = rig.stream();
            EXPECT_EQ(s.numbers, range(0, 110));
            EXPECT_EQ(s.notices, 0);
            EXPECT_EQ(rig.pipes.stopped(), std::vector<int32_t>{7});
            const std::string code = breaks ? "-600724" : "-600306";
            EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 1", "switch " + code}));
        }
    }
}

// switchToRelay asks a relay-only pipe for the same stream, which takes
// over the same way.
TEST(NetDeviceSessionSwitch, SwitchToRelayRestartsTheStreamOnARelayOnlyPipe) {
    for (const RoadCase& road : kRoads) {
        SCOPED_TRACE(road.name);
        SwitchRig rig(road);
        DeviceEnd direct = rig.play(knet::npm::kStunBit);
        ScriptedPipeManager::Request relayRequest;
        ASSERT_TRUE(rig.askRelay(relayRequest));
        EXPECT_EQ(relayRequest.devParam->tryType, knet::npm::kRelayBit);
        EXPECT_EQ(relayRequest.args->devId, "DEV-S1");
        DeviceEnd relay = rig.answer(relayRequest, knet::npm::kRelayBit, 3, 6);
        ASSERT_NO_FATAL_FAILURE(expectRelayTakesOver(rig, relay, road));
        // The relay pipe is the session's now: when it breaks, the live
        // stream asks to be started again and the pipe is given back.
        ScriptedPipeManager::breakPipe(relayRequest);
        ASSERT_TRUE(rig.callback.waitForResult());
        EXPECT_EQ(rig.callback.resultList(), (std::vector<int32_t>{600703}));
        EXPECT_TRUE(rig.pipes.waitForStop(relayRequest.pipeId));
    }
}

// Only a punched connection moves to a relay: a session that is on a relay
// already, or on the device's own network, asks for no pipe (a render that
// keeps reporting a stall would otherwise trade its relay for another).
TEST(NetDeviceSessionSwitch, OnlyAPunchedConnectionSwitchesToRelay) {
    const struct {
        const char* name;
        int32_t p2pType;
        bool asks;
    } rows[] = {
        {"punched", knet::npm::kStunBit, true},
        {"relay", knet::npm::kRelayBit, false},
        {"local", knet::npm::kLocalBit, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SwitchRig rig(kRoads[0]);
        DeviceEnd first = rig.play(row.p2pType);
        halvo::test::LogCapture log;
        ASSERT_EQ(rig.client->switchToRelay(), 0);
        rig.settle();
        ScriptedPipeManager::Request relayRequest;
        EXPECT_EQ(rig.pipes.waitForRequest(1, relayRequest, 0), row.asks);
        EXPECT_EQ(log.take().find("ConnectType is stun, need to switch") != std::string::npos, row.asks);
        if (row.asks) {
            EXPECT_EQ(relayRequest.devParam->tryType, knet::npm::kRelayBit);
        }
    }
}

// A relay connection reports the device's reply head as its connection
// information instead of leaving it in the stream: the multipart boundary
// comes from there, before or after the pipe itself.
TEST(NetDeviceSessionSwitch, AMultipartSwitchToRelayTakesItsBoundaryFromTheConnectionInformation) {
    const RoadCase& road = kRoads[1];
    for (const bool infosFirst : {true, false}) {
        SCOPED_TRACE(infosFirst ? "information before the pipe" : "information after the pipe");
        SwitchRig rig(road);
        DeviceEnd direct = rig.play(knet::npm::kStunBit);
        ScriptedPipeManager::Request relayRequest;
        ASSERT_TRUE(rig.askRelay(relayRequest));
        ASSERT_TRUE(relayRequest.args->userParam.additionalInfosCallback);
        knet::npm::PipeAdditionalInfos infos;
        infos.pipeId = relayRequest.pipeId;
        infos.p2pType = knet::npm::kRelayBit;
        infos.infos = {{"Content-Type", "multipart/mixed; boundary=camb0und"}};
        if (infosFirst) relayRequest.args->userParam.additionalInfosCallback(infos);
        DeviceEnd relay{road.road, ScriptedPipeManager::answer(relayRequest, knet::npm::kRelayBit), 3, 6};
        if (!infosFirst) relayRequest.args->userParam.additionalInfosCallback(infos);
        ASSERT_TRUE(relay.open(false));
        ASSERT_NO_FATAL_FAILURE(expectRelayTakesOver(rig, relay, road));
    }
}

// A version-1.0 device's pipe tells its failed punch first and then, under
// the same id, how the relay it tries next ended: the session waits for the
// relay, and a failed one ends it and is given back.
TEST(NetDeviceSessionSwitch, AFailedPunchWaitsForTheRelayThatFollows) {
    for (const bool relayConnects : {true, false}) {
        SCOPED_TRACE(relayConnects ? "relay connects" : "relay fails");
        SwitchRig rig(kRoads[0]);
        EXPECT_EQ(rig.client->startSession(), 0);
        ASSERT_TRUE(rig.pipes.waitForRequest(0, rig.first));
        ScriptedPipeManager::fail(rig.first, -600203, knet::npm::kStunBit);
        rig.settle();
        EXPECT_TRUE(rig.callback.resultList().empty());
        EXPECT_TRUE(rig.pipes.stopped().empty());
        if (!relayConnects) {
            ScriptedPipeManager::fail(rig.first, -600107, knet::npm::kRelayBit);
            ASSERT_TRUE(rig.callback.waitForResult());
            EXPECT_EQ(rig.callback.resultList(), (std::vector<int32_t>{-600107}));
            EXPECT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
            continue;
        }
        DeviceEnd relay = rig.answer(rig.first, knet::npm::kRelayBit, 1, 2);
        relay.play(0, 100);
        EXPECT_TRUE(rig.waitForPackets(100));
        EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 1"}));
    }
}

// A version-1.0 pipe that streams on its relay retries the punch beside it,
// and a punch that connects comes under the same id while the relay stays
// open. The session moves to it as to a second pipe, giving back only the
// relay; a punched connection that breaks before that leaves the relay
// playing, as does a break of the relay the session no longer reads.
TEST(NetDeviceSessionSwitch, APunchRetriedBesideTheRelayIsTakenAsTheSwitch) {
    for (const bool punchBreaks : {true, false}) {
        SCOPED_TRACE(punchBreaks ? "the punch breaks" : "the punch takes over");
        const RoadCase& road = kRoads[0];
        SwitchRig rig(road);
        EXPECT_EQ(rig.client->startSession(), 0);
        ASSERT_TRUE(rig.pipes.waitForRequest(0, rig.first));
        ScriptedPipeManager::fail(rig.first, -600203, knet::npm::kStunBit);
        DeviceEnd relay = rig.answer(rig.first, knet::npm::kRelayBit, 1, 2);
        relay.play(0, 100);
        ASSERT_TRUE(rig.waitForPackets(100));
        DeviceEnd punched = rig.answer(rig.first, knet::npm::kStunBit, 1, 2);
        rig.settle();
        knet::npm::PipeBrokenInfo broken{rig.first.pipeId, -600107, 0, knet::npm::kStunBit};
        int total = 200;
        if (punchBreaks) {
            rig.first.args->userParam.brokenCallback(broken);
            rig.settle();
            relay.play(100, 100);
        } else {
            punched.play(100, road.held + road.crossing);
            total = 100 + road.held + road.crossing;
            ASSERT_TRUE(rig.pipes.waitForStop(rig.first.pipeId));
            broken.p2pType = knet::npm::kRelayBit;
            rig.first.args->userParam.brokenCallback(broken);
            rig.settle();
            punched.play(total, 10);
            total += 10;
        }
        ASSERT_TRUE(rig.waitForPackets(total));
        rig.settle();
        EXPECT_EQ(rig.stream().numbers, range(0, total));
        // Still playing: nothing ended the session.
        EXPECT_TRUE(rig.callback.resultList().empty());
        const std::vector<std::string> told = punchBreaks
                                                  ? std::vector<std::string>{"connect 1", "switch -600107"}
                                                  : std::vector<std::string>{"connect 1", "switch 0", "connect 2"};
        EXPECT_EQ(rig.listener->snapshot(), told);
    }
}

// A relay-only pipe that fails is given back (the manager keeps a failed
// pipe until its caller stops it); a request that got no pipe at all is
// answered under no id and has nothing to give back. Either way the stream
// stays on the direct one and a later switch asks again.
TEST(NetDeviceSessionSwitch, AFailedSwitchToRelayGivesItsPipeBack) {
    struct Case {
        const char* name;
        bool withPipe;
        int32_t errorCode;
    };
    const Case cases[] = {
        {"failed pipe", true, knet::npm::error::kNoPipe},
        {"no pipe", false, knet::npm::error::kNoPipe},
        {"relay refused", false, knet::npm::error::kRelayRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SwitchRig rig(kRoads[0]);
        DeviceEnd direct = rig.play(knet::npm::kStunBit);
        ScriptedPipeManager::Request relayRequest;
        ASSERT_TRUE(rig.askRelay(relayRequest));
        ScriptedPipeManager::Request answered = relayRequest;
        if (!c.withPipe) answered.pipeId = -1;
        ScriptedPipeManager::fail(answered, c.errorCode);
        rig.settle();
        EXPECT_EQ(rig.pipes.stopped(), c.withPipe ? std::vector<int32_t>{relayRequest.pipeId} : std::vector<int32_t>{});
        direct.play(100, 10);
        EXPECT_TRUE(rig.waitForPackets(110));
        EXPECT_EQ(rig.listener->snapshot(), (std::vector<std::string>{"connect 2"}));
        ScriptedPipeManager::Request again;
        EXPECT_TRUE(rig.askRelay(again, 2));
    }
}

// A relay-only pipe still being asked for when the session ends is given
// back with the session's own: its answer finds no session to take it, and
// a pipe in use never expires in the manager.
TEST(NetDeviceSessionSwitch, ASwitchStillAskedForIsGivenBackWhenTheSessionStops) {
    SwitchRig rig(kRoads[0]);
    DeviceEnd direct = rig.play(knet::npm::kStunBit);
    ScriptedPipeManager::Request relayRequest;
    ASSERT_TRUE(rig.askRelay(relayRequest));
    EXPECT_EQ(rig.client->stopSession(), -2);
    ASSERT_TRUE(rig.callback.waitForResult());
    rig.settle();
    const std::vector<int32_t> stopped = rig.pipes.stopped();
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), rig.first.pipeId), stopped.end());
    EXPECT_NE(std::find(stopped.begin(), stopped.end(), relayRequest.pipeId), stopped.end());
}

// A relay answer the session cannot take (it reports no receive buffer) is
// given back and leaves the session free to ask for the relay again later.
TEST(NetDeviceSessionSwitch, ARefusedRelayAnswerLetsALaterSwitchAskAgain) {
    SwitchRig rig(kRoads[0]);
    DeviceEnd first = rig.play(knet::npm::kStunBit);
    ScriptedPipeManager::Request relayRequest;
    ASSERT_TRUE(rig.askRelay(relayRequest));
    knet::npm::PipeResult unusable;
    unusable.pipeId = relayRequest.pipeId;
    unusable.p2pType = knet::npm::kRelayBit;
    relayRequest.args->userParam.resultCallback(unusable);
    ASSERT_TRUE(rig.pipes.waitForStop(relayRequest.pipeId));
    ScriptedPipeManager::Request again;
    EXPECT_TRUE(rig.askRelay(again, 2));
}

}  // namespace
