// A player playing local files into a window with sound, end to end: an
// X server and a PulseAudio null sink of the test's own, media made by
// ffmpeg, the screen read back from the server's framebuffer and the sound
// recorded from the sink's monitor.

#include "media/player/player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/media/player/player_play_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::TempDir;
using halvo::test::Xvfb;
using halvo::test::player::makeClip;
using halvo::test::player::PlayStage;
using halvo::test::player::StatusRecorder;
using kmedia::player::Player;
using kmedia::player::PlayParams;

constexpr int kDataId = 1;
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kSmallW = 160;  // pictures are compared at a quarter of their size
constexpr int kSmallH = 90;
constexpr auto kPlayLimit = std::chrono::seconds(90);

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every picture of a clip as ffmpeg decodes it, at 160x90 in RGB.
std::vector<std::vector<uint8_t>> referencePictures(const std::string& clip, const std::string& out) {
    auto result = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-i", clip, "-vf",
                                           "scale=" + std::to_string(kSmallW) + ":" + std::to_string(kSmallH),
                                           "-f", "rawvideo", "-pix_fmt", "rgb24", out});
    std::vector<std::vector<uint8_t>> pictures;
    if (result.exitCode != 0) return pictures;
    const std::string bytes = readFile(out);
    const size_t size = static_cast<size_t>(kSmallW) * kSmallH * 3;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
        pictures.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return pictures;
}

// The window's area of the screen averaged down to 160x90.
std::vector<uint8_t> shrink(const Xvfb::Image& image) {
    std::vector<uint8_t> out(static_cast<size_t>(kSmallW) * kSmallH * 3);
    const int fx = kWidth / kSmallW, fy = kHeight / kSmallH;
    for (int y = 0; y < kSmallH; ++y) {
        for (int x = 0; x < kSmallW; ++x) {
            const auto mean = image.mean(x * fx, y * fy, (x + 1) * fx, (y + 1) * fy);
            for (int c = 0; c < 3; ++c) out[(static_cast<size_t>(y) * kSmallW + x) * 3 + c] = uint8_t(mean[c] + 0.5);
        }
    }
    return out;
}

// The smallest mean difference per colour value between the picture and any reference.
double bestMatch(const std::vector<uint8_t>& picture, const std::vector<std::vector<uint8_t>>& references) {
    double best = 1e9;
    for (const auto& ref : references) {
        double sum = 0;
        for (size_t i = 0; i < picture.size(); ++i) sum += std::abs(int(picture[i]) - int(ref[i]));
        best = std::min(best, sum / static_cast<double>(picture.size()));
    }
    return best;
}

double rms(const std::vector<uint8_t>& pcm) {
    double sum = 0;
    const size_t n = pcm.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        int16_t s;
        std::memcpy(&s, &pcm[2 * i], 2);
        sum += double(s) * s;
    }
    return n ? std::sqrt(sum / n) : 0.0;
}

// The frame counts the engine logged when the programs ended.
std::vector<long long> framesShown(const std::string& log) {
    std::vector<long long> counts;
    static const std::regex line("frames shown:([0-9]+)");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        counts.push_back(std::stoll((*it)[1].str()));
    }
    return counts;
}

class PlayerPlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(stage.start(1280, 720, &why)) << why;
        clip = dir.file("t.ts");
        auto made = makeClip(clip, "640x360", 10);
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }

    std::shared_ptr<Player> startPlayer(int64_t window, const std::string& uri, int playMode) {
        auto player = std::make_shared<Player>(true);
        events.attach(*player);
        EXPECT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        EXPECT_TRUE(player->setDataSourceUri(uri, -1, 1, kDataId));
        if (playMode) {
            EXPECT_TRUE(player->setPlayMode(playMode, kDataId));
        }
        EXPECT_TRUE(player->play(PlayParams(), kDataId));
        Player::launch(player);
        return player;
    }

    static void finish(const std::shared_ptr<Player>& player) {
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }

    TempDir dir;
    PlayStage stage;
    std::string clip;
    StatusRecorder events;
};

TEST_F(PlayerPlayTest, PlaysTransportStreamIntoWindowWithSound) {
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    const auto references = referencePictures(clip, dir.file("ref.rgb"));
    ASSERT_GE(references.size(), 250u);
    ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
    LogCapture log;
    auto player = startPlayer(window, "file://" + clip, 0);
    ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(20)));

    // While it plays the window shows pictures of the clip.
    double best = 1e9;
    for (int tries = 0; tries < 200 && best > 12.0; ++tries) {
        const Xvfb::Image screen = stage.xvfb().grab();
        if (screen.width == 0) continue;
        best = std::min(best, bestMatch(shrink(screen), references));
        if (best > 12.0 && tries == 199) screen.savePpm(dir.file("screen.ppm"));
    }
    EXPECT_LE(best, 12.0) << "mean difference to the nearest picture of the clip";

    ASSERT_TRUE(events.waitMedia(0, kPlayLimit));
    finish(player);
    const std::vector<uint8_t> sound = stage.pulse().stopRecording();
    EXPECT_GT(rms(sound), 500.0) << "recorded " << sound.size() << " bytes";

    EXPECT_EQ(events.statusSequence(), (std::vector<std::string>{"P1", "M2", "P2", "P0", "M0"}));
    EXPECT_EQ(player->getStatus(kDataId).reason, 1) << "the source's own end";
    const auto counts = framesShown(log.take());
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_NEAR(counts[0], 250, 2);
    RecordProperty("nearest_picture_difference", std::to_string(best));
    RecordProperty("sound_rms", std::to_string(rms(sound)));
    RecordProperty("frames_shown", std::to_string(counts[0]));
}

}  // namespace
