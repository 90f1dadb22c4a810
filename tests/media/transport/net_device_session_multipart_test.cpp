// Multipart sessions over the local road: the start command goes as one
// JSON part, the device's reply names the session, its media parts go into
// the data buffer, and its notices or the client's stop end the session.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScenarioCamera;
using halvo::test::ServiceDriver;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

using Rig = halvo::test::SessionRig;

SessionParam multipartSession(int port, int32_t sessionType) {
    SessionParam p = halvo::test::localSession(port, sessionType, "DEV-M1", "1.0", "1.0");
    p.detectArgs->resolution = 1;
    p.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
    return p;
}

// A preview toward the multipart camera at `port` as admin, with the
// device password the key of an exchange naming admin is made from.
SessionParam keyedSession(int port) {
    SessionParam p = multipartSession(port, 1);
    p.devParam->userName = "admin";
    p.devParam->password = "cam-pw-5";
    return p;
}

json startReply(const json& params) {
    return {{"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body", json{{"type", "response"}, {"seq", 0}, {"params", params}}.dump()}}}};
}

json mediaPart(int size, int seed) {
    return {{"part", {{"type", "video/mp2t"}, {"session", 1}, {"size", size}, {"seed", seed}}}};
}

json finishNotice(const std::string& reason) {
    return {{"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body", json{{"type", "notification"},
                            {"params", {{"event_type", "stream_finish"}, {"reason", reason}}}}
                           .dump()}}}};
}

std::string pattern(int size, int seed) {
    std::string out;
    for (int i = 0; i < size; ++i) out += static_cast<char>((i * 31 + seed) & 0xFF);
    return out;
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

// The stream without the transport stream null packets a live multipart
// session puts after each part (the pattern's packets never start so).
std::string withoutNullPackets(const std::string& data) {
    std::string out;
    for (size_t at = 0; at < data.size(); at += 188) {
        const std::string packet = data.substr(at, 188);
        if (packet.size() >= 3 && static_cast<uint8_t>(packet[0]) == 0x47 && static_cast<uint8_t>(packet[1]) == 0x1F &&
            static_cast<uint8_t>(packet[2]) == 0xFF)
            continue;
        out += packet;
    }
    return out;
}

TEST(NetDeviceSessionMultipart, PreviewStartsWithOneJsonPartAndStopsWithStopAndTheEndTag) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multipart"},
                              {"boundary", "camb0und"},
                              {"read_client", true},
                              {"units",
                               {startReply({{"error_code", 0}, {"session_id", "1"}}), mediaPart(1880, 1),
                                mediaPart(3760, 2)}}}))
        << camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, multipartSession(camera.sim.port("media"), 1), 1);
    client.setService(&rig.driver.service);
    auto data = knet::p2p::LockedBuffer::create(1 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    ASSERT_TRUE(callback.waitForEvent("first"));
    const std::string expected = pattern(1880, 1) + pattern(3760, 2);
    halvo::test::waitUntil(
        [&] { return withoutNullPackets(halvo::test::p2p::peekAll(*data)).size() >= expected.size(); });
    EXPECT_EQ(md5Hex(withoutNullPackets(halvo::test::p2p::peekAll(*data))), md5Hex(expected));
    kmedia::player::PlayOptions faster;
    faster.speedNum = 2;
    faster.speedDen = 1;
    EXPECT_EQ(client.changePlayOptions(faster), 0);
    EXPECT_EQ(client.changeResolution(0), 0);
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first", "result 0"}));

    // The camera read our parts up to the end tag: the start, "play",
    // "change_resolutions", the stop.
    std::vector<json> texts;
    // The request, what the camera sent, our four parts.
    for (const json& j : camera.log("data", 6)) {
        if (j.value("kind", "") == "client-part" && j.contains("text")) texts.push_back(json::parse(j.value("text", "")));
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].dump(),
              R"({"params":{"method":"get","preview":{"channels":[0],"resolutions":["HD"]}},"seq":0,"type":"request"})");
    EXPECT_EQ(texts[1]["params"]["play"], json({{"scale", "2/1"}})) << texts[1].dump();
    EXPECT_EQ(texts[2]["params"]["change_resolutions"],
              json({{"channels", json::array({0})}, {"resolutions", json::array({"VGA"})}}))
        << texts[2].dump();
    EXPECT_TRUE(texts[3]["params"].contains("stop")) << texts[3].dump();
}

// How the device's "stream_finish" reason, or its refusal of the start,
// ends the session.
TEST(NetDeviceSessionMultipart, DeviceEndsTheSessionWithItsReason) {
    struct Row {
        json units;
        int32_t code;
    };
    const json ok = startReply({{"error_code", 0}, {"session_id", "1"}});
    const std::vector<Row> rows = {
        {{ok, mediaPart(188, 0), finishNotice("finish")}, 0},
        {{ok, mediaPart(188, 0), finishNotice("share_finish")}, -600716},
        {{ok, mediaPart(188, 0), finishNotice("interrupt")}, 600703},
        {{ok, mediaPart(188, 0), finishNotice("media_encrypt_changed")}, 600703},
        {{ok, mediaPart(188, 0), finishNotice("channel_offline")}, -600715},
        {{ok, mediaPart(188, 0), finishNotice("channel_invalid")}, -600714},
        {{ok, mediaPart(188, 0), finishNotice("channel_busy")}, -600711},
        {{ok, mediaPart(188, 0), finishNotice("channel_talk_busy")}, -600711},
        {{ok, mediaPart(188, 0), finishNotice("password_changed")}, -600725},
        {{ok, mediaPart(188, 0), finishNotice("relay_lifetime_expired")}, -600743},
        {{ok, mediaPart(188, 0), finishNotice("time_expired")}, -600728},
        {{ok, mediaPart(188, 0), finishNotice("unbind_device")}, -600724},
        {{startReply({{"error_code", -52407}, {"session_id", "1"}})}, -600711},
        {{startReply({{"error_code", "zero"}})}, -600741},
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.units.dump());
        ScenarioCamera camera;
        // The camera holds the connection until the client ends its parts or leaves.
        ASSERT_TRUE(camera.start(
            {{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}, {"units", row.units}}))
            << camera.sim.error();
        RecordingCallback callback;
        NetDeviceClient client(&callback, multipartSession(camera.sim.port("media"), 1), 1);
        client.setService(&rig.driver.service);
        client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.resultList(), (std::vector<int32_t>{row.code}));
    }
}

// A session the device asks to start again: a recording goes on from the
// time last shown (a new start set since counts until a picture follows
// it), a recording that showed nothing and live start as before.
TEST(NetDeviceSessionMultipart, RestartedSessionGoesOnFromTheTimeLastShown) {
    struct Row {
        const char* name;
        int32_t sessionType;
        std::vector<int64_t> shownMs;  // shown before the restart
        int64_t seekMs;                // -1: no new start
        std::vector<int64_t> shownAfterSeekMs;
        std::string startTime;  // of the second request; "" the same request as the first
    };
    constexpr int64_t kStartMs = 1700000000000;
    const std::vector<Row> rows = {
        {"playback shown", 2, {1700000100000, 1700000300000}, -1, {}, "1700000300"},
        {"playback nothing shown", 2, {}, -1, {}, "1700000000"},
        {"playback seek after shown", 2, {1700000300000}, 1700000600000, {}, "1700000600"},
        {"playback shown after seek", 2, {1700000300000}, 1700000600000, {1700000650000}, "1700000650"},
        {"preview shown", 1, {1700000300000}, -1, {}, ""},
    };
    const json ok = startReply({{"error_code", 0}, {"session_id", "1"}});
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScenarioCamera camera;
        // Each connection plays the units once it has read the start
        // request (read later, the request could be lost with the
        // connection the client closes): every session is interrupted.
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"read_client", true},
                                  {"await_command", row.sessionType == 2 ? "playback" : "preview"},
                                  {"units", {ok, mediaPart(188, 0), finishNotice("interrupt")}}}))
            << camera.sim.error();
        RecordingCallback callback;
        SessionParam param = multipartSession(camera.sim.port("media"), row.sessionType);
        param.detectArgs->startTime = kStartMs;
        param.detectArgs->clientId = "7";
        NetDeviceClient client(&callback, param, 1);
        client.setService(&rig.driver.service);
        client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForEvent("first"));
        for (int64_t t : row.shownMs) client.updatePlayTime(t);
        ASSERT_TRUE(callback.waitForResult());
        ASSERT_EQ(callback.resultList(), (std::vector<int32_t>{600703}));
        if (row.seekMs != -1) {
            kmedia::player::PlayOptions seek;
            seek.startTime = row.seekMs;
            client.changePlayOptions(seek);
        }
        for (int64_t t : row.shownAfterSeekMs) client.updatePlayTime(t);
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForResult(2));

        // Each connection's start request ("get"; the stop goes as "do").
        auto requests = [&] {
            std::vector<json> out;
            for (const std::string& line : camera.sim.logLines()) {
                json j = json::parse(line, nullptr, false);
                if (!j.is_object() || j.value("kind", "") != "client-part" || !j.contains("text")) continue;
                json text = json::parse(j.value("text", ""), nullptr, false);
                if (!text.is_object() || text.value("type", "") != "request") continue;
                if (text["params"].value("method", "") == "get") out.push_back(text);
            }
            return out;
        };
        ASSERT_TRUE(halvo::test::waitUntil([&] { return requests().size() >= 2; }));
        const std::vector<json> sent = requests();
        json expected = sent[0];
        if (!row.startTime.empty()) {
            ASSERT_EQ(sent[0]["params"]["playback"]["start_time"], "1700000000") << sent[0].dump();
            expected["params"]["playback"]["start_time"] = row.startTime;
        }
        EXPECT_EQ(sent[1].dump(), expected.dump());
    }
}

// A start the device never answers fails the session once its reply is
// 20 s overdue (on the service's clock, which the test moves).
TEST(NetDeviceSessionMultipart, UnansweredStartFailsAfterTwentySeconds) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}, {"units", {mediaPart(188, 3)}}}))
        << camera.sim.error();
    std::atomic<int64_t> now{5000000};
    Rig rig([&now] { return now.load(); });
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, multipartSession(camera.sim.port("media"), 1), 1);
    client.setService(&rig.driver.service);
    client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
    ASSERT_EQ(client.startSession(), 0);
    // Media comes only after the start went out.
    ASSERT_TRUE(callback.waitForEvent("first"));
    now += 19999;
    rig.driver.onThread([] {});
    rig.driver.onThread([] {});
    EXPECT_TRUE(callback.resultList().empty());
    now += 2;
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.resultList(), (std::vector<int32_t>{-600741}));
}

// The device holds its stream at its window: the client acknowledges how
// far it got once half of the window is used, and not before.
TEST(NetDeviceSessionMultipart, SequenceIsAcknowledgedAtHalfTheWindow) {
    auto part = [](int seq) {
        return json{{"part", {{"type", "video/mp2t"}, {"session", 1}, {"size", 188}, {"seq", seq}, {"window", 64}}}};
    };
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multipart"},
                              {"boundary", "camb0und"},
                              {"read_client", true},
                              {"units",
                               {startReply({{"error_code", 0}, {"session_id", "1"}}), part(10), part(31), part(32),
                                part(50)}}}))
        << camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, multipartSession(camera.sim.port("media"), 1), 1);
    client.setService(&rig.driver.service);
    auto data = knet::p2p::LockedBuffer::create(1 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    halvo::test::waitUntil([&] { return withoutNullPackets(halvo::test::p2p::peekAll(*data)).size() >= 4 * 188; });
    // The stop's end tag lets the camera read back everything we sent.
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    std::vector<std::string> acks;
    // The request, what the camera sent, the start, the ack and the stop.
    for (const json& j : camera.log("data", 5)) {
        const std::string text = j.value("text", "");
        if (text.find("stream_sequence") != std::string::npos) acks.push_back(text);
    }
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_NE(acks[0].find("32"), std::string::npos) << acks[0];
}

// With a "Key-Exchange" the device's media parts come encrypted under a key
// made from it and the device password: the data buffer gets them plain,
// and the exchange's values never reach the log.
TEST(NetDeviceSessionMultipart, KeyExchangePartsArriveDecryptedAndStayOutOfTheLog) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multipart"},
         {"boundary", "camb0und"},
         {"key_exchange",
          {{"nonce", "f00dcafe77"}, {"cipher", "AES_128_CBC"}, {"username", "admin"}, {"padding", "PKCS7_16"},
           {"algorithm", "MD5"}}},
         {"password", "cam-pw-5"},
         {"read_client", true},
         {"units",
          {startReply({{"error_code", 0}, {"session_id", "1"}}),
           {{"part", {{"type", "video/mp2t"}, {"session", 1}, {"encrypt", true}, {"size", 1880}, {"seed", 4}}}}}}}))
        << camera.sim.error();
    halvo::test::LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, keyedSession(camera.sim.port("media")), 1);
    client.setService(&rig.driver.service);
    auto data = knet::p2p::LockedBuffer::create(1 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    halvo::test::waitUntil([&] { return withoutNullPackets(halvo::test::p2p::peekAll(*data)).size() >= 1880; });
    EXPECT_EQ(md5Hex(withoutNullPackets(halvo::test::p2p::peekAll(*data))), md5Hex(pattern(1880, 4)));
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.resultList(), (std::vector<int32_t>{0}));
    const std::string text = log.take();
    EXPECT_EQ(text.find("f00dcafe77"), std::string::npos);
    EXPECT_NE(text.find("addition info: Key-Exchange:***"), std::string::npos);
}

// Encrypted parts the client cannot make a key for end the session with
// the encryption code, before any of their bytes reach the data buffer.
TEST(NetDeviceSessionMultipart, AKeyExchangeTheClientCannotUseFailsTheSession) {
    struct Row {
        const char* name;
        json keyExchange;  // null: the device names none
    };
    const auto exchange = [](const char* user, const char* cipher) {
        return json{{"nonce", "ab12cd34"}, {"cipher", cipher}, {"username", user}, {"padding", "PKCS7_16"},
                    {"algorithm", "MD5"}};
    };
    const std::vector<Row> rows = {
        {"unknown user", exchange("guest", "AES_128_CBC")},
        {"unknown cipher", exchange("admin", "AES_256_CBC")},
        {"no exchange", nullptr},
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without an exchange the device's part cannot be decrypted by anyone.
        const json part = {{"part",
                            {{"type", "video/mp2t"},
                             {"session", 1},
                             {"encrypt", true},
                             {"good", !row.keyExchange.is_null()},
                             {"size", 1880},
                             {"seed", 5}}}};
        ScenarioCamera camera;
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"key_exchange", row.keyExchange},
                                  {"password", "cam-pw-5"},
                                  {"read_client", true},
                                  {"units", {startReply({{"error_code", 0}, {"session_id", "1"}}), part}}}))
            << camera.sim.error();
        RecordingCallback callback;
        NetDeviceClient client(&callback, keyedSession(camera.sim.port("media")), 1);
        client.setService(&rig.driver.service);
        auto data = knet::p2p::LockedBuffer::create(1 << 20);
        client.setDataBuffer(data);
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "result -600721"}));
        EXPECT_TRUE(withoutNullPackets(halvo::test::p2p::peekAll(*data)).empty());
    }
}

}  // namespace
