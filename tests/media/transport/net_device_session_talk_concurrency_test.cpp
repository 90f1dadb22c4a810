// A talk and a preview of one device at once: the talk's writer fills its
// send buffer on one thread, the preview's reader empties its data buffer
// on another, and a third stops both while the service sends and receives
// on its own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "media/transport/net_device_client.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/run_together.h"

namespace {

using halvo::test::RecordingCallback;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

SessionParam session(int port, int32_t sessionType) {
    SessionParam p;
    p.sessionType = sessionType;
    p.detectArgs = std::make_shared<knet::npm::NetworkStartDetectArgs>();
    p.detectArgs->devId = "DEV-TP";
    p.detectArgs->channels = {0};
    p.detectArgs->audioMode = 0;
    p.detectArgs->streamBoundary = "client";
    p.devParam = std::make_shared<knet::npm::NPMDevParam>();
    p.devParam->tryType = knet::npm::kLocalBit;
    p.devParam->deviceIp = "127.0.0.1";
    p.devParam->deviceRecord.devId = "DEV-TP";
    p.devParam->deviceRecord.devicePort = port;
    p.devParam->deviceRecord.localVersion = "1.0";
    p.devParam->streamVersion = "1.0";
    return p;
}

TEST(NetDeviceSessionTalkConcurrency, TalkAndPreviewOfOneDeviceStoppedFromAThirdThread) {
    const json reply = {
        {"part",
         {{"type", "application/json"},
          {"session", 1},
          {"body", json{{"type", "response"}, {"seq", 0}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}.dump()}}}};
    json units = {reply};
    for (int i = 0; i < 64; ++i) units.push_back({{"part", {{"type", "video/mp2t"}, {"session", 1}, {"size", 1880}}}});
    halvo::test::ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "multipart"}, {"boundary", "camb0und"}, {"read_client", true}, {"units", units}}))
        << camera.sim.error();
    halvo::test::SessionRig rig;
    ASSERT_TRUE(rig.started);
    RecordingCallback talkCallback;
    RecordingCallback previewCallback;
    NetDeviceClient talk(&talkCallback, session(camera.sim.port("media"), 3), 1);
    NetDeviceClient preview(&previewCallback, session(camera.sim.port("media"), 1), 1);
    talk.setService(&rig.driver.service);
    preview.setService(&rig.driver.service);
    auto sendBuffer = knet::p2p::LockedBuffer::create(1 << 18);
    auto dataBuffer = knet::p2p::LockedBuffer::create(1 << 18);
    talk.setDataBuffer(sendBuffer);
    preview.setDataBuffer(dataBuffer);
    ASSERT_EQ(talk.startSession(), 0);
    ASSERT_EQ(preview.startSession(), 0);

    std::atomic<bool> stopped{false};
    int talkStop = 0;
    int previewStop = 0;
    halvo::test::runTogether(3, [&](int t) {
        if (t == 0) {
            // The talk's writer, as its output's multiplexer.
            const std::string chunk(320, '\x55');
            while (!stopped) {
                sendBuffer->locked([&](kutil::container::SystemBuffer& b) {
                    if (b.writableSize() >= 320) b.write(chunk.data(), 320);
                    return 0;
                });
                halvo::test::waitUntil([&] { return stopped.load(); }, 20);  // a 20 ms pace, as a microphone's
            }
        } else if (t == 1) {
            // The preview's reader, as its demux.
            while (!stopped) {
                dataBuffer->locked([](kutil::container::SystemBuffer& b) { return b.consume(b.readableSize()); });
                halvo::test::waitUntil([&] { return stopped.load(); }, 20);
            }
        } else {
            EXPECT_TRUE(talkCallback.waitForEvent("first"));
            EXPECT_TRUE(previewCallback.waitForEvent("first"));
            talkStop = talk.stopSession(false);
            previewStop = preview.stopSession(false);
            EXPECT_TRUE(talkCallback.waitForResult());
            EXPECT_TRUE(previewCallback.waitForResult());
            stopped = true;
        }
    });
    EXPECT_EQ(talkStop, -2);
    EXPECT_EQ(previewStop, -2);
    EXPECT_EQ(talkCallback.resultList(), (std::vector<int32_t>{0}));
    EXPECT_EQ(previewCallback.resultList(), (std::vector<int32_t>{0}));
    rig.driver.stop();
}

}  // namespace
