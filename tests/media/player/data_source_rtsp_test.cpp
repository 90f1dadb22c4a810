// The RTSP source against the RTSP simulator (seeks by UTC, the end of a
// range) and, end to end, a player opening an RTSP URL of gst-rtsp-server
// with Digest credentials and showing its pictures under Xvfb.

#include "media/player/data_source_rtsp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "media/transport/rtsp_error.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/transport/rtsp_peer.h"
#include "tests/support/simulator.h"

namespace {

using halvo::test::QueuedFrame;
using halvo::test::Simulator;
using kmedia::player::DataSource;
using kmedia::player::DataSourceRTSP;
using kmedia::player::MediaInfo;
using nlohmann::json;

constexpr int64_t kUtc0 = 1700000000000;
constexpr int64_t kJumpUtc = kUtc0 + 3600000;

// Records what the source tells its engine and binds queues on the first
// stream report, as the engine does.
class SourceHarness : public DataSource::StatusListener {
public:
    explicit SourceHarness(const std::string& url) : SourceHarness(std::make_shared<DataSourceRTSP>(url, false)) {}
    explicit SourceHarness(std::shared_ptr<DataSourceRTSP> rtspSource)
        : source(std::move(rtspSource)),
          wake(std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create())),
          video(halvo::test::makeEsQueue(256, 32u << 20)),
          audio(halvo::test::makeEsQueue(256, 8u << 20)) {
        source->dataId = 7;
        source->setStatusListener(this);
        source->setWakeEvent(wake);
    }
    void onSourceStopped(int32_t) override { stoppedReports++; }
    void onSourceStatus(int32_t, int32_t, int32_t status, int32_t error) override {
        ++statusReports;
        if (statuses.empty()) {
            statuses.push_back(status);
            errors.push_back(error);
        }
    }
    void onMediaChanged(int32_t, int32_t, int32_t changeType, const MediaInfo*) override {
        changes.push_back(changeType);
        source->setProgramQueues(0, video, audio);
    }
    void onSourceReservedA(int32_t, int32_t) override {}
    void onSourceNotify(int32_t, int64_t value) override { notifies.push_back(value); }

    bool runUntil(const std::function<bool()>& done, int64_t deadlineMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
        while (std::chrono::steady_clock::now() < end) {
            source->process();
            for (auto& f : halvo::test::takeFrames(*video)) videoFrames.push_back(std::move(f));
            halvo::test::takeFrames(*audio);
            if (done()) return true;
            if (!source->isIdle()) continue;
            int64_t wait = source->nextWakeTime();
            if (wait > 20) wait = 20;
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(wait));
        }
        return done();
    }
    size_t mediaFrames() const {
        size_t n = 0;
        for (const auto& f : videoFrames) n += f.header.frameType() == 0 ? 1 : 0;
        return n;
    }

    std::shared_ptr<DataSourceRTSP> source;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    std::shared_ptr<kutil::container::ESBufferQueue> video;
    std::shared_ptr<kutil::container::ESBufferQueue> audio;
    std::vector<QueuedFrame> videoFrames;
    std::vector<int32_t> statuses, errors, changes;
    std::vector<int64_t> notifies;
    int stoppedReports = 0;
    int statusReports = 0;  // every status report, the first one's values above
};

// A source whose end-of-range check reads the test's clock.
class ClockedSource : public DataSourceRTSP {
public:
    using DataSourceRTSP::DataSourceRTSP;
    int64_t nowMs() const override { return clockMs; }
    int64_t clockMs = 1000000;
};

struct SimPeer {
    halvo::test::TempDir dir;
    Simulator sim{Simulator::Kind::Rtsp};
    bool start(const json& scenario) {
        std::ofstream(dir.file("s.json")) << scenario.dump();
        return sim.start({"--scenario", dir.file("s.json")});
    }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(sim.port("rtsp")) + "/live"; }
    size_t count(const std::string& method) const {
        size_t n = 0;
        for (const auto& line : sim.logLines()) n += json::parse(line, nullptr, false).value("method", "") == method;
        return n;
    }
};

TEST(DataSourceRtsp, SeekDeliversAFirstFrameAtOrAfterTheTarget) {
    SimPeer peer;
    // The server's stream jumps an hour ahead after 20 pictures.
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 20}, {"utc_ms", kUtc0}}, {{"count", 40}, {"utc_ms", kJumpUtc}}}},
                            {"gop", 10}}));
    SourceHarness h(peer.url());
    kmedia::player::PlayParams params;
    ASSERT_EQ(h.source->play(&params), 0);
    ASSERT_TRUE(h.runUntil([&] { return h.mediaFrames() >= 1; }));
    EXPECT_EQ(h.changes, std::vector<int32_t>{1});
    EXPECT_EQ(h.notifies, std::vector<int64_t>{10});
    h.videoFrames.clear();
    kmedia::player::PlayOptions options;
    options.startTime = kJumpUtc;
    ASSERT_EQ(h.source->changePlayOptions(&options), 0);
    ASSERT_TRUE(h.runUntil([&] { return h.mediaFrames() >= 3; }));
    int64_t first = -1;
    bool parameterSetsFirst = false;
    for (const auto& f : h.videoFrames) {
        if (f.header.frameType() == 1 && first == -1) parameterSetsFirst = true;
        if (f.header.frameType() == 0 && first == -1) first = f.header.extra64();
    }
    EXPECT_GE(first, kJumpUtc);
    EXPECT_TRUE(parameterSetsFirst) << "the parameter sets are repeated after a seek";
}

TEST(DataSourceRtsp, PlaybackEndsAtTheRangeEnd) {
    struct Row {
        const char* name;
        int64_t endTime;
    };
    for (const Row& row : {Row{"end inside the stream", kUtc0 + 1200}, Row{"end at the second picture", kUtc0 + 1040}}) {
        SimPeer peer;
        ASSERT_TRUE(peer.start({{"frames", {{{"count", 200}, {"utc_ms", kUtc0}}}}, {"realtime", false}}));
        SourceHarness h(peer.url());
        kmedia::player::PlayParams params;
        params.endTime = row.endTime;
        ASSERT_EQ(h.source->play(&params), 0);
        ASSERT_TRUE(h.runUntil([&] { return !h.statuses.empty(); })) << row.name;
        EXPECT_EQ(h.statuses, std::vector<int32_t>{2}) << row.name;
        EXPECT_EQ(h.errors, std::vector<int32_t>{1}) << row.name;
        EXPECT_EQ(peer.count("TEARDOWN"), 1u) << row.name;
        EXPECT_TRUE(h.source->inputEnded) << row.name;
        // Ends once the received UTC and one second of playing reach the end.
        EXPECT_GE(h.source->client()->lastReceivedUtc() + 1000, row.endTime) << row.name;
        EXPECT_LT(h.source->client()->lastReceivedUtc(), row.endTime) << row.name;
    }
}

// A seek back from the last tenth of a second of the range: nothing renders
// until the stream reaches the new position, and that wait must not count
// as play from the position left behind.
TEST(DataSourceRtsp, ASeekBackNearTheRangeEndKeepsPlaying) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 400}, {"utc_ms", kUtc0}}}}}));
    auto source = std::make_shared<ClockedSource>(peer.url(), false);
    SourceHarness h(source);
    kmedia::player::PlayParams params;
    params.endTime = kUtc0 + 5000;
    ASSERT_EQ(h.source->play(&params), 0);
    ASSERT_TRUE(h.runUntil([&] { return h.mediaFrames() >= 1; }));
    h.source->onRenderTime(kUtc0 + 4900);
    kmedia::player::PlayOptions options;
    options.startTime = kUtc0;
    ASSERT_EQ(h.source->changePlayOptions(&options), 0);
    source->clockMs += 200;
    h.videoFrames.clear();
    ASSERT_TRUE(h.runUntil([&] { return !h.statuses.empty() || h.mediaFrames() >= 5; }));
    EXPECT_TRUE(h.statuses.empty()) << "status " << (h.statuses.empty() ? 0 : h.statuses[0]);
    EXPECT_EQ(peer.count("TEARDOWN"), 0u);
    // Played on from the new position, the range still ends.
    source->clockMs += 4801;
    ASSERT_TRUE(h.runUntil([&] { return !h.statuses.empty(); }));
    EXPECT_EQ(h.statuses, std::vector<int32_t>{2});
    EXPECT_EQ(peer.count("TEARDOWN"), 1u);
}

TEST(DataSourceRtsp, StopReportsTheSourceStopped) {
    SimPeer peer;
    ASSERT_TRUE(peer.start({{"frames", {{{"count", 400}, {"utc_ms", kUtc0}}}}}));
    SourceHarness h(peer.url());
    kmedia::player::PlayParams params;
    h.source->play(&params);
    ASSERT_TRUE(h.runUntil([&] { return h.mediaFrames() >= 2; }));
    EXPECT_EQ(h.source->stop(), -1);
    ASSERT_TRUE(h.runUntil([&] { return h.stoppedReports > 0; }));
    EXPECT_EQ(h.source->state, DataSource::kStopped);
    EXPECT_EQ(h.source->stop(), 0);
    EXPECT_GT(h.source->receivedBytes(), 0);
    MediaInfo info;
    ASSERT_TRUE(h.source->queryMediaInfo(0, &info));
    EXPECT_EQ(info.videoCodec, 100);
    EXPECT_EQ(info.audioCodec, 200);
    EXPECT_EQ(info.sampleRate, 16000);
}

// The players and the recording download make the source from a URL without
// user information and give the credentials afterwards; the source answers
// the server's Basic or Digest challenge with them, and a refusal reaches
// the engine as a failure with the client's code.
TEST(DataSourceRtsp, CredentialsGivenAfterConstructionAnswerTheChallenge) {
    struct Row {
        const char* name;
        const char* scheme;
        bool given;
        const char* password;
        int32_t error;  // 0: plays
    };
    const Row rows[] = {
        {"basic", "basic", true, "p", 0},
        {"digest", "digest", true, "p", 0},
        {"digest, wrong password", "digest", true, "x", kmedia::transport::rtsp_error::kAuthFailed},
        {"none given", "digest", false, "", kmedia::transport::rtsp_error::kAuthFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimPeer peer;
        ASSERT_TRUE(peer.start({{"auth", row.scheme}, {"frames", {{{"count", 400}, {"utc_ms", kUtc0}}}}}));
        SourceHarness h(peer.url());
        if (row.given) h.source->setAuthentication("u", row.password);
        kmedia::player::PlayParams params;
        ASSERT_EQ(h.source->play(&params), 0);
        ASSERT_TRUE(h.runUntil([&] { return !h.statuses.empty() || h.mediaFrames() >= 2; }));
        if (row.error == 0) {
            EXPECT_TRUE(h.statuses.empty());
            EXPECT_EQ(h.notifies, std::vector<int64_t>{10});
            EXPECT_EQ(h.source->stop(), -1);
            EXPECT_TRUE(h.runUntil([&] { return h.stoppedReports > 0; }));
        } else {
            EXPECT_EQ(h.statuses, std::vector<int32_t>{-1});
            EXPECT_EQ(h.errors, std::vector<int32_t>{row.error});
            EXPECT_EQ(h.source->state, DataSource::kStopped);
            EXPECT_EQ(h.mediaFrames(), 0u);
            // The failure is told again on every pass while the engine
            // still drives the source.
            const int told = h.statusReports;
            h.source->process();
            h.source->process();
            EXPECT_EQ(h.statusReports, told + 2);
        }
    }
}

// An engine that lets go of a source it never played waits for the stop to
// be reported: the source connects nowhere and reports it stopped.
TEST(DataSourceRtsp, AStopBeforeThePlayIsReportedAsAStop) {
    SourceHarness h("rtsp://127.0.0.1:9/never");
    EXPECT_EQ(h.source->stop(), -1);
    ASSERT_TRUE(h.runUntil([&] { return h.stoppedReports > 0; }));
    EXPECT_EQ(h.stoppedReports, 1);
    EXPECT_TRUE(h.statuses.empty());
    EXPECT_EQ(h.source->state, DataSource::kStopped);
    EXPECT_EQ(h.source->stop(), 0);
}

// A server that carries no recording times ends a range by its RTCP
// goodbyes at the end of the file: the source then tears the session down
// and reports its input ended, instead of waiting for an end time that no
// packet reaches.
TEST(DataSourceRtsp, TheServersGoodbyeEndsARangeBeforeItsEndTime) {
    halvo::test::TempDir dir;
    const std::string media = dir.file("short.mp4");
    ASSERT_TRUE(halvo::test::makeRtspMedia(media, "libx264", 2));
    halvo::test::GstRtspPeer peer;
    ASSERT_TRUE(peer.start(media, "h264,aac", "none", "", "", dir.file("gst.log")));
    SourceHarness h(peer.url());
    kmedia::player::PlayParams params;
    params.endTime = kUtc0;  // never reached: the stream holds no recording times
    ASSERT_EQ(h.source->play(&params), 0);
    ASSERT_TRUE(h.runUntil([&] { return !h.statuses.empty(); }, 60000));
    EXPECT_EQ(h.statuses, std::vector<int32_t>{2});
    EXPECT_TRUE(h.source->inputEnded);
    EXPECT_TRUE(h.source->client()->sourcesLeft());
    EXPECT_GE(h.mediaFrames(), 40u) << "the file's pictures came before the end";
}

// A player opens an RTSP URL with Digest credentials in it and shows the
// stream's pictures in its window.
TEST(DataSourceRtsp, PlayerRendersAnRtspStreamWithDigest) {
    using namespace halvo::test::player;
    constexpr int kSmallW = 160;  // pictures are compared at a quarter of their size
    constexpr int kSmallH = 90;
    constexpr int kWidth = 640, kHeight = 360;
    halvo::test::TempDir dir;
    PlayStage stage;
    std::string why;
    ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
    const std::string media = dir.file("av.mp4");
    ASSERT_TRUE(halvo::test::makeRtspMedia(media, "libx264", 10, kWidth, kHeight));
    const auto references = referencePictures(media, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 200u);
    halvo::test::GstRtspPeer peer;
    ASSERT_TRUE(peer.start(media, "h264,aac", "digest", "u", "p", dir.file("gst.log")));
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    auto player = std::make_shared<kmedia::player::Player>(true);
    StatusRecorder events;
    events.attach(*player);
    ASSERT_TRUE(player->setRenderBindings(1, {{-1, window}}));
    ASSERT_TRUE(player->setDataSourceUri(peer.url("u:p"), -1, 1, 1));
    ASSERT_TRUE(player->play(kmedia::player::PlayParams(), 1));
    kmedia::player::Player::launch(player);
    ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(30)));
    double best = 1e9;
    for (int tries = 0; tries < 200 && best > 12.0; ++tries) {
        const halvo::test::Xvfb::Image screen = stage.xvfb().grab();
        if (screen.width == 0) continue;
        best = std::min(best, bestMatch(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references));
        if (best > 12.0 && tries == 199) screen.savePpm(dir.file("screen.ppm"));
    }
    EXPECT_LE(best, 12.0) << "mean difference to the nearest picture of the stream";
    // A stop sends TEARDOWN; its answer ends the source and the media.
    ASSERT_TRUE(player->stop(1, true));
    ASSERT_TRUE(events.waitMedia(0, std::chrono::seconds(30)));
    kmedia::player::Player::stopThreadOf(player);
    kmedia::player::Player::joinThread(player);
}

}  // namespace
