// The device source over the real session layer and the local road to the
// camera simulator, driven the way an engine drives it: a playback that
// ends by time or does not (by protocol and playback version), a seek
// after the end that asks the camera again, a preview ended by the end time
// of its start arguments, a photo that arrives as one JPEG and a download
// whose bytes are the camera's.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "media/player/data_source_net_device.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/scripted_pipe_manager.h"
#include "tests/media/transport/session_support.h"
#include "tests/net/p2p/media_road_camera.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::ScenarioCamera;
using halvo::test::TempDir;
using kmedia::player::DataSource;
using kmedia::player::DataSourceNetDevice;
using kmedia::player::MediaInfo;
using kmedia::transport::NetDeviceClient;
using kmedia::transport::SessionParam;
using nlohmann::json;

constexpr int64_t kUtc0 = 1700000000000;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string md5Hex(const std::string& bytes) { return halvo::test::runCommand({"md5sum"}, bytes).out.substr(0, 32); }

// The camera closes its HTTP stream once this file exists. A stream closed
// while the pipe is still being reported connected is never reported broken,
// so the tests close only after the first bytes came.
void giveCue(const std::string& path) { std::ofstream(path) << "go"; }

json part(const json& members) { return {{"part", members}}; }

// A source on the rig's service with an engine's buffer and queues, driven
// on the test's thread; what it tells is recorded.
class SourceRun : public DataSource::StatusListener {
public:
    SourceRun(halvo::test::SessionRig& rig, const SessionParam& param, bool demux = true)
        : SourceRun(rig.driver, param, demux) {}
    SourceRun(halvo::test::ServiceDriver& driver, const SessionParam& param, bool demux = true) {
        source = std::make_shared<DataSourceNetDevice>(param, 1, halvo::test::clientsOn(&driver.service));
        buffer->allocate(1 << 20);
        source->dataId = 3;
        source->demuxEnabled = demux;
        source->setStatusListener(this);
        source->setWakeEvent(wake);
        source->setDataBuffer(buffer);
    }
    ~SourceRun() override { source.reset(); }

    void onSourceStopped(int32_t) override { events.push_back("stopped"); }
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        events.push_back("status " + std::to_string(status) + " " + std::to_string(error));
    }
    void onMediaChanged(int32_t, int32_t programId, int32_t, const MediaInfo*) override {
        source->setProgramQueues(programId, video, audio);
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t value) override { events.push_back("notify " + std::to_string(value)); }

    int32_t play(int64_t startTime = -1) {
        kmedia::player::PlayParams params;
        params.startTime = startTime;
        return source->play(&params);
    }
    bool told(const std::string& event, long times = 1) const {
        return std::count(events.begin(), events.end(), event) >= times;
    }

    // Processes the source until `done` holds; false at the deadline.
    bool runUntil(const std::function<bool()>& done, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) {
                std::cerr << "told: " << ::testing::PrintToString(events) << ", frames " << frames.size()
                          << ", bytes " << bytes.size() << ", received " << source->receivedBytes() << "\n";
                return false;
            }
            const uint64_t seen = signals();
            source->process();
            for (auto& f : halvo::test::takeFrames(*video)) frames.push_back(std::move(f));
            halvo::test::takeFrames(*audio);
            if (!source->demuxEnabled && buffer->readableSize() > 0) {
                std::string chunk(static_cast<size_t>(buffer->readableSize()), '\0');
                buffer->peek(0, static_cast<int32_t>(chunk.size()), &chunk[0]);
                buffer->consume(static_cast<int32_t>(chunk.size()));
                bytes += chunk;
                continue;
            }
            if (!source->isIdle()) continue;
            const int64_t wait = std::min<int64_t>(source->nextWakeTime(), 20);
            wake->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait));
        }
        return true;
    }

    std::shared_ptr<kutil::threads::Semaphore> wake = std::make_shared<kutil::threads::Semaphore>();
    std::shared_ptr<kutil::container::SystemBuffer> buffer = std::make_shared<kutil::container::SystemBuffer>();
    std::shared_ptr<kutil::container::ESBufferQueue> video = halvo::test::makeEsQueue(512, 32u << 20);
    std::shared_ptr<kutil::container::ESBufferQueue> audio = halvo::test::makeEsQueue(512, 8u << 20);
    std::shared_ptr<DataSourceNetDevice> source;
    std::vector<std::string> events;
    std::vector<halvo::test::QueuedFrame> frames;
    std::string bytes;

private:
    uint64_t signals() {
        std::lock_guard<std::mutex> lock(wake->mutex);
        return wake->notified;
    }
};

class DeviceSourceSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig.started);
        clip = dir.file("clip.ts");
        auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=s=320x240:r=25", "-t", "2", "-c:v", "libx264", "-g", "25",
                                             "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error",
                                             "-f", "mpegts", clip});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    TempDir dir;
    std::string clip;
    halvo::test::SessionRig rig;
};

// A multipart playback ends by time only with playback version "1.0"; the
// camera keeps its stream open, so only the clock can end it.
TEST_F(DeviceSourceSessionTest, MultipartPlaybackEndsByTimeOnlyForTheFirstVersion) {
    struct Row {
        const char* playbackVersion;
        bool endsByTime;
    };
    for (const Row& row : {Row{"1.0", true}, Row{"1.1", false}}) {
        SCOPED_TRACE(row.playbackVersion);
        ScenarioCamera camera;
        ASSERT_TRUE(camera.start({{"kind", "multipart"},
                                  {"boundary", "camb0und"},
                                  {"read_client", true},
                                  {"units", {halvo::test::startReplyPart(), {{"stream", {{"file", clip}, {"session", 1}}}}}}}))
            << camera.sim.error();
        SessionParam param = halvo::test::deviceSession(camera.sim.port("media"), 2, "1.0", "DEV-D2");
        param.playbackVersion = row.playbackVersion;
        param.detectArgs->startTime = kUtc0;
        param.detectArgs->endTime = kUtc0 + 1500;
        SourceRun run(rig, param);
        EXPECT_EQ(run.source->endTime(), row.endsByTime ? kUtc0 + 1500 : -1);
        ASSERT_EQ(run.play(kUtc0), 0);
        ASSERT_TRUE(run.runUntil([&] { return run.told("notify 3"); }));
        const int64_t passed = run.source->lastRenderClock() + 1501;
        // The source gets one more pass once the time is up: on a loaded
        // machine the loop may first look at the clock well past the end,
        // and the verdict must not hang on which of the two looked first.
        bool timeUp = false;
        ASSERT_TRUE(run.runUntil([&] {
            if (run.told("status 3 1") || timeUp) return true;
            timeUp = run.source->nowMs() > passed;
            return false;
        }));
        ASSERT_TRUE(run.runUntil([&] { return run.source->nowMs() > passed; }));
        EXPECT_EQ(run.told("status 3 1"), row.endsByTime);
        if (!row.endsByTime) {
            EXPECT_EQ(run.source->stop(), -1);
            ASSERT_TRUE(run.runUntil([&] { return run.told("stopped"); }));
        }
        EXPECT_FALSE(run.frames.empty());
    }
}

// An HTTP preview takes the end time of its start arguments.
TEST_F(DeviceSourceSessionTest, HttpPreviewEndsAtTheEndTimeOfItsArguments) {
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"close", "client"}})) << camera.sim.error();
    SessionParam param = halvo::test::deviceSession(camera.sim.port("media"), 1, "", "DEV-D2");
    param.detectArgs->endTime = kUtc0 + 800;
    SourceRun run(rig, param);
    EXPECT_EQ(run.source->endTime(), kUtc0 + 800);
    ASSERT_EQ(run.play(kUtc0), 0);
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 3 1"); }));
    EXPECT_EQ(run.events.front(), "notify 2");
    // The camera saw the stream closed by the client.
    bool closed = false;
    for (const json& j : camera.log("data", 3)) closed |= j.value("kind", "") == "http-close";
    EXPECT_TRUE(closed);
}

// A playback that ended is started again by a seek: the camera is asked
// for the stream once more, and its bytes come in again.
TEST_F(DeviceSourceSessionTest, SeekAfterTheEndAsksTheCameraAgain) {
    ScenarioCamera camera;
    const std::string cue = dir.file("cue");
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"close", cue}})) << camera.sim.error();
    SourceRun run(rig, halvo::test::deviceSession(camera.sim.port("media"), 2, "", "DEV-D2"));
    ASSERT_EQ(run.play(), 0);
    ASSERT_TRUE(run.runUntil([&] { return run.told("notify 3"); }));
    giveCue(cue);
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 2 0"); }));
    const size_t firstRun = run.frames.size();
    ASSERT_GT(firstRun, 0u);
    EXPECT_TRUE(run.source->inputEnded);

    const int64_t firstBytes = run.source->receivedBytes();
    std::remove(cue.c_str());
    kmedia::player::PlayOptions seek;
    seek.startTime = kUtc0;
    ASSERT_EQ(run.source->changePlayOptions(&seek), 0);
    EXPECT_FALSE(run.source->inputEnded);
    EXPECT_EQ(run.source->state, DataSource::kPlaying);
    ASSERT_TRUE(run.runUntil([&] { return run.source->receivedBytes() > firstBytes; }));
    giveCue(cue);
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 2 0", 2); }));
    EXPECT_EQ(run.frames.size(), 2 * firstRun) << "the stream once more";
    EXPECT_EQ(camera.log("media", 6).size(), 2u) << "two stream requests";
}

// A photo session delivers the camera's JPEG as one picture.
TEST_F(DeviceSourceSessionTest, PhotoArrivesAsOneJpeg) {
    const std::string photo = dir.file("photo.jpg");
    auto made = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=s=352x288", "-frames:v", "1", photo});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ScenarioCamera camera;
    ASSERT_TRUE(camera.start(
        {{"kind", "multipart"},
         {"boundary", "camb0und"},
         {"read_client", true},
         {"units", {halvo::test::startReplyPart(), part({{"type", "image/jpeg"}, {"session", 1}, {"file", photo}}), halvo::test::finishNoticePart()}}}))
        << camera.sim.error();
    SourceRun run(rig, halvo::test::deviceSession(camera.sim.port("media"), 8, "1.0", "DEV-D2"));
    ASSERT_EQ(run.play(), 0);
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 2 0"); }));
    EXPECT_EQ(run.source->containerFormat, 4);
    ASSERT_EQ(run.frames.size(), 1u);
    const std::string got = dir.file("got.jpg");
    std::ofstream(got, std::ios::binary) << run.frames[0].data;
    const auto probe = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                                "stream=codec_name,width,height", "-of", "csv=p=0", got});
    EXPECT_EQ(probe.out, "mjpeg,352,288\n");
}

// A download's bytes are the camera's recording segment, byte for byte.
TEST_F(DeviceSourceSessionTest, DownloadDeliversTheCamerasBytes) {
    ScenarioCamera camera;
    const std::string cue = dir.file("cue");
    ASSERT_TRUE(camera.start({{"kind", "http"}, {"file", clip}, {"close", cue}})) << camera.sim.error();
    SourceRun run(rig, halvo::test::deviceSession(camera.sim.port("media"), 4, "", "DEV-D2"), false);
    ASSERT_EQ(run.play(), 0);
    ASSERT_TRUE(run.runUntil([&] { return run.told("notify 3"); }));
    giveCue(cue);
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 2 0"); }))
        << ::testing::PrintToString(run.events) << " " << run.bytes.size();
    EXPECT_EQ(run.source->demux(), nullptr);
    EXPECT_EQ(md5Hex(run.bytes), md5Hex(readFile(clip)));
}

// The device's end of a multipart connection the test plays, and what it
// writes there.
std::string wirePart(const std::string& type, const std::string& body) {
    return "--camb0und\r\nX-Session-Id: 1\r\nContent-Type: " + type + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}

std::string wireReply(int seq) {
    return wirePart("application/json",
                    json{{"type", "response"}, {"seq", seq}, {"params", {{"error_code", 0}, {"session_id", "1"}}}}.dump());
}

void writeTo(knet::p2p::LockedBuffer& ring, const std::string& bytes) {
    ring.locked([&](kutil::container::SystemBuffer& b) { return b.write(bytes.data(), static_cast<int32_t>(bytes.size())); });
}

// A playback ended by time and then sought is a new session. The stopped
// one is still stopping: its device sends more media and then answers the
// stop; none of that reaches the new session's stream, and its result ends
// nothing.
TEST(DeviceSourceRestart, AStoppedSessionsLateMediaAndResultMissTheSessionAfterIt) {
    halvo::test::ScriptedPipeManager pipes;
    halvo::test::ServiceDriver driver;  // stops before the pipe manager goes
    driver.service.setPipeManager(&pipes);
    SessionParam param = halvo::test::deviceSession(0, 2, "1.0", "DEV-D3");
    param.playbackVersion = "1.0";  // ends by time
    param.detectArgs->startTime = kUtc0;
    param.detectArgs->endTime = kUtc0 + 300;
    SourceRun run(driver, param, false);
    const auto sent = [](const halvo::test::ScriptedPipeManager::Connection& c, const char* text) {
        return halvo::test::waitUntil(
            [&] { return halvo::test::p2p::peekAll(*c.send).find(text) != std::string::npos; });
    };
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/mixed; boundary=camb0und\r\n\r\n";

    ASSERT_EQ(run.play(kUtc0), 0);
    halvo::test::ScriptedPipeManager::Request first;
    ASSERT_TRUE(pipes.waitForRequest(0, first));
    auto stopped = halvo::test::ScriptedPipeManager::answer(first, knet::npm::kStunBit);
    ASSERT_TRUE(sent(stopped, "playback"));
    writeTo(*stopped.recv, head + wireReply(0) + wirePart("video/mp2t", std::string(1880, 'A')));
    ASSERT_TRUE(run.runUntil([&] { return run.told("status 3 1"); }));
    ASSERT_TRUE(sent(stopped, "\"stop\""));

    kmedia::player::PlayOptions seek;
    seek.startTime = kUtc0 + 60000;
    seek.endTime = kUtc0 + 600000;
    ASSERT_EQ(run.source->changePlayOptions(&seek), 0);
    EXPECT_FALSE(run.source->inputEnded);
    halvo::test::ScriptedPipeManager::Request second;
    ASSERT_TRUE(pipes.waitForRequest(1, second));
    auto fresh = halvo::test::ScriptedPipeManager::answer(second, knet::npm::kStunBit);
    ASSERT_TRUE(sent(fresh, "playback"));

    writeTo(*stopped.recv, wirePart("video/mp2t", std::string(1880, 'B')) + wireReply(1));
    // The stopped session gives its pipe back on the answer, and tells its
    // result in the same pass.
    ASSERT_TRUE(pipes.waitForStop(first.pipeId));
    driver.onThread([] {});
    writeTo(*fresh.recv, head + wireReply(0) + wirePart("video/mp2t", std::string(1880, 'C')));
    ASSERT_TRUE(run.runUntil([&] { return run.bytes.find(std::string(1880, 'C')) != std::string::npos; }));
    for (int i = 0; i < 3; ++i) run.source->process();

    EXPECT_FALSE(run.source->inputEnded);
    EXPECT_EQ(run.source->state, DataSource::kPlaying);
    EXPECT_EQ(run.events, (std::vector<std::string>{"notify 2", "notify 3", "status 3 1"}));
    // The first session's media, then the new one's: nothing stopped came in between.
    EXPECT_TRUE(run.bytes == std::string(1880, 'A') + std::string(1880, 'C'))
        << run.bytes.size() << " bytes, the stopped session's at " << static_cast<long long>(run.bytes.find('B'));
}

}  // namespace
