// Multitrans sessions over the local road: the multiplex opens with a
// handshake (answered with a Basic or Digest challenge), the start goes as a
// MULTITRANS request, its reply's interleave ids and stream configurations
// become '@' descriptions in front of the RTP frames, and the stop ends
// with TEARDOWN.
#include <gtest/gtest.h>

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
using kmedia::transport::StreamInfoKind;
using nlohmann::json;

using Rig = halvo::test::SessionRig;

constexpr const char* kPassword = "mt-pw-8";

SessionParam multitransSession(int port, int32_t sessionType) {
    SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-T1";
    p.detectArgs->channels = {0};
    p.detectArgs->resolution = 1;
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "DEV-T1";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = "1.0";
    p.devParam->streamVersion = "2.0";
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NetDeviceBusiness::streamRecord(row.ids, row.config), row.bytes);
    }
    EXPECT_EQ(NetDeviceBusiness::removeRecord({1, 2}), std::string("\x40\x02\x00\x04\x00\x02\x01\x02", 8));
}

}  // namespace
