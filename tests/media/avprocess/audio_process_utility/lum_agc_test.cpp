/*
 * Checks the gain control as a whole through its public calls: set-up, configuration, refusals and
 * the sound of the processed signal. Test signals come from the speech fixture or from sox and are
 * processed in place, frame by frame, so tests that compare keep a copy of the input. Levels are
 * measured over the active frames of the input, also for the output, so that both figures cover
 * the same stretches. One test holds the output against WebRTC sample by sample, and the last one
 * makes random calls, refused ones included.
 */
#include "media/avprocess/audio_process_utility/lum_agc.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/media/avprocess/audio_process_utility/agc_fixtures.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using namespace halvo::test::agc;

// One frame through LumAgc_Process with input level 0, in place.
int processFrame(LumAgcInst* agc, int16_t* band, size_t samples, int32_t inLevel = 0, int32_t* outLevel = nullptr) {
    // Process refuses a null level pointer, so a caller that does not want the level gets this
    // local one instead.
    int32_t level = 0;
    uint8_t saturated = 0;
    return LumAgc_Process(agc, const_cast<const int16_t* const*>(&band), 1, samples, &band, inLevel,
                          outLevel ? outLevel : &level, 0, &saturated);
}

// The null input of sox lets the effect itself create the signal, which arrives on standard output
// as bare 16-bit samples without a header.
std::vector<int16_t> sox(const std::vector<std::string>& effect) {
    std::vector<std::string> argv = {"sox", "-n", "-r", "16000", "-b", "16", "-c", "1", "-e", "signed-integer",
                                     "-t", "raw", "-"};
    argv.insert(argv.end(), effect.begin(), effect.end());
    const halvo::test::CommandResult r = halvo::test::runCommand(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The divisions round down, so the result holds whole frames only and a caller may step
    // through it by kFrame without running past the end. With 160 samples per frame, 3300 bytes
    // are 1650 samples, of which 1600 are kept.
    std::vector<int16_t> s(r.out.size() / 2 / kFrame * kFrame);
    std::memcpy(s.data(), r.out.data(), s.size() * 2);
    return s;
}

// The talk path runs mode 2 without the emulated microphone: only the
// compressor lifts speech, by up to its 18 dB of maximum gain.
TEST(LumAgcTest, TalkPathLiftsSpeechWithinTheMaximumGain) {
    for (int peakDbfs : {-40, -26, -6}) {
        const std::vector<int16_t> in = speech(peakDbfs);
        ASSERT_FALSE(in.empty());
        // The frames are chosen on the input and reused for the output; choosing them again on the
        // lifted signal could pick other frames and distort the difference.
        const std::vector<size_t> active = activeFrames(in);
        const double lift = activeLevelDb(runOurs(in, kLumAgcModeAdaptiveDigital), active) - activeLevelDb(in, active);
        EXPECT_GT(lift, 8.0) << peakDbfs;
        EXPECT_LT(lift, 18.5) << peakDbfs;
    }
}

// Init may be repeated: it resets everything, trackers and the level loop included.
TEST(LumAgcTest, InitAgainStartsAfresh) {
    // One instance is used on a whole recording and set up again, the other is new. From then on
    // both get the same frames and must agree in each proposed level and each sample.
    const std::vector<int16_t> in = speech(-26);
    ASSERT_FALSE(in.empty());
    for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{3}}) {
        AgcPtr used = makeAgc(mode);
        AgcPtr fresh = makeAgc(mode);
        std::vector<int16_t> warmUp = in;
        int32_t level = 128;
        for (size_t f = 0; f < warmUp.size(); f += kFrame) {
            int16_t* band = &warmUp[f];
            ASSERT_EQ(LumAgc_FeedCapture(used.get(), &band, 1, kFrame), 0);
            // The far end is fed from the unprocessed input, so that its tracker also has a
            // history which Init must clear.
            ASSERT_EQ(LumAgc_FeedFarEnd(used.get(), &in[f], kFrame), 0);
            uint8_t saturated = 0;
            int32_t out = 0;
            // Mode 2 is given a constant level of 0, while the other modes get their own proposal
            // back, which moves the level loop away from its start.
            ASSERT_EQ(LumAgc_Process(used.get(), const_cast<const int16_t* const*>(&band), 1, kFrame, &band,
                                     mode == 2 ? 0 : level, &out, 0, &saturated),
                      0);
            level = out;
        }
        ASSERT_EQ(LumAgc_Init(used.get(), 0, 255, mode, kRate), 0);
        // Init goes back to the default configuration {3, 9, 1}, so the configuration must be set
        // again after it; in the other order the two instances would run with different gain
        // tables.
        ASSERT_EQ(LumAgc_SetConfig(used.get(), LumAgcConfig{0, 20, 1}), 0);
        std::vector<int16_t> a = in;
        std::vector<int16_t> b = in;
        for (size_t f = 0; f < in.size(); f += kFrame) {
            int32_t levelA = 0;
            int32_t levelB = 0;
            // Both instances get a fixed level here rather than their own output, so a difference
            // in one frame is not fed into the next.
            ASSERT_EQ(processFrame(used.get(), &a[f], kFrame, mode == 2 ? 0 : 128, &levelA), 0);
            ASSERT_EQ(processFrame(fresh.get(), &b[f], kFrame, mode == 2 ? 0 : 128, &levelB), 0);
            ASSERT_EQ(levelA, levelB) << "mode " << mode << " frame " << f / kFrame;
        }
        EXPECT_EQ(a, b) << "mode " << mode;
    }
}

TEST(LumAgcTest, FrameLengthAndRateRows) {
    struct Row {
        uint32_t rate;
        size_t samples;
        int want;
    };
    // Length and rate must fit together: 80 samples go with 8000 and 160 with the three higher
    // supported rates. At 44100 neither 160 nor its own 10 ms length of 441 is accepted.
    const Row rows[] = {
        {8000, 80, 0},    {8000, 160, -1}, {16000, 160, 0}, {16000, 80, -1}, {32000, 160, 0},
        {48000, 160, 0},  {44100, 160, -1}, {44100, 441, -1}, {0, 160, -1},
    };
    for (const Row& r : rows) {
        AgcPtr agc = makeAgc(kLumAgcModeAdaptiveDigital, r.rate);
        // The rate is kept as given, even one that is refused as soon as a frame arrives.
        EXPECT_EQ(LumAgc_SampleRate(agc.get()), r.rate);
        std::vector<int16_t> frame(r.samples, 1000);
        const std::vector<int16_t> before = frame;
        const int32_t gainBefore = agc->digital.gain;
        EXPECT_EQ(processFrame(agc.get(), frame.data(), r.samples), r.want) << r.rate << " Hz, " << r.samples;
        if (r.want == -1) {
            EXPECT_EQ(frame, before) << "a refused frame is left alone";
            EXPECT_EQ(agc->digital.gain, gainBefore);
            // The counter still at 3 shows that the near-end speech tracker did not take in the
            // refused frame; the checks above cover the samples and the gain.
            EXPECT_EQ(agc->digital.vadNearEnd.counter, 3);
        }
    }
}

TEST(LumAgcTest, ProcessRefusesUnusableCalls) {
    // Create alone is not enough: until Init has run, Process fails and says so in lastError.
    AgcPtr fresh(LumAgc_Create());
    std::vector<int16_t> frame(kFrame, 0);
    EXPECT_EQ(processFrame(fresh.get(), frame.data(), kFrame), -1);
    EXPECT_EQ(fresh->lastError, kLumAgcErrorNotInitialised);
    EXPECT_EQ(processFrame(nullptr, frame.data(), kFrame), -1);

    AgcPtr agc = makeAgc(kLumAgcModeAdaptiveDigital);
    // Four valid pointers are supplied so that the call with four bands is refused for its count
    // and not for a missing band. They share one buffer, which does no harm to a test that looks
    // at return values only.
    int16_t* bands[4] = {frame.data(), frame.data(), frame.data(), frame.data()};
    int16_t* nullBand[1] = {nullptr};
    int32_t level = 0;
    uint8_t saturated = 0;
    EXPECT_EQ(LumAgc_Process(agc.get(), bands, 0, kFrame, bands, 0, &level, 0, &saturated), -1);
    EXPECT_EQ(LumAgc_Process(agc.get(), bands, 4, kFrame, bands, 0, &level, 0, &saturated), -1);
    EXPECT_EQ(LumAgc_Process(agc.get(), nullptr, 1, kFrame, bands, 0, &level, 0, &saturated), -1);
    EXPECT_EQ(LumAgc_Process(agc.get(), bands, 1, kFrame, nullptr, 0, &level, 0, &saturated), -1);
    // The list of bands is valid here and the band in it is null, which is a separate check from
    // the null list above.
    EXPECT_EQ(LumAgc_Process(agc.get(), nullBand, 1, kFrame, bands, 0, &level, 0, &saturated), -1);
    EXPECT_EQ(LumAgc_Process(agc.get(), bands, 1, kFrame, bands, 0, nullptr, 0, &saturated), -1);
    EXPECT_EQ(agc->lastError, kLumAgcErrorNullPointer);
    // Three bands are the most that are accepted, and the refusals before this call do not stop
    // the instance from working.
    EXPECT_EQ(LumAgc_Process(agc.get(), bands, 3, kFrame, bands, 0, &level, 0, &saturated), 0);
}

TEST(LumAgcTest, ConfigurationRows) {
    struct Row {
        const char* name;
        LumAgcConfig config;
        int want;
        int16_t error;
    };
    // The target must lie in 0..31 and the limiter be 0 or 1, else the error code is set. A gain
    // is refused when the table cannot be built, which returns -1 but leaves lastError at 0. With
    // (2G + 1) / 3 limited to 0..127, -1 gives 0 and 191 gives 127, while 192 gives 128.
    const Row rows[] = {
        {"processor", {0, 20, 1}, 0, 0},
        {"target 31", {31, 9, 0}, 0, 0},
        {"target 32", {32, 9, 1}, -1, kLumAgcErrorBadParameter},
        {"target -1", {-1, 9, 1}, -1, kLumAgcErrorBadParameter},
        {"limiter 2", {3, 9, 2}, -1, kLumAgcErrorBadParameter},
        {"gain -2", {0, -2, 1}, -1, 0},
        {"gain -1", {0, -1, 1}, 0, 0},
        {"gain 191", {0, 191, 1}, 0, 0},
        {"gain 192", {0, 192, 1}, -1, 0},
    };
    for (const Row& r : rows) {
        AgcPtr agc(LumAgc_Create());
        ASSERT_EQ(LumAgc_Init(agc.get(), 0, 255, kLumAgcModeAdaptiveDigital, kRate), 0);
        // Clearing the code first makes sure that what is read below was left by SetConfig.
        agc->lastError = 0;
        EXPECT_EQ(LumAgc_SetConfig(agc.get(), r.config), r.want) << r.name;
        EXPECT_EQ(agc->lastError, r.error) << r.name;
        LumAgcConfig used{};
        ASSERT_EQ(LumAgc_GetConfig(agc.get(), &used), 0);
        // After a refusal GetConfig goes on reporting the defaults that Init put in place.
        const LumAgcConfig want = r.want == 0 ? r.config : LumAgcConfig{3, 9, 1};
        EXPECT_EQ(used.targetLevel, want.targetLevel) << r.name;
        EXPECT_EQ(used.compressionGain, want.compressionGain) << r.name;
        EXPECT_EQ(used.limiterOn, want.limiterOn) << r.name;
        if (r.want == 0) {
            // An accepted configuration is also run on a loud signal, so that the gain tables at
            // both ends of the range are used and not just built.
            std::vector<int16_t> frame = sox({"synth", "0.1", "square", "300"});
            for (size_t f = 0; f < frame.size(); f += kFrame) ASSERT_EQ(processFrame(agc.get(), &frame[f], kFrame), 0);
        }
    }
    // A bad target is found after the limiter and gain are stored.
    AgcPtr agc = makeAgc(kLumAgcModeAdaptiveDigital);
    EXPECT_EQ(LumAgc_SetConfig(agc.get(), LumAgcConfig{40, 15, 0}), -1);
    EXPECT_EQ(agc->limiterOn, 0);
    EXPECT_EQ(agc->compressionGain, 15);
    // The target alone keeps its old value, so after a refusal these fields can come from two
    // different configurations.
    EXPECT_EQ(agc->targetLevel, 0);

    AgcPtr fresh(LumAgc_Create());
    EXPECT_EQ(LumAgc_SetConfig(fresh.get(), LumAgcConfig{3, 9, 1}), -1);
    EXPECT_EQ(fresh->lastError, kLumAgcErrorNotInitialised);
    LumAgcConfig out{};
    EXPECT_EQ(LumAgc_GetConfig(fresh.get(), &out), -1);
    EXPECT_EQ(fresh->lastError, kLumAgcErrorNotInitialised);
    EXPECT_EQ(LumAgc_GetConfig(agc.get(), nullptr), -1);
    EXPECT_EQ(agc->lastError, kLumAgcErrorNullPointer);
    EXPECT_EQ(LumAgc_SetConfig(nullptr, LumAgcConfig{3, 9, 1}), -1);
}

TEST(LumAgcTest, InitRows) {
    struct Row {
        const char* name;
        int32_t minLevel;
        int32_t maxLevel;
        int16_t mode;
        int want;
        int32_t wantMin;
        int32_t wantMaxAnalog;
        int32_t wantCurrent;
    };
    // Mode 2 replaces the given range by 0..255 before it is checked, so even 500..100 passes, and
    // it starts at 127. The other modes take the range as given and start at its maximum. They
    // refuse a range whose minimum equals its maximum, a negative one, and a maximum from 2^26 on.
    const Row rows[] = {
        {"mode 0", 0, 255, 0, 0, 0, 255, 255},
        {"mode 2 keeps 0..255", 0, 65535, 2, 0, 0, 255, 127},
        {"mode 2 ignores a bad range", 500, 100, 2, 0, 0, 255, 127},
        {"mode 3", 10, 1000, 3, 0, 10, 1000, 1000},
        {"min = max", 100, 100, 0, -1, 100, 100, 100},
        {"max 2^26 - 1", 0, (1 << 26) - 1, 1, 0, 0, (1 << 26) - 1, (1 << 26) - 1},
        {"max 2^26", 0, 1 << 26, 1, -1, 0, 1 << 26, 1 << 26},
        {"negative max", -10, -1, 0, -1, -10, -1, -1},
        {"int32 extremes", INT32_MIN, INT32_MAX, 0, -1, INT32_MIN, INT32_MAX, INT32_MAX},
    };
    for (const Row& r : rows) {
        AgcPtr agc(LumAgc_Create());
        EXPECT_EQ(LumAgc_Init(agc.get(), r.minLevel, r.maxLevel, r.mode, kRate), r.want) << r.name;
        // A refused range is still set up: the check comes last.
        EXPECT_EQ(agc->initFlag, kLumAgcInitFlag) << r.name;
        EXPECT_EQ(agc->minLevel, r.wantMin) << r.name;
        EXPECT_EQ(agc->maxAnalog, r.wantMaxAnalog) << r.name;
        EXPECT_EQ(agc->currentLevel, r.wantCurrent) << r.name;
    }
    AgcPtr agc(LumAgc_Create());
    // A bad mode is refused before anything is marked as set up, unlike a bad range, so the flag
    // stays unset. The same instance can still be initialised afterwards.
    EXPECT_EQ(LumAgc_Init(agc.get(), 0, 255, 4, kRate), -1);
    EXPECT_EQ(LumAgc_Init(agc.get(), 0, 255, -1, kRate), -1);
    EXPECT_NE(agc->initFlag, kLumAgcInitFlag);
    EXPECT_EQ(LumAgc_Init(nullptr, 0, 255, 2, kRate), -1);
    LumAgc_Free(nullptr);
    // Mode 2 over 0..255: maximum 255 + 255/4, minimum output 4 % above 0.
    ASSERT_EQ(LumAgc_Init(agc.get(), 0, 65535, 2, kRate), 0);
    // 255 / 4 is 63, which makes 318, and the minimum output is 318 * 10 >> 8 = 12.
    EXPECT_EQ(agc->maxLevel, 318);
    EXPECT_EQ(agc->minOutput, 12);
    EXPECT_EQ(agc->analogTarget, 8);
}

// Loud squares and speech clipped by 20 dB of gain, through every mode: the
// output never wraps round, so each sample keeps its input's sign or is 0.
TEST(LumAgcTest, LoudInputNeverWraps) {
    std::vector<int16_t> clipped = speech(-6);
    // A factor of 10 is 20 dB; the product is formed in int and clamped before it is narrowed, so
    // 5000 becomes 32767 and not a wrapped value.
    for (int16_t& x : clipped) x = static_cast<int16_t>(std::clamp(int{x} * 10, -32768, 32767));
    struct Signal {
        const char* name;
        std::vector<int16_t> samples;
    };
    const Signal signals[] = {
        {"full-scale square", sox({"synth", "2", "square", "440", "gain", "-0.0001"})},
        {"full-scale low square", sox({"synth", "2", "square", "60"})},
        {"clipped speech", clipped},
    };
    for (const Signal& s : signals) {
        ASSERT_FALSE(s.samples.empty()) << s.name;
        for (int16_t mode : {int16_t{0}, int16_t{2}, int16_t{3}}) {
            AgcPtr agc = makeAgc(mode);
            std::vector<int16_t> out = s.samples;
            int32_t level = mode == 2 ? 0 : 255;
            for (size_t f = 0; f < out.size(); f += kFrame) {
                // The same variable is input and output level, so each proposal is used for the
                // next frame.
                ASSERT_EQ(processFrame(agc.get(), &out[f], kFrame, level, &level), 0);
            }
            for (size_t i = 0; i < out.size(); ++i) {
                const int in = s.samples[i];
                // A wrap shows as a change of sign: 30000 doubled is 60000, which would read as
                // -5536 in 16 bits. Zero is let through because a small sample may be scaled down
                // to nothing.
                ASSERT_TRUE(out[i] == 0 || (out[i] > 0) == (in > 0)) << s.name << " mode " << mode << " sample " << i
                                                                      << ": " << in << " became " << out[i];
            }
        }
    }
}

// After a long quiet stretch the carried gain is high; a full-scale frame then
// meets it in sub-frame 0, before the limiter has seen the frame. With 20 dB
// of gain the 32-bit product of sample and gain would wrap there.
TEST(LumAgcTest, FirstSubFrameSaturates) {
    std::vector<int16_t> in = sox({"synth", "1", "sine", "300", "gain", "-45"});
    const std::vector<int16_t> loud = sox({"synth", "0.05", "square", "300", "gain", "-0.0001"});
    // The quiet part consists of whole frames, as sox() trims it, so the loud signal begins
    // exactly at a frame border and its first samples fall into sub-frame 0.
    const size_t jump = in.size();
    in.insert(in.end(), loud.begin(), loud.end());
    AgcPtr agc = makeAgc(kLumAgcModeFixedDigital);
    std::vector<int16_t> out = in;
    for (size_t f = 0; f < jump; f += kFrame) ASSERT_EQ(processFrame(agc.get(), &out[f], kFrame), 0);
    // A gain of 8 * 65536 is a factor of 8. Multiplied by a sample of 32767 it gives about 1.7 *
    // 10^10, far more than the 2^31 a signed 32-bit product can hold.
    ASSERT_GT(agc->digital.gain, 8 * 65536) << "the quiet stretch is lifted by more than 18 dB";
    ASSERT_EQ(processFrame(agc.get(), &out[jump], kFrame), 0);
    int saturated = 0;
    for (size_t n = 0; n < 16; ++n) {
        const int16_t y = out[jump + n];
        EXPECT_TRUE(y == 0 || (y > 0) == (in[jump + n] > 0)) << n;
        saturated += y == 32767 || y == -32768;
    }
    EXPECT_GE(saturated, 12) << "loud samples of sub-frame 0 sit at full scale";
}

TEST(LumAgcTest, DigitalSilenceGivesZeros) {
    // The frame is reused as its own output, so a single sample other than 0 would be fed back in;
    // the assert stops at the first one.
    for (int16_t mode : {int16_t{2}, int16_t{3}}) {
        AgcPtr agc = makeAgc(mode);
        std::vector<int16_t> frame(kFrame, 0);
        for (int i = 0; i < 3000; ++i) {
            ASSERT_EQ(processFrame(agc.get(), frame.data(), kFrame), 0);
            ASSERT_EQ(frame, std::vector<int16_t>(kFrame, 0)) << "frame " << i;
        }
        // Zeros at the output must not mean that the work was skipped: the deviation only falls
        // this low if the tracker has followed the silence.
        EXPECT_LT(agc->digital.vadNearEnd.stdLongTerm, 4000) << "mode " << mode;
    }
}

TEST(LumAgcTest, SpeechLevelFollowsTheWebRtcGainControl) {
    struct Row {
        int peakDbfs;
        int16_t ourMode;
        webrtc::GainControl::Mode apmMode;
        int rate;
    };
    const Row rows[] = {
        {-40, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital, 16000},
        {-26, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital, 16000},
        {-6, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital, 16000},
        {-40, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital, 16000},
        {-26, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital, 16000},
        {-6, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital, 16000},
        {-26, kLumAgcModeAdaptiveDigital, webrtc::GainControl::kAdaptiveDigital, 8000},
        {-26, kLumAgcModeFixedDigital, webrtc::GainControl::kFixedDigital, 8000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("speech at " + std::to_string(r.peakDbfs) + " dBFS, mode " + std::to_string(r.ourMode) +
                     ", " + std::to_string(r.rate) + " Hz");
        const std::vector<int16_t> in = speech(r.peakDbfs, r.rate);
        ASSERT_FALSE(in.empty());
        const std::vector<size_t> active = activeFrames(in);
        // WebRTC puts its emulated microphone in front of the adaptive digital mode, so that mode
        // is run with ours here; the fixed mode has none on either side.
        const std::vector<int16_t> ours = r.ourMode == kLumAgcModeAdaptiveDigital ? runOursWithVirtualMic(in, r.rate)
                                                                                 : runOurs(in, r.ourMode, r.rate);
        const std::vector<int16_t> apm = runApm(in, r.apmMode, r.rate);
        const double inLevel = activeLevelDb(in, active);
        const double ourLevel = activeLevelDb(ours, active);
        const double apmLevel = activeLevelDb(apm, active);
        EXPECT_GT(ourLevel, inLevel + 5) << "quiet and middle speech is lifted";
        // The level and peak limits tell how far apart the outputs are if they differ, while the
        // count below allows no difference at all.
        EXPECT_NEAR(ourLevel, apmLevel, 1.5);
        EXPECT_NEAR(peakDb(ours), peakDb(apm), 1.5);
        // Same integer arithmetic, same samples: any difference is a fault on one side.
        size_t differing = 0;
        for (size_t i = 0; i < in.size(); ++i) differing += ours[i] != apm[i];
        EXPECT_EQ(differing, 0u) << "of " << in.size() << " samples";
    }
}

// Seeded random instances, configurations, rates, lengths, levels and frames
// through every entry point. Buffers hold exactly the stated length, so the
// sanitizer build sees any read or write past it and any undefined arithmetic.
TEST(LumAgcTest, SeededRandomCallsStayDefined) {
    // The seed goes into the trace, so that a failing run can be repeated with the same sequence
    // of calls.
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Both bounds are inclusive: pick(0, 6) covers the seven rates and pick(0, 10) the eleven
    // levels. An entry added to either list is only reached if the bound grows with it.
    const auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const uint32_t rates[] = {8000, 16000, 32000, 48000, 44100, 0, 11025};
    const int32_t levels[] = {0, 1, 127, 255, 256, -1, 65535, (1 << 26) - 1, 1 << 26, INT32_MAX, INT32_MIN};
    for (int round = 0; round < 60; ++round) {
        AgcPtr agc(LumAgc_Create());
        const uint32_t rate = rates[pick(0, 6)];
        const auto mode = static_cast<int16_t>(pick(-1, 4));
        const int32_t minLevel = pick(0, 3) == 0 ? levels[pick(0, 10)] : 0;
        const int32_t maxLevel = pick(0, 3) == 0 ? levels[pick(0, 10)] : 255;
        // The results of Init and SetConfig are ignored on purpose: the values reach just beyond
        // the accepted ranges, and an instance that was refused gets the same calls as the others.
        LumAgc_Init(agc.get(), minLevel, maxLevel, mode, rate);
        LumAgc_SetConfig(agc.get(), LumAgcConfig{static_cast<int16_t>(pick(-2, 33)), static_cast<int16_t>(pick(-3, 195)),
                                                 static_cast<uint8_t>(pick(0, 2))});
        int32_t level = pick(0, 1) ? levels[pick(0, 10)] : pick(0, 255);
        for (int frame = 0; frame < 120; ++frame) {
            const size_t bands = static_cast<size_t>(pick(0, 4));
            // Setting the lowest bit makes the length odd, from 1 to 201, so it is never empty and
            // never matches the 80 or 160 of a proper frame.
            const size_t samples = pick(0, 5) == 0 ? static_cast<size_t>(pick(0, 200)) | 1u
                                                   : (rate == 8000 ? 80u : 160u);
            const int amplitude = pick(0, 2) == 0 ? 32768 : pick(0, 2) == 0 ? 100 : 4000;
            // One buffer exists even for zero bands, so the pointer list is never empty.
            std::vector<std::vector<int16_t>> data(std::max<size_t>(bands, 1));
            std::vector<int16_t*> ptrs;
            for (auto& d : data) {
                d = halvo::test::dsp::randomSamples(rng, samples, -amplitude, amplitude - 1);
                // The pointer is taken after the assignment, because assigning a new vector may
                // replace the storage.
                ptrs.push_back(d.data());
            }
            std::vector<int16_t> far = halvo::test::dsp::randomSamples(rng, samples);
            int32_t out = 0;
            uint8_t saturated = 0;
            switch (pick(0, 3)) {
                case 0: LumAgc_FeedFarEnd(agc.get(), far.data(), samples); break;
                case 1: LumAgc_FeedCapture(agc.get(), ptrs.data(), bands, samples); break;
                case 2: LumAgc_VirtualMic(agc.get(), ptrs.data(), bands, samples, level, &out); break;
                default: break;
            }
            if (LumAgc_Process(agc.get(), const_cast<const int16_t* const*>(ptrs.data()), bands, samples, ptrs.data(),
                               level, &out, static_cast<int16_t>(pick(0, 1)), &saturated) == 0) {
                // The proposed level is taken over only when the call succeeded; otherwise the old
                // one is tried again.
                level = out;
            }
            // About once in 21 frames the level jumps to one of the extreme values, so that a
            // running loop meets them too.
            if (pick(0, 20) == 0) level = levels[pick(0, 10)];
        }
    }
}

}  // namespace
