// Multitrans sessions over the local road: the multiplex opens with a
// handshake (answered with a Basic or Digest challenge), the start goes as a
// MULTITRANS request, its reply's interleave ids and stream configurations
// become '@' descriptions in front of the RTP frames, and the stop ends
// with TEARDOWN.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/demux/rtp_demux.h"
#include "media/transport/net_device_business.h"
#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScenarioCamera;
using kmedia::transport::AvConfig;
using kmedia::transport::InterleaveIds;
using kmedia::transport::NetDeviceBusiness;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using kmedia::transport::StreamInfo;
using kmedia::transport::StreamInfoType;
using nlohmann::json;

using Rig = halvo::test::SessionRig;

constexpr const char* kPassword = "mt-pw-8";

SessionParam multitransSession(int port, int32_t sessionType) {
    SessionParam p = halvo::test::localSession(port, sessionType, "DEV-T1", "1.0", "2.0");
    p.detectArgs->resolution = 1;
    p.devParam->userName = "admin";
    p.devParam->password = kPassword;
    return p;
}

json channelZeroConfig() {
    return json::array({{{"channel", 0},
                         {"video_codec", "H264"},
                         {"audio_codec", "AAC"},
                         {"audio_sampling_rate", "16"},
                         {"audio_bitwidth", "16"},
                         {"audio_channels", "1"},
                         {"extra_data", {{"audio_fmtp", "size-length=13;index-length=3;index-delta-length=3;profile=1;"}}}}});
}

json startAnswer(json then) {
    return {{"params",
             {{"error_code", 0},
              {"session_id", "7"},
              {"interleaved", json::array({{{"channel", 0}, {"interleaved_id", "2-3"}}})},
              {"av_config", channelZeroConfig()}}},
            {"session", 7},
            {"then", std::move(then)}};
}

// The '$' packets and the '@' messages of what the session wrote.
struct Framed {
    std::string rtp;                    // every '$' packet, header included
    std::vector<std::string> controls;  // every '@' message, header included
    size_t firstRtpAt = std::string::npos;
    size_t firstControlAt = std::string::npos;
};

Framed split(const std::string& data) {
    Framed f;
    size_t at = 0;
    while (at + 4 <= data.size()) {
        const size_t length = 4 + ((static_cast<uint8_t>(data[at + 2]) << 8) | static_cast<uint8_t>(data[at + 3]));
        if (at + length > data.size()) break;
        if (data[at] == '$') {
            if (f.firstRtpAt == std::string::npos) f.firstRtpAt = at;
            f.rtp += data.substr(at, length);
        } else if (data[at] == '@') {
            if (f.firstControlAt == std::string::npos) f.firstControlAt = at;
            f.controls.push_back(data.substr(at, length));
        } else {
            break;
        }
        at += length;
    }
    return f;
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

// A second of H.264 from ffmpeg, as an Annex B file.
std::string makeH264(const halvo::test::TempDir& dir) {
    const std::string path = dir.file("clip.h264");
    auto r = halvo::test::runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                                      "testsrc2=size=320x240:rate=25", "-t", "1", "-c:v", "libx264", "-g", "10",
                                      "-bsf:v", "h264_mp4toannexb", "-f", "h264", "-y", path});
    return r.exitCode == 0 ? path : std::string();
}

std::vector<json> commandsLogged(ScenarioCamera& camera, size_t atLeast) {
    std::vector<json> out;
    for (const json& j : camera.log("data", atLeast)) {
        if (j.value("kind", "") == "multitrans") out.push_back(j);
    }
    return out;
}

// The frames of an ffmpeg clip reach the data buffer unchanged behind the
// description of channel 0, with Basic and with Digest authentication.
TEST(NetDeviceSessionMultitrans, PreviewDescribesTheStreamThenDeliversTheRtpFramesAndTearsDown) {
    halvo::test::TempDir dir;
    const std::string clip = makeH264(dir);
    ASSERT_FALSE(clip.empty());
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        ScenarioCamera camera;
        ASSERT_TRUE(camera.start({{"kind", "multitrans"},
                                  {"auth", auth},
                                  {"user", "admin"},
                                  {"password", kPassword},
                                  {"chunk", 1000},
                                  {"answers", {{"preview", startAnswer({{{"rtp_file", {{"path", clip}, {"channel", 2}}}}})}}}}))
            << camera.sim.error();
        RecordingCallback callback;
        NetDeviceClient client(&callback, multitransSession(camera.sim.port("media"), 1), 1);
        client.setService(&rig.driver.service);
        auto data = knet::p2p::LockedBuffer::create(8 << 20);
        client.setDataBuffer(data);
        ASSERT_EQ(client.startSession(), 0);

        // The sim logs what it sent once it is all written.
        std::string sentMd5;
        size_t sentBytes = 0;
        ASSERT_TRUE(halvo::test::waitUntil([&] {
            for (const std::string& line : camera.sim.logLines()) {
                json j = json::parse(line, nullptr, false);
                if (j.is_object() && j.value("kind", "") == "rtp-file") {
                    sentMd5 = j.value("md5", "");
                    sentBytes = j.value("sent", 0u);
                    return true;
                }
            }
            return false;
        }));
        ASSERT_GT(sentBytes, 0u);
        ASSERT_TRUE(halvo::test::waitUntil(
            [&] { return split(halvo::test::p2p::peekAll(*data)).rtp.size() >= sentBytes; }));
        const Framed framed = split(halvo::test::p2p::peekAll(*data));
        EXPECT_EQ(md5Hex(framed.rtp), sentMd5);
        // The description comes first; live preview adds a marker after frames.
        ASSERT_FALSE(framed.controls.empty());
        EXPECT_EQ(framed.firstControlAt, 0u);
        EXPECT_LT(framed.firstControlAt, framed.firstRtpAt);
        for (size_t i = 1; i < framed.controls.size(); ++i) EXPECT_EQ(framed.controls[i], std::string("\x40\x1f\x00\x00", 4));

        // The demuxer reads the description: video on byte 2, AAC on byte 3.
        std::shared_ptr<kutil::container::SystemBuffer> ring(kutil::container::SystemBuffer::create());
        ring->allocate(4096);
        ring->write(framed.controls[0].data(), static_cast<int32_t>(framed.controls[0].size()));
        ring->write("$", 1);  // the next packet's start, as in the stream
        kmedia::demux::RTPDemux demux;
        demux.setInput(ring);
        ASSERT_EQ(demux.parseNext(), 1);
        const int index = demux.findStream(0);
        ASSERT_GE(index, 0);
        EXPECT_EQ(demux.streamAt(index)->videoChannel, 2);
        EXPECT_EQ(demux.videoCodec(index), 100);
        kmedia::demux::RTPDemux::AudioInfo audio;
        demux.audioInfo(index, &audio);
        EXPECT_EQ(demux.streamAt(index)->audioChannel, 3);
        EXPECT_EQ(audio.codec, 200);
        EXPECT_EQ(audio.sampleRate, 16000);
        EXPECT_EQ(audio.channels, 1);
        EXPECT_EQ(audio.bitsPerSample, 16);

        EXPECT_EQ(client.stopSession(), -2);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 8", "first", "result 0"}));

        // Challenge, authorised handshake, the start, the stop, TEARDOWN.
        const std::vector<json> logged = commandsLogged(camera, 7);
        ASSERT_EQ(logged.size(), 5u);
        EXPECT_TRUE(logged[0]["headers"].contains("X-Handshake"));
        EXPECT_EQ(logged[1]["auth_ok"], true);
        EXPECT_EQ(logged[1]["headers"].value("Authorization", "").rfind(std::string(auth) == "basic" ? "Basic " : "Digest ", 0), 0u);
        EXPECT_EQ(logged[2]["body"],
                  R"({"params":{"method":"get","preview":{"channels":[0],"resolutions":["HD"]}},"seq":0,"type":"request"})");
        EXPECT_EQ(logged[3]["command"], "stop");
        EXPECT_EQ(logged[3]["headers"].value("X-Session-Id", ""), "7");
        EXPECT_EQ(logged[4]["method"], "TEARDOWN");
    }
}

json frame(int channel, int size, const char* fill) {
    return {{"frame", {{"channel", channel}, {"size", size}, {"fill", fill}}}};
}

json reply(std::vector<std::string> headers) {
    return {{"reply", {{"status", 200}, {"headers", std::move(headers)}}}};
}

json notice(json params) { return {{"notice", std::move(params)}, {"session", 7}}; }

// The '$' frame of `size` bytes of `fill` on `channel`, as it reaches the data buffer.
std::string framed(int channel, int size, char fill) {
    std::string out = {'$', static_cast<char>(channel), static_cast<char>(size >> 8), static_cast<char>(size & 0xFF)};
    return out + std::string(static_cast<size_t>(size), fill);
}

// One session against a camera of its own, on a shared rig.
struct MultitransRun {
    explicit MultitransRun(Rig& rig) : rig(rig) {}
    bool start(const json& scenario, std::shared_ptr<NetDeviceClient::BusinessListener> listener = nullptr,
               int32_t sessionType = 1) {
        if (!camera.start(scenario)) return false;
        client = std::make_unique<NetDeviceClient>(&callback, multitransSession(camera.sim.port("media"), sessionType), 1);
        if (listener) client->setBusinessListener(listener.get(), listener);
        client->setService(&rig.driver.service);
        client->setDataBuffer(data);
        return client->startSession() == 0;
    }
    std::string bytes() const { return halvo::test::p2p::peekAll(*data); }
    bool waitForBytes(const std::string& part) {
        return halvo::test::waitUntil([&] { return bytes().find(part) != std::string::npos; });
    }
    Rig& rig;
    ScenarioCamera camera;
    RecordingCallback callback;
    std::shared_ptr<knet::p2p::LockedBuffer> data = knet::p2p::LockedBuffer::create(1 << 20);
    std::unique_ptr<NetDeviceClient> client;
};

// Added channels are described as their reply arrives; removed ones are
// taken out of the stream and their frames go nowhere.
TEST(NetDeviceSessionMultitrans, ChannelChangesDescribeAddedChannelsAndRemoveTheOthers) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    MultitransRun run(rig);
    const json added = {{"error_code", 0},
                        {"interleaved", json::array({{{"channel", 1}, {"interleaved_id", "4-5"}}})},
                        {"av_config", json::array({{{"channel", 1}, {"video_codec", "H265"}}})}};
    ASSERT_TRUE(run.start({{"kind", "multitrans"},
                           {"answers",
                            {{"preview", startAnswer({frame(2, 50, "a")})},
                             {"playback_add_channels", {{"params", added}, {"session", 7}}},
                             {"remove_channels",
                              {{"params", {{"error_code", 0}}},
                               {"session", 7},
                               {"then", {frame(2, 30, "b"), frame(4, 40, "c")}}}}}}}))
        << run.camera.sim.error();
    ASSERT_TRUE(run.callback.waitForEvent("first"));
    EXPECT_EQ(run.client->changeChannels({1}, {}), 0);
    const std::string channelOne("\x40\x00\x00\x05\x00\x01\x02\x04\x65", 9);
    ASSERT_TRUE(run.waitForBytes(channelOne));
    EXPECT_EQ(run.client->changeChannels({}, {0}), 0);
    ASSERT_TRUE(run.waitForBytes(framed(4, 40, 'c')));
    const std::string all = run.bytes();
    const size_t removed = all.find(NetDeviceBusiness::removeRecord({0}));
    ASSERT_NE(removed, std::string::npos);
    EXPECT_LT(removed, all.find(framed(4, 40, 'c')));
    EXPECT_NE(all.find(framed(2, 50, 'a')), std::string::npos);
    EXPECT_EQ(all.find(framed(2, 30, 'b')), std::string::npos);
    EXPECT_EQ(run.client->stopSession(), -2);
    ASSERT_TRUE(run.callback.waitForResult());
    EXPECT_EQ(run.callback.resultList(), (std::vector<int32_t>{0}));

    std::map<std::string, json> bodies;
    for (const json& j : commandsLogged(run.camera, 7)) {
        if (j.contains("command")) bodies[j.value("command", "")] = json::parse(j.value("body", "{}"));
    }
    EXPECT_EQ(bodies["playback_add_channels"]["params"]["playback_add_channels"], json::array({1}));
    EXPECT_EQ(bodies["remove_channels"]["params"]["remove_channels"], json::array({0}));
}

// How a refused handshake, a refused or unusable start, a dropped
// connection or the device's notice end the session.
TEST(NetDeviceSessionMultitrans, RefusalsAndNoticesEndTheSessionWithTheirCodes) {
    struct Row {
        const char* name;
        json scenario;
        int32_t code;
    };
    const json base = {{"kind", "multitrans"}, {"user", "admin"}, {"password", kPassword}};
    auto with = [&](json extra) {
        json s = base;
        s.update(extra);
        return s;
    };
    const std::vector<Row> rows = {
        {"a second challenge", with({{"auth", "digest"}, {"second_401", true}, {"answers", json::object()}}), -600707},
        {"the start refused by the device",
         with({{"answers", {{"preview", {{"params", {{"error_code", -52407}, {"session_id", "7"}}}}}}}}), -600711},
        {"a start reply without interleave ids",
         with({{"answers", {{"preview", {{"params", {{"error_code", 0}, {"session_id", "7"}}}}}}}}), -600741},
        {"the start answered with a bad status",
         with({{"answers", {{"preview", {{"status", 503}, {"params", {{"error_code", 0}}}}}}}}), -600807},
        {"the channel went offline",
         with({{"answers",
                {{"preview",
                  startAnswer({frame(2, 20, "a"),
                               notice({{"event_type", "stream_finish"}, {"reason", "channel_offline"}})})}}}}),
         -600715},
        {"the connection dropped at the start", with({{"answers", {{"preview", {{"drop", true}}}}}}), -600111},
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MultitransRun run(rig);
        ASSERT_TRUE(run.start(row.scenario)) << run.camera.sim.error();
        ASSERT_TRUE(run.callback.waitForResult());
        EXPECT_EQ(run.callback.resultList(), (std::vector<int32_t>{row.code}));
    }
}

// Frames on a channel the start did not name go nowhere; a channel's
// stream state reaches the consumers in the stream, its other notices the
// business listener; the device's window is acknowledged at its half.
TEST(NetDeviceSessionMultitrans, ChannelNoticesReachTheStreamOrTheListener) {
    struct Listener : NetDeviceClient::BusinessListener {
        void onStreamInfo(const kmedia::transport::SessionKey&, StreamInfoType kind,
                          const std::vector<std::shared_ptr<StreamInfo>>& list) override {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& info : list) {
                std::string text = std::to_string(static_cast<int>(kind)) + ":" + std::to_string(info->channel);
                for (int32_t v : info->values) text += " " + std::to_string(v);
                told.push_back(text);
            }
        }
        std::mutex mutex;
        std::vector<std::string> told;
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    MultitransRun run(rig);
    auto owner = std::make_shared<Listener>();
    ASSERT_TRUE(run.start(
        {{"kind", "multitrans"},
         {"answers",
          {{"preview",
            startAnswer({frame(9, 20, "x"), frame(2, 20, "y"),
                         notice({{"event_type", "channel_stream_status"}, {"channels", {0}}, {"status", {"offline"}}}),
                         notice({{"event_type", "channel_lens_mask_info"}, {"channels", {0}}, {"enabled", "on"}}),
                         notice({{"event_type", "channel_motor_status"},
                                 {"channels", {0}},
                                 {"status", {"idle"}},
                                 {"direction", {"left"}}}),
                         // The window: acknowledged once half of it is used.
                         reply({"X-Session-Id: 7", "X-Data-Window-Size: 64", "X-Data-Sequence: 10"}),
                         reply({"X-Session-Id: 7", "X-Data-Sequence: 20"}),
                         reply({"X-Session-Id: 7", "X-Data-Sequence: 40"}),
                         frame(3, 10, "z")})}}}},
        owner))
        << run.camera.sim.error();
    ASSERT_TRUE(run.waitForBytes(framed(3, 10, 'z')));
    const std::string all = run.bytes();
    EXPECT_EQ(all.find(framed(9, 20, 'x')), std::string::npos);
    const size_t y = all.find(framed(2, 20, 'y'));
    const size_t state = all.find(std::string("\x40\x04\x00\x02\x00\x03\x40\x1f\x00\x00", 10));
    ASSERT_NE(y, std::string::npos);
    ASSERT_NE(state, std::string::npos);
    EXPECT_LT(y, state);
    EXPECT_LT(state, all.find(framed(3, 10, 'z')));
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        EXPECT_EQ(owner->told, (std::vector<std::string>{"6:0 1", "9:0 1 2"}));
    }
    EXPECT_EQ(run.client->stopSession(), -2);
    ASSERT_TRUE(run.callback.waitForResult());
    // The media road's request, the handshake, the start, one
    // acknowledgement, the stop, TEARDOWN.
    std::vector<json> acks;
    for (const json& j : commandsLogged(run.camera, 6)) {
        json body = json::parse(j.value("body", ""), nullptr, false);
        if (body.is_object() && body.value("type", "") == "notification") acks.push_back(body["params"]);
    }
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].value("event_type", ""), "stream_sequence") << acks[0].dump();
    EXPECT_NE(acks[0].dump().find("40"), std::string::npos) << acks[0].dump();
}

// A photo session gets pictures: no description, each frame without its
// interleave and RTP headers.
TEST(NetDeviceSessionMultitrans, PhotoFramesArriveAsPictureBytes) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    MultitransRun run(rig);
    ASSERT_TRUE(run.start({{"kind", "multitrans"},
                           {"answers",
                            {{"photo",
                              {{"params", {{"error_code", 0}, {"session_id", "7"}}},
                               {"session", 7},
                               {"then", {frame(2, 100, "p"), frame(2, 40, "q"), frame(2, 20, "r")}}}}}}},
                          nullptr, 8))
        << run.camera.sim.error();
    // A picture frame is taken once the next unit's start is seen.
    const std::string expected = std::string(88, 'p') + std::string(28, 'q');
    ASSERT_TRUE(run.waitForBytes(expected));
    EXPECT_EQ(run.bytes().substr(0, expected.size()), expected);
    EXPECT_EQ(run.client->stopSession(), -2);
    ASSERT_TRUE(run.callback.waitForResult());
    EXPECT_EQ(run.callback.snapshot(), (std::vector<std::string>{"type 4", "first", "result 0"}));
}

// The session of `run`, left waiting for the device's answer, fails with
// the unanswered-command code once that answer is 20 s overdue on the
// service's clock `now`, and not a moment before.
void expectTheCommandTimeoutTwentySecondsOn(std::atomic<int64_t>& now, MultitransRun& run) {
    now += 19999;
    run.rig.driver.onThread([] {});
    run.rig.driver.onThread([] {});
    EXPECT_TRUE(run.callback.resultList().empty());
    now += 2;
    ASSERT_TRUE(run.callback.waitForResult());
    EXPECT_EQ(run.callback.resultList(), (std::vector<int32_t>{-600741}));
}

// A start the device never answers fails the session once its reply is
// 20 s overdue on the service's clock.
TEST(NetDeviceSessionMultitrans, UnansweredStartFailsAfterTwentySeconds) {
    std::atomic<int64_t> now{5000000};
    Rig rig([&now] { return now.load(); });
    ASSERT_TRUE(rig.started);
    MultitransRun run(rig);
    ASSERT_TRUE(run.start({{"kind", "multitrans"}, {"answers", {{"preview", {{"silent", true}}}}}}))
        << run.camera.sim.error();
    ASSERT_TRUE(halvo::test::waitUntil([&] {
        for (const json& j : commandsLogged(run.camera, 0)) {
            if (j.value("command", "") == "preview") return true;
        }
        return false;
    }));
    ASSERT_NO_FATAL_FAILURE(expectTheCommandTimeoutTwentySecondsOn(now, run));
}

// A multiplex the device never opens, its handshake or the authorised
// request after its challenge left unanswered, fails the session as an
// unanswered command does, 20 s on.
TEST(NetDeviceSessionMultitrans, UnansweredHandshakeFailsAfterTwentySeconds) {
    struct Row {
        const char* name;
        json scenario;
        size_t handshakes;  // the requests logged, the last one unanswered
    };
    const std::vector<Row> rows = {
        {"handshake", {{"kind", "multitrans"}, {"silent_handshakes_from", 0}}, 1},
        {"authorised request", {{"kind", "multitrans"}, {"auth", "basic"}, {"silent_handshakes_from", 1}}, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int64_t> now{5000000};
        Rig rig([&now] { return now.load(); });
        ASSERT_TRUE(rig.started);
        MultitransRun run(rig);
        ASSERT_TRUE(run.start(row.scenario)) << run.camera.sim.error();
        ASSERT_TRUE(halvo::test::waitUntil([&] {
            const std::vector<json> logged = commandsLogged(run.camera, 0);
            return logged.size() >= row.handshakes && logged[row.handshakes - 1].value("unanswered", false);
        }));
        ASSERT_NO_FATAL_FAILURE(expectTheCommandTimeoutTwentySecondsOn(now, run));
    }
}

// The description records, byte for byte.
TEST(NetDeviceSessionMultitrans, DescriptionRecordsCarryTheChannelBytesAndConfiguration) {
    struct Row {
        const char* name;
        InterleaveIds ids;
        AvConfig config;
        std::string bytes;
    };
    AvConfig aac;
    aac.videoCodec = 101;
    aac.audioCodec = 200;
    aac.sampleRateIndex = 4;
    aac.bitWidth = 16;
    aac.audioChannels = 2;
    aac.sizeLength = 13;
    aac.indexLength = 3;
    aac.indexDeltaLength = 3;
    aac.profile = 2;
    AvConfig alaw;
    alaw.audioCodec = 210;
    alaw.sampleRateIndex = 11;
    alaw.bitWidth = 16;
    alaw.audioChannels = 1;
    AvConfig videoOnly;
    videoOnly.videoCodec = 100;
    AvConfig nothing;
    AvConfig badRate = alaw;
    badRate.sampleRateIndex = -1;
    const std::vector<Row> rows = {
        {"H.265 and AAC", {1, 4, 5}, aac, std::string("\x40\x00\x00\x0e\x00\x01\x03\x04\x65\x05\xc8\x04\x10\x02\x0d\x03\x03\x02", 18)},
        {"G.711 only", {2, 6, 7}, alaw, std::string("\x40\x00\x00\x08\x00\x02\x01\x07\xd2\x0b\x10\x01", 12)},
        {"video only", {0, 2, 3}, videoOnly, std::string("\x40\x00\x00\x05\x00\x00\x02\x02\x64", 9)},
        {"no codec known", {3, 8, 9}, nothing, std::string("\x40\x00\x00\x03\x00\x03\x00", 7)},
        {"rate outside the table", {2, 6, 7}, badRate, std::string("\x40\x00\x00\x08\x00\x02\x01\x07\xd2\x0d\x10\x01", 12)},
        {"channel byte too large", {0, 300, 3}, videoOnly, std::string("\x40\x00\x00\x03\x00\x00\x00", 7)},
        {"channel beyond the stream id", {70000, 2, 3}, videoOnly, std::string()},
        {"negative channel", {-1, 2, 3}, videoOnly, std::string()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NetDeviceBusiness::streamRecord(row.ids, row.config), row.bytes);
    }
    EXPECT_EQ(NetDeviceBusiness::removeRecord({1, 2}), std::string("\x40\x02\x00\x04\x00\x02\x01\x02", 8));
    EXPECT_EQ(NetDeviceBusiness::removeRecord({1, 257, -1}), std::string("\x40\x02\x00\x03\x00\x01\x01", 7));
}

}  // namespace
