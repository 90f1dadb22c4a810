// The cloud-storage player plays an event clip that nginx serves over
// HTTPS into an X window, and a seek shows no picture from before the time
// it asked for: neither when it sets the next start of a stopped player nor
// when it moves a playing one.

#include "tests/media/player/data_source_cs_fixture.h"

#include "business/media/cloud_storage_player.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/media/player/player_play_support.h"

namespace cs_source_test {
namespace {

using halvo::test::Xvfb;
using halvo::test::biz::finish;
using halvo::test::biz::item;
using halvo::test::biz::waitUntil;
using halvo::test::player::nearestReference;
using halvo::test::player::PlayStage;
using halvo::test::player::referencePictures;
using halvo::test::player::shrink;
using kbusiness::media::BizMediaPlayer;
using kbusiness::media::CloudStorageParams;
using kbusiness::media::CloudStoragePlayer;

// The clip's pictures are 160x120; the window shows them three times as
// large and is compared at their own size.
constexpr int kWidth = 480;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;
constexpr int kSmallH = 120;
constexpr double kNear = 12.0;  // mean difference per colour value of a picture of the clip
constexpr int kFps = 25;

class CloudStorageClipTest : public DataSourceCSTest {
protected:
    void SetUp() override {
        DataSourceCSTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (!halvo::test::haveProgram("nginx")) GTEST_SKIP() << "no nginx";
        ASSERT_NE(httpsCA(), nullptr);
        const auto cert = httpsCA()->issue("127.0.0.1", {{}, {"127.0.0.1"}});
        ASSERT_TRUE(cert.ok);
        std::string why;
        ASSERT_TRUE(stage.start(1280, 720, &why, false)) << why;
        // The suite's pattern without its grain, which the window's scaling
        // would smooth past recognition: four seconds, a key picture every second.
        const std::string video = dir.file("clean.h264");
        const auto made =
            halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25", "-t", "4", "-c:v", "libx264", "-g",
                                 "25", "-bf", "0", "-pix_fmt", "yuv420p", "-x264-params", "log-level=error", video});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        references = referencePictures(video, dir.file("ref.rgb"), kSmallW, kSmallH);
        ASSERT_EQ(references.size(), 100u);
        // Two events of it, ten seconds apart, a second of pictures to a
        // segment: every segment begins with its key picture and decodes
        // on its own, so a seek starts at the first segment at or after its
        // time.
        events = {event(0, {"--frames-per-unit", "25"}, "", video), event(1, {"--frames-per-unit", "25"}, "", video)};
        for (auto& e : events) e.event.duration = 4000;
        const int port = nginx.port(0);
        ASSERT_TRUE(nginx.start(nginx.tlsServer(port, cert.chainPath, cert.keyPath, dir.path()), {port}))
            << nginx.errorLog();
        for (auto& e : events) e.event.baseUrl = "https://127.0.0.1:" + std::to_string(port);
        window = item("cs-dev", 0, stage.window(0, 0, kWidth, kHeight));
        window.windowHandle = window.renderHandle;
    }

    void TearDown() override {
        if (player) finish(player);
    }

    // A player of the events, over the HTTP reader, of the first event it
    // finds only.
    void makePlayer() {
        player = std::make_shared<CloudStoragePlayer>(std::make_shared<CSTestDelegate>(events, GetParam()), true);
        player->SetFlags(BizMediaPlayer::kCloudPlayback);
        auto params = std::make_shared<CloudStorageParams>();
        params->singleEvent = true;
        // The test's certificate names the address; no platform name is pinned.
        params->anyCertName = true;
        player->SetPlaybackParams("cs-dev", params);
    }

    // Where in its event the window's picture lies, as the nearest of the
    // event's pictures; a screen that cannot be read is far from all.
    std::pair<size_t, double> shown() {
        const Xvfb::Image screen = stage.xvfb().grab();
        if (screen.width == 0) return {0, 1e9};
        return nearestReference(shrink(screen, kWidth, kHeight, kSmallW, kSmallH), references);
    }

    // Watches the window until a picture of the clip at `atLeast` or later
    // shows; each picture of the clip seen on the way is kept in `seen`.
    bool watchUntil(size_t atLeast, std::vector<size_t>& seen) {
        return waitUntil(
            [&] {
                const auto picture = shown();
                closest = std::min(closest, picture.second);
                if (picture.second > kNear) return false;
                if (seen.empty() || seen.back() != picture.first) seen.push_back(picture.first);
                return picture.first >= atLeast;
            },
            std::chrono::seconds(60));
    }

    std::string list(const std::vector<size_t>& pictures) const {
        std::string text = "(closest " + std::to_string(closest) + ") ";
        for (size_t p : pictures) text += std::to_string(p) + " ";
        return text;
    }

    PlayStage stage;
    halvo::test::HttpNginx nginx;
    std::vector<CSTestDelegate::Event> events;
    std::vector<std::vector<uint8_t>> references;
    kbusiness::media::DeviceMediaID window;
    std::shared_ptr<CloudStoragePlayer> player;
    double closest = 1e9;  // the nearest any screen came to a picture of the clip
};

// The picture of the event at `ms` into it.
size_t pictureAt(int64_t ms) { return static_cast<size_t>(ms * kFps / 1000); }

TEST_P(CloudStorageClipTest, ASeekWhileStoppedStartsTheNextPlayAtItsTime) {
    makePlayer();
    // A first play of the first event, stopped.
    auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
    args->startTime = events[0].event.timestamp;
    ASSERT_EQ(player->Start({window}, args), 0);
    const int32_t dataID = player->FindDataId(window);
    std::vector<size_t> seen;
    ASSERT_TRUE(watchUntil(0, seen)) << "the clip never showed";
    player->Stop({window}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->isStopped(dataID); }));

    // 1.2 s into the second event: inside its second segment.
    const int64_t into = 1200;
    EXPECT_TRUE(player->Seek(events[1].event.timestamp + into));
    ASSERT_EQ(player->Start({window}, nullptr), 0);
    // The stopped play's last picture may stay until the new one comes:
    // what counts is every picture after it.
    const size_t last = shown().first;
    seen.clear();
    ASSERT_TRUE(watchUntil(pictureAt(into) + 10, seen)) << "pictures " << list(seen);
    RecordProperty("pictures_after_the_seek", list(seen));
    for (size_t i = 0; i < seen.size(); ++i) {
        if (i == 0 && seen[i] == last) continue;
        EXPECT_GE(seen[i], pictureAt(into)) << "a picture from before the seek's time; pictures " << list(seen);
    }
    player->Stop({window}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->isStopped(player->FindDataId(window)); }));
}

TEST_P(CloudStorageClipTest, ASeekWhilePlayingShowsNothingBeforeItsTime) {
    makePlayer();
    auto args = std::make_shared<kbusiness::media::PlaybackStartArgs>();
    args->startTime = events[1].event.timestamp + 1200;
    ASSERT_EQ(player->Start({window}, args), 0);
    std::vector<size_t> seen;
    // It starts at its time, too.
    ASSERT_TRUE(watchUntil(pictureAt(2400), seen)) << "pictures " << list(seen);
    for (size_t p : seen) EXPECT_GE(p, pictureAt(1200)) << "pictures " << list(seen);
    const size_t firstShown = seen.front();

    // Back to 0.6 s into the same event: nothing before 0.6 s may show.
    const int64_t into = 600;
    EXPECT_TRUE(player->Seek(events[1].event.timestamp + into));
    std::vector<size_t> after;
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto picture = shown();
            if (picture.second > kNear) return false;
            if (after.empty() || after.back() != picture.first) after.push_back(picture.first);
            // The seek has shown once a picture from before the first play's start does.
            return picture.first < firstShown;
        },
        std::chrono::seconds(60)))
        << "pictures after the seek " << list(after);
    RecordProperty("pictures_before_the_seek", list(seen));
    RecordProperty("pictures_after_the_seek", list(after));
    for (size_t p : after) EXPECT_GE(p, pictureAt(into)) << "pictures after the seek " << list(after);
    player->Stop({window}, 0);
    ASSERT_TRUE(waitUntil([&] { return player->isStopped(player->FindDataId(window)); }));
}

// The player's delegate answers index pages and keys at once.
INSTANTIATE_TEST_SUITE_P(Clip, CloudStorageClipTest, ::testing::Values(CSTestDelegate::Answer::kAtOnce),
                         [](const testing::TestParamInfo<CSTestDelegate::Answer>&) { return std::string("Https"); });

}  // namespace
}  // namespace cs_source_test
