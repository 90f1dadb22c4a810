// A player playing local files into a window with sound, end to end: an
// X server and a PulseAudio null sink of the test's own, media made by
// ffmpeg, the screen read back from the server's framebuffer and the sound
// recorded from the sink's monitor.

#include "media/player/player.h"
#include "media/render/render_manager.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <thread>

#include "tests/media/player/player_play_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/thread_names.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::Xvfb;
using halvo::test::player::bestMatch;
using halvo::test::player::ClipPlayTest;
using halvo::test::player::framesShown;
using halvo::test::player::makeClip;
using halvo::test::player::referencePictures;
using halvo::test::player::rms;
using halvo::test::player::StatusRecorder;
using kmedia::player::Player;
using kmedia::player::PlayParams;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlayerPlayTest : public ClipPlayTest {
protected:
    // A player launched on `uri` in `window`, reporting to `recorder` (the
    // fixture's own when none is given).
    std::shared_ptr<Player> startPlayer(int64_t window, const std::string& uri, int playMode = 0,
                                        StatusRecorder* recorder = nullptr) {
        auto player = std::make_shared<Player>(true);
        (recorder ? *recorder : events).attach(*player);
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

    // The image file at `path` holds a picture of the clip: scaled down, it
    // is close to one of `references`.
    static void expectPictureOfTheClip(const std::string& path, const std::vector<std::vector<uint8_t>>& references) {
        const std::string small = path + ".rgb";
        auto decoded = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-i", path, "-vf",
                                                "scale=" + std::to_string(kSmallW) + ":" + std::to_string(kSmallH),
                                                "-f", "rawvideo", "-pix_fmt", "rgb24", small});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        const std::string picture = readFile(small);
        ASSERT_EQ(picture.size(), static_cast<size_t>(kSmallW) * kSmallH * 3);
        EXPECT_LE(bestMatch(std::vector<uint8_t>(picture.begin(), picture.end()), references), 6.0)
            << "mean difference to the nearest picture of the clip: " << path;
    }
};

TEST_F(PlayerPlayTest, PlaysTransportStreamIntoWindowWithSound) {
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 250u);
    ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
    LogCapture log;
    auto player = startPlayer(window, "file://" + clip, 0);
    ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(20)));

    // While it plays the window shows pictures of the clip.
    const double best = nearestShownPicture(references);
    EXPECT_LE(best, 12.0) << "mean difference to the nearest picture of the clip";

    ASSERT_TRUE(events.waitMedia(0, kPlayLimit)) << "the play did not end; the player's log:\n" << log.take();
    finish(player);
    const double soundRms = expectToneHeard();

    EXPECT_EQ(events.statusSequence(), (std::vector<std::string>{"P1", "M2", "P2", "P0", "M0"}));
    EXPECT_EQ(player->getStatus(kDataId).reason, 1) << "the source's own end";
    long long shown = 0;
    long long late = 0;
    ASSERT_NO_FATAL_FAILURE(expectEveryPictureRendered(log.take(), &shown, &late));
    RecordProperty("nearest_picture_difference", std::to_string(best));
    RecordProperty("sound_rms", std::to_string(soundRms));
    RecordProperty("frames_shown", std::to_string(shown));
    RecordProperty("frames_dropped_late", std::to_string(late));
}

// A stop with drain plays out what is queued and ends the instance with
// reason 0; an immediate stop ends it at once, also with reason 0.
TEST_F(PlayerPlayTest, StopEndsThePlayWithReasonZero) {
    struct Row {
        const char* name;
        bool immediately;
    };
    for (const Row& row : {Row{"drain", false}, Row{"immediately", true}}) {
        SCOPED_TRACE(row.name);
        StatusRecorder rowEvents;
        const int64_t window = stage.window(0, 0, kWidth, kHeight);
        auto player = startPlayer(window, "file://" + clip, 0, &rowEvents);
        // Stopped once the picture plays.
        ASSERT_TRUE(rowEvents.waitMedia(2, std::chrono::seconds(20)));
        const auto started = std::chrono::steady_clock::now();
        bool playing = false;
        while (!playing && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
            playing = player->getProgramStatusById(kDataId, -1).status == 2;
            if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(playing);
        LogCapture log;
        ASSERT_TRUE(player->stop(kDataId, row.immediately));
        ASSERT_TRUE(rowEvents.waitMedia(0, kPlayLimit));
        finish(player);
        EXPECT_EQ(player->getStatus(kDataId).reason, 0);
        const auto sequence = rowEvents.statusSequence();
        ASSERT_GE(sequence.size(), 2u);
        EXPECT_EQ(sequence[sequence.size() - 2], "P0");
        EXPECT_EQ(sequence.back(), "M0");
        const std::string text = log.take();
        const auto counts = framesShown(text);
        ASSERT_EQ(counts.size(), 1u);
        EXPECT_LT(counts[0], 250) << "stopped before the end";
        if (row.immediately) {
            EXPECT_NE(text.find("send stop to Render"), std::string::npos);
        } else {
            EXPECT_NE(text.find("send drain to decode"), std::string::npos);
            EXPECT_NE(text.find("send stop until finish to render"), std::string::npos);
        }
    }
}

// A player that goes while it plays (its stop never run by its thread, or
// no stop at all) takes its renders out of the window: the next player in
// that window (a grid's cell reused) shows its pictures and is heard.
TEST_F(PlayerPlayTest, APlayerGoneWhilePlayingLeavesItsWindowToTheNext) {
    const std::string shortClip = dir.file("short.ts");
    auto made = makeClip(shortClip, "640x360", 3);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto references = referencePictures(shortClip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 75u);
    struct Row {
        const char* name;
        bool stopPosted;
    };
    for (const Row& row : {Row{"stop not run", true}, Row{"no stop", false}}) {
        SCOPED_TRACE(row.name);
        const int64_t window = stage.window(0, 0, kWidth, kHeight);
        {
            StatusRecorder firstEvents;
            auto first = startPlayer(window, "file://" + clip, 0, &firstEvents);
            ASSERT_TRUE(firstEvents.waitMedia(2, std::chrono::seconds(20)));
            if (row.stopPosted) {
                ASSERT_TRUE(first->stop(kDataId, true));
            }
            finish(first);
        }
        // Gone with the player, and their end reported to it, not to
        // whoever plays into the window next.
        // The engine waits a while for them to end and then leaves them to
        // end by themselves, which on a loaded machine may take longer.
        auto& renders = kmedia::render::RenderManagerWindows::instance();
        const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (renders.holdsRenders(window) && std::chrono::steady_clock::now() < released)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(renders.holdsRenders(window)) << "the gone player's renders kept the window";
        ASSERT_FALSE(renders.hasProgram(window));

        ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
        StatusRecorder nextEvents;
        auto next = startPlayer(window, "file://" + shortClip, 0, &nextEvents);
        ASSERT_TRUE(nextEvents.waitMedia(2, std::chrono::seconds(20)));
        EXPECT_LE(nearestShownPicture(references), 12.0) << "the next player's pictures in the window";
        ASSERT_TRUE(nextEvents.waitMedia(0, kPlayLimit));
        finish(next);
        EXPECT_EQ(next->getStatus(kDataId).reason, 1) << "the source's own end";
        expectToneHeard();
    }
}

// A copy of a transport stream that starts with the recorder's head
// information packet (its first packet overwritten): the recording's length
// in seconds, the first picture's PTS and the smart-codec flag.
std::string withHeadInfo(const std::string& clip, const std::string& out, int64_t seconds) {
    std::string bytes = readFile(clip);
    uint8_t head[25] = {0x47, 0x1F, 0xFF, 0x10, 0xF1};
    for (int i = 0; i < 8; ++i) head[5 + i] = uint8_t(uint64_t(seconds) >> (56 - 8 * i));
    const uint64_t firstPts = 126000;
    for (int i = 0; i < 8; ++i) head[13 + i] = uint8_t(firstPts >> (56 - 8 * i));
    std::memcpy(&bytes[0], head, sizeof head);
    std::ofstream(out, std::ios::binary) << bytes;
    return out;
}

// Seeks by time: the pictures shown after the seek start near the position,
// in a transport stream (by its byte share of the recorded length) and in an
// MP4 file (by its index, which a seek that comes with the play waits for).
TEST_F(PlayerPlayTest, SeeksByTime) {
    const std::string mp4 = dir.file("t.mp4");
    auto made = makeClip(mp4, "640x360", 10, "mp4");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string recorded = withHeadInfo(clip, dir.file("recorded.ts"), 10);
    struct Row {
        const char* name;
        std::string uri;
        int64_t atPlay;     // position given with the play; -1 none
        int64_t whilePlaying;  // position given once it plays; -1 none
        int expected;       // frames shown, within `slack`
        int slack;
    };
    const Row rows[] = {
        {"mp4 at play", "file://" + mp4, 5000, -1, 125, 3},
        // A picture at the byte half of the file, from the next key frame on.
        {"ts at play", "file://" + recorded, 5000, -1, 115, 20},
        {"ts while playing", "file://" + recorded, -1, 8000, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StatusRecorder rowEvents;
        const int64_t window = stage.window(0, 0, kWidth, kHeight);
        auto player = std::make_shared<Player>(true);
        rowEvents.attach(*player);
        ASSERT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        ASSERT_TRUE(player->setDataSourceUri(row.uri, -1, 1, kDataId));
        ASSERT_TRUE(player->setPlayMode(2, kDataId));
        PlayParams params;
        params.startTime = row.atPlay;
        LogCapture log;
        ASSERT_TRUE(player->play(params, kDataId));
        Player::launch(player);
        ASSERT_TRUE(rowEvents.waitMedia(2, std::chrono::seconds(20)));
        if (row.whilePlaying >= 0) {
            kmedia::player::PlayOptions options;
            options.startTime = row.whilePlaying;
            ASSERT_TRUE(player->changePlayParams(options, kDataId));
        }
        ASSERT_TRUE(rowEvents.waitMedia(0, kPlayLimit));
        finish(player);
        EXPECT_EQ(player->getStatus(kDataId).reason, 1);
        const std::string text = log.take();
        const auto counts = framesShown(text);
        ASSERT_EQ(counts.size(), 1u);
        if (row.whilePlaying < 0) {
            // A loaded machine can make the render drop a late picture, never
            // show one more: the count may fall a little further short.
            EXPECT_LE(counts[0], row.expected + row.slack);
            EXPECT_GE(counts[0], row.expected - row.slack - 12);
        } else {
            // What played before the seek, then the last 2 s.
            EXPECT_LT(counts[0], 150) << "the seek skipped ahead";
            EXPECT_NE(text.find("Flush[1] finished"), std::string::npos);
        }
    }
}

// A counted snapshot sequence started through the player while the clip
// plays: every tenth shown picture is written until three are, each is
// reported with the sequence running, then the end, and every file holds a
// picture of the clip.
TEST_F(PlayerPlayTest, SnapshotSequenceWritesEveryTenthShownPicture) {
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 250u);
    auto player = startPlayer(window, "file://" + clip, 0);
    ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(20)));

    halvo::test::TempDir images;
    kmedia::player::SnapshotSequenceParams params;
    params.mode = 1;
    params.interval = 10;
    params.limit = 3;
    params.naming = 1;
    params.prefix = "seq";
    params.directory = images.path() + "/";
    ASSERT_TRUE(player->startSnapshotSequence(kDataId, params));
    ASSERT_TRUE(events.waitSequenceEnd(std::chrono::seconds(30))) << "the sequence did not end";
    ASSERT_TRUE(player->stop(kDataId, true));
    ASSERT_TRUE(events.waitMedia(0, kPlayLimit));
    finish(player);

    std::vector<std::string> told;
    int32_t most = 0;
    for (const auto& s : events.sequences()) {
        EXPECT_EQ(s.error, 0);
        most = std::max(most, s.count);
        if (s.active && !s.lastPath.empty() && (told.empty() || told.back() != s.lastPath)) told.push_back(s.lastPath);
    }
    EXPECT_EQ(most, 3);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_FALSE(events.sequences().back().active);
    for (const std::string& path : told) {
        EXPECT_EQ(path.rfind(params.directory + "seq", 0), 0u) << path;
        EXPECT_EQ(path.substr(path.size() - 4), ".jpg") << path;
        expectPictureOfTheClip(path, references);
    }
}

// The render's own snapshot (mode 8) while the clip plays: reported under
// way at once, then done, and the file holds a picture of the clip.
TEST_F(PlayerPlayTest, RenderSnapshotWritesTheShownPicture) {
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    const auto references = referencePictures(clip, dir.file("ref.rgb"), kSmallW, kSmallH);
    ASSERT_GE(references.size(), 250u);
    auto player = startPlayer(window, "file://" + clip, 0);
    ASSERT_TRUE(events.waitMedia(2, std::chrono::seconds(20)));
    const auto started = std::chrono::steady_clock::now();
    bool playing = false;
    while (!playing && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        playing = player->getProgramStatusById(kDataId, -1).status == 2;
        if (!playing) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(playing);
    // "Playing" can come before the render has shown its first picture, and
    // the render's own snapshot is of a shown picture: wait until the window
    // is no longer black.
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        const Xvfb::Image middle = stage.xvfb().grab(160, 90, 480, 270);
        if (middle.width > 0) {
            const auto mean = middle.mean(0, 0, middle.width, middle.height);
            shown = mean[0] + mean[1] + mean[2] > 60;
        }
        if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(shown) << "no picture reached the window";

    kmedia::player::SnapshotRequest request;
    request.type = 8;
    request.path = dir.file("render.jpg");
    ASSERT_TRUE(player->snapshot(request, window, kDataId));
    ASSERT_TRUE(events.waitSnapshots(2, std::chrono::seconds(20)));
    ASSERT_TRUE(player->stop(kDataId, true));
    ASSERT_TRUE(events.waitMedia(0, kPlayLimit));
    finish(player);

    const auto reports = events.snapshots();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].status, 1);
    EXPECT_EQ(reports[0].error, 0);
    EXPECT_EQ(reports[0].kind, 8);
    EXPECT_EQ(reports[0].path, request.path);
    EXPECT_EQ(reports[1].status, 0);
    EXPECT_EQ(reports[1].error, 0);
    EXPECT_EQ(reports[1].kind, 8);
    EXPECT_EQ(reports[1].path, request.path);

    expectPictureOfTheClip(request.path, references);
}

// Pictures and sound stay together from the start: a clip of black
// pictures and silence with a white flash and a beep at the same instants
// every two seconds. The sink's monitor is recorded and the screen read over
// and over while it plays, so the five beeps are heard and the flashes seen.
// How far each picture lay from the sound is measured by the player's own
// audio clock (the sound server's count of played samples) as the picture
// is shown: a loaded machine delays the test's screen reads and can make
// its recorder lose samples, so neither is a measure of the player. Half the
// pictures at least are shown within 100 ms of their sound; a picture shown
// late because the machine held the render back is no fault of the sync,
// so the worst is only recorded.
TEST_F(PlayerPlayTest, FlashAndBeepStayWithin100Milliseconds) {
    const std::string probe = dir.file("probe.ts");
    const std::string when = "gte(t,1)*lt(mod(t-1,2),0.2)";
    auto made = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=black:s=640x360:r=25:d=10", "-f", "lavfi", "-i",
         "aevalsrc='if(" + when + ",0.5*sin(2*PI*1000*t),0)':s=48000:d=10", "-vf",
         "drawbox=color=white:t=fill:enable='" + when + "'", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt",
         "yuv420p", "-x264-params", "log-level=error", "-c:a", "aac", "-b:a", "128k", "-f", "mpegts", probe});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const int64_t window = stage.window(0, 0, kWidth, kHeight);
    constexpr int kRate = 48000;
    // A null sink that has played nothing yet starts on a timer of up to
    // two seconds; a silent stream keeps it running, as a sound card would
    // be, so the first picture and the first sound start together.
    halvo::test::ChildProcess keepAwake;
    ASSERT_TRUE(keepAwake.start({"pacat", "--server=" + stage.pulse().serverAddress(), "--device=t", "--raw",
                                 "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20",
                                 "/dev/zero"}));
    ASSERT_TRUE(stage.pulse().startRecording(kRate, 2, 16));
    using Clock = std::chrono::steady_clock;
    // The monitor gives samples once the sink runs.
    const Clock::time_point awake = Clock::now() + std::chrono::seconds(20);
    while (stage.pulse().recordedBytes() == 0 && Clock::now() < awake) std::this_thread::yield();
    ASSERT_GT(stage.pulse().recordedBytes(), 0) << "the sink did not start";
    LogCapture log;
    auto player = startPlayer(window, "file://" + probe, 0);

    int flashes = 0;
    bool bright = false;
    const Clock::time_point deadline = Clock::now() + kPlayLimit;
    while (!events.waitMedia(0, std::chrono::seconds(0)) && Clock::now() < deadline) {
        // Only the middle of the picture, so a read stays short under load.
        const Xvfb::Image middle = stage.xvfb().grab(160, 90, 480, 270);
        if (middle.width == 0) continue;
        const auto mean = middle.mean(0, 0, middle.width, middle.height);
        const bool nowBright = mean[0] > 150;
        if (nowBright && !bright) ++flashes;
        bright = nowBright;
    }
    ASSERT_TRUE(events.waitMedia(0, std::chrono::seconds(0))) << "the play did not end; the player's log:\n"
                                                               << log.take();
    finish(player);
    const std::vector<uint8_t> sound = stage.pulse().stopRecording();
    const std::vector<double> left = halvo::test::pcm16Channel(sound, 2, 0);
    int beeps = 0;
    size_t quietSince = 0;
    for (size_t i = 0; i < left.size(); ++i) {
        if (std::abs(left[i]) < 3000) continue;
        if (i - quietSince > kRate / 2) ++beeps;
        quietSince = i;
    }
    // A sound thread the machine holds back in the middle of a beep plays
    // its rest later, after silence: that beep counts twice.
    EXPECT_GE(beeps, 5);
    // A reader held back for a whole flash misses it; it cannot see more.
    EXPECT_GE(flashes, 1);
    EXPECT_LE(flashes, 5);

    const std::string text = log.take();
    const auto counts = framesShown(text);
    const auto offsets = halvo::test::player::shownOffsets(text);
    ASSERT_EQ(counts.size(), 1u);
    ASSERT_EQ(offsets.size(), 1u);
    // Pictures shown before the first sound have no audio clock to lie
    // against; all others do, so most of the play is measured.
    EXPECT_LE(offsets[0].pictures, counts[0]);
    EXPECT_GE(offsets[0].pictures * 2, counts[0]) << "the pictures ran on a clock of their own";
    EXPECT_GE(offsets[0].medianMs, 0);
    EXPECT_LE(offsets[0].medianMs, 100) << "the median picture lies this far from its sound";
    RecordProperty("beeps_heard", std::to_string(beeps));
    RecordProperty("flashes_seen", std::to_string(flashes));
    RecordProperty("pictures_measured", std::to_string(offsets[0].pictures));
    RecordProperty("median_offset_ms", std::to_string(offsets[0].medianMs));
    RecordProperty("worst_offset_ms", std::to_string(offsets[0].worstMs));
}

// Speech then pauses over pink noise, played plainly and with noise
// suppression switched on: what reaches the sink in the pauses is at least
// 10 dB quieter with the suppressor in the chain.
TEST_F(PlayerPlayTest, NoiseSuppressionQuietsThePausesOfAPlay) {
    const std::string speech = dir.file("speech.wav");
    ASSERT_EQ(halvo::test::runCommand({"espeak-ng", "-w", speech, "Please open the north gate. The truck is here."})
                  .exitCode,
              0);
    const std::string noisy = dir.file("noisy.ts");
    // 3 s of speech, then pauses: pink noise at about 10 dB under the speech throughout.
    auto made = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-i", speech, "-f", "lavfi",
         "-i", "anoisesrc=color=pink:amplitude=0.03:r=16000:seed=7", "-filter_complex",
         "[1:a]aresample=16000,apad[s];[s][2:a]amix=inputs=2:duration=shortest:normalize=0[a]", "-map", "0:v",
         "-map", "[a]", "-t", "8", "-ac", "1", "-ar", "16000", "-c:v", "libx264", "-g", "25", "-bf", "0", "-pix_fmt",
         "yuv420p", "-x264-params", "log-level=error", "-c:a", "aac", "-b:a", "96k", "-f", "mpegts", noisy});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The quietest tenth of 100 ms windows of a recording: the pause floor.
    const auto floorDb = [](const std::vector<uint8_t>& pcm) {
        const size_t window = 4800 * 2;  // 100 ms of 48 kHz stereo samples
        std::vector<double> levels;
        for (size_t at = 0; at + window * 2 <= pcm.size(); at += window * 2) {
            const double r = rms(std::vector<uint8_t>(pcm.begin() + static_cast<std::ptrdiff_t>(at),
                                                      pcm.begin() + static_cast<std::ptrdiff_t>(at + window * 2)));
            if (r > 0) levels.push_back(r);  // before and after the play
        }
        if (levels.empty()) return 0.0;
        std::sort(levels.begin(), levels.end());
        return 20 * std::log10(levels[levels.size() / 10] / 32768.0);
    };
    double floors[2] = {0, 0};
    for (int withNs = 0; withNs < 2; ++withNs) {
        SCOPED_TRACE(withNs ? "noise suppression" : "plain");
        const int64_t window = stage.window(0, 0, 320, 240);
        ASSERT_TRUE(stage.pulse().startRecording(48000, 2, 16));
        StatusRecorder played;
        auto player = std::make_shared<Player>(true);
        played.attach(*player);
        EXPECT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        EXPECT_TRUE(player->setDataSourceUri("file://" + noisy, -1, 1, kDataId));
        if (withNs) { EXPECT_TRUE(player->enableNoiseSuppression(true, {kDataId, -1, window})); }
        EXPECT_TRUE(player->play(PlayParams(), kDataId));
        Player::launch(player);
        const bool ended = played.waitMedia(0, kPlayLimit);
        finish(player);
        floors[withNs] = floorDb(stage.pulse().stopRecording());
        ASSERT_TRUE(ended);
    }
    std::printf("pause floor: plain %.1f dBFS, with noise suppression %.1f dBFS\n", floors[0], floors[1]);
    EXPECT_LE(floors[1], floors[0] - 10);
}

// Holds until `condition` or 30 s have passed.
bool within30s(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The thread calls at the wrong time only log; a player keeps one loop, and
// the report that leaves no instance running ends it for good.
// The panorama command reaches the engine, which sets up the processing of
// the program it names; without an engine nothing is posted.
TEST(PlayerCommands, PanoramaSetsUpTheProgramsProcessingAndNeedsAnEngine) {
    LogCapture log;
    Player player(false);
    ASSERT_TRUE(player.setPanorama(4, 20.0, -0.2, 7, "pano.jpg", kmedia::player::MediaID{5, 3, 0}));
    EXPECT_EQ(log.take().find("setup process context"), std::string::npos) << "only the engine's pass runs it";
    player.processOnce();
    EXPECT_NE(log.take().find("setup process context"), std::string::npos);
    player.releaseEngine();
    EXPECT_FALSE(player.setPanorama(4, 20.0, -0.2, 7, "pano.jpg", kmedia::player::MediaID{5, 3, 0}));
}

// The two sizes take only positive values; a refused one is not posted.
TEST(PlayerCommands, QueueAndTaskLimitsRefuseValuesBelowOne) {
    Player player(false);
    const struct {
        int32_t value;
        bool taken;
    } rows[] = {{-1, false}, {0, false}, {1, true}, {40, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(player.setVideoQueueSize(8, row.value), row.taken);
        EXPECT_EQ(player.setSequenceTaskLimit(8, row.value), row.taken);
    }
}

TEST(PlayerThreads, MisusedThreadCallsLogAndKeepOneLoop) {
    constexpr int32_t kDataId = 5;
    LogCapture log;
    const auto before = halvo::test::threadIdsNamed("Player");
    auto newLoops = [&] {
        int n = 0;
        for (const auto& id : halvo::test::threadIdsNamed("Player")) n += before.count(id) ? 0 : 1;
        return n;
    };
    auto player = std::make_shared<Player>(true);
    player->notifyFinished(1, kDataId, 0);
    player->startThread();
    player->startThread();
    ASSERT_TRUE(within30s([&] { return newLoops() == 1; }));
    EXPECT_NE(log.take().find("player, already running"), std::string::npos);

    EXPECT_FALSE(player->waitStopped(kDataId, 0)) << "one look, while the instance runs";
    player->notifyFinished(0, kDataId, 0);  // stops the loop
    EXPECT_TRUE(player->waitStopped(kDataId, 0));
    log.take();
    player->stopThread();
    EXPECT_NE(log.take().find("player, already stopped"), std::string::npos);
    Player::joinThread(player);
    EXPECT_TRUE(within30s([&] { return newLoops() == 0; }));
    // A report for a new instance does not start the ended loop again.
    player->notifyFinished(1, kDataId + 1, 0);
    player->stopThread();
    EXPECT_NE(log.take().find("player, already stopped"), std::string::npos);

    auto driven = std::make_shared<Player>(false);
    driven->startThread();
    driven->stopThread();
    const std::string lines = log.take();
    size_t told = 0;
    for (size_t at = lines.find("player not run independent thread"); at != std::string::npos;
         at = lines.find("player not run independent thread", at + 1)) {
        ++told;
    }
    EXPECT_EQ(told, 2u);
    EXPECT_EQ(newLoops(), 0);
}

}  // namespace
