// Talk and upload sessions over the local road: the start goes first, the
// data buffer's bytes follow as media parts of the device session (or as
// '$' frames on the talk's interleave channel), and a graceful stop sends
// every byte before "stream_finish" and "stop".
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/net_device_client.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScenarioCamera;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionKey;
using kmedia::transport::SessionParam;
using nlohmann::json;

using Rig = halvo::test::SessionRig;

constexpr const char* kPassword = "talk-pw-3";

SessionParam sendingSession(int port, int32_t sessionType, const std::string& streamVersion) {
    SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-K1";
    p.detectArgs->channels = {0};
    p.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
    p.detectArgs->audioMode = 0;             // half duplex
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "DEV-K1";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = "1.0";
    p.devParam->streamVersion = streamVersion;
    p.devParam->userName = "admin";
    p.devParam->password = kPassword;
    return p;
}

json startReply(const json& params) {
    return {{"part",
             {{"type", "application/json"},
              {"session", 1},
              {"body", json{{"type", "response"}, {"seq", 0}, {"params", params}}.dump()}}}};
}

// Five seconds of a 1 kHz tone as G.711 A-law at 8 kHz, as the talk encoder makes it.
std::string toneALaw() {
    const auto r = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                            "sine=frequency=1000:sample_rate=8000:duration=5", "-ac", "1", "-f",
                                            "alaw", "-"});
    return r.exitCode == 0 ? r.out : std::string();
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

// What ffprobe reads in a received A-law file: codec, rate, channels, seconds.
struct Probe {
    std::string codec;
    int rate = 0;
    int channels = 0;
    double seconds = 0;
};

Probe probeALaw(const std::string& path) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-f", "alaw", "-sample_rate", "8000", "-show_entries",
                                            "stream=codec_name,sample_rate,channels:format=duration", "-of", "json",
                                            path});
    Probe p;
    const json j = json::parse(r.out, nullptr, false);
    if (!j.is_object() || !j.contains("streams") || j["streams"].empty()) return p;
    const json& s = j["streams"][0];
    p.codec = s.value("codec_name", "");
    p.rate = std::stoi(s.value("sample_rate", "0"));
    p.channels = s.value("channels", 0);
    p.seconds = std::stod(j["format"].value("duration", "0"));
    return p;
}

// The camera's log lines whose kind is `kind`, so far.
std::vector<json> loggedOfKind(ScenarioCamera& camera, const std::string& kind) {
    std::vector<json> out;
    for (const std::string& line : camera.sim.logLines()) {
        json j = json::parse(line, nullptr, false);
        if (j.is_object() && j.value("kind", "") == kind) out.push_back(std::move(j));
    }
    return out;
}

// The first log line of the camera whose kind is `kind`.
json waitForKind(ScenarioCamera& camera, const std::string& kind) {
    json found;
    halvo::test::waitUntil([&] {
        const std::vector<json> lines = loggedOfKind(camera, kind);
        if (!lines.empty()) found = lines.front();
        return !lines.empty();
    });
    return found;
}

// The texts of the JSON parts the camera read from the client.
std::vector<json> clientTexts(ScenarioCamera& camera) {
    std::vector<json> out;
    for (const json& j : loggedOfKind(camera, "client-part")) {
        if (j.contains("text")) out.push_back(json::parse(j.value("text", ""), nullptr, false));
    }
    return out;
}

// The texts of the MULTITRANS request bodies the camera read.
std::vector<json> multitransBodies(ScenarioCamera& camera) {
    std::vector<json> out;
    for (const json& j : loggedOfKind(camera, "multitrans")) {
        if (!j.value("body", "").empty()) out.push_back(json::parse(j.value("body", ""), nullptr, false));
    }
    return out;
}

bool isStreamFinish(const json& text) {
    return text.value("type", "") == "notification" && text.contains("params") &&
           text["params"].value("event_type", "") == "stream_finish" &&
           text["params"].value("reason", "") == "finish";
}

// What a talk tells the device, in order: the start in half duplex, then
// "stream_finish", then "stop".
void expectTalkFinishStop(const std::vector<json>& texts) {
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0]["params"]["talk"], json({{"mode", "half_duplex"}})) << texts[0].dump();
    EXPECT_TRUE(isStreamFinish(texts[1])) << texts[1].dump();
    EXPECT_TRUE(texts[2]["params"].contains("stop")) << texts[2].dump();
}

// The file the camera saved holds the tone to the byte, and ffprobe reads it
// as five seconds of 8 kHz mono A-law.
void expectSavedTone(const std::string& path, const std::string& tone) {
    EXPECT_EQ(md5Hex(halvo::test::readWholeFile(path)), md5Hex(tone));
    const Probe probe = probeALaw(path);
    EXPECT_EQ(probe.codec, "pcm_alaw");
    EXPECT_EQ(probe.rate, 8000);
    EXPECT_EQ(probe.channels, 1);
    EXPECT_NEAR(probe.seconds, 5.0, 0.1);
}

// Puts `bytes` into the buffer the session sends from.
void fill(knet::p2p::LockedBuffer& buffer, const std::string& bytes) {
    buffer.locked([&](kutil::container::SystemBuffer& b) {
        return b.write(bytes.data(), static_cast<int32_t>(bytes.size()));
    });
}

// A session of `param` on `service` whose data buffer of `capacity` bytes
// holds `bytes` before it starts: what a sending session sends from, what a
// receiving one fills.
struct BufferedSession {
    BufferedSession(kmedia::transport::NetDeviceService& service, const SessionParam& param,
                    const std::string& bytes = std::string(), int32_t capacity = 1 << 20)
        : buffer(knet::p2p::LockedBuffer::create(capacity)), client(&callback, param, 1) {
        client.setService(&service);
        fill(*buffer, bytes);
        client.setDataBuffer(buffer);
    }
    // Starts the session and, once data flows, stops it gracefully: the stop
    // waits for the buffer to drain (-2), then the session ends with 0.
    void sendAllAndStop() {
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForEvent("first"));
        EXPECT_EQ(client.stopSession(false), -2);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.resultList(), (std::vector<int32_t>{0}));
    }
    RecordingCallback callback;
    std::shared_ptr<knet::p2p::LockedBuffer> buffer;
    NetDeviceClient client;
};

// A multipart talk, plain and under the device's key exchange: every byte
// arrives (decrypted), after "talk" and before "stream_finish" and "stop".
TEST(NetDeviceSessionTalk, MultipartTalkSendsEveryByteThenFinishesAndStops) {
    const std::string tone = toneALaw();
    ASSERT_EQ(tone.size(), 40000u);
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "encrypted" : "plain");
        halvo::test::TempDir saved;
        ScenarioCamera camera;
        json scenario = {{"kind", "multipart"},
                         {"boundary", "camb0und"},
                         {"read_client", true},
                         {"save_dir", saved.path()},
                         {"password", kPassword},
                         {"units", {startReply({{"error_code", 0}, {"session_id", "1"}})}}};
        if (encrypted) {
            scenario["key_exchange"] = {{"nonce", "be5tca11"}, {"cipher", "AES_128_CBC"}, {"username", "admin"},
                                        {"padding", "PKCS7_16"}, {"algorithm", "MD5"}};
        }
        ASSERT_TRUE(camera.start(scenario)) << camera.sim.error();
        Rig rig;
        ASSERT_TRUE(rig.started);
        BufferedSession talk(rig.driver.service, sendingSession(camera.sim.port("media"), 3, "1.0"), tone);
        ASSERT_NO_FATAL_FAILURE(talk.sendAllAndStop());

        ASSERT_FALSE(waitForKind(camera, "client-parts-end").is_null());
        for (const json& j : loggedOfKind(camera, "client-part")) {
            if (j.contains("text")) continue;
            EXPECT_EQ(j.value("type", ""), "audio/mp2t");
            EXPECT_EQ(j.value("session", ""), "1");
            EXPECT_EQ(j.value("encrypted", !encrypted), encrypted);
        }
        expectSavedTone(saved.file("session-1.bin"), tone);
        expectTalkFinishStop(clientTexts(camera));
    }
}

// A multitrans talk writes the multiplexer's RTP frames on the interleave
// channel of the device's reply, whatever channel they were packed for.
TEST(NetDeviceSessionTalk, MultitransTalkFramesCarryTheRepliedInterleaveChannel) {
    const std::string tone = toneALaw();
    ASSERT_EQ(tone.size(), 40000u);
    std::string frames;
    for (size_t at = 0, seq = 0; at < tone.size(); at += 160, ++seq) {
        std::string rtp = {'\x80', '\x08', static_cast<char>(seq >> 8), static_cast<char>(seq & 0xFF)};
        const uint32_t ts = static_cast<uint32_t>(at);
        for (int shift : {24, 16, 8, 0}) rtp += static_cast<char>((ts >> shift) & 0xFF);
        rtp += std::string("\x12\x34\x56\x78", 4);
        rtp += tone.substr(at, 160);
        frames += '$';
        frames += '\0';  // the multiplexer's own channel
        frames += static_cast<char>(rtp.size() >> 8);
        frames += static_cast<char>(rtp.size() & 0xFF);
        frames += rtp;
    }
    halvo::test::TempDir saved;
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multitrans"},
         {"auth", "none"},
         {"save_dir", saved.path()},
         {"answers",
          {{"talk",
            {{"params",
              {{"error_code", 0},
               {"session_id", "5"},
               {"interleaved", json::array({{{"channel", 0}, {"interleaved_id", "6"}}})}}},
             {"session", 5}}},
           {"stop", {{"params", {{"error_code", 0}}}, {"session", 5}}}}}}))
        << camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    BufferedSession talk(rig.driver.service, sendingSession(camera.sim.port("media"), 3, "2.0"), frames);
    ASSERT_NO_FATAL_FAILURE(talk.sendAllAndStop());

    const json counted = waitForKind(camera, "client-frames");
    EXPECT_EQ(counted["channels"], json({{"6", 250}})) << counted.dump();
    expectSavedTone(saved.file("channel-6.bin"), tone);
    expectTalkFinishStop(multitransBodies(camera));
}

// The ids a device gives new files, as the business listener hears them.
struct IdListener : NetDeviceClient::BusinessListener {
    void onGreeterFileId(const SessionKey&, int32_t id) override { add("greeter " + std::to_string(id)); }
    void onPictureId(const SessionKey&, int32_t id) override { add("picture " + std::to_string(id)); }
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

// Uploads: the "upload" command names what the file is for, the file goes
// whole as parts of its own type, then "stream_finish"; a file sent without
// an id gets the device's new id, logged and told to the listener.
TEST(NetDeviceSessionTalk, UploadSendsTheFileAndTakesTheNewId) {
    halvo::test::TempDir media;
    const std::string picture = media.file("face.jpg");
    const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1", picture});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string jpeg = halvo::test::readWholeFile(picture);
    ASSERT_GT(jpeg.size(), 1000u);
    struct Row {
        const char* name;
        int32_t target;
        int32_t subType;
        int32_t id;
        json reply;
        json command;
        std::vector<std::string> events;
        const char* logLine;
    };
    const std::vector<Row> rows = {
        {"greeter without id", 1, 0, -1, {{"id", "17"}}, {{"for", "greeter"}}, {"greeter 17"},
         "on get greeter file id successful fileID = [17]"},
        {"greeter with id", 1, 0, 9, {{"id", "17"}}, {{"for", "greeter"}, {"id", "9"}}, {}, nullptr},
        {"audio library without id", 5, 2, -1, {{"id", "4"}}, {{"for", "audio_lib"}, {"types", {"out"}}},
         {"greeter 4"}, "on get greeter file id successful fileID = [4]"},
        {"screen saver", 4, 0, -1, {{"pic_id", "23"}},
         {{"for", "screen_saver_photo"}, {"types", {"screen_saver"}}}, {"picture 23"},
         "on get picture id successful fileID = [23]"},
        // A reply that names no new item tells nobody of one: id 0 is no item.
        {"user audio, reply without id", 2, 0, -1, {}, {{"for", "usr_def_audio"}}, {}, nullptr},
        {"screen saver, reply without pic_id", 4, 0, -1, {{"id", "5"}},
         {{"for", "screen_saver_photo"}, {"types", {"screen_saver"}}}, {}, nullptr},
        {"face photo", 3, 4, -1, {},
         {{"for", "face_photo"}, {"types", "4"}, {"new_id", "N-7"}, {"concerned_id", "C-2"}, {"alias", "Ann"}}, {},
         nullptr},
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir saved;
        json reply = {{"error_code", 0}, {"session_id", "1"}};
        if (row.reply.is_object()) reply.update(row.reply);
        ScenarioCamera camera;
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"read_client", true},
                                  {"save_dir", saved.path()},
                                  {"units", {startReply(reply)}}}))
            << camera.sim.error();
        halvo::test::LogCapture log;
        SessionParam param = sendingSession(camera.sim.port("media"), 7, "1.0");
        param.uploadTarget = row.target;
        param.uploadSubType = row.subType;
        param.uploadId = row.id;
        param.newId = "N-7";
        param.concernedId = "C-2";
        param.alias = "Ann";
        param.contentType = "image/jpeg";
        auto listener = std::make_shared<IdListener>();
        BufferedSession upload(rig.driver.service, param, jpeg);
        upload.client.setBusinessListener(listener.get(), listener);
        ASSERT_NO_FATAL_FAILURE(upload.sendAllAndStop());
        EXPECT_EQ(listener->snapshot(), row.events);
        if (row.logLine) { EXPECT_NE(log.take().find(row.logLine), std::string::npos); }

        ASSERT_FALSE(waitForKind(camera, "client-parts-end").is_null());
        EXPECT_EQ(md5Hex(halvo::test::readWholeFile(saved.file("session-1.bin"))), md5Hex(jpeg));
        for (const json& j : loggedOfKind(camera, "client-part")) {
            if (!j.contains("text")) { EXPECT_EQ(j.value("type", ""), "image/jpeg"); }
        }
        const std::vector<json> texts = clientTexts(camera);
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(texts[0]["params"]["upload"], row.command) << texts[0].dump();
        EXPECT_TRUE(isStreamFinish(texts[1])) << texts[1].dump();
    }
}

// A recorder's return audio: a type-5 session joins the running talk of
// the same device and channels and gets what the talk's connection brings.
TEST(NetDeviceSessionTalk, ReturnAudioRidesOnTheTalkOfTheSameChannels) {
    std::string returned;
    json units = {startReply({{"error_code", 0}, {"session_id", "1"}})};
    for (int i = 0; i < 8; ++i) {
        units.push_back({{"part", {{"type", "audio/mp2t"}, {"session", 1}, {"size", 1880}, {"seed", i}}}});
        for (int k = 0; k < 1880; ++k) returned += static_cast<char>((k * 31 + i) & 0xFF);
    }
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}, {"units", units}}))
        << camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    // The receiver first: it waits for the talk.
    BufferedSession receiver(rig.driver.service, sendingSession(camera.sim.port("media"), 5, "1.0"));
    ASSERT_EQ(receiver.client.startSession(), 0);
    BufferedSession talk(rig.driver.service, sendingSession(camera.sim.port("media"), 3, "1.0"), std::string(3200, '\xD5'));
    ASSERT_EQ(talk.client.startSession(), 0);
    ASSERT_TRUE(receiver.callback.waitForEvent("first"));
    ASSERT_TRUE(
        halvo::test::waitUntil([&] { return halvo::test::p2p::peekAll(*receiver.buffer).size() >= returned.size(); }));
    EXPECT_EQ(md5Hex(halvo::test::p2p::peekAll(*receiver.buffer)), md5Hex(returned));
    EXPECT_TRUE(halvo::test::p2p::peekAll(*talk.buffer).empty());  // the talk's own bytes went out, not back
    // The receiver's consumers learn the stream's type (audio/mp2t), which
    // their demux is chosen by, before its first media.
    const std::vector<std::string> told = receiver.callback.snapshot();
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(told.begin(), told.begin() + 2), (std::vector<std::string>{"type 2", "first"}));
    EXPECT_EQ(talk.client.stopSession(false), -2);
    ASSERT_TRUE(talk.callback.waitForResult());
    // The talk's end ends its return audio.
    ASSERT_TRUE(receiver.callback.waitForResult());
    EXPECT_EQ(receiver.callback.resultList(), (std::vector<int32_t>{0}));
}

// On a multitrans device the return audio comes as '$' frames on the talk's
// connection, on whatever channel the device picks: the receiver gets them
// as they came, for its RTP demux.
TEST(NetDeviceSessionTalk, MultitransReturnAudioRidesOnTheTalkWhateverItsChannel) {
    halvo::test::TempDir cues;
    const std::string joined = cues.file("joined");
    json units = json::array({{{"cue", joined}}});
    std::string returned;
    for (int i = 0; i < 6; ++i) {
        const int channel = i % 2 == 0 ? 6 : 7;
        const char fill = static_cast<char>('a' + i);
        units.push_back({{"frame", {{"channel", channel}, {"size", 320}, {"fill", std::string(1, fill)}}}});
        returned += std::string{'$', static_cast<char>(channel), '\x01', '\x40'} + std::string(320, fill);
    }
    // A frame is taken once the next one's start is seen.
    returned.resize(returned.size() - 324);
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multitrans"},
         {"auth", "none"},
         {"answers",
          {{"talk",
            {{"params",
              {{"error_code", 0},
               {"session_id", "5"},
               {"interleaved", json::array({{{"channel", 0}, {"interleaved_id", "6"}}})}}},
             {"session", 5},
             {"then", units}}},
           {"stop", {{"params", {{"error_code", 0}}}, {"session", 5}}}}}}))
        << camera.sim.error();
    halvo::test::LogCapture log;
    Rig rig;
    ASSERT_TRUE(rig.started);
    BufferedSession receiver(rig.driver.service, sendingSession(camera.sim.port("media"), 5, "2.0"));
    ASSERT_EQ(receiver.client.startSession(), 0);
    BufferedSession talk(rig.driver.service, sendingSession(camera.sim.port("media"), 3, "2.0"));
    ASSERT_EQ(talk.client.startSession(), 0);
    // The frames wait for the receiver to join, or they would go to nobody.
    std::string logged;
    ASSERT_TRUE(halvo::test::waitUntil([&] {
        logged += log.take();
        return logged.find("receives the return audio of talk") != std::string::npos;
    }));
    ASSERT_TRUE(halvo::test::writeWholeFile(joined, "go"));
    ASSERT_TRUE(receiver.callback.waitForEvent("first"));
    ASSERT_TRUE(
        halvo::test::waitUntil([&] { return halvo::test::p2p::peekAll(*receiver.buffer).size() >= returned.size(); }));
    EXPECT_EQ(halvo::test::p2p::peekAll(*receiver.buffer), returned);
    EXPECT_EQ(talk.client.stopSession(false), -2);
    ASSERT_TRUE(talk.callback.waitForResult());
    EXPECT_EQ(talk.callback.resultList(), (std::vector<int32_t>{0}));
    ASSERT_TRUE(receiver.callback.waitForResult());
    EXPECT_EQ(receiver.callback.resultList(), (std::vector<int32_t>{0}));
}

// With no talk to join within 20 s (on the service's clock) the return
// audio fails.
TEST(NetDeviceSessionTalk, ReturnAudioWithoutATalkFailsAfterTwentySeconds) {
    std::atomic<int64_t> now{7000000};
    Rig rig([&now] { return now.load(); });
    ASSERT_TRUE(rig.started);
    BufferedSession receiver(rig.driver.service, sendingSession(1, 5, "1.0"), std::string(), 1 << 16);
    ASSERT_EQ(receiver.client.startSession(), 0);
    rig.driver.onThread([] {});
    now += 19999;
    rig.driver.onThread([] {});
    rig.driver.onThread([] {});
    EXPECT_TRUE(receiver.callback.resultList().empty());
    now += 2;
    ASSERT_TRUE(receiver.callback.waitForResult());
    EXPECT_EQ(receiver.callback.resultList(), (std::vector<int32_t>{-600741}));
}

// A talk to a plain HTTP device: the pipe is asked for the audio stream
// and the bytes go as they are, every one of them before the stop ends it.
TEST(NetDeviceSessionTalk, HttpTalkSendsTheBytesThemselves) {
    halvo::test::ServiceDriver driver;
    halvo::test::ScriptedPipeManager pipes;
    driver.service.setPipeManager(&pipes);
    std::string bytes;
    for (int i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7) & 0xFF);
    BufferedSession talk(driver.service, sendingSession(1, 3, "0.5"), bytes);
    ASSERT_EQ(talk.client.startSession(), 0);
    halvo::test::ScriptedPipeManager::Request request;
    ASSERT_TRUE(pipes.waitForRequest(0, request));
    EXPECT_EQ(request.args->streamType, 2);  // the audio stream
    auto connection = halvo::test::ScriptedPipeManager::answer(request, knet::npm::kLocalBit);
    EXPECT_EQ(talk.client.stopSession(false), -2);
    ASSERT_TRUE(talk.callback.waitForResult());
    EXPECT_EQ(talk.callback.resultList(), (std::vector<int32_t>{0}));
    EXPECT_EQ(md5Hex(halvo::test::p2p::peekAll(*connection.send)), md5Hex(bytes));
    driver.stop();
}

// The parts a client wrote on its multipart connection (boundary
// "client"), and whether its end tag followed them.
struct ClientParts {
    std::vector<std::string> commands;  // the JSON parts' command or notice names, in order
    std::string media;                  // the media parts' bodies, joined
    bool ended = false;
    bool afterEnd = false;  // anything written after the end tag
};

ClientParts clientParts(const std::string& sent) {
    ClientParts out;
    size_t at = 0;
    static const std::string kPart = "--client\r\n";
    static const std::string kEnd = "--client--\r\n";
    while (at < sent.size()) {
        if (sent.compare(at, kEnd.size(), kEnd) == 0) {
            out.ended = true;
            out.afterEnd = at + kEnd.size() < sent.size();
            break;
        }
        if (sent.compare(at, kPart.size(), kPart) != 0) break;
        const size_t headEnd = sent.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) break;
        const std::string head = sent.substr(at, headEnd - at);
        const size_t lengthAt = head.find("Content-Length: ");
        if (lengthAt == std::string::npos) break;
        const size_t length = std::stoul(head.substr(lengthAt + 16));
        const std::string body = sent.substr(headEnd + 4, length);
        if (head.find("Content-Type: application/json") != std::string::npos) {
            const json text = json::parse(body, nullptr, false);
            std::string name;
            if (text.is_object() && text.value("type", "") == "notification") {
                name = text["params"].value("event_type", "");
            } else if (text.is_object() && text.contains("params")) {
                for (const auto& [key, value] : text["params"].items()) {
                    if (key != "method") name = key;
                }
            }
            out.commands.push_back(name);
        } else {
            out.media += body;
        }
        at = headEnd + 4 + length + 2;
    }
    return out;
}

// A stop while the device has not yet named the talk's session: a
// graceful one waits for its reply and sends every byte before
// "stream_finish" and "stop"; an immediate one sends "stop" and the end
// tag at once (there is no device session to finish yet), and the reply
// that comes after sends nothing.
struct PlayTypeListener : NetDeviceClient::BusinessListener {
    void onPlayType(const SessionKey&, int32_t type) override { types.push_back(type); }
    std::vector<int32_t> types;  // the session's service thread only
};

// A talk stopped before the device grants it is not reported as playing
// again by the late grant; what was queued still drains on a graceful stop.
TEST(NetDeviceSessionTalk, AnImmediateStopSkipsTheSending) {
    const std::string tone = toneALaw();
    ASSERT_EQ(tone.size(), 40000u);
    struct Row {
        bool immediately;
        std::string media;
        std::vector<std::string> commands;
    };
    const std::vector<Row> rows = {
        {false, tone, {"talk", "stream_finish", "stop"}},
        {true, "", {"talk", "stop"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.immediately ? "immediately" : "gracefully");
        halvo::test::ServiceDriver driver;
        halvo::test::ScriptedPipeManager pipes;
        driver.service.setPipeManager(&pipes);
        BufferedSession talk(driver.service, sendingSession(1, 3, "1.0"), tone);
        auto listener = std::make_shared<PlayTypeListener>();
        talk.client.setBusinessListener(listener.get(), listener);
        ASSERT_EQ(talk.client.startSession(), 0);
        halvo::test::ScriptedPipeManager::Request request;
        ASSERT_TRUE(pipes.waitForRequest(0, request));
        auto connection = halvo::test::ScriptedPipeManager::answer(request, knet::npm::kLocalBit);
        const auto sent = [&] { return halvo::test::p2p::peekAll(*connection.send); };
        ASSERT_TRUE(halvo::test::waitUntil([&] { return clientParts(sent()).commands.size() == 1; }));
        EXPECT_EQ(talk.client.stopSession(row.immediately), -2);
        const std::string granted =
            json{{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}.dump();
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=camb0und\r\n\r\n"
                                  "--camb0und\r\nX-Session-Id: 1\r\nContent-Type: application/json\r\nContent-Length: " +
                                  std::to_string(granted.size()) + "\r\n\r\n" + granted + "\r\n";
        fill(*connection.recv, reply);
        ASSERT_TRUE(halvo::test::waitUntil([&] { return clientParts(sent()).ended; }));
        // The device closes the connection the client ended. The session
        // reads what came before the close first, and writes nothing after
        // its end.
        halvo::test::ScriptedPipeManager::breakPipe(request);
        ASSERT_TRUE(talk.callback.waitForResult());
        EXPECT_EQ(talk.callback.resultList(), (std::vector<int32_t>{0}));
        const ClientParts parts = clientParts(sent());
        EXPECT_EQ(parts.commands, row.commands);
        EXPECT_EQ(parts.media.size(), row.media.size());
        EXPECT_EQ(md5Hex(parts.media), md5Hex(row.media));
        EXPECT_FALSE(parts.afterEnd);
        driver.stop();
        // Told once, when the connection came, before the stop.
        EXPECT_EQ(listener->types, std::vector<int32_t>{3});
    }
}

// A multitrans talk whose reply names no interleave channel cannot send.
TEST(NetDeviceSessionTalk, MultitransTalkWithoutAnInterleaveChannelFails) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multitrans"},
                              {"auth", "none"},
                              {"answers",
                               {{"talk", {{"params", {{"error_code", 0}, {"session_id", "5"}}}, {"session", 5}}}}}}))
        << camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    BufferedSession talk(rig.driver.service, sendingSession(camera.sim.port("media"), 3, "2.0"), std::string(), 1 << 16);
    ASSERT_EQ(talk.client.startSession(), 0);
    ASSERT_TRUE(talk.callback.waitForResult());
    EXPECT_EQ(talk.callback.resultList(), (std::vector<int32_t>{-600741}));
}

}  // namespace
