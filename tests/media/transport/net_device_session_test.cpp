// Media sessions end to end: a client asks the service, its business takes
// a pipe from a real pipe manager over the local road to the camera
// simulator on 127.0.0.1 and writes the stream into the client's data
// buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/net_device_business.h"
#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/free_port.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::RecordingCallback;
using halvo::test::ScenarioCamera;
using halvo::test::ServiceDriver;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;

// The service's driver outlives the pipe manager, whose callbacks post to it.
using Rig = halvo::test::SessionRig;

// A session of `sessionType` toward a plain HTTP streaming device at `port`.
SessionParam sessionFor(int port, int32_t sessionType, const std::string& devId = "DEV-S1") {
    SessionParam p = halvo::test::localSession(port, sessionType, devId);
    p.devParam->userName = "admin";
    p.devParam->password = "secret";
    return p;
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string takeAll(const knet::p2p::LockedBuffer& buffer) { return halvo::test::p2p::peekAll(buffer); }

// The request lines of the stream requests the camera got so far, once its
// log has at least `lines` lines.
std::vector<std::string> streamTargets(ScenarioCamera& camera, size_t lines = 0) {
    std::vector<std::string> targets;
    for (const auto& j : camera.log("media", lines)) {
        const std::string request = j.value("request", "");
        targets.push_back(request.substr(0, request.find("\r\n")));
    }
    return targets;
}

// A camera that streams a transport stream file over plain HTTP and closes
// as `close` says ("client", or once the cue file exists).
struct TsCamera {
    halvo::test::TempDir media;
    std::string file;
    std::string cue = media.file("cue");
    ScenarioCamera camera;
    void giveCue() { std::ofstream(cue) << "go"; }
    void takeCue() { std::remove(cue.c_str()); }
    bool start(const std::string& close = "client") {
        file = media.file("clip.ts");
        auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                                             "testsrc2=size=320x240:rate=25", "-t", "2", "-c:v", "mpeg2video",
                                             "-f", "mpegts", "-y", file});
        if (made.exitCode != 0) return false;
        return camera.start({{"kind", "http"}, {"file", file}, {"close", close == "cue" ? cue : close}});
    }
    int port() { return camera.sim.port("media"); }
};

TEST(NetDeviceSession, HttpPlaybackWritesTheDevicesStreamIntoTheDataBuffer) {
    TsCamera cam;
    ASSERT_TRUE(cam.start()) << cam.camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    struct Listener : NetDeviceClient::BusinessListener {
        std::mutex m;
        std::vector<std::string> told;  // guarded by m
        void onConnectType(const kmedia::transport::SessionKey& k, int32_t t) override {
            std::lock_guard<std::mutex> lock(m);
            told.push_back(k.deviceId + " connect " + std::to_string(t));
        }
        void onPlayType(const kmedia::transport::SessionKey& k, int32_t t) override {
            std::lock_guard<std::mutex> lock(m);
            told.push_back(k.deviceId + " play " + std::to_string(t));
        }
    };
    auto owner = std::make_shared<Listener>();
    NetDeviceClient client(&callback, sessionFor(cam.port(), 2), 1);
    client.setService(&rig.driver.service);
    client.setBusinessListener(owner.get(), owner);
    auto data = knet::p2p::LockedBuffer::create(8 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    const std::string file = readFile(cam.file);
    halvo::test::waitUntil([&] { return takeAll(*data).size() >= file.size(); });
    EXPECT_EQ(md5Hex(takeAll(*data)), md5Hex(file));
    // A plain HTTP stream is stopped by giving its pipe back.
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first", "result 0"}));
    {
        // A local pipe is a P2P connection.
        std::lock_guard<std::mutex> lock(owner->m);
        EXPECT_EQ(owner->told, (std::vector<std::string>{"DEV-S1 connect 2", "DEV-S1 play 2"}));
    }
    // The device was asked once for its stream, and its connection closed.
    const auto lines = cam.camera.log("data", 3);  // the request, the stream, the close
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].value("kind", ""), "http-close");
    const auto requests = cam.camera.log("media", 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].value("request", "").find("/stream"), std::string::npos);
    EXPECT_EQ(client.stopSession(), 0);  // ended already: nothing to stop
}

// How a live stream's connection breaks once its first media came: an HTTP
// stream closed on the test's cue, or a multipart stream whose device
// closes without the end tag after a whole part, or in the middle of one
// (whose part and its tail the session can then never take).
struct BrokenPipeCase {
    const char* name;
    std::string streamVersion;  // "" plain HTTP
    nlohmann::json multipartTail;  // the multipart units after the first media part
};

nlohmann::json mediaPartUnit(int size, const nlohmann::json& more = nlohmann::json::object()) {
    nlohmann::json part = {{"type", "video/mp2t"}, {"session", 1}, {"size", size}};
    part.update(more);
    return {{"part", part}};
}

class BrokenLivePipe : public ::testing::TestWithParam<BrokenPipeCase> {};

// A live stream that breaks after media asks to be started again, at most
// three times a minute; then the break's own code ends it.
TEST_P(BrokenLivePipe, AsksForARestartThriceAMinute) {
    const BrokenPipeCase& row = GetParam();
    TsCamera cam;
    if (row.streamVersion.empty()) {
        ASSERT_TRUE(cam.start("cue")) << cam.camera.sim.error();
    } else {
        const nlohmann::json granted = {{"type", "response"}, {"seq", 0},
                                        {"params", {{"error_code", 0}, {"session_id", "1"}}}};
        nlohmann::json units = {
            {{"part", {{"type", "application/json"}, {"session", 1}, {"body", granted.dump()}}}}, mediaPartUnit(1880)};
        for (const auto& unit : row.multipartTail) units.push_back(unit);
        units.push_back({{"close", true}});
        ASSERT_TRUE(cam.camera.start({{"kind", "multipart"},
                                      {"boundary", "camb0und"},
                                      {"read_client", true},
                                      {"await_command", "preview"},
                                      {"units", units}}))
            << cam.camera.sim.error();
    }
    std::atomic<int64_t> now{1000000};
    Rig rig([&now] { return now.load(); });
    ASSERT_TRUE(rig.started);
    SessionParam param = sessionFor(cam.port(), 1);
    if (!row.streamVersion.empty()) {
        param.devParam->deviceRecord.localVersion = row.streamVersion;
        param.devParam->streamVersion = row.streamVersion;
        param.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
    }
    // One live session that breaks once its media came; its result.
    auto breakOne = [&]() -> int32_t {
        RecordingCallback callback;
        NetDeviceClient client(&callback, param, 1);
        client.setService(&rig.driver.service);
        client.setDataBuffer(knet::p2p::LockedBuffer::create(8 << 20));
        if (client.startSession() != 0 || !callback.waitForEvent("first")) return 1;
        cam.giveCue();  // a multipart camera closes by itself
        const bool ended = callback.waitForResult();
        cam.takeCue();
        return ended ? callback.resultList().front() : 1;
    };
    std::vector<int32_t> results;
    for (int i = 0; i < 4; ++i) results.push_back(breakOne());
    EXPECT_EQ(results[0], 600703);
    EXPECT_EQ(results[1], 600703);
    EXPECT_EQ(results[2], 600703);
    EXPECT_LT(results[3], 0);
    // A minute later the device may be asked again.
    now += 60000;
    EXPECT_EQ(breakOne(), 600703);
}

INSTANTIATE_TEST_SUITE_P(
    Protocols, BrokenLivePipe,
    ::testing::Values(BrokenPipeCase{"Http", "", nlohmann::json::array()},
                      BrokenPipeCase{"MultipartOnAPartBoundary", "1.0", nlohmann::json::array()},
                      // The part announces more bytes than come before the close.
                      BrokenPipeCase{"MultipartMidPart", "1.0",
                                     nlohmann::json::array({mediaPartUnit(900, {{"length", 1880}})})},
                      BrokenPipeCase{"MultipartMidPartHead", "1.0",
                                     nlohmann::json::array({{{"raw", "--camb0und\r\nX-Session-Id: 1\r\nCont"}}})}),
    [](const ::testing::TestParamInfo<BrokenPipeCase>& info) { return std::string(info.param.name); });

// A pipe refused with an HTTP status ends the session with its media code.
// A device on the multipart protocol ends a playback, a download or a
// picture with its own notice. One whose connection breaks first (here in
// the middle of a part) cut the stream short: the session fails, so it is
// not reported or kept as finished and may be resumed.
TEST(NetDeviceSession, AMultipartRecordingEndsByItsNoticeNotByABreak) {
    const nlohmann::json granted = {{"type", "response"}, {"seq", 0},
                                    {"params", {{"error_code", 0}, {"session_id", "1"}}}};
    const nlohmann::json finished = {{"type", "notification"},
                                     {"params", {{"event_type", "stream_finish"}, {"reason", "finish"}}}};
    struct Session {
        const char* name;
        int32_t sessionType;
        const char* command;
    };
    const Session sessions[] = {{"playback", 2, "playback"}, {"download", 4, "download"}, {"photo", 8, "photo"}};
    struct Row {
        const char* name;
        nlohmann::json tail;  // after a whole media part, before the close
        bool fails;
    };
    const Row rows[] = {
        {"broken in a part", mediaPartUnit(900, {{"length", 1880}}), true},
        {"ended by its notice", {{"part", {{"type", "application/json"}, {"session", 1}, {"body", finished.dump()}}}},
         false},
    };
    for (const Session& session : sessions) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(session.name) + ", " + row.name);
            ScenarioCamera camera;
            const nlohmann::json units = {
                {{"part", {{"type", "application/json"}, {"session", 1}, {"body", granted.dump()}}}},
                mediaPartUnit(1880), row.tail, {{"close", true}}};
            ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                      {"boundary", "camb0und"},
                                      {"read_client", true},
                                      {"await_command", session.command},
                                      {"units", units}}))
                << camera.sim.error();
            Rig rig;
            ASSERT_TRUE(rig.started);
            SessionParam param = sessionFor(camera.sim.port("media"), session.sessionType);
            param.devParam->deviceRecord.localVersion = "1.0";
            param.devParam->streamVersion = "1.0";
            param.detectArgs->streamBoundary = "client";
            param.detectArgs->clientId = "17";
            RecordingCallback callback;
            NetDeviceClient client(&callback, param, 1);
            client.setService(&rig.driver.service);
            client.setDataBuffer(knet::p2p::LockedBuffer::create(8 << 20));
            ASSERT_EQ(client.startSession(), 0);
            ASSERT_TRUE(callback.waitForEvent("first"));
            ASSERT_TRUE(callback.waitForResult());
            if (row.fails) {
                EXPECT_LT(callback.resultList().front(), 0);
            } else {
                EXPECT_EQ(callback.resultList().front(), 0);
            }
        }
    }
}

TEST(NetDeviceSession, RefusedStreamRequestEndsWithTheStatusCode) {
    halvo::test::p2p::ScramblerForTests scrambler;
    ASSERT_TRUE(scrambler.ok);
    struct Row {
        int status;
        int32_t sessionType;
        int32_t code;
        bool refusedPlayback;
    };
    const Row rows[] = {
        {404, 1, -600804, false},
        {433, 2, -600727, true},
        // Only a playback is refused this way: a live view keeps its code alone.
        {433, 1, -600727, false},
        {503, 1, -600807, false},
        {500, 2, -600809, false},
        {418, 1, -600742, false},
    };
    struct Listener : NetDeviceClient::BusinessListener {
        std::atomic<int> refused{0};
        std::atomic<int> connectType{0};
        void onPlaybackRefused(const kmedia::transport::SessionKey&) override { ++refused; }
        void onConnectType(const kmedia::transport::SessionKey&, int32_t t) override { connectType = t; }
    };
    Rig rig;
    ASSERT_TRUE(rig.started);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        halvo::test::p2p::MediaRoadCamera camera("none", row.status);
        ASSERT_TRUE(camera.ok) << camera.sim.error();
        RecordingCallback callback;
        auto owner = std::make_shared<Listener>();
        NetDeviceClient client(&callback, sessionFor(camera.port, row.sessionType, "DEV-R" + std::to_string(row.status)),
                               1);
        client.setService(&rig.driver.service);
        client.setBusinessListener(owner.get(), owner);
        ASSERT_EQ(client.startSession(), 0);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"result " + std::to_string(row.code)}));
        EXPECT_EQ(owner->refused.load(), row.refusedPlayback ? 1 : 0);
        EXPECT_EQ(owner->connectType.load(), 0);
    }
}

TEST(NetDeviceSession, UnreachableDeviceFailsTheSession) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, sessionFor(halvo::test::freePort(), 1), 1);
    client.setService(&rig.driver.service);
    ASSERT_EQ(client.startSession(), 0);
    ASSERT_TRUE(callback.waitForResult());
    ASSERT_EQ(callback.resultList().size(), 1u);
    EXPECT_LT(callback.resultList()[0], 0);
    // The failed pipe is given back, so the manager lets it go.
    auto& probe = rig.road.probe;
    auto pipesLeft = [&] { return rig.road.onManager([&probe] { return probe.pipes().size(); }); };
    EXPECT_TRUE(halvo::test::waitUntil([&] { return pipesLeft() == 0; }));
}

TEST(NetDeviceSession, NoDeviceParametersFailAtOnce) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    SessionParam p = sessionFor(1, 1);
    p.devParam.reset();
    NetDeviceClient client(&callback, p, 1);
    client.setService(&rig.driver.service);
    ASSERT_EQ(client.startSession(), 0);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.resultList(), (std::vector<int32_t>{knet::npm::error::kMissingArgument}));
}

// A stop while the pipe is still being set up completes later: the pipe's
// answer gives it back and the session ends with 0, without media.
TEST(NetDeviceSession, StopDuringSetUpCompletesLater) {
    TsCamera cam;
    ASSERT_TRUE(cam.start()) << cam.camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    NetDeviceClient client(&callback, sessionFor(cam.port(), 2), 1);
    client.setService(&rig.driver.service);
    client.setDataBuffer(knet::p2p::LockedBuffer::create(8 << 20));
    ASSERT_EQ(client.startSession(), 0);
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"result 0"}));
    EXPECT_EQ(client.stopSession(), 0);
}

// A stop asked again while the first one still completes finds the session
// still stopping: it completes later too, and the one result follows. Here
// the session waits for its pipe, or for the device's answers to its start
// and its stop on a multipart stream.
TEST(NetDeviceSession, AStopAskedAgainWhileTheFirstCompletesCompletesLaterToo) {
    const auto write = [](knet::p2p::LockedBuffer& ring, const std::string& bytes) {
        ring.locked([&](kutil::container::SystemBuffer& b) {
            return b.write(bytes.data(), static_cast<int32_t>(bytes.size()));
        });
    };
    const auto reply = [](int seq) {
        const std::string text = nlohmann::json{{"type", "response"}, {"seq", seq}, {"params", {{"error_code", 0}}}}.dump();
        return "--camb0und\r\nX-Session-Id: 1\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(text.size()) + "\r\n\r\n" + text + "\r\n";
    };
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "waiting for the device" : "waiting for the pipe");
        ServiceDriver driver;
        halvo::test::ScriptedPipeManager pipes;
        driver.service.setPipeManager(&pipes);
        RecordingCallback callback;
        SessionParam p = halvo::test::localSession(0, 1, "DEV-S5");
        p.devParam->streamVersion = "1.0";
        p.detectArgs->streamBoundary = "client";
        NetDeviceClient client(&callback, p, 1);
        client.setService(&driver.service);
        client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
        ASSERT_EQ(client.startSession(), 0);
        halvo::test::ScriptedPipeManager::Request request;
        ASSERT_TRUE(pipes.waitForRequest(0, request));
        halvo::test::ScriptedPipeManager::Connection connection;
        const auto sent = [&] { return takeAll(*connection.send); };
        if (connected) {
            connection = halvo::test::ScriptedPipeManager::answer(request, knet::npm::kStunBit);
            ASSERT_TRUE(halvo::test::waitUntil([&] { return sent().find("\"preview\"") != std::string::npos; }));
        }
        EXPECT_EQ(client.stopSession(), -2);
        if (connected) {
            ASSERT_TRUE(halvo::test::waitUntil([&] { return sent().find("\"stop\"") != std::string::npos; }));
        }
        driver.onThread([] {});
        EXPECT_EQ(client.stopSession(), -2);
        EXPECT_TRUE(callback.resultList().empty());
        if (connected) {
            write(*connection.recv, "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=camb0und\r\n\r\n" +
                                        reply(0) + reply(1));
        } else {
            halvo::test::ScriptedPipeManager::answer(request, knet::npm::kStunBit);
        }
        ASSERT_TRUE(callback.waitForResult());
        driver.onThread([] {});
        EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"result 0"}));
        EXPECT_EQ(client.stopSession(), 0);
        driver.stop();
    }
}

// Client type 0: everything arrives as messages on the owner's queue, in order.
TEST(NetDeviceSession, TypeZeroClientIsToldThroughItsQueue) {
    TsCamera cam;
    ASSERT_TRUE(cam.start("cue")) << cam.camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    auto queue = std::make_shared<kutil::container::MsgQueue>(64, true);
    auto wake = std::make_shared<kutil::threads::Semaphore>();
    queue->setNotEmptySemaphore(wake);
    NetDeviceClient client(&callback, sessionFor(cam.port(), 2), 0);
    client.setService(&rig.driver.service);
    client.setMessageQueue(queue);
    client.setDataBuffer(knet::p2p::LockedBuffer::create(8 << 20));
    ASSERT_EQ(client.startSession(), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (callback.resultList().empty() && std::chrono::steady_clock::now() < until) {
        {
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(50), [&] { return queue->size() > 0; });
        }
        while (queue->size() > 0) {
            auto m = queue->pop();
            if (auto* call = dynamic_cast<kutil::container::CallbackMessage*>(m.get())) call->invoke();
        }
        // A recording ends with its connection, once its media came.
        if (callback.waitForEvent("first", 0)) cam.giveCue();
    }
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first", "result 0"}));
}

// A full owner queue does not lose the result: it goes once there is room.
// A client that is gone is told nothing.
TEST(NetDeviceSession, FullQueueGetsTheResultLaterAndAGoneClientNothing) {
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    auto queue = std::make_shared<kutil::container::MsgQueue>(1, true);
    auto filler = kutil::container::CallbackMessage::create();
    ASSERT_TRUE(queue->push(filler));
    {
        NetDeviceClient client(&callback, sessionFor(halvo::test::freePort(), 1), 0);
        client.setService(&rig.driver.service);
        client.setMessageQueue(queue);
        ASSERT_EQ(client.startSession(), 0);
        // Wait until the session has ended and waits for room.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        size_t waiting = 0;
        while (waiting == 0 && std::chrono::steady_clock::now() < until) {
            rig.driver.onThread([&] { waiting = rig.driver.service.resultsWaiting(); });
        }
        ASSERT_EQ(waiting, 1u);
        ASSERT_EQ(queue->size(), 1);
        queue->pop();  // room for the result
        std::shared_ptr<kutil::container::Message> told;
        while (std::chrono::steady_clock::now() < until && queue->size() == 0) rig.driver.onThread([] {});
        ASSERT_EQ(queue->size(), 1);
        told = queue->pop();
        auto* call = dynamic_cast<kutil::container::CallbackMessage*>(told.get());
        ASSERT_NE(call, nullptr);
        call->invoke();
        EXPECT_EQ(callback.resultList().size(), 1u);

        // A second session whose owner leaves before the message runs.
        RecordingCallback gone;
        auto second = std::make_unique<NetDeviceClient>(&gone, sessionFor(halvo::test::freePort(), 1), 0);
        second->setService(&rig.driver.service);
        second->setMessageQueue(queue);
        ASSERT_EQ(second->startSession(), 0);
        while (std::chrono::steady_clock::now() < until && queue->size() == 0) rig.driver.onThread([] {});
        ASSERT_EQ(queue->size(), 1);
        second.reset();
        auto late = queue->pop();
        dynamic_cast<kutil::container::CallbackMessage*>(late.get())->invoke();
        EXPECT_TRUE(gone.resultList().empty());
    }
}

// On a plain HTTP stream a seek or a new resolution is a new stream
// request on a new pipe; the session goes on into the same data buffer.
TEST(NetDeviceSession, HttpSeekResolutionAndChannelsAreNewStreamRequests) {
    TsCamera cam;
    ASSERT_TRUE(cam.start()) << cam.camera.sim.error();
    Rig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback callback;
    SessionParam p = sessionFor(cam.port(), 2);
    p.detectArgs->clientId = "c7";
    p.detectArgs->startTime = 1700000000000;
    NetDeviceClient client(&callback, p, 1);
    client.setService(&rig.driver.service);
    auto data = knet::p2p::LockedBuffer::create(8 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    const size_t size = readFile(cam.file).size();
    ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= size; }));
    kmedia::player::PlayOptions seek;
    seek.startTime = 1700000100000;
    ASSERT_EQ(client.changePlayOptions(seek), 0);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= 2 * size; }));
    ASSERT_EQ(client.changeResolution(0), 0);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= 3 * size; }));
    ASSERT_EQ(client.changeChannels({3}, {0}), 0);
    ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= 4 * size; }));
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first", "result 0"}));
    // Each request gives three lines: the request, the stream, the close.
    const std::vector<std::string> targets = streamTargets(cam.camera, 12);
    ASSERT_EQ(targets.size(), 4u);
    EXPECT_NE(targets[0].find("start_time=1700000000"), std::string::npos) << targets[0];
    EXPECT_NE(targets[1].find("start_time=1700000100"), std::string::npos) << targets[1];
    EXPECT_NE(targets[2].find("start_time=1700000100"), std::string::npos) << targets[2];
    // The channel change asks for the new channel set.
    EXPECT_NE(targets[3].find("start_time=1700000100"), std::string::npos) << targets[3];
    EXPECT_TRUE(targets[3].find("channels=3") != std::string::npos || targets[3].find("channel=3") != std::string::npos)
        << targets[3];
    EXPECT_EQ(targets[0].find("channels=3"), std::string::npos) << targets[0];
}

// A plain HTTP stream is asked for with the pipe: a seek, a quality or a
// channel change made while that pipe is still being set up would not be
// in the stream it brings. So the pipe that comes is given back and the
// stream asked for again with the change; a quality is told the listener
// then, as when it changes while streaming.
TEST(NetDeviceSession, AnHttpChangeWhileThePipeIsSetUpIsAskedForAgain) {
    struct Row {
        const char* name;
        std::function<int(NetDeviceClient&)> change;
        std::function<bool(const knet::npm::NetworkStartDetectArgs&)> asked;
        std::vector<std::string> told;
    };
    const std::vector<Row> rows = {
        {"seek",
         [](NetDeviceClient& c) {
             kmedia::player::PlayOptions seek;
             seek.startTime = 1700000100000;
             return c.changePlayOptions(seek);
         },
         [](const knet::npm::NetworkStartDetectArgs& a) { return a.startTime == 1700000100000; },
         {}},
        {"quality", [](NetDeviceClient& c) { return c.changeResolution(0); },
         [](const knet::npm::NetworkStartDetectArgs& a) { return a.resolution == 0; }, {"resolution 0"}},
        {"channels", [](NetDeviceClient& c) { return c.changeChannels({3}, {0}); },
         [](const knet::npm::NetworkStartDetectArgs& a) { return a.channels == std::vector<int32_t>{3}; }, {}},
    };
    struct Listener : NetDeviceClient::BusinessListener {
        std::mutex m;
        std::vector<std::string> told;  // guarded by m
        void onResolution(const kmedia::transport::SessionKey&, int32_t r) override {
            std::lock_guard<std::mutex> lock(m);
            told.push_back("resolution " + std::to_string(r));
        }
        std::vector<std::string> snapshot() {
            std::lock_guard<std::mutex> lock(m);
            return told;
        }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ServiceDriver driver;
        halvo::test::ScriptedPipeManager pipes;
        driver.service.setPipeManager(&pipes);
        RecordingCallback callback;
        SessionParam p = halvo::test::localSession(0, 2, "DEV-S6");
        p.detectArgs->startTime = 1700000000000;
        p.detectArgs->resolution = 1;
        auto listener = std::make_shared<Listener>();
        NetDeviceClient client(&callback, p, 1);
        client.setService(&driver.service);
        client.setBusinessListener(listener.get(), listener);
        auto data = knet::p2p::LockedBuffer::create(1 << 20);
        client.setDataBuffer(data);
        ASSERT_EQ(client.startSession(), 0);
        halvo::test::ScriptedPipeManager::Request first;
        ASSERT_TRUE(pipes.waitForRequest(0, first));
        ASSERT_FALSE(row.asked(*first.args));
        ASSERT_EQ(row.change(client), 0);
        driver.onThread([] {});
        auto stale = halvo::test::ScriptedPipeManager::answer(first, knet::npm::kStunBit);
        driver.onThread([] {});
        halvo::test::ScriptedPipeManager::Request again;
        ASSERT_TRUE(pipes.waitForRequest(1, again, 0)) << "the change is asked for";
        EXPECT_TRUE(row.asked(*again.args));
        EXPECT_TRUE(pipes.waitForStop(first.pipeId, 0));
        // The stream of the new request is the session's.
        auto connection = halvo::test::ScriptedPipeManager::answer(again, knet::npm::kStunBit);
        const std::string bytes(1880, '\x47');
        connection.recv->locked([&](kutil::container::SystemBuffer& b) { return b.write(bytes.data(), 1880); });
        ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= bytes.size(); }));
        EXPECT_EQ(listener->snapshot(), row.told);
        EXPECT_EQ(client.stopSession(), -2);
        ASSERT_TRUE(callback.waitForResult());
        EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first", "result 0"}));
        driver.stop();
    }
}

// A session started again, after its stream ended or to restart a broken
// live one, asks for what was changed on the session before it.
TEST(NetDeviceSession, ASessionStartedAgainAsksForTheChangesMadeBefore) {
    struct Row {
        const char* name;
        int32_t sessionType;
        std::function<int(NetDeviceClient&)> change;
        bool changeWhileStreaming;  // else once the stream ended
        int32_t result;             // how the first stream ended
        const char* asked;          // in the request of the session started again
    };
    const std::vector<Row> rows = {
        {"a seek after the end of a playback", 2,
         [](NetDeviceClient& c) {
             kmedia::player::PlayOptions seek;
             seek.startTime = 1700000555000;
             return c.changePlayOptions(seek);
         },
         false, 0, "start_time=1700000555"},
        {"new channels after the end of a playback", 2,
         [](NetDeviceClient& c) { return c.changeChannels({3}, {0}); }, false, 0, "channels=3"},
        {"a resolution, then a broken preview restarts", 1, [](NetDeviceClient& c) { return c.changeResolution(0); },
         true, 600703, "resolution=vga"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TsCamera cam;
        ASSERT_TRUE(cam.start("cue")) << cam.camera.sim.error();
        Rig rig;
        ASSERT_TRUE(rig.started);
        RecordingCallback callback;
        SessionParam p = sessionFor(cam.port(), row.sessionType);
        p.detectArgs->clientId = "c7";
        p.detectArgs->startTime = 1700000000000;
        p.detectArgs->resolution = 1;
        NetDeviceClient client(&callback, p, 1);
        client.setService(&rig.driver.service);
        auto data = knet::p2p::LockedBuffer::create(8 << 20);
        client.setDataBuffer(data);
        ASSERT_EQ(client.startSession(), 0);
        const size_t size = readFile(cam.file).size();
        size_t requests = 1;
        ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= size; }));
        if (row.changeWhileStreaming) {
            // A plain HTTP stream takes the change as a new stream request.
            ASSERT_EQ(row.change(client), 0);
            ++requests;
            ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= 2 * size; }));
        }
        cam.giveCue();
        ASSERT_TRUE(callback.waitForResult());
        cam.takeCue();
        EXPECT_EQ(callback.resultList().front(), row.result);
        if (!row.changeWhileStreaming) row.change(client);  // an ended session has nothing to hear
        ASSERT_EQ(client.startSession(), 0);
        ++requests;
        ASSERT_TRUE(halvo::test::waitUntil([&] { return streamTargets(cam.camera).size() >= requests; }));
        const std::vector<std::string> targets = streamTargets(cam.camera);
        EXPECT_EQ(targets.front().find(row.asked), std::string::npos) << targets.front();
        EXPECT_NE(targets.back().find(row.asked), std::string::npos) << targets.back();
    }
}

// A quality picked while the connection is still being set up goes out
// with the session's start; the device's grant of that start is what
// confirms it, so the listener hears it then, once, as after a live change.
TEST(NetDeviceSession, AResolutionPickedBeforeTheStreamIsToldOnceTheStartIsGranted) {
    struct Road {
        const char* name;
        const char* streamVersion;
    };
    const Road roads[] = {{"multipart", "1.0"}, {"multitrans", "2.0"}};
    const auto write = [](knet::p2p::LockedBuffer& ring, const std::string& bytes) {
        ring.locked([&](kutil::container::SystemBuffer& b) {
            return b.write(bytes.data(), static_cast<int32_t>(bytes.size()));
        });
    };
    const auto cseqs = [](const std::string& text) {
        std::vector<std::string> out;
        static const std::regex line("CSeq: (\\d+)\r\n");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
            out.push_back((*it)[1]);
        }
        return out;
    };
    struct Listener : NetDeviceClient::BusinessListener {
        std::mutex m;
        std::vector<std::string> told;  // guarded by m
        void onResolution(const kmedia::transport::SessionKey& k, int32_t r) override { add(k, "resolution", r); }
        void onPlayType(const kmedia::transport::SessionKey& k, int32_t t) override { add(k, "play", t); }
        void add(const kmedia::transport::SessionKey& k, const char* what, int32_t value) {
            std::lock_guard<std::mutex> lock(m);
            told.push_back(k.deviceId + " " + what + " " + std::to_string(value));
        }
        std::vector<std::string> snapshot() {
            std::lock_guard<std::mutex> lock(m);
            return told;
        }
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        ServiceDriver driver;
        halvo::test::ScriptedPipeManager pipes;
        driver.service.setPipeManager(&pipes);
        RecordingCallback callback;
        SessionParam p = halvo::test::localSession(0, 1, "DEV-S3");
        p.devParam->streamVersion = road.streamVersion;
        p.detectArgs->channels = {0};
        p.detectArgs->streamBoundary = "client";
        p.detectArgs->resolution = 1;
        auto listener = std::make_shared<Listener>();
        NetDeviceClient client(&callback, p, 1);
        client.setService(&driver.service);
        client.setBusinessListener(listener.get(), listener);
        client.setDataBuffer(knet::p2p::LockedBuffer::create(1 << 20));
        ASSERT_EQ(client.startSession(), 0);
        halvo::test::ScriptedPipeManager::Request request;
        ASSERT_TRUE(pipes.waitForRequest(0, request));
        ASSERT_EQ(client.changeResolution(0), 0);
        auto connection = halvo::test::ScriptedPipeManager::answer(request, knet::npm::kStunBit);
        const auto sent = [&] { return takeAll(*connection.send); };
        const auto asked = [&] { return sent().find("\"preview\":{\"channels\":[0]") != std::string::npos; };
        nlohmann::json params = {{"error_code", 0}, {"session_id", "1"}};
        if (std::string(road.name) == "multipart") {
            ASSERT_TRUE(halvo::test::waitUntil(asked));
            const std::string reply = nlohmann::json{{"type", "response"}, {"seq", 0}, {"params", params}}.dump();
            write(*connection.recv, "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=camb0und\r\n\r\n"
                                    "--camb0und\r\nX-Session-Id: 1\r\nContent-Type: application/json\r\n"
                                    "Content-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply + "\r\n");
        } else {
            ASSERT_TRUE(halvo::test::waitUntil([&] { return !cseqs(sent()).empty(); }));
            write(*connection.recv, "RTSP/1.0 200 OK\r\nCSeq: " + cseqs(sent())[0] + "\r\n\r\n");
            ASSERT_TRUE(halvo::test::waitUntil([&] { return asked() && cseqs(sent()).size() >= 2; }));
            params["interleaved"] = nlohmann::json::array({{{"channel", 0}, {"interleaved_id", "2-3"}}});
            params["av_config"] = nlohmann::json::array({{{"channel", 0}, {"video_codec", "H264"}}});
            const std::string reply = nlohmann::json{{"type", "response"}, {"seq", 0}, {"params", params}}.dump();
            write(*connection.recv, "RTSP/1.0 200 OK\r\nCSeq: " + cseqs(sent())[1] + "\r\nX-Session-Id: 1\r\n" +
                                        "Content-Length: " + std::to_string(reply.size()) + "\r\n\r\n" + reply);
        }
        // The connection and then the grant each report the session as playing.
        ASSERT_TRUE(halvo::test::waitUntil([&] {
            const auto told = listener->snapshot();
            return std::count(told.begin(), told.end(), "DEV-S3 play 1") >= 2;
        }));
        EXPECT_NE(sent().find("\"resolutions\":[\"VGA\"]"), std::string::npos) << sent();
        EXPECT_EQ(sent().find("change_resolutions"), std::string::npos) << sent();
        EXPECT_EQ(listener->snapshot(),
                  (std::vector<std::string>{"DEV-S3 play 1", "DEV-S3 resolution 0", "DEV-S3 play 1"}));
        client.stopSession(true);
        driver.stop();
    }
}

// A request that may punch or relay is answered by an idle STUN pipe that
// is already connected: it comes under its own id, and the relay asked for
// under the request's id may bring nothing. The session plays on the STUN
// pipe and gives back the request's own.
TEST(NetDeviceSession, AConnectedStunPipeAnsweringTheRequestIsTheSessionsPipe) {
    std::atomic<int64_t> now{1000};
    ServiceDriver driver([&now] { return now.load(); });
    halvo::test::ScriptedPipeManager pipes;
    driver.service.setPipeManager(&pipes);
    RecordingCallback callback;
    SessionParam p = halvo::test::localSession(0, 1, "DEV-S2");
    p.devParam->tryType = knet::npm::kRelayBit | knet::npm::kStunBit;
    NetDeviceClient client(&callback, p, 1);
    client.setService(&driver.service);
    auto data = knet::p2p::LockedBuffer::create(1 << 20);
    client.setDataBuffer(data);
    ASSERT_EQ(client.startSession(), 0);
    halvo::test::ScriptedPipeManager::Request request;
    ASSERT_TRUE(pipes.waitForRequest(0, request));
    halvo::test::ScriptedPipeManager::Request stun = request;
    stun.pipeId = 77;
    auto connection = halvo::test::ScriptedPipeManager::answer(stun, knet::npm::kStunBit);
    const std::string bytes(1880, '\x47');
    connection.recv->locked([&](kutil::container::SystemBuffer& b) { return b.write(bytes.data(), 1880); });
    ASSERT_TRUE(halvo::test::waitUntil([&] { return takeAll(*data).size() >= bytes.size(); }));
    EXPECT_TRUE(pipes.waitForStop(request.pipeId));
    // Past the wait for a pipe, the session still plays.
    now += 60001;
    driver.onThread([] {});
    driver.onThread([] {});
    const std::vector<int32_t> stopped = pipes.stopped();
    EXPECT_EQ(std::find(stopped.begin(), stopped.end(), 77), stopped.end());
    EXPECT_EQ(callback.snapshot(), (std::vector<std::string>{"type 1", "first"}));
    EXPECT_EQ(client.stopSession(), -2);
    ASSERT_TRUE(callback.waitForResult());
    EXPECT_TRUE(pipes.waitForStop(77));
    driver.stop();
}

}  // namespace
