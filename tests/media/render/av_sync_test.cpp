#include "media/render/av_sync.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"

namespace {

using kmedia::render::AVSync;
using kmedia::render::StatisticsCB;

constexpr int64_t kRate = 90000;  // clock units per second of both streams
constexpr int64_t kFrame = 3600;  // one frame at 25 fps
constexpr int64_t kStart = 1000000;

// An AVSync on a clock the test moves by hand.
struct Fixture {
    int64_t now = kStart;
    AVSync sync{7, [this] { return now; }};
    std::vector<int32_t> statuses;
    std::vector<int32_t> frameRates;
    StatisticsCB cb{[this](int64_t, int32_t code) { statuses.push_back(code); },
                    [this](int64_t, int32_t fps) { frameRates.push_back(fps); }, nullptr};

    Fixture() { sync.setStatisticsCB(&cb); }

    // With the audio clock standing at `pts` now: A = pts (10 ms ahead is taken off).
    void audioAt(int64_t pts) { sync.setAudioPTS(pts - kRate * 10 / 1000, 1); }
};

const std::optional<int64_t> kDrop = std::nullopt;

// A reset forgets every clock and the frame-rate history; the overflow
// flags go only when asked, and the settings of the play stay.
TEST(AVSync, AResetForgetsTheClocksAndKeepsTheSettings) {
    for (const bool clearOverflow : {false, true}) {
        SCOPED_TRACE(clearOverflow);
        Fixture f;
        f.sync.setSyncMode(AVSync::SyncToVideo);
        f.sync.enableStatistics(true);
        ASSERT_EQ(f.sync.setAudioClockRate(8000), 0);
        f.sync.setAudioLatencyMs(40);
        int64_t pts = 0;
        f.sync.tick();
        for (int second = 0; second < 3; ++second) {
            for (int i = 0; i < 5; ++i) ASSERT_EQ(f.sync.syncVideo(pts += kFrame), 0);
            f.now += 1001;
            f.sync.tick();
        }
        ASSERT_GT(f.sync.historySize(), 0u);
        f.sync.setVideoOverflow(true);
        f.sync.setAudioOverflow(true);
        f.audioAt(10 * kRate);
        f.sync.setAudioStartTime(kStart);
        f.sync.setLastVideoPTS(pts, 1);
        ASSERT_NE(f.sync.lastVideoPTS(), -1);
        ASSERT_NE(f.sync.audioPTS(), -1);
        const int32_t estimated = f.sync.estimatedFrameRate();
        ASSERT_GT(estimated, 0);
        f.sync.reset(clearOverflow);
        EXPECT_EQ(f.sync.estimatedFrameRate(), estimated);
        EXPECT_EQ(f.sync.audioPTS(), -1);
        EXPECT_EQ(f.sync.audioStartTime(), -1);
        EXPECT_EQ(f.sync.lastVideoPTS(), -1);
        EXPECT_EQ(f.sync.historySize(), 0u);
        EXPECT_EQ(f.sync.videoOverflow(), !clearOverflow);
        EXPECT_EQ(f.sync.audioOverflow(), !clearOverflow);
        EXPECT_EQ(f.sync.syncMode(), AVSync::SyncToVideo);
        EXPECT_EQ(f.sync.audioClockRate(), 8000);
        EXPECT_EQ(f.sync.audioLatencyMs(), 40);
    }
}

TEST(AVSync, VideoPtsOfMinusOneDecidesNothing) {
    Fixture f;
    EXPECT_EQ(f.sync.syncVideo(-1), kDrop);
    EXPECT_EQ(f.sync.estimatedFrameRate(), 0);
    EXPECT_EQ(f.sync.nextTickDelay(), 2147483647);
}

// Against the audio clock: up to 4 s early waits, beyond runs on the video's own clock.
TEST(AVSync, FourSecondBoundaryOfTheAudioClock) {
    struct Row {
        const char* name;
        int64_t ahead;
        std::optional<int64_t> expected;
        bool logged;
    };
    const Row rows[] = {
        {"on time", 0, 0, false},
        {"one second early waits", kRate, 1000, false},
        {"exactly four seconds early waits", 4 * kRate, 4000, false},
        {"one unit more runs on its own clock", 4 * kRate + 1, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::LogCapture log;
        Fixture f;
        f.audioAt(50 * kRate);
        EXPECT_EQ(f.sync.syncVideo(50 * kRate + row.ahead), row.expected);
        const std::string text = log.take();
        EXPECT_EQ(text.find("Video pts large too much") != std::string::npos, row.logged) << text;
        if (row.logged) {
            // Logged once: the next frame far ahead stays on the own clock silently.
            EXPECT_EQ(f.sync.syncVideo(50 * kRate + row.ahead + kFrame), 40);
            EXPECT_EQ(log.take().find("Video pts large too much"), std::string::npos);
            // A frame within four seconds again waits on the audio clock, and
            // the next one far ahead is logged anew on a fresh own-clock base.
            EXPECT_EQ(f.sync.syncVideo(51 * kRate), 1000);
            EXPECT_EQ(f.sync.syncVideo(50 * kRate + row.ahead + 2 * kFrame), 0);
            EXPECT_NE(log.take().find("Video pts large too much"), std::string::npos);
        }
    }
}

TEST(AVSync, ModeOneWithoutAudioRunsOnTheOwnClock) {
    Fixture f;
    EXPECT_EQ(f.sync.syncVideo(0), 0);       // the first frame sets the base
    EXPECT_EQ(f.sync.syncVideo(kFrame), 40);  // 40 ms later
    f.now += 40;
    EXPECT_EQ(f.sync.syncVideo(kFrame), 0);
}

// Late by exactly two frame intervals is shown; by more, dropped.
TEST(AVSync, TwoFrameLateness) {
    struct Row {
        const char* name;
        bool primed;  // two frames taken first, so the rate is estimated (25 fps)
        int64_t late;
        std::optional<int64_t> expected;
    };
    const Row rows[] = {
        {"one interval late", true, kFrame, 0},
        {"exactly two intervals late", true, 2 * kFrame, 0},
        {"one unit more", true, 2 * kFrame + 1, kDrop},
        {"no estimate: always shown", false, 100 * kFrame, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        int64_t pts = 10 * kRate;
        if (row.primed) {
            f.audioAt(pts);
            ASSERT_EQ(f.sync.syncVideo(pts), 0);
            pts += kFrame;
            f.audioAt(pts);
            ASSERT_EQ(f.sync.syncVideo(pts), 0);
            ASSERT_EQ(f.sync.estimatedFrameRate(), 25);
            pts += kFrame;
        }
        f.audioAt(pts + row.late);  // the audio clock stands `late` past the frame
        EXPECT_EQ(f.sync.syncVideo(pts), row.expected);
    }
}

TEST(AVSync, OwnClockDropsAFrameMoreThanTwoIntervalsLate) {
    Fixture f;
    f.sync.setSyncMode(AVSync::SyncToOwnClock);
    ASSERT_EQ(f.sync.syncVideo(0), 0);
    f.now += 40;
    ASSERT_EQ(f.sync.syncVideo(kFrame), 0);  // 25 fps estimated
    f.now += 120;  // 160 ms in, a frame of 80 ms: two intervals late
    EXPECT_EQ(f.sync.syncVideo(2 * kFrame), 0);
    f.now += 1;  // the same picture time, 81 ms late
    EXPECT_EQ(f.sync.syncVideo(2 * kFrame), kDrop);
}

// A camera without sound previewed for days stays on one own-clock base; its pictures are paced to
// the millisecond all the same, not in the steps a single-precision count of milliseconds takes.
TEST(AVSync, OwnClockKeepsMillisecondsAfterDaysOnOneBase) {
    Fixture f;
    f.sync.setVideoClockRate(1000);
    f.sync.setSyncMode(AVSync::SyncToOwnClock);
    constexpr int64_t kStep = 9000;  // pictures 9 s apart keep the base (no 10 s gap)
    constexpr int64_t kDays = 8LL * 24 * 3600 * 1000;
    for (int64_t t = 0; t <= kDays; t += kStep) {
        f.now = kStart + t;
        ASSERT_EQ(f.sync.syncVideo(t), 0) << t;
    }
    f.now = kStart + kDays + 37;
    EXPECT_EQ(f.sync.syncVideo(kDays + 37 + 40), 40);  // 40 ms early
    EXPECT_EQ(f.sync.syncVideo(kDays + 37), 0);        // on time
}

// On the own clock a PTS jump of more than 10 s between two taken frames starts a new base.
TEST(AVSync, TenSecondGap) {
    struct Row {
        const char* name;
        int64_t jump;
        std::optional<int64_t> expected;
        bool reset;
    };
    const Row rows[] = {
        {"exactly ten seconds", 10 * kRate, 10000, false},
        {"one unit more", 10 * kRate + 1, 0, true},
        {"backwards by more", -(10 * kRate + 1), 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::LogCapture log;
        Fixture f;
        f.sync.setSyncMode(AVSync::SyncToOwnClock);
        ASSERT_EQ(f.sync.syncVideo(20 * kRate), 0);
        EXPECT_EQ(f.sync.syncVideo(20 * kRate + row.jump), row.expected);
        EXPECT_EQ(log.take().find("10 second gap") != std::string::npos, row.reset);
    }
}

// In an overflow one frame is dropped each time more than 500 ms passed.
TEST(AVSync, OverflowDropsOneFrameEvery500Ms) {
    for (int mode : {AVSync::SyncToVideo, AVSync::SyncToOwnClock}) {
        SCOPED_TRACE(mode);
        Fixture f;
        f.sync.setSyncMode(mode);
        f.sync.setVideoOverflow(true);  // at kStart
        const struct {
            int64_t at;
            std::optional<int64_t> expected;
        } steps[] = {{100, 0}, {500, 0}, {501, kDrop}, {600, 0}, {1001, 0}, {1002, kDrop}, {1003, 0}};
        int64_t pts = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.at);
            f.now = kStart + step.at;
            EXPECT_EQ(f.sync.syncVideo(pts += kFrame), step.expected);
        }
    }
}

TEST(AVSync, OverflowOnTheAudioClockShowsEarlyAfterOneInterval) {
    Fixture f;
    f.audioAt(10 * kRate);
    f.sync.setVideoOverflow(true);  // resets: the audio clock is gone
    f.audioAt(10 * kRate);
    ASSERT_EQ(f.sync.syncVideo(10 * kRate), 0);    // taken: the interval starts
    EXPECT_EQ(f.sync.syncVideo(11 * kRate), 1000);  // no estimate: 40 ms not yet passed
    f.now += 40;
    f.audioAt(10 * kRate);
    EXPECT_EQ(f.sync.syncVideo(11 * kRate), 0);
}

TEST(AVSync, PendingVideoPtsResetsAndDecidesOnAFreshOwnClock) {
    Fixture f;
    f.audioAt(100 * kRate);
    f.sync.setPendingPTS(false, 103 * kRate);
    EXPECT_EQ(f.sync.syncVideo(103 * kRate), 0);  // would wait 3 s on the audio clock
    EXPECT_EQ(f.sync.audioPTS(), -1);
}

TEST(AVSync, AudioDecisions) {
    Fixture f;
    EXPECT_EQ(f.sync.syncAudio(kRate), 0);  // mode 1
    for (int mode : {AVSync::SyncToOwnClock, AVSync::SyncToProgram}) {
        f.sync.setSyncMode(mode);
        EXPECT_EQ(f.sync.syncAudio(kRate), -1);
    }
    f.sync.setSyncMode(AVSync::SyncToVideo);
    EXPECT_EQ(f.sync.syncAudio(5 * kRate), 0);  // no video shown yet
    f.sync.setLastVideoPTS(4 * kRate, 3);
    EXPECT_EQ(f.sync.syncAudio(5 * kRate), 990);       // one second ahead, less the 10 ms lead
    EXPECT_EQ(f.sync.syncAudio(3 * kRate), -1010);     // behind: play now
    EXPECT_EQ(f.sync.setAudioClockRate(0), -1);
    EXPECT_EQ(f.sync.audioClockRate(), kRate);
}

TEST(AVSync, PendingAudioPtsResetsForOneAudioSecond) {
    struct Row {
        int64_t pts;
        bool reset;
    };
    const Row rows[] = {{10 * kRate - 1, false}, {10 * kRate, true}, {11 * kRate, true}, {11 * kRate + 1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pts);
        Fixture f;
        f.sync.setPendingPTS(true, 10 * kRate);
        f.sync.setLastVideoPTS(5, 0);
        f.sync.syncAudio(row.pts);
        EXPECT_EQ(f.sync.lastVideoPTS() == -1, row.reset);
    }
}

// A steady 5 fps against an estimated 25: status 1 once after the 8th
// recorded second, status 0 at every tick from the 10th on.
TEST(AVSync, AbnormalStatusAtEightAndTenSeconds) {
    Fixture f;
    f.sync.setSyncMode(AVSync::SyncToVideo);
    f.sync.enableStatistics(true);
    int64_t pts = 0;
    f.sync.tick();  // the first tick only sets the base
    std::vector<std::vector<int32_t>> perTick;
    for (int second = 1; second <= 12; ++second) {
        for (int i = 0; i < 5; ++i) ASSERT_EQ(f.sync.syncVideo(pts += kFrame), 0);
        f.now += 1001;
        f.statuses.clear();
        f.sync.tick();
        perTick.push_back(f.statuses);
    }
    EXPECT_EQ(f.sync.estimatedFrameRate(), 25);
    EXPECT_EQ(f.sync.measuredFrameRate(), 5);
    EXPECT_EQ(f.sync.historySize(), 10u);
    for (int second = 1; second <= 12; ++second) {
        SCOPED_TRACE(second);
        std::vector<int32_t> expected;
        if (second == 8) expected = {1};
        if (second >= 10) expected = {0};
        EXPECT_EQ(perTick[second - 1], expected);
    }
}

// A render thread that slept until a frame's deadline decides it a
// fraction of a millisecond early: shown at once, it still counts, so a
// steady 25 fps against the audio clock measures 25, not 0.
TEST(AVSync, FramesShownLessThanAMillisecondEarlyAreCounted) {
    Fixture f;
    f.sync.enableStatistics(true);
    f.sync.tick();  // the first tick only sets the base
    int64_t pts = 0;
    for (int i = 0; i < 25; ++i) {
        pts += kFrame;
        f.audioAt(pts - kRate / 2000);  // the frame is half a millisecond ahead
        ASSERT_EQ(f.sync.syncVideo(pts), 0) << i;
        f.now += 40;
    }
    f.now += 1;
    f.statuses.clear();
    f.sync.tick();
    EXPECT_EQ(f.sync.measuredFrameRate(), 25);
    EXPECT_EQ(f.sync.estimatedFrameRate(), 25);
    EXPECT_TRUE(f.statuses.empty());
}

// Fast playback on the own clock: the render thread sleeps the whole
// milliseconds it is told and then finds the frame less than a millisecond
// early in picture time. Shown at once, it counts as taken, so the measured
// and the estimated frame rates are those of the stream at that speed.
TEST(AVSync, FramesShownOnTheOwnClockAtFastSpeedAreCounted) {
    struct Row {
        const char* name;
        int64_t frame;  // clock units between pictures
        float speed;
        int32_t fps;    // of the stream
    };
    const Row rows[] = {
        {"30 fps at 2x", 3000, 2.0f, 30},
        {"25 fps at 16x", 3600, 16.0f, 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.sync.setSyncMode(AVSync::SyncToOwnClock);
        f.sync.setSpeed(row.speed);
        f.sync.enableStatistics(true);
        f.sync.tick();  // the first tick only sets the base
        const int shown = static_cast<int>(row.fps * row.speed);  // one second of pictures
        for (int i = 0; i < shown; ++i) {
            const int64_t pts = i * row.frame;
            std::optional<int64_t> d = f.sync.syncVideo(pts);
            for (int waits = 0; d && *d > 0 && waits < 4; ++waits) {
                f.now += *d;  // as the render thread sleeps
                d = f.sync.syncVideo(pts);
            }
            ASSERT_EQ(d, 0) << i;
        }
        ASSERT_LE(f.now, kStart + 1001);
        f.now = kStart + 1001;
        f.sync.tick();
        EXPECT_EQ(f.sync.measuredFrameRate(), shown);
        EXPECT_EQ(f.sync.estimatedFrameRate(), row.fps);
    }
}

TEST(AVSync, TicksCloserThan1001MsDoNothing) {
    Fixture f;
    f.sync.enableStatistics(true);
    f.sync.setSyncMode(AVSync::SyncToVideo);
    f.sync.tick();
    f.sync.syncVideo(kFrame);
    f.now += 1000;
    f.sync.tick();
    EXPECT_EQ(f.sync.historySize(), 0u);
    f.now += 1;
    f.sync.tick();
    EXPECT_EQ(f.sync.historySize(), 1u);
    EXPECT_EQ(f.sync.measuredFrameRate(), 1);
}

TEST(AVSync, LongStallIsReportedOncePerStall) {
    Fixture f;
    f.sync.setSyncMode(AVSync::SyncToVideo);
    f.sync.tick();
    f.sync.syncVideo(kFrame);
    EXPECT_EQ(f.sync.nextTickDelay(), 30000);
    f.now += 30000;
    f.sync.tick();
    EXPECT_TRUE(f.statuses.empty());
    f.now += 1001;
    f.sync.tick();
    EXPECT_EQ(f.statuses, std::vector<int32_t>{2});
    f.now += 60000;
    f.sync.tick();
    EXPECT_EQ(f.statuses, std::vector<int32_t>{2});  // not again until frames resume
    f.sync.syncVideo(2 * kFrame);
    f.now += 30001;
    f.sync.tick();
    EXPECT_EQ(f.statuses, (std::vector<int32_t>{2, 2}));
}

TEST(AVSync, FrameRateIsReportedEveryInterval) {
    Fixture f;
    f.sync.setSyncMode(AVSync::SyncToVideo);
    f.sync.enableStatistics(true);
    f.sync.tick();
    int64_t pts = 0;
    for (int second = 1; second <= 5; ++second) {
        for (int i = 0; i < 25; ++i) f.sync.syncVideo(pts += kFrame);
        f.now += 1001;
        f.sync.tick();
    }
    // The first tick of statistics starts the interval; reports at 2002 ms and 4004 ms after it.
    EXPECT_EQ(f.frameRates, (std::vector<int32_t>{25, 25}));
    EXPECT_TRUE(f.statuses.empty());
}

// The rule decides when the measured rate is reported (every intervalMs,
// only from beginSeconds to endSeconds of statistics time) and below which
// share of the estimated rate the play counts as abnormal (percent). Each
// second k of statistics time plays 10 + k frames, so a report names the
// second it was made in.
TEST(AVSync, PlayRateRuleShapesTheReports) {
    struct Case {
        const char* name;
        int32_t intervalMs, beginSeconds, endSeconds, percent;
        std::vector<int32_t> rates;
        std::vector<int32_t> statuses;
    };
    const Case cases[] = {
        {"defaults", 2000, -1, -1, 50, {13, 15, 17}, {}},
        {"every second from 3 to 5", 1000, 3, 5, 50, {14, 15, 16}, {}},
        {"every third second", 3000, -1, -1, 50, {14, 17}, {}},
        {"every second up to 2", 1000, -1, 2, 50, {12, 13}, {}},
        {"the whole estimated rate expected", 2000, -1, -1, 100, {13, 15, 17}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        kmedia::player::PlayRateRule rule;
        rule.intervalMs = c.intervalMs;
        rule.beginSeconds = c.beginSeconds;
        rule.endSeconds = c.endSeconds;
        rule.percent = c.percent;
        f.sync.setPlayRateRule(rule);
        f.sync.setSyncMode(AVSync::SyncToVideo);
        f.sync.enableStatistics(true);
        f.sync.tick();  // the base
        int64_t pts = 0;
        for (int second = 1; second <= 8; ++second) {
            for (int i = 0; i < 10 + second; ++i) f.sync.syncVideo(pts += kFrame);
            f.now += 1001;
            f.sync.tick();
        }
        EXPECT_EQ(f.frameRates, c.rates);
        EXPECT_EQ(f.statuses, c.statuses);
    }
}

TEST(AVSync, ModeThreeFollowsTheMastersShownVideo) {
    Fixture f;
    auto master = std::make_shared<AVSync>(8, [&f] { return f.now; });
    master->setVideoClockRate(1000);  // the master counts milliseconds
    master->setLastVideoPTS(2000, 1);
    f.sync.setSyncMode(AVSync::SyncToProgram);
    f.sync.setMaster(master);
    // Target: 2 s of the master, 10 ms ahead, in this stream's units.
    EXPECT_EQ(f.sync.syncVideo(2 * kRate + kRate), 990);
    EXPECT_EQ(f.sync.syncVideo(2 * kRate), 0);
}

// Shown pictures are measured against the sound heard as each is shown,
// with the audio clock run on from its last report: early and late count
// alike, the median to the 10 ms step, pictures without an audio clock or
// synced otherwise not at all, and a reset keeps what the play measured.
TEST(AVSync, ShownOffsetsFromTheSoundHeard) {
    Fixture f;
    EXPECT_EQ(f.sync.shownOffsets().pictures, 0);
    EXPECT_EQ(f.sync.shownOffsets().medianMs, -1);
    f.sync.noteShown(kStart);  // no audio clock yet
    EXPECT_EQ(f.sync.shownOffsets().pictures, 0);

    f.sync.setAudioPTS(10 * kRate, 1);
    f.sync.noteShown(10 * kRate);                   // 0
    f.now += 40;                                    // the sound has run on 40 ms
    f.sync.noteShown(10 * kRate + kFrame);          // 0
    f.sync.noteShown(10 * kRate + 3 * kFrame);      // 80 ms early
    f.sync.noteShown(10 * kRate - 2 * kRate);       // 2 s late: the last step
    f.sync.noteShown(10 * kRate + kFrame + 2700);   // 30 ms early
    AVSync::ShownOffsets offsets = f.sync.shownOffsets();
    EXPECT_EQ(offsets.pictures, 5);
    EXPECT_EQ(offsets.worstMs, 2040);
    EXPECT_EQ(offsets.medianMs, 40);  // 0, 0, 30, 80, 2040: the middle in 30..40

    f.sync.setSyncMode(AVSync::SyncToOwnClock);
    f.sync.noteShown(10 * kRate);
    EXPECT_EQ(f.sync.shownOffsets().pictures, 5);
    f.sync.setSyncMode(AVSync::SyncToAudio);
    f.sync.reset(true);
    f.sync.noteShown(10 * kRate);  // the reset took the audio clock
    offsets = f.sync.shownOffsets();
    EXPECT_EQ(offsets.pictures, 5);
    EXPECT_EQ(offsets.worstMs, 2040);

    Fixture close;
    close.sync.setAudioPTS(kRate, 1);
    close.sync.noteShown(kRate + 450);  // 5 ms early
    EXPECT_EQ(close.sync.shownOffsets().medianMs, 5) << "no further than the worst";
}

// Stamps from files, devices and servers may sit anywhere in the 64-bit
// range: near its ends every decision comes out as it does for small
// stamps, and a product or difference past the range never turns a wait
// into a show or a drop, or the reverse.
TEST(AVSync, StampsNearTheEndsOfTheRange) {
    constexpr int64_t kMax = INT64_MAX;
    constexpr int64_t kMin = INT64_MIN;
    constexpr int64_t kSeconds = 100000000000000;  // 9e18 units at 90 kHz
    constexpr int64_t kNarrowRate = 8000;
    struct Row {
        const char* name;
        std::function<std::optional<int64_t>(Fixture&)> run;
        std::optional<int64_t> expected;
    };
    const Row rows[] = {
        {"one second before an 8 kHz audio clock",
         [](Fixture& f) {
             f.sync.setAudioClockRate(kNarrowRate);
             f.sync.setAudioPTS(kSeconds * kNarrowRate - kNarrowRate * 10 / 1000, 1);
             return f.sync.syncVideo(kSeconds * kRate + kRate);
         },
         1000},
        {"just ahead of an audio clock at the top",
         [](Fixture& f) {
             f.audioAt(kMax - 1000);
             return f.sync.syncVideo(kMax);
         },
         1000 * 1000 / kRate},
        {"a picture near an 8 kHz sound",
         [](Fixture& f) {
             f.sync.setAudioClockRate(kNarrowRate);
             f.sync.setAudioPTS(kSeconds * kNarrowRate, 1);
             f.sync.noteShown(kSeconds * kRate + kFrame);
             return std::optional<int64_t>(f.sync.shownOffsets().worstMs);
         },
         40},
        {"one second before a master counting milliseconds",
         [](Fixture& f) {
             auto master = std::make_shared<AVSync>(8, [&f] { return f.now; });
             master->setVideoClockRate(1000);
             master->setLastVideoPTS(kSeconds * 1000, 1);
             f.sync.setSyncMode(AVSync::SyncToProgram);
             f.sync.setMaster(master);
             return f.sync.syncVideo(kSeconds * kRate + kRate);
         },
         990},
        {"far ahead of a master at its start",
         [](Fixture& f) {
             auto master = std::make_shared<AVSync>(8, [&f] { return f.now; });
             master->setVideoClockRate(1000);
             master->setLastVideoPTS(0, 1);
             f.sync.setSyncMode(AVSync::SyncToProgram);
             f.sync.setMaster(master);
             return f.sync.syncVideo(kMax);
         },
         (kMax - kRate * 10 / 1000) / (kRate / 1000)},
        {"late behind a master at the top",
         [](Fixture& f) {
             auto master = std::make_shared<AVSync>(8, [&f] { return f.now; });
             master->setVideoClockRate(1000);
             master->setLastVideoPTS(kMax, 1);
             f.sync.setSyncMode(AVSync::SyncToProgram);
             f.sync.setMaster(master);
             f.sync.syncVideo(-2 * kFrame - 2);
             f.sync.syncVideo(-kFrame - 2);  // 25 fps estimated
             return f.sync.syncVideo(-2);
         },
         kDrop},
        {"a jump from the bottom to the top restarts the own clock",
         [](Fixture& f) {
             f.sync.setSyncMode(AVSync::SyncToOwnClock);
             f.sync.syncVideo(kMin + 10);
             return f.sync.syncVideo(kMax);
         },
         0},
        {"the own clock's base far below a picture near the top",
         [](Fixture& f) {
             f.sync.setVideoClockRate(1000);
             f.sync.setSyncMode(AVSync::SyncToOwnClock);
             f.sync.syncVideo(0);  // the base
             f.sync.setSyncMode(AVSync::SyncToVideo);
             f.sync.syncVideo(kMax - 2000);
             f.sync.setSyncMode(AVSync::SyncToOwnClock);
             return f.sync.syncVideo(kMax - 1000);
         },
         kMax},
        {"two pictures at the two ends are no frame step",
         [](Fixture& f) {
             f.sync.setSyncMode(AVSync::SyncToVideo);
             f.sync.syncVideo(kMin + 10);
             f.sync.syncVideo(kMax - 10);
             return std::optional<int64_t>(f.sync.estimatedFrameRate());
         },
         0},
        {"8 kHz sound one second ahead of the shown video",
         [](Fixture& f) {
             f.sync.setSyncMode(AVSync::SyncToVideo);
             f.sync.setAudioClockRate(kNarrowRate);
             f.sync.setLastVideoPTS(kSeconds * kRate, 1);
             return std::optional<int64_t>(f.sync.syncAudio(kSeconds * kNarrowRate + kNarrowRate));
         },
         990},
        {"sound at the top, the shown video at its start",
         [](Fixture& f) {
             f.sync.setSyncMode(AVSync::SyncToVideo);
             f.sync.setLastVideoPTS(0, 1);
             return std::optional<int64_t>(f.sync.syncAudio(kMax));
         },
         (kMax - kRate * 10 / 1000) / (kRate / 1000)},
        {"a pending sound stamp at the top resets",
         [](Fixture& f) {
             f.sync.setSyncMode(AVSync::SyncToVideo);
             f.sync.setPendingPTS(true, kMax - 100);
             f.sync.setLastVideoPTS(5, 0);
             f.sync.syncAudio(kMax);
             return std::optional<int64_t>(f.sync.lastVideoPTS());
         },
         -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fixture f;
        EXPECT_EQ(row.run(f), row.expected);
    }
}

}  // namespace
