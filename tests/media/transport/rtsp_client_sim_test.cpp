#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/codec/media_codec_type.h"
#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_client.h"
#include "media/transport/rtsp_error.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/german_locale.h"
#include "tests/support/simulator.h"

namespace kmedia::transport {
namespace {

using halvo::test::GermanLocale;
using halvo::test::QueuedFrame;
using halvo::test::RtspDriver;
using halvo::test::Simulator;
using nlohmann::json;

// The RTSP simulator with one scenario.
struct SimPeer {
    halvo::test::TempDir dir;
    Simulator sim{Simulator::Kind::Rtsp};
    bool start(const json& scenario) {
        const std::string path = dir.file("scenario.json");
        std::ofstream(path) << scenario.dump();
        return sim.start({"--scenario", path});
    }
    std::string url(const std::string& userInfo = "u:p") const {
        return "rtsp://" + userInfo + "@127.0.0.1:" + std::to_string(sim.port("rtsp")) + "/live";
    }
    std::vector<json> requests() const {
        std::vector<json> out;
        for (const auto& line : sim.logLines()) {
            json j = json::parse(line, nullptr, false);
            if (j.contains("method")) out.push_back(j);
        }
        return out;
    }
    std::vector<json> rtcp() const {
        std::vector<json> out;
        for (const auto& line : sim.logLines()) {
            json j = json::parse(line, nullptr, false);
            if (j.contains("rtcp")) out.push_back(j["rtcp"]);
        }
        return out;
    }
};

// Plays the scenario until `videoFrames` media frames came (or the session
// stopped) and returns the driver.
std::unique_ptr<RtspDriver> play(SimPeer& peer, size_t videoFrames) {
    auto d = std::make_unique<RtspDriver>(peer.url());
    d->client->start();
    d->runUntil([&] { return d->mediaFrames(d->videoFrames) >= videoFrames || d->stopped; });
    return d;
}

size_t countMarkers(const std::vector<QueuedFrame>& frames, bool (kutil::container::ESBufferFrameHeader::*flag)() const) {
    size_t n = 0;
    for (const auto& f : frames) n += f.header.frameType() == 2 && (f.header.*flag)() ? 1 : 0;
    return n;
}

TEST(RtspClientSim, StatusesAndChallenges) {
    struct Row {
        const char* name;
        json scenario;
        int32_t code;          // onStopped code; 0: plays
        const char* userInfo;
    };
    const std::vector<Row> rows = {
        {"digest without qop", {{"auth", "digest"}, {"frames", {{{"count", 5}, {"utc_ms", 1}}}}}, 0, "u:p"},
        {"digest with qop auth and opaque", {{"auth", "digest"}, {"qop", "auth"}, {"opaque", "op1"}}, 0, "u:p"},
        {"digest md5-sess", {{"auth", "digest"}, {"qop", "auth"}, {"algorithm", "md5-sess"}}, 0, "u:p"},
        {"basic", {{"auth", "basic"}}, 0, "u:p"},
        {"challenge on SETUP too", {{"auth", "digest"}, {"challenge", {"DESCRIBE", "SETUP", "PLAY"}}}, 0, "u:p"},
        {"wrong password", {{"auth", "digest"}}, rtsp_error::kAuthFailed, "u:x"},
        // A challenge this client cannot answer ends the session, never
        // asks again: none, another scheme, one over its bound.
        {"401 without a challenge", {{"auth", "digest"}, {"www_authenticate", nullptr}}, rtsp_error::kAuthFailed,
         "u:p"},
        {"401 with Bearer", {{"auth", "digest"}, {"www_authenticate", "Bearer realm=\"sim\""}},
         rtsp_error::kAuthFailed, "u:p"},
        {"401 with NTLM", {{"auth", "digest"}, {"www_authenticate", "NTLM"}}, rtsp_error::kAuthFailed, "u:p"},
        {"digest challenge over its bound", {{"auth", "digest"}, {"nonce_length", 1100}}, rtsp_error::kAuthFailed,
         "u:p"},
        {"digest challenge of 300 bytes", {{"auth", "digest"}, {"nonce_length", 280}}, 0, "u:p"},
        {"401 whose body comes later", {{"auth", "digest"}, {"status_body", "denied"}, {"split_status", true}},
         rtsp_error::kAuthFailed, "u:x"},
        {"404 whose body comes later", {{"status", {{"DESCRIBE", 404}}}, {"status_body", "gone"},
                                        {"split_status", true}}, rtsp_error::kBadStatus, "u:p"},
        {"503", {{"status", {{"DESCRIBE", 503}}}}, rtsp_error::kUnavailable, "u:p"},
        {"429 on SETUP", {{"status", {{"SETUP", 429}}}}, rtsp_error::kNotAcceptable, "u:p"},
        {"406 on PLAY", {{"status", {{"PLAY", 406}}}}, rtsp_error::kNotAcceptable, "u:p"},
        {"500", {{"status", {{"DESCRIBE", 500}}}}, rtsp_error::kBadStatus, "u:p"},
        {"garbage before replies", {{"garbage", "\x01zz$"}}, 0, "u:p"},
        {"status line of 300 bytes", {{"raw_describe", "RTSP/1.0 200 " + std::string(288, 'O') + "\r\n\r\n"}},
         rtsp_error::kMalformedResponse, "u:p"},
        {"header without a colon", {{"raw_describe", "RTSP/1.0 200 OK\r\nCSeq 0\r\n\r\n"}},
         rtsp_error::kMalformedResponse, "u:p"},
        {"body over its bound", {{"raw_describe", "RTSP/1.0 200 OK\r\nContent-Length: 999999\r\n\r\n"}},
         rtsp_error::kMalformedResponse, "u:p"},
    };
    for (const Row& row : rows) {
        SimPeer peer;
        ASSERT_TRUE(peer.start(row.scenario)) << row.name << peer.sim.error();
        RtspDriver d(peer.url(row.userInfo));
        d.client->start();
        ASSERT_TRUE(d.runUntil([&] { return d.stopped || d.playing; }, 20000)) << row.name;
        if (row.code == 0) {
            EXPECT_TRUE(d.playing) << row.name << " stopped with " << d.stopCode;
            d.client->stop();
            ASSERT_TRUE(d.runUntil([&] { return d.stopped; })) << row.name;
            EXPECT_EQ(d.stopCode, rtsp_error::kEnded) << row.name;
        } else {
            EXPECT_FALSE(d.playing) << row.name;
            EXPECT_EQ(d.stopCode, row.code) << row.name;
            // A stop of an ended session sends nothing and ends it as an
            // ordinary end.
            const size_t before = peer.requests().size();
            d.client->stop();
            d.client->process();
            EXPECT_EQ(d.stopCode, rtsp_error::kEnded) << row.name;
            EXPECT_EQ(peer.requests().size(), before) << row.name;
        }
        const auto requests = peer.requests();
        ASSERT_FALSE(requests.empty()) << row.name;
        EXPECT_EQ(requests.front()["cseq"], "0") << row.name;
        size_t unauthorised = 0;
        size_t describes = 0;
        for (const auto& r : requests) {
            unauthorised += r["status"] == 401 ? 1 : 0;
            describes += r["method"] == "DESCRIBE" ? 1 : 0;
            EXPECT_EQ(r["uri"].get<std::string>().find("u:"), std::string::npos) << row.name;
        }
        EXPECT_LE(unauthorised, 2u) << row.name << ": no endless challenge loop";
        EXPECT_LE(describes, 2u) << row.name << ": no endless challenge loop";
    }
}

TEST(RtspClientSim, SdpWithoutKnownCodecEndsWithATimeout) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"video", "h263"}, {"audio", nullptr}}));
    RtspDriver d(peer.url());
    d.client->start();
    ASSERT_TRUE(d.runUntil([&] { return d.stopped; }, 40000));
    EXPECT_EQ(d.stopCode, rtsp_error::kResponseTimeout);
    EXPECT_EQ(d.streamInfo.videoCodec, -1);
    EXPECT_EQ(d.streamInfo.audioCodec, -1);
}

TEST(RtspClientSim, MediaWithoutControlLineAreNotSetUp) {
    // A medium without a control line has no URI to set up: only the other
    // one is, and PLAY follows its SETUP.
    struct Row {
        const char* name;
        json scenario;
        const char* setupUri;  // the one SETUP's URI, after the content base
    };
    const std::vector<Row> rows = {
        {"video without control", {{"audio", "pcma"}, {"no_control", {"video"}}}, "trackID=1"},
        {"aac audio without control", {{"audio", "aac"}, {"no_control", {"audio"}}}, "trackID=0"},
        {"pcma audio without control", {{"audio", "pcma"}, {"no_control", {"audio"}}}, "trackID=0"},
    };
    for (const Row& row : rows) {
        SimPeer peer;
        json sc = row.scenario;
        sc["realtime"] = false;
        sc["frames"] = {{{"count", 10}, {"utc_ms", 1700000000000}}};
        ASSERT_TRUE(peer.start(sc)) << row.name;
        RtspDriver d(peer.url());
        d.client->start();
        ASSERT_TRUE(d.runUntil([&] { return d.stopped || d.playing; }, 20000)) << row.name;
        EXPECT_TRUE(d.playing) << row.name << " stopped with " << d.stopCode;
        std::vector<std::string> methods;
        for (const auto& r : peer.requests()) {
            methods.push_back(r["method"]);
            if (r["method"] != "SETUP") continue;
            const std::string uri = r["uri"];
            EXPECT_EQ(uri, "rtsp://127.0.0.1:" + std::to_string(peer.sim.port("rtsp")) + "/live/" + row.setupUri)
                << row.name;
            EXPECT_EQ(r["status"], 200) << row.name << ": " << uri;
        }
        EXPECT_EQ(methods, (std::vector<std::string>{"DESCRIBE", "SETUP", "PLAY"})) << row.name;
        if (row.scenario["no_control"][0] == "audio") {
            // The pictures still come; the last one ends only with a next.
            EXPECT_TRUE(d.runUntil([&] { return d.mediaFrames(d.videoFrames) >= 9 || d.stopped; })) << row.name;
            EXPECT_EQ(d.mediaFrames(d.videoFrames), 9u) << row.name;
        }
        d.client->stop();
        ASSERT_TRUE(d.runUntil([&] { return d.stopped; })) << row.name;
        EXPECT_EQ(d.stopCode, rtsp_error::kEnded) << row.name;
    }
}

TEST(RtspClientSim, RtpFaults) {
    struct Row {
        const char* name;
        json faults;
        size_t gapMarkers;
        size_t discontinuityMarkers;
        int64_t droppedAac;
    };
    const std::vector<Row> rows = {
        {"clean", json::array(), 0, 0, 0},
        {"lost packet", {{{"frame", 5}, {"kind", "loss"}}}, 1, 0, 0},
        {"sequence jump", {{{"frame", 6}, {"kind", "seq_jump"}}}, 1, 0, 0},
        {"timestamp jump of 11 s", {{{"frame", 7}, {"kind", "ts_jump"}}}, 0, 1, 0},
        {"new SSRC", {{{"frame", 8}, {"kind", "ssrc"}}}, 0, 0, 0},
        {"17 AAC units", {{{"frame", 9}, {"kind", "aac17"}}}, 0, 0, 1},
        // A refused packet does not advance the sequence: it reads as a loss.
        {"STAP-A is dropped", {{{"frame", 10}, {"kind", "stap_a"}}}, 1, 0, 0},
        {"padding", {{{"frame", 11}, {"kind", "padding"}}}, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SimPeer peer;
        json sc = {{"faults", row.faults}, {"realtime", false}, {"frame_bytes", 3000}, {"seq_start", 65530},
                   {"frames", {{{"count", 30}, {"utc_ms", 1700000000000}}}}};
        ASSERT_TRUE(peer.start(sc)) << row.name;
        auto d = play(peer, row.gapMarkers ? 28 : 29);
        const size_t media = d->mediaFrames(d->videoFrames);
        EXPECT_GE(media, row.gapMarkers ? 28u : 29u) << row.name;
        EXPECT_EQ(countMarkers(d->videoFrames, &kutil::container::ESBufferFrameHeader::hasFlag22), row.gapMarkers)
            << row.name;
        EXPECT_EQ(countMarkers(d->videoFrames, &kutil::container::ESBufferFrameHeader::hasFlag26),
                  row.discontinuityMarkers)
            << row.name;
        EXPECT_EQ(d->client->receiver()->droppedAacPackets(), row.droppedAac) << row.name;
        // Every frame of the first group is whole: 3000-byte pictures of FU-A
        // packets across the sequence wrap.
        for (const auto& f : d->videoFrames) {
            if (f.header.frameType() != 0) continue;
            EXPECT_EQ(f.data.compare(0, 4, std::string("\0\0\0\1", 4)), 0) << row.name;
        }
    }
}

TEST(RtspClientSim, EveryFragmentSizeGivesTheSameFrames) {
    auto framesAt = [](int chunk) {
        SimPeer peer;
        json sc = {{"realtime", false}, {"chunk", chunk}, {"frame_bytes", 1700}, {"gop", 5},
                   {"frames", {{{"count", 12}, {"utc_ms", 1700000000000}}}}};
        EXPECT_TRUE(peer.start(sc));
        // Until the last packet, two sound frames a picture: how much of
        // the stream a pass parses must not change what is compared.
        auto d = std::make_unique<RtspDriver>(peer.url());
        d->client->start();
        EXPECT_TRUE(d->runUntil([&] { return d->mediaFrames(d->audioFrames) >= 24 || d->stopped; })) << chunk;
        return std::make_pair(RtspDriver::bytesOf(d->videoFrames, true), RtspDriver::bytesOf(d->audioFrames, true));
    };
    const auto whole = framesAt(0);
    ASSERT_GT(whole.first.size(), 10000u);
    for (int chunk : {1, 2, 3, 4, 7, 13, 64, 1500}) {
        const auto split = framesAt(chunk);
        EXPECT_EQ(split.first, whole.first) << "chunk " << chunk;
        EXPECT_EQ(split.second, whole.second) << "chunk " << chunk;
    }
}

TEST(RtspClientSim, ExtensionUtcAndMarksReachTheFrames) {
    for (const char* ext : {"profile1", "elements"}) {
        SimPeer peer;
        ASSERT_TRUE(peer.start({{"ext", ext}, {"realtime", false}, {"decode_only", {5}},
                                {"frames", {{{"count", 10}, {"utc_ms", 1700000004000}, {"step_ms", 1000}}}}}));
        auto d = play(peer, 9);
        std::vector<int64_t> utc;
        bool decodeOnly = false;
        for (const auto& f : d->videoFrames) {
            if (f.header.frameType() != 0) continue;
            utc.push_back(f.header.extra64());
            decodeOnly = decodeOnly || f.header.isDecodeOnlyI();
        }
        ASSERT_GE(utc.size(), 9u) << ext;
        for (size_t i = 0; i < 9; ++i) EXPECT_EQ(utc[i] - utc[0], 1000 * static_cast<int64_t>(i)) << ext << i;
        EXPECT_EQ(utc[0], 1700000004000) << ext;
        EXPECT_EQ(decodeOnly, std::string(ext) == "elements") << ext;
        EXPECT_GE(d->client->lastReceivedUtc(), 1700000012000) << ext;
    }
}

TEST(RtspClientSim, ADecodeOnlyMarkEndsWithTheGroupAfterIt) {
    // I frames at 0, 4 and 8; frame 5 marked. The mark holds from its frame
    // through the next I frame and is gone from the frame after that one,
    // or the picture would never show again.
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"ext", "elements"}, {"realtime", false}, {"decode_only", {5}}, {"gop", 4},
                            {"frames", {{{"count", 12}, {"utc_ms", 1700000004000}, {"step_ms", 1000}}}}}));
    auto d = play(peer, 11);
    std::vector<bool> marked;
    for (const auto& f : d->videoFrames) {
        if (f.header.frameType() != 0) continue;
        marked.push_back(f.header.isDecodeOnlyI());
    }
    ASSERT_GE(marked.size(), 11u);
    for (size_t i = 0; i < 11; ++i) EXPECT_EQ(marked[i], i >= 5 && i <= 8) << "frame " << i;
}

TEST(RtspClientSim, ReceiverReportsGoOutOnTheRtcpChannels) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"realtime", false}, {"faults", {{{"frame", 3}, {"kind", "loss"}}}},
                            {"frames", {{{"count", 10}, {"utc_ms", 1700000000000}}}}}));
    auto d = play(peer, 8);
    const auto lines = peer.sim.waitForLogLines(6);
    const auto reports = peer.rtcp();
    ASSERT_GE(reports.size(), 2u);
    std::set<int> channels;
    for (const auto& r : reports) {
        channels.insert(r["channel"].get<int>());
        EXPECT_EQ(r["type"], 201);
        EXPECT_EQ(r["length"], 44);
    }
    EXPECT_EQ(channels, (std::set<int>{1, 3}));

    // tshark reads a report as RFC 3550 receiver report and source description.
    if (!halvo::test::haveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
    const std::string hex = reports.back()["hex"];
    std::string dump = "0000";
    for (size_t i = 0; i + 1 < hex.size(); i += 2) dump += " " + hex.substr(i, 2);
    std::ofstream(peer.dir.file("rr.txt")) << dump << "\n";
    ASSERT_EQ(halvo::test::runCommand({"text2pcap", "-q", "-u", "5005,5005", peer.dir.file("rr.txt"),
                                       peer.dir.file("rr.pcap")})
                  .exitCode,
              0);
    const auto parsed = halvo::test::runCommand(
        {"tshark", "-r", peer.dir.file("rr.pcap"), "-d", "udp.port==5005,rtcp", "-V"});
    ASSERT_EQ(parsed.exitCode, 0) << parsed.err;
    EXPECT_NE(parsed.out.find("Receiver Report"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find("Source description"), std::string::npos) << parsed.out;
    EXPECT_NE(parsed.out.find("Sender SSRC: 0x"), std::string::npos) << parsed.out;
    EXPECT_EQ(parsed.out.find("Malformed"), std::string::npos) << parsed.out;
}

TEST(RtspClientSim, KeepAliveWhilePlaybackIsHeldLocally) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 400}, {"utc_ms", 1700000000000}}}}}));
    RtspDriver d(peer.url());
    d.client->start();
    ASSERT_TRUE(d.runUntil([&] { return d.playing; }));
    d.client->setKeepAlive(true);
    auto optionsCount = [&] {
        size_t n = 0;
        for (const auto& r : peer.requests()) n += r["method"] == "OPTIONS" ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(d.runUntil([&] { return optionsCount() >= 2; }, 20000));
    for (const auto& r : peer.requests())
        if (r["method"] == "OPTIONS") { EXPECT_EQ(r["uri"], "rtsp://127.0.0.1:" + std::to_string(peer.sim.port("rtsp")) + "/live"); }
    EXPECT_FALSE(d.stopped);
}

// Plays the driver's stream, pauses it, then seeks it to `npt` at `scale`;
// true once it plays again.
bool pauseThenSeek(RtspDriver& d, double npt, float scale) {
    d.client->start();
    if (!d.runUntil([&] { return d.playing; })) return false;
    d.client->pause();
    if (!d.runUntil([&] { return d.client->state() == RTSPClient::Pause; })) return false;
    d.client->seek(npt, scale);
    return d.runUntil([&] { return d.client->state() == RTSPClient::Playing; });
}

TEST(RtspClientSim, PauseThenSeekSendsRangeAndScale) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 400}, {"utc_ms", 1700000000000}}}}}));
    RtspDriver d(peer.url());
    ASSERT_TRUE(pauseThenSeek(d, 12, 2.0f));
    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), 2u);
    const json& pause = requests[requests.size() - 2];
    const json& play = requests.back();
    EXPECT_EQ(pause["method"], "PAUSE");
    EXPECT_EQ(play["method"], "PLAY");
    EXPECT_EQ(play["headers"].value("range", ""), "npt=12.000-");
    EXPECT_EQ(play["headers"].value("scale", ""), "2.00");
    EXPECT_EQ(play["headers"].value("session", ""), "SIM123");
    EXPECT_EQ(play["uri"], peer.url("").substr(0, 7) + peer.url("").substr(8) + "/");
    // Sequence numbers count every request from 0.
    for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i]["cseq"], std::to_string(i));

    // A seek while playing goes out the same way.
    d.client->seek(30, 0.5f);
    ASSERT_TRUE(d.runUntil([&] { return peer.requests().size() > requests.size() && d.client->state() == RTSPClient::Playing; }));
    const json again = peer.requests().back();
    EXPECT_EQ(again["method"], "PLAY");
    EXPECT_EQ(again["headers"].value("range", ""), "npt=30.000-");
    EXPECT_EQ(again["headers"].value("scale", ""), "0.50");
}

// A user's decimal comma must not reach the server, which reads npt and
// Scale with a decimal point only.
TEST(RtspClientSim, SeekUnderADecimalCommaLocaleSendsDecimalPoints) {
    GermanLocale german;
    if (!german.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale on this machine";
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 400}, {"utc_ms", 1700000000000}}}}}));
    RtspDriver d(peer.url());
    ASSERT_TRUE(pauseThenSeek(d, 12, 0.5f));
    const json play = peer.requests().back();
    EXPECT_EQ(play["method"], "PLAY");
    EXPECT_EQ(play["headers"].value("range", ""), "npt=12.000-");
    EXPECT_EQ(play["headers"].value("scale", ""), "0.50");
}

TEST(RtspClientSim, ServerCloseDrainsThenReconnects) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"realtime", false}, {"close_at_end", true},
                            {"frames", {{{"count", 6}, {"utc_ms", 1700000000000}}}}}));
    RtspDriver d(peer.url());
    d.client->start();
    auto describes = [&] {
        size_t n = 0;
        for (const auto& r : peer.requests()) n += r["method"] == "DESCRIBE" ? 1 : 0;
        return n;
    };
    // Four reconnects, each a whole DESCRIBE/SETUP/PLAY; each PLAY resets
    // the count, so the stream keeps coming back until stopped.
    ASSERT_TRUE(d.runUntil([&] { return describes() >= 3 || d.stopped; }, 30000));
    EXPECT_FALSE(d.stopped) << d.stopCode;
    EXPECT_GE(d.mediaFrames(d.videoFrames), 10u);
    d.client->stop();
    ASSERT_TRUE(d.runUntil([&] { return d.stopped; }));
    EXPECT_GE(d.stopCode, 0);
}

// A server that ends a short stream at once: the client may take the
// connection's end before it has read the answer to PLAY, which came in
// the same last bytes with every picture of the stream. The play starts
// all the same, and the pictures play before the reconnect (the last, as
// when a stream ends while it plays, only if something came after it to
// show that it was complete).
TEST(RtspClientSim, AnEndTakenBeforeTheAnswerToPlayStillPlaysThePictures) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"realtime", false}, {"close_at_end", true},
                            {"frames", {{{"count", 6}, {"utc_ms", 1700000000000}}}}}));
    RtspDriver d(peer.url());
    d.client->start();
    // The pass that sends PLAY may read its answer too, when the server is
    // quick; the stream then plays as usual, ends, and comes back, until a
    // connection waits for the answer after its pass.
    ASSERT_TRUE(d.runUntil([&] { return d.client->state() == RTSPClient::PlayRecving || d.stopped; }));
    ASSERT_FALSE(d.stopped) << d.stopCode;
    const size_t before = d.mediaFrames(d.videoFrames);
    d.playing = false;
    // No pass runs until the connection has ended.
    const auto ended = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!d.client->endPending() && std::chrono::steady_clock::now() < ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(d.client->endPending());
    // The pass that takes the end drains; played out until the client
    // reconnects.
    d.client->process();
    d.collect();
    ASSERT_TRUE(d.runUntil([&] { return d.client->state() != RTSPClient::DataDrain || d.stopped; }));
    EXPECT_FALSE(d.stopped) << d.stopCode;
    EXPECT_TRUE(d.playing);
    EXPECT_GE(d.mediaFrames(d.videoFrames) - before, 5u);
    EXPECT_LE(d.mediaFrames(d.videoFrames) - before, 6u);
    d.client->stop();
    ASSERT_TRUE(d.runUntil([&] { return d.stopped; }));
}

}  // namespace
}  // namespace kmedia::transport
