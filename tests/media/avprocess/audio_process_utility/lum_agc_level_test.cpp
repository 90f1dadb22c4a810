/*
 * Drives the analog side of the gain control frame by frame and checks the microphone level it
 * proposes. The analogFrame helper gives a buffer to the capture input and then processes that
 * same buffer, so the second call works on what the first left there. The returned level goes back
 * in with the next frame; closedLoop does this for seconds on end, with a simulated microphone
 * whose gain depends on that level. Some tests write fields of the instance directly to reach a
 * state at once, and where rows share one instance their order matters.
 */
#include "media/avprocess/audio_process_utility/lum_agc_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/media/avprocess/audio_process_utility/agc_fixtures.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"

namespace {

using namespace halvo::test::agc;

// One analog frame: capture input, then processing; returns the proposed level.
int32_t analogFrame(LumAgcInst* agc, std::vector<int16_t>& frame, int32_t level, uint8_t* saturated = nullptr,
                    int16_t echo = 0) {
    // The calls take an array of band pointers, so the address of this one pointer serves as a
    // one-band array. Process gets it as both input and output and therefore works in place.
    int16_t* band = frame.data();
    EXPECT_EQ(LumAgc_FeedCapture(agc, &band, 1, frame.size()), 0);
    int32_t out = -1;
    uint8_t sat = 0;
    EXPECT_EQ(LumAgc_Process(agc, const_cast<const int16_t* const*>(&band), 1, frame.size(), &band, level, &out,
                             echo, &sat),
              0);
    if (saturated) *saturated = sat;
    return out;
}

// The three tables come back from one script as a single list: 32 analog entries, then 128 virtual
// ones from offset 32, then 128 suppression ones from offset 160. Unity is 4096 in the analog
// table and 1024 in the others. The last analog entry is 10^0.5, about 10 dB, the last virtual one
// 10^1.5, or 30 dB, and the last suppression one a tenth, or -20 dB.
TEST(LumAgcLevelTest, TablesFollowTheirFormulas) {
    const std::vector<double> want = halvo::test::dsp::python(
        "out(np.round(4096 * 10 ** (np.arange(32) / 62)))\n"
        "out(np.round(1024 * 10 ** (1.5 * (np.arange(128) + 1) / 128)))\n"
        "out(np.round(1024 * 10 ** (-np.arange(128) / 127)))",
        "");
    // This has to stop the test, because the loops below index the list up to entry 287.
    ASSERT_EQ(want.size(), 32u + 128u + 128u);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(kLumAgcAnalogGain[i], want[i]) << "analog " << i;
    for (int i = 0; i < 128; ++i) EXPECT_EQ(kLumAgcVirtualGain[i], want[32 + i]) << "virtual " << i;
    for (int i = 0; i < 128; ++i) EXPECT_EQ(kLumAgcSuppression[i], want[160 + i]) << "suppression " << i;
    // The rows the emulated microphone is known by.
    const uint16_t first[8] = {1052, 1081, 1110, 1141, 1172, 1204, 1237, 1271};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(kLumAgcVirtualGain[i], first[i]);
    EXPECT_EQ(kLumAgcVirtualGain[60], 5311);
    EXPECT_EQ(kLumAgcVirtualGain[63], 5758);
    EXPECT_EQ(kLumAgcVirtualGain[127], 32382);
}

// The pairs 1311/1312, 7864/7865 and 12124/12125 sit on either side of an edge, so an edge that
// moves by one fails here.
TEST(LumAgcLevelTest, CurveSegments) {
    const std::pair<int32_t, int> rows[] = {{0, 0},    {1311, 0}, {1312, 1}, {2621, 1}, {3932, 2},  {5243, 3},
                                            {6554, 4}, {7864, 5}, {7865, 6}, {12124, 6}, {12125, 7}, {16384, 7}};
    for (const auto& [n, c] : rows) EXPECT_EQ(LumAgc_CurveIndex(n), c) << n;
}

// Mode 1 over 0..255 (maximum level 318): a first level of 10 starts at
// 0 + (318 * 51 >> 9) = 31; mode 0 only lifts it to the minimum output,
// 0 + (318 * 10 >> 8) = 12.
TEST(LumAgcLevelTest, StartLevel) {
    const std::pair<int16_t, int32_t> rows[] = {{kLumAgcModeAnalogRaise, 31}, {kLumAgcModeAnalog, 12}};
    for (const auto& [mode, want] : rows) {
        AgcPtr agc = makeAgc(mode);
        std::vector<int16_t> frame(kFrame, 0);
        EXPECT_EQ(analogFrame(agc.get(), frame, 10), want) << "mode " << mode;
    }
}

// 500 ms of (near) zero input raises a level below the middle of the range
// by 10 %, once; a level above the middle stays.
TEST(LumAgcLevelTest, NearSilenceRaisesALowLevel) {
    struct Row {
        int16_t mode;
        int32_t start;
        int32_t want;
    };
    // The factor is 1126/1024, rounded down: 50 becomes 56300 >> 10 = 54 and 100 becomes 112600 >>
    // 10 = 109.
    const Row rows[] = {{0, 50, 50 * 1126 >> 10}, {1, 100, 100 * 1126 >> 10}, {0, 200, 200}};
    for (const Row& r : rows) {
        AgcPtr agc = makeAgc(r.mode);
        int32_t level = r.start;
        for (int i = 0; i < 50; ++i) {
            // Frames of -1 and +1 take turns, so small input of either sign has to count as
            // silence.
            std::vector<int16_t> frame(kFrame, static_cast<int16_t>(i & 1 ? 1 : -1));
            level = analogFrame(agc.get(), frame, level);
            ASSERT_EQ(level, r.start) << "frame " << i;
        }
        // The fifty frames above must leave the level alone; the rise is due on this one, the
        // fifty-first.
        std::vector<int16_t> frame(kFrame, 1);
        EXPECT_EQ(analogFrame(agc.get(), frame, level), r.want) << "start " << r.start;
        // The guard time is set in the 200 row too, where the level itself did not move.
        EXPECT_EQ(agc->muteGuardMs, 8000);
    }
}

// Full-scale frames fill the saturation sum within three frames; the level
// then falls by 29591/32768 of its height above the minimum, and by at least 2.
TEST(LumAgcLevelTest, SaturationLowersTheLevel) {
    // With a minimum output of 12, 200 falls to 180 by the factor. For 15 both rules give 13,
    // which is still allowed. For 13 they give 11, so the level stops at 12 and the warning is
    // raised.
    for (int32_t start : {200, 100, 20, 15, 13}) {
        AgcPtr agc = makeAgc(kLumAgcModeAnalog);
        int32_t level = start;
        uint8_t saturated = 0;
        int frames = 0;
        // The loop ends at the first change of level, so the frame count is the reaction time; the
        // limit of 10 keeps a level that never moves from hanging the test.
        while (level == start && frames < 10) {
            std::vector<int16_t> frame(kFrame);
            for (size_t i = 0; i < kFrame; ++i) frame[i] = (i / 20) % 2 ? 32767 : -32768;
            level = analogFrame(agc.get(), frame, level, &saturated);
            ++frames;
        }
        EXPECT_EQ(frames, 3) << start;
        const int32_t reduced = std::min((start * 29591) >> 15, start - 2);
        EXPECT_EQ(level, std::max(agc->minOutput, reduced)) << start;
        // The warning says the level would have to go below the minimum output.
        EXPECT_EQ(saturated, reduced < agc->minOutput ? 1 : 0) << start;
    }
}

// Both the length check and the feeding call must agree on each row. At 32000 and 48000 a frame
// still has 160 samples, and 44100 and 0 are refused although an instance can be made with them.
TEST(LumAgcLevelTest, FarEndFrames) {
    struct Row {
        uint32_t rate;
        size_t count;
        int want;
    };
    const Row rows[] = {{8000, 80, 0},   {8000, 160, -1}, {16000, 160, 0}, {16000, 80, -1},
                        {32000, 160, 0}, {48000, 160, 0}, {44100, 160, -1}, {0, 80, -1}};
    for (const Row& r : rows) {
        AgcPtr agc = makeAgc(kLumAgcModeAnalog, r.rate);
        EXPECT_EQ(LumAgc_CheckFarEndFrame(agc.get(), r.count), r.want) << r.rate << "/" << r.count;
        std::vector<int16_t> far(r.count, 3000);
        LumAgcVad before;
        // A byte copy takes any padding along as well, so the memcmp below compares like with
        // like.
        std::memcpy(&before, &agc->digital.vadFarEnd, sizeof(before));
        EXPECT_EQ(LumAgc_FeedFarEnd(agc.get(), far.data(), r.count), r.want);
        const bool unchanged = std::memcmp(&before, &agc->digital.vadFarEnd, sizeof(before)) == 0;
        EXPECT_EQ(unchanged, r.want == -1) << r.rate << "/" << r.count;
    }
    EXPECT_EQ(LumAgc_CheckFarEndFrame(nullptr, 160), -1);
    EXPECT_EQ(LumAgc_FeedFarEnd(nullptr, nullptr, 160), -1);
}

TEST(LumAgcLevelTest, VirtualMicRestartsAtUnityOnANewLevel) {
    AgcPtr agc = makeAgc(kLumAgcModeAdaptiveDigital);
    const std::vector<int16_t> in(kFrame, 1000);
    struct Row {
        const char* name;
        int32_t currentLevel;
        int32_t inLevel;
        int32_t wantLevel;
        int16_t wantSample;
    };
    // The rows run in order on one instance. A level counts as new when inLevel differs from the
    // one in the call before: 50 is new in the second row and known in the third, so 30 is kept
    // there. Levels above 127 index the gain table from 128 (200 gives entry 72), those up to 127
    // the suppression table downwards (30 gives entry 97, 176/1024, so 1000 becomes 171).
    const Row rows[] = {
        {"same level keeps the emulated one", 200, 127, 200, int16_t(1000 * kLumAgcVirtualGain[72] >> 10)},
        {"a new level restarts at 127", 200, 50, 127, 1000},
        {"below unity", 30, 50, 30, int16_t(1000 * kLumAgcSuppression[97] >> 10)},
        {"another new level", 30, 60, 127, 1000},
    };
    for (const Row& r : rows) {
        agc->currentLevel = r.currentLevel;
        std::vector<int16_t> frame = in;
        int16_t* band = frame.data();
        int32_t out = -1;
        ASSERT_EQ(LumAgc_VirtualMic(agc.get(), &band, 1, kFrame, r.inLevel, &out), 0) << r.name;
        EXPECT_EQ(out, r.wantLevel) << r.name;
        EXPECT_EQ(frame[0], r.wantSample) << r.name;
        EXPECT_EQ(agc->gainIndex, r.wantLevel) << r.name;
    }
    // A sample that would leave 16 bits saturates and steps the emulated level down.
    agc->currentLevel = 255;
    // The input level of 60 repeats the last row, so the emulated 255 is kept. Its gain is
    // 32382/1024, about 31.6, which takes 30000 far beyond 16 bits.
    std::vector<int16_t> loud(kFrame, 30000);
    int16_t* band = loud.data();
    int32_t out = -1;
    ASSERT_EQ(LumAgc_VirtualMic(agc.get(), &band, 1, kFrame, 60, &out), 0);
    EXPECT_EQ(loud[0], 32767);
    EXPECT_LT(out, 255);
    // Lengths are checked before the samples are touched.
    std::vector<int16_t> shortFrame(80, 5);
    band = shortFrame.data();
    EXPECT_EQ(LumAgc_VirtualMic(agc.get(), &band, 1, 80, 60, &out), -1);
    EXPECT_EQ(shortFrame, std::vector<int16_t>(80, 5));
}

// A return of -1 does not mean here that the frame is untouched, unlike the refusal of a wrong
// length. The level is checked against the analog range only after the samples have been scaled,
// and 65536 is a digital gain of 1.
TEST(LumAgcLevelTest, LevelOutsideTheRangeFailsAfterTheDigitalGain) {
    for (int32_t level : {256, -1}) {
        AgcPtr agc = makeAgc(kLumAgcModeAnalog);
        std::vector<int16_t> frame(kFrame);
        for (size_t i = 0; i < kFrame; ++i) frame[i] = static_cast<int16_t>(300 * std::sin(i * 0.3));
        const std::vector<int16_t> before = frame;
        int16_t* band = frame.data();
        int32_t out = 0;
        uint8_t sat = 0;
        EXPECT_EQ(LumAgc_Process(agc.get(), const_cast<const int16_t* const*>(&band), 1, kFrame, &band, level, &out, 0,
                                 &sat),
                  -1)
            << level;
        EXPECT_NE(frame, before) << "the digital gain was applied";
        EXPECT_NE(agc->digital.gain, 65536);
    }
}

// A microphone whose gain follows the proposed level, 0..255 as -30..+10 dB,
// in mode 0 with the default configuration. Per frame: the proposed level and
// the loop's long-term speech energy.
struct LoopTrace {
    std::vector<int32_t> levels;
    std::vector<int32_t> energies;
};

// The speech is repeated for as long as the run lasts and must hold at least one whole frame,
// since inFrames is the divisor of the frame index.
LoopTrace closedLoop(const std::vector<int16_t>& speechSamples, int seconds, int32_t startLevel, int16_t echo = 0) {
    AgcPtr agc = makeAgc(kLumAgcModeAnalog, kRate, 0, 255, LumAgcConfig{3, 9, 1});
    LoopTrace trace;
    int32_t level = startLevel;
    const size_t inFrames = speechSamples.size() / kFrame;
    for (size_t f = 0; f < static_cast<size_t>(seconds) * 100; ++f) {
        // Level 128, for example, gives -30 + 40 * 128 / 255, about -9.9 dB, a factor of 0.32.
        const double gain = std::pow(10.0, (-30.0 + 40.0 * level / 255.0) / 20.0);
        std::vector<int16_t> frame(kFrame);
        const int16_t* src = &speechSamples[(f % inFrames) * kFrame];
        for (size_t i = 0; i < kFrame; ++i) {
            // Clipping stands in for the converter's full scale; without it, loud speech at a high
            // level would not fit the 16-bit sample.
            frame[i] = static_cast<int16_t>(std::clamp(std::lround(src[i] * gain), -32768L, 32767L));
        }
        // The level from this frame sets the gain of the next one, which closes the loop.
        level = analogFrame(agc.get(), frame, level, nullptr, echo);
        trace.levels.push_back(level);
        trace.energies.push_back(agc->longTermEnergy);
    }
    return trace;
}

TEST(LumAgcLevelTest, ClosedLoopBringsSpeechIntoTheTargetBand) {
    // The band the loop keeps the long-term energy in once it adapts slowly (-22..-18 dB).
    constexpr int32_t kBandLow = 8468050;
    constexpr int32_t kBandHigh = 21270780;
    struct Row {
        const char* name;
        int peakDbfs;
        int32_t startLevel;
        int direction;  // +1 up, -1 down
        bool settles;
    };
    // The quiet row cannot settle: even +10 dB at the top level only brings its peaks to -30 dBFS.
    // The two loud rows start on either side of their resting level and must approach it from
    // above and from below.
    const Row rows[] = {
        {"quiet speech drives the level up", -40, 128, +1, false},
        {"loud speech drives it down", -3, 230, -1, true},
        {"loud speech from the middle", -3, 128, +1, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<int16_t> s = speech(r.peakDbfs);
        ASSERT_FALSE(s.empty());
        const LoopTrace t = closedLoop(s, 12, r.startLevel);
        const int32_t last = t.levels.back();
        EXPECT_EQ(last > r.startLevel ? +1 : -1, r.direction) << "ends at " << last;
        if (r.direction > 0 && !r.settles) {
            EXPECT_GE(last, 250) << "the quiet talker gets the loudest level";
        }
        if (!r.settles) continue;
        // Settled within 10 s: the last 2 s stay in the band at one level (give or take a step).
        const auto tail = static_cast<std::ptrdiff_t>(t.levels.size() - 200);
        const auto [lo, hi] = std::minmax_element(t.levels.begin() + tail, t.levels.end());
        // Six levels of this microphone are 6 * 40 / 255, about 0.9 dB.
        EXPECT_LE(*hi - *lo, 6) << "level still moving";
        for (size_t i = t.levels.size() - 200; i < t.levels.size(); ++i) {
            ASSERT_GE(t.energies[i], kBandLow) << "frame " << i;
            ASSERT_LE(t.energies[i], kBandHigh) << "frame " << i;
        }
    }
}

// With echo on the line the loop may lower the level but never raises it.
TEST(LumAgcLevelTest, EchoHoldsTheLevelDown) {
    // The closed-loop test above drives this same speech upwards from 128, so here it is the echo
    // flag that has to hold it.
    const std::vector<int16_t> quiet = speech(-40);
    ASSERT_FALSE(quiet.empty());
    const LoopTrace t = closedLoop(quiet, 6, 128, 1);
    for (size_t i = 0; i < t.levels.size(); ++i) ASSERT_LE(t.levels[i], 128) << "frame " << i;
}

// Above the analog maximum the capture input applies the rest of the level
// digitally, one table step per frame towards (31 (level - 255)) / (318 - 255).
TEST(LumAgcLevelTest, CaptureAppliesTheLevelAboveTheAnalogMaximum) {
    AgcPtr agc = makeAgc(kLumAgcModeAnalog);
    struct Row {
        int32_t currentLevel;
        uint16_t wantIndex;
    };
    // 300 aims at index 22; 400 (beyond the maximum level) at the last, 31.
    const Row rows[] = {{300, 1}, {300, 2}, {300, 3}, {400, 4}, {255, 0}, {400, 1}};
    // The index climbs by one per frame and carries over between rows, but returns from 4 to 0 at
    // once when the level is back at 255. For 300 the aim is 31 * 45 / 63 = 22. Entry 1 is 4251,
    // so 1000 becomes 4251000 >> 12 = 1037.
    for (const Row& r : rows) {
        agc->currentLevel = r.currentLevel;
        std::vector<int16_t> frame(kFrame, 1000);
        int16_t* band = frame.data();
        ASSERT_EQ(LumAgc_FeedCapture(agc.get(), &band, 1, kFrame), 0);
        EXPECT_EQ(agc->gainTableIndex, r.wantIndex) << r.currentLevel;
        EXPECT_EQ(frame[0], (1000 * kLumAgcAnalogGain[r.wantIndex]) >> 12) << r.currentLevel;
    }
    // Level 318 aims at index 31, so the index stays there and 30000 meets a gain of about 3.16.
    agc->gainTableIndex = 31;
    agc->currentLevel = 318;
    std::vector<int16_t> loud(kFrame, 30000);
    int16_t* band = loud.data();
    ASSERT_EQ(LumAgc_FeedCapture(agc.get(), &band, 1, kFrame), 0);
    EXPECT_EQ(loud[0], 32767) << "saturated, not wrapped";
    std::vector<int16_t> wrong(80, 0);
    band = wrong.data();
    EXPECT_EQ(LumAgc_FeedCapture(agc.get(), &band, 1, 80), -1);
}

}  // namespace
