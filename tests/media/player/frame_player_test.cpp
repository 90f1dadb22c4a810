/*
 * Checks the frame player from both of its entrances: decodeFile, which hands back a clip's
 * pictures at once, and play, which loops them on a thread of its own and reports through a status
 * callback. The tests feed it generated clips and compare picture colours, sizes, report sequences
 * and thread counts with fixed expectations. Reports are pairs of status and error, where the
 * statuses run 0 stopped, 1 loading, 2 playing and 3 paused. Callbacks run on the player's thread
 * during playback, so what they share with a test is atomic or under a mutex. The last test reads
 * the pictures back from the framebuffer of a private X server, in lockstep with the player.
 */
#include "media/player/frame_player.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "tests/media/player/frame_player_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/thread_names.h"
#include "tests/support/xvfb.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::Xvfb;
using halvo::test::frameplayer::Clips;
using halvo::test::frameplayer::eventually;
using halvo::test::frameplayer::kColourRgb;
using halvo::test::frameplayer::Reports;
using kmedia::Frame;
using kmedia::player::FramePlayer;
using kmedia::player::FramePlayerConfig;

constexpr int32_t kTS = FramePlayer::kFormatTransportStream;
constexpr int32_t kCS = FramePlayer::kFormatCloudStorage;

class FramePlayerTest : public ::testing::Test {
protected:
    // The first call to Clips::get() generates the clips for the whole process. A fatal failure in
    // SetUp keeps the test body from running, so a broken ffmpeg or csgen run shows up as its own
    // error text and not as a decoding failure.
    void SetUp() override { ASSERT_TRUE(Clips::get().ok()) << Clips::get().error(); }
    static std::string clip(const std::string& name) { return Clips::get().path(name); }
};

// Y, U and V at the centre of a decoded picture.
std::array<int, 3> centreYuv(const Frame* frame) {
    // The chroma planes of 4:2:0 have half the width and height, so the position is halved for
    // them: a 320x240 picture is read at column 160, row 120 in Y and at column 80, row 60 in U
    // and V. Rows are stepped by linesize, which may be larger than the width.
    const AVFrame* p = frame->avFrame();
    const int x = p->width / 2, y = p->height / 2;
    return {p->data[0][y * p->linesize[0] + x], p->data[1][(y / 2) * p->linesize[1] + x / 2],
            p->data[2][(y / 2) * p->linesize[2] + x / 2]};
}

struct ColourClip {
    const char* name;
    const char* file;
    int32_t format;
    const char* pixelFormat;  // how the encoder took the colours in
};

class DecodeColours : public FramePlayerTest, public ::testing::WithParamInterface<ColourClip> {};

TEST_P(DecodeColours, GivesThePicturesInOrderWithTheirColours) {
    FramePlayer player;
    std::vector<Frame*> frames;
    ASSERT_TRUE(player.decodeFile(clip(GetParam().file), &frames, GetParam().format));
    ASSERT_EQ(frames.size(), 3u);
    for (size_t i = 0; i < frames.size(); ++i) {
        // The reference goes through ffmpeg in the same pixel format as the clip, because yuvj420p
        // has full-range values where yuv420p has limited ones. The tolerance of 4 below leaves
        // room for lossy coding.
        const auto want = Clips::get().yuv(i, GetParam().pixelFormat);
        const auto got = centreYuv(frames[i]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(got[c], want[c], 4) << "picture " << i << " plane " << c;
        }
        EXPECT_EQ(frames[i]->avFrame()->width, 320);
        EXPECT_EQ(frames[i]->avFrame()->height, 240);
    }
    // This compares pointers, not pixels: the vector filled by decodeFile and the player's own
    // list must name the same Frame objects. The test frees none of them and uses them only while
    // the player exists.
    EXPECT_EQ(player.decodedFrames(), frames);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, DecodeColours,
    ::testing::Values(ColourClip{"H264TransportStream", "three.ts", kTS, "yuv420p"},
                      ColourClip{"H265TransportStream", "three_h265.ts", kTS, "yuv420p"},
                      // The last picture ends only with the input, whatever follows it.
                      ColourClip{"TransportStreamEndedByInput", "filled.ts", kTS, "yuv420p"},
                      ColourClip{"TransportStreamWithDamagedTail", "filled_damaged_tail.ts", kTS, "yuv420p"},
                      ColourClip{"TransportStreamWithZeroTail", "filled_zero_tail.ts", kTS, "yuv420p"},
                      ColourClip{"TransportStreamWithLongZeroTail", "filled_long_zero_tail.ts", kTS, "yuv420p"},
                      ColourClip{"H264CloudStorage", "three.cs", kCS, "yuv420p"},
                      ColourClip{"MjpegCloudStorage", "three_mjpeg.cs", kCS, "yuvj420p"}),
    [](const auto& info) { return std::string(info.param.name); });

// Clips of 150 pictures (with B-frames) hold far more elementary frames
// than a parser queues for a decoder that runs alongside; a data unit of
// several hundred KiB is larger than the player's first data buffer.
TEST_F(FramePlayerTest, LongClipsAndLargeUnitsDecodeWhole) {
    struct Row {
        const char* file;
        int32_t format;
        size_t pictures;
    };
    // Each row gets a fresh player, so no buffer or decoder state carries over from the clip
    // before.
    for (const Row& row : {Row{"long.ts", kTS, 150}, Row{"long.cs", kCS, 150}, Row{"big_unit.cs", kCS, 50}}) {
        FramePlayer player;
        std::vector<Frame*> frames;
        EXPECT_TRUE(player.decodeFile(clip(row.file), &frames, row.format)) << row.file;
        EXPECT_EQ(frames.size(), row.pictures) << row.file;
    }
    // Guards the test's own input: csgen was asked for 50 pictures per unit and the clip has 50,
    // so the file is essentially one unit. Were it to shrink below the first buffer, the row above
    // would still pass without making the buffer grow.
    EXPECT_GT(halvo::test::readWholeFile(clip("big_unit.cs")).size(), size_t(FramePlayer::kDataBufferBytes));
}

TEST_F(FramePlayerTest, TheSamePathTwiceInARowIsRefused) {
    LogCapture log;
    FramePlayer player;
    std::vector<Frame*> frames;
    EXPECT_TRUE(player.decodeFile(clip("three.ts"), &frames, kTS));
    EXPECT_FALSE(player.decodeFile(clip("three.ts"), &frames, kTS));
    // The vector still held three pictures from the first call, so a refused call has to empty it
    // and not just leave it alone.
    EXPECT_TRUE(frames.empty());
    const std::string same = "play is the same skip [" + clip("three.ts") + "] [" + clip("three.ts") + "]";
    EXPECT_NE(log.take().find(same), std::string::npos);

    // The path is kept even when its file did not open.
    const std::string missing = clip("missing.ts");
    // The clip set creates no file of this name. The first attempt fails on opening, the second
    // already on the path comparison, which the two different log lines tell apart.
    EXPECT_FALSE(player.decodeFile(missing, &frames, kTS));
    EXPECT_NE(log.take().find("file not exist [" + missing + "]"), std::string::npos);
    EXPECT_FALSE(player.decodeFile(missing, &frames, kTS));
    EXPECT_NE(log.take().find("play is the same skip [" + missing + "] [" + missing + "]"), std::string::npos);

    // Another clip in between makes the first one welcome again.
    EXPECT_TRUE(player.decodeFile(clip("three.ts"), &frames, kTS));
    EXPECT_EQ(frames.size(), 3u);
}

struct ScaleCase {
    const char* name;
    FramePlayerConfig config;
    int width, height;  // -1: scaling fails
};

class Scaling : public FramePlayerTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(Scaling, SizesEveryPictureOfA1080pClip) {
    FramePlayer player(GetParam().config);
    Reports reports;
    player.setStatusCallback(reports.callback());
    std::vector<Frame*> frames;
    const bool decoded = player.decodeFile(clip("big.ts"), &frames, kTS);
    // A failed scaling is reported as a display error even though decodeFile shows nothing, and it
    // must be the only report.
    if (GetParam().width < 0) {
        EXPECT_FALSE(decoded);
        EXPECT_EQ(reports.all(), (std::vector<Reports::Report>{{0, FramePlayer::kErrorDisplay}}));
        EXPECT_EQ(player.lastError(), FramePlayer::kErrorDisplay);
        return;
    }
    ASSERT_TRUE(decoded);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->avFrame()->width, GetParam().width);
    EXPECT_EQ(frames[0]->avFrame()->height, GetParam().height);
    // The pixel format is checked for every mode, including the one that leaves the size alone.
    EXPECT_EQ(frames[0]->avFrame()->format, AV_PIX_FMT_YUV420P);
}

FramePlayerConfig scaled(int32_t mode, int32_t width, int32_t height, float factor = 1.0f) {
    FramePlayerConfig c;
    c.scaleMode = mode;
    c.targetWidth = width;
    c.targetHeight = height;
    c.scaleFactor = factor;
    return c;
}

// Mode 0 keeps the size, 1 multiplies it by the factor, 2 takes the target as it is, and 3 fits
// the picture into the target with its aspect kept. In a 640x200 box the height is the limit: 200
// * 1920 / 1080 = 355.6, cut down to 355. Modes 2 and 3 need both target sides positive. A factor
// of 1e30 or NaN has no defined conversion to an integer, so those rows expect a failure and no
// size.
INSTANTIATE_TEST_SUITE_P(
    Modes, Scaling,
    ::testing::Values(ScaleCase{"Keep", scaled(0, 10, 10), 1920, 1080},
                      ScaleCase{"FactorHalf", scaled(1, -1, -1, 0.5f), 960, 540},
                      ScaleCase{"FactorThird", scaled(1, -1, -1, 1.0f / 3), 640, 360},
                      ScaleCase{"Exact", scaled(2, 333, 111), 333, 111},
                      ScaleCase{"FitSquare", scaled(3, 640, 640), 640, 360},
                      ScaleCase{"FitLowBox", scaled(3, 640, 200), 355, 200},
                      ScaleCase{"FitSameAspect", scaled(3, 1280, 720), 1280, 720},
                      ScaleCase{"ExactWithoutTarget", scaled(2, -1, -1), -1, -1},
                      ScaleCase{"FitWithoutTarget", scaled(3, 0, 640), -1, -1},
                      ScaleCase{"FactorTooLarge", scaled(1, -1, -1, 100.0f), -1, -1},
                      ScaleCase{"FactorBeyondAnyInteger", scaled(1, -1, -1, 1e30f), -1, -1},
                      ScaleCase{"FactorNotANumber", scaled(1, -1, -1, std::numeric_limits<float>::quiet_NaN()), -1,
                                -1}),
    [](const auto& info) { return std::string(info.param.name); });

// A display function that takes every picture and counts them.
struct CountingDisplay {
    // Atomic because the player's thread counts while the test's thread polls.
    std::atomic<int> shown{0};
    FramePlayer::DisplayFunction function() {
        // The function keeps a pointer to this object, so the object has to exist for as long as
        // the player may show pictures.
        return [this](Frame*) {
            ++shown;
            return true;
        };
    }
};

// Three 320x240 pictures, then new parameter sets (or a new codec) and the
// same three at 640x480.
struct ChangeCase {
    const char* name;
    const char* file;
    int32_t format;
};

class MidClipChanges : public FramePlayerTest, public ::testing::WithParamInterface<ChangeCase> {};

void expectBothSegmentsInOrder(const std::vector<Frame*>& frames) {
    // Clips::yuv starts an ffmpeg process on each call, so the three references are worked out
    // once and shared by all cases.
    static const auto colours = [] {
        std::array<std::array<int, 3>, 3> yuv{};
        for (size_t i = 0; i < yuv.size(); ++i) yuv[i] = Clips::get().yuv(i, "yuv420p");
        return yuv;
    }();
    // A fatal assertion leaves only this helper, not the test that called it. It still keeps the
    // loop from indexing a list of the wrong length.
    ASSERT_EQ(frames.size(), 6u);
    for (size_t i = 0; i < frames.size(); ++i) {
        const bool large = i >= 3;
        EXPECT_EQ(frames[i]->avFrame()->width, large ? 640 : 320) << "picture " << i;
        EXPECT_EQ(frames[i]->avFrame()->height, large ? 480 : 240) << "picture " << i;
        // The colours repeat in the second part: picture 4 is the second of the large ones, so it
        // must be 640x480 and match colour 1, lime.
        const auto& want = colours[i % 3];
        const auto got = centreYuv(frames[i]);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(got[c], want[c], 4) << "picture " << i << " plane " << c;
    }
}

// The decoder replaced at the change still holds pictures of the first
// part; they come out before those of the second.
TEST_P(MidClipChanges, KeepEveryPictureInOrder) {
    {
        FramePlayer player;
        std::vector<Frame*> frames;
        ASSERT_TRUE(player.decodeFile(clip(GetParam().file), &frames, GetParam().format));
        expectBothSegmentsInOrder(frames);
    }
    FramePlayer player;
    Reports reports;
    CountingDisplay display;
    player.setStatusCallback(reports.callback());
    player.setDisplayFunction(display.function());
    player.play(clip(GetParam().file), GetParam().format);
    // waitFor gives the index after the matching report, so any match is above zero and a timeout
    // is -1.
    ASSERT_GT(reports.waitFor({2, 0}), 0) << ::testing::PrintToString(reports.all());
    // The list is read as soon as playing is reported, which relies on the whole clip being
    // decoded before that report and on looping not changing the list.
    expectBothSegmentsInOrder(player.decodedFrames());
    // The reports and the display were declared after the player and are destroyed before it, so
    // playback is stopped while both still exist.
    player.stop(false);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, MidClipChanges,
    ::testing::Values(ChangeCase{"ParameterSetsInTransportStream", "resized.ts", kTS},
                      ChangeCase{"ParameterSetsInCloudStorage", "resized.cs", kCS},
                      ChangeCase{"CodecInCloudStorage", "recoded.cs", kCS}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* file;  // in the clip folder
    int32_t format;
    int32_t playError;  // what looped play ends with
    int loadingReports;  // (1, 0): the play's own, and the thread's once the clip is buffered
};

class Failures : public FramePlayerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ExtractionFailsAndPlayReports) {
    const std::string path = clip(GetParam().file);
    {
        FramePlayer player;
        std::vector<Frame*> frames;
        EXPECT_FALSE(player.decodeFile(path, &frames, GetParam().format));
        EXPECT_TRUE(frames.empty());
        EXPECT_TRUE(player.decodedFrames().empty());
    }
    FramePlayer player;
    Reports reports;
    CountingDisplay display;
    player.setStatusCallback(reports.callback());
    player.setDisplayFunction(display.function());
    player.play(path, GetParam().format);
    ASSERT_GT(reports.waitFor({0, GetParam().playError}), 0) << ::testing::PrintToString(reports.all());
    EXPECT_EQ(reports.all().front(), (Reports::Report{1, 0}));
    const auto loading = reports.all();
    // Counting the loading reports shows how far play got: one means it failed before the clip was
    // buffered, two means it was buffered but gave no picture.
    EXPECT_EQ(std::count(loading.begin(), loading.end(), Reports::Report{1, 0}), GetParam().loadingReports)
        << ::testing::PrintToString(loading);
    EXPECT_EQ(player.status(), FramePlayer::kStatusStopped);
    EXPECT_EQ(player.lastError(), GetParam().playError);
    EXPECT_EQ(display.shown, 0);
    player.stop(true);
    // Stopping after a failure must not cover the error with a plain {0, 0}; the last report stays
    // the failure itself.
    EXPECT_EQ(reports.all().back(), (Reports::Report{0, GetParam().playError}));
}

// In stripped.ts the H.264 units of types 7 and 8, the sequence and picture parameter sets, were
// filtered out, so the stream has pictures but nothing to set a decoder up with.
INSTANTIATE_TEST_SUITE_P(
    Clips, Failures,
    ::testing::Values(FailureCase{"NoVideoStream", "audio.ts", kTS, FramePlayer::kErrorNoPicture, 2},
                      FailureCase{"NoParameterSets", "stripped.ts", kTS, FramePlayer::kErrorNoPicture, 2},
                      FailureCase{"MissingFile", "missing.ts", kTS, FramePlayer::kErrorOpen, 1},
                      FailureCase{"TransportStreamReadAsCloudStorage", "three.ts", kCS,
                                  FramePlayer::kErrorNoPicture, 2},
                      // Its buffers cannot be set up: it never loads.
                      FailureCase{"Oversized", "oversized.ts", kTS, FramePlayer::kErrorOpen, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Made here rather than with the clips: a sparse file takes no disk.
class OversizedClip : public ::testing::Environment {
public:
    void SetUp() override {
        // Nothing is asserted here, since the fixture's SetUp already reports failed clips for
        // each test.
        if (!Clips::get().ok()) return;
        const int fd = ::open(Clips::get().path("oversized.ts").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        // One byte over the limit is the smallest size that must be refused. ftruncate extends the
        // file without writing data.
        if (fd >= 0) {
            (void)::ftruncate(fd, FramePlayer::kMaxClipBytes + 1);
            ::close(fd);
        }
    }
};
// The variable exists only to make this call during static initialisation, because an environment
// has to be registered before the tests are run. GoogleTest takes ownership of the object and
// deletes it.
const auto* const kOversized = ::testing::AddGlobalTestEnvironment(new OversizedClip);

TEST_F(FramePlayerTest, UnknownFormatsStartNothing) {
    FramePlayer player;
    Reports reports;
    player.setStatusCallback(reports.callback());
    std::vector<Frame*> frames;
    EXPECT_FALSE(player.decodeFile(clip("three.ts"), &frames, 2));
    player.play(clip("three.ts"), 7);
    // An unknown format gives no report at all, not even an error, unlike a missing file or a
    // repeated path.
    EXPECT_TRUE(reports.all().empty());
    // Threads of earlier tests may linger in /proc for a moment.
    EXPECT_TRUE(eventually([] { return halvo::test::threadsNamed("frame player") == 0; }));
    // Neither call stored the path.
    EXPECT_TRUE(player.decodeFile(clip("three.ts"), &frames, kTS));
}

struct IntervalCase {
    const char* name;
    const char* file;
    int32_t format;
    int64_t frameInterval;
    int64_t expected;
};

class Intervals : public FramePlayerTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(Intervals, FollowTheStampsOrTheSetting) {
    FramePlayerConfig config;
    config.frameInterval = GetParam().frameInterval;
    FramePlayer player(config);
    CountingDisplay display;
    player.setDisplayFunction(display.function());
    player.play(clip(GetParam().file), GetParam().format);
    // Two shown pictures mean that playback is under way, so the interval read next is the one in
    // use.
    ASSERT_TRUE(eventually([&] { return display.shown >= 2; }));
    EXPECT_EQ(player.interval(), GetParam().expected);
    player.stop(false);
}

// A setting of 0 or -1 takes the interval from the clip's time stamps: 25 pictures a second are
// 1000 / 25 = 40 ms apart. A positive setting wins over the stamps, so 3 stays 3.
INSTANTIATE_TEST_SUITE_P(
    Clips, Intervals,
    ::testing::Values(IntervalCase{"TransportStreamStamps", "three.ts", kTS, 0, 40},
                      IntervalCase{"CloudStorageStamps", "three.cs", kCS, -1, 40},
                      IntervalCase{"Fixed", "three.ts", kTS, 3, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FramePlayerTest, PauseResumeAndStopReportAndLeaveNoThread) {
    FramePlayer player;
    Reports reports;
    CountingDisplay display;
    player.setStatusCallback(reports.callback());
    player.setDisplayFunction(display.function());
    player.play(clip("three.ts"), kTS);
    // The index splits the reports in two: those up to the first playing report are compared here,
    // those caused by the commands further down.
    const int at = reports.waitFor({2, 0});
    ASSERT_GT(at, 0);
    EXPECT_TRUE(eventually([] { return halvo::test::threadsNamed("frame player") == 1; }));
    const auto loading = reports.all();
    EXPECT_EQ(std::vector<Reports::Report>(loading.begin(), loading.begin() + at),
              (std::vector<Reports::Report>{{1, 0}, {1, 0}, {2, 0}}));
    // The clip has three pictures, so a fourth can only come from a second round.
    ASSERT_TRUE(eventually([&] { return display.shown >= 4; }));  // round the loop
    player.pause();
    EXPECT_EQ(player.status(), FramePlayer::kStatusPaused);
    player.pause();  // already paused: nothing
    player.resume();
    player.resume();  // already playing: nothing
    player.stop(true);
    const auto all = reports.all();
    // Five commands give three reports, since the second pause and the second resume change
    // nothing.
    EXPECT_EQ(std::vector<Reports::Report>(all.begin() + at, all.end()),
              (std::vector<Reports::Report>{{3, 0}, {2, 0}, {0, 0}}));
    EXPECT_TRUE(eventually([] { return halvo::test::threadsNamed("frame player") == 0; }));
    player.stop(true);  // nothing left to stop: no report
    EXPECT_EQ(reports.all().size(), all.size());
    // The path stays: the same clip again is refused.
    player.play(clip("three.ts"), kTS);
    // The last report is read without waiting, so the refusal has to be reported before play
    // returns.
    EXPECT_EQ(reports.all().back(), (Reports::Report{0, FramePlayer::kErrorSameClip}));
}

// Puts DISPLAY back as it was when the test is done.
class DisplayVariable {
public:
    // A null pointer cannot initialise a std::string, so an unset variable is stored as a flag
    // with an empty value. The flag also keeps unset apart from set but empty, and the value is
    // copied because a later setenv may invalidate what getenv returned.
    DisplayVariable() : had_(std::getenv("DISPLAY") != nullptr), value_(had_ ? std::getenv("DISPLAY") : "") {}
    ~DisplayVariable() {
        if (had_) {
            setenv("DISPLAY", value_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    // Must stay declared before value_: members are initialised in this order and value_ reads the
    // flag.
    bool had_;
    std::string value_;
};

// Without an X server every candidate display fails on the player's
// thread, so the first picture is not shown.
TEST_F(FramePlayerTest, WithoutAnXServerNoDisplayTakesTheWindow) {
    // Declared first and so destroyed last, which leaves the changed environment in place until
    // the player is gone.
    DisplayVariable keep;
    unsetenv("DISPLAY");
    FramePlayer player;
    Reports reports;
    player.setStatusCallback(reports.callback());
    player.setWindow(0x200001);
    player.play(clip("three.ts"), kTS);
    EXPECT_GT(reports.waitFor({0, FramePlayer::kErrorDisplay}), 0) << ::testing::PrintToString(reports.all());
    EXPECT_FALSE(player.setDisplayMode(1, 1.0f));
    player.stop(false);
}

// The pictures shown in a window of a test X server, read back from its
// framebuffer after each one.
TEST_F(FramePlayerTest, LoopsThePicturesInAWindow) {
    DisplayVariable keep;
    Xvfb server;
    ASSERT_TRUE(server.start(640, 480)) << server.failure();
    // Set before the player exists, so that whatever it opens on its own thread finds the test
    // server.
    setenv("DISPLAY", server.display().c_str(), 1);
    Display* connection = XOpenDisplay(server.display().c_str());
    ASSERT_NE(connection, nullptr);
    const int screen = DefaultScreen(connection);
    // The background is black, which matches none of the three colours, so a window not yet drawn
    // to cannot pass for a picture.
    const Window window = XCreateSimpleWindow(connection, RootWindow(connection, screen), 0, 0, 320, 240, 0,
                                              BlackPixel(connection, screen), BlackPixel(connection, screen));
    XMapWindow(connection, window);
    // Waits until the server has handled the mapping; drawing into an unmapped window would be
    // lost.
    XSync(connection, False);

    FramePlayerConfig config;
    config.frameInterval = 1;
    FramePlayer player(config);
    player.setWindow(window);
    // Each picture waits on the player's thread until the test has seen it.
    std::mutex mutex;
    std::condition_variable changed;
    int shown = 0, seen = 0;
    bool quit = false;
    // Taken after setWindow, so that the wrapper below calls the function that draws into this
    // window.
    const auto base = player.displayFunction();
    player.setDisplayFunction([&](Frame* frame) {
        // Drawing happens before the lock is taken, so the test's thread is not blocked by it.
        const bool ok = base(frame);
        std::unique_lock<std::mutex> lock(mutex);
        ++shown;
        changed.notify_all();
        // Holds the player's thread on this picture. After the first one shown is 1 and seen 0, so
        // it waits until the test has read the window and set seen to 1. The wait releases the
        // mutex, which the test needs for that.
        changed.wait_for(lock, std::chrono::seconds(30), [&] { return seen == shown || quit; });
        return ok;
    });
    player.play(clip("three.ts"), kTS);

    std::vector<int> order;
    std::string seenColours;  // what the middle of the window showed, for a failure message
    for (int n = 1; n <= 6; ++n) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return shown >= n; }));
        }
        // The colour of the middle of the window, once the server shows one
        // of the three.
        int colour = -1;
        std::array<double, 3> last{};
        // The window is polled because the server may carry out the drawing some time after the
        // display function has returned.
        eventually([&] {
            const Xvfb::Image image = server.grab();
            if (image.width == 0) return false;
            // A 40x40 square around (160, 120), the centre of the 320x240 window placed at the
            // screen's origin.
            const auto mean = image.mean(140, 100, 180, 140);
            last = mean;
            for (int c = 0; c < 3; ++c) {
                bool match = true;
                for (int k = 0; k < 3; ++k) match = match && std::abs(mean[k] - kColourRgb[c][k]) < 24;
                // The colour accepted last is skipped, since the framebuffer may still show the
                // previous picture. With order ending in 1, red is ignored and polling goes on
                // until lime appears. This works only because neighbouring pictures differ in
                // colour, also from blue back to red.
                if (match && (order.empty() || c + 1 != order.back())) colour = c;
            }
            return colour >= 0;
        });
        // Colours are stored from 1 to 3, so that a picture that matched nothing in time is stored
        // as 0 and fails the comparison at the end.
        order.push_back(colour + 1);
        seenColours += "(" + std::to_string(last[0]) + "," + std::to_string(last[1]) + "," + std::to_string(last[2]) + ") ";
        std::lock_guard<std::mutex> lock(mutex);
        seen = n;
        changed.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        // After the sixth picture the player may already be waiting on a seventh that the test
        // will not look at; this lets it go at once instead of after 30 s.
        quit = true;
        changed.notify_all();
    }
    player.stop(false);
    // Six entries cover two rounds, so the step from the last picture back to the first is checked
    // too.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 1, 2, 3})) << seenColours;
    // The window goes only after the stop, since the player draws into it until then.
    XDestroyWindow(connection, window);
    XCloseDisplay(connection);
}

}  // namespace
