#include "media/avprocess/audio_process_utility/lum_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>

#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::joinNumbers;
using halvo::test::dsp::python;
namespace voice = halvo::test::voice;

struct VadDeleter {
    void operator()(LumVadInst* v) const { LumVad_Free(v); }
};
using Vad = std::unique_ptr<LumVadInst, VadDeleter>;

Vad makeVad(int mode = 0) {
    Vad v(LumVad_Create());
    EXPECT_NE(v, nullptr);
    EXPECT_EQ(LumVad_Init(v.get()), 0);
    EXPECT_EQ(LumVad_SetMode(v.get(), mode), 0);
    return v;
}

std::vector<int> decisions(LumVadInst* vad, const std::vector<int16_t>& x, int rate, int frame) {
    std::vector<int> d;
    for (size_t i = 0; i + frame <= x.size(); i += frame) d.push_back(LumVad_Process(vad, rate, x.data() + i, frame));
    return d;
}

TEST(LumVadTest, RefusalsLeaveTheInstanceAsItWas) {
    EXPECT_EQ(LumVad_Init(nullptr), -1);
    EXPECT_EQ(LumVad_SetMode(nullptr, 0), -1);
    LumVad_Free(nullptr);
    Vad raw(LumVad_Create());
    int16_t frame[480] = {};
    EXPECT_EQ(LumVad_SetMode(raw.get(), 1), -1) << "not initialised";
    EXPECT_EQ(LumVad_Process(raw.get(), 8000, frame, 80), -1) << "not initialised";
    Vad vad = makeVad(3);
    EXPECT_EQ(LumVad_Process(nullptr, 8000, frame, 80), -1);
    EXPECT_EQ(LumVad_Process(vad.get(), 8000, nullptr, 80), -1);
    EXPECT_EQ(LumVad_SetMode(vad.get(), 4), -1);
    EXPECT_EQ(LumVad_SetMode(vad.get(), -1), -1);
}

// A second init starts the models over: after a history at other rates and
// another mode, the instance decides a signal exactly as a new one does.
TEST(LumVadTest, ASecondInitStartsOver) {
    std::mt19937 random(halvo::test::testSeed());
    std::normal_distribution<double> noise(0.0, 300.0);
    std::vector<int16_t> signal(16000 * 2);
    for (size_t i = 0; i < signal.size(); ++i) {
        const bool voiced = (i / 4000) % 2 == 1;  // quarter seconds of buzz between noise
        const double buzz = voiced ? 6000.0 * (std::fmod(i * 150.0 / 16000.0, 1.0) - 0.5) : 0.0;
        signal[i] = static_cast<int16_t>(std::lround(buzz + noise(random)));
    }
    Vad fresh = makeVad(0);
    const std::vector<int> expected = decisions(fresh.get(), signal, 16000, 320);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 1), 0);
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0), 0);

    Vad used = makeVad(3);
    for (const int rate : {8000, 16000, 32000}) decisions(used.get(), signal, rate, rate / 50);
    ASSERT_EQ(LumVad_Init(used.get()), 0);
    EXPECT_EQ(decisions(used.get(), signal, 16000, 320), expected);
}

TEST(LumVadTest, FrameLengthsAndRates) {
    struct Row {
        int rate, length, want;
    };
    const Row rows[] = {
        {8000, 80, 0},    {8000, 160, 0},   {8000, 240, 0},   {16000, 160, 0},  {16000, 480, 0},
        {32000, 320, 0},  {32000, 960, 0},  {48000, 480, 0},  {48000, 1440, 0}, {8000, 120, -1},
        {16000, 240, -1}, {48000, 720, -1}, {44100, 441, -1}, {44100, 882, -1}, {8000, 0, -1},
        {24000, 240, -1}, {8000, 81, -1},   {48000, 1920, -1},
    };
    Vad vad = makeVad();
    std::vector<int16_t> frame(1920, 0);
    for (const Row& r : rows) {
        EXPECT_EQ(LumVad_CheckFrame(r.rate, r.length), r.want) << r.rate << " " << r.length;
        const int got = LumVad_Process(vad.get(), r.rate, frame.data(), r.length);
        if (r.want == -1)
            EXPECT_EQ(got, -1) << r.rate << " " << r.length;
        else
            EXPECT_EQ(got, 0) << r.rate << " " << r.length;
    }
}

// A buzz whose loudness steps every quarter second, over faint noise: its
// band energies fall with frequency, so no frame passes as flat.
std::vector<int16_t> steppedBuzz(int rate, double seconds) {
    std::mt19937 random(halvo::test::testSeed());
    std::normal_distribution<double> noise(0.0, 20.0);
    std::vector<int16_t> x(static_cast<size_t>(rate * seconds));
    for (size_t i = 0; i < x.size(); ++i) {
        const double level = (i / (rate / 4)) % 2 ? 400.0 : 9000.0;
        x[i] = static_cast<int16_t>(std::lround(level * (std::fmod(i * 150.0 / rate, 1.0) - 0.5) + noise(random)));
    }
    return x;
}

// Each rate's stage is what LumVad_Process runs for that rate, converter
// states included, and refuses what it refuses.
TEST(LumVadTest, RateStagesAreTheProcessOfTheirRate) {
    struct Row {
        int rate;
        int (*stage)(LumVadInst*, const int16_t*, int);
    };
    const Row rows[] = {{16000, LumVad_Detect16k}, {32000, LumVad_Detect32k}, {48000, LumVad_Detect48k}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.rate);
        const std::vector<int16_t> x = steppedBuzz(r.rate, 2.0);
        const int frame = r.rate / 1000 * 30;
        Vad a = makeVad(3), b = makeVad(3);
        std::vector<int> staged;
        for (size_t i = 0; i + frame <= x.size(); i += frame) {
            const int v = r.stage(b.get(), x.data() + i, frame);
            staged.push_back(v > 0 ? 1 : v);
        }
        const std::vector<int> processed = decisions(a.get(), x, r.rate, frame);
        EXPECT_EQ(staged, processed);
        EXPECT_NE(std::count(processed.begin(), processed.end(), 1), 0);
        EXPECT_NE(std::count(processed.begin(), processed.end(), 0), 0);
        EXPECT_EQ(r.stage(b.get(), x.data(), 80), -1) << "an 8 kHz length";
        EXPECT_EQ(r.stage(b.get(), nullptr, frame), -1);
        Vad raw(LumVad_Create());
        EXPECT_EQ(r.stage(raw.get(), x.data(), frame), -1) << "not initialised";
    }
}

// Past the flat-spectrum check the 8 kHz stage is the band energies and
// the model decision, one after the other.
TEST(LumVadTest, TheEightKilohertzStageIsFeaturesThenDecide) {
    const std::vector<int16_t> x = steppedBuzz(8000, 3.0);
    Vad a = makeVad(0), b = makeVad(0);
    std::vector<int> whole, steps;
    for (size_t i = 0; i + 160 <= x.size(); i += 160) {
        whole.push_back(LumVad_Detect8k(a.get(), x.data() + i, 160));
        int16_t f[6];
        const int32_t total = LumVad_Features(b.get(), x.data() + i, 160, f);
        int close = 0;
        for (int k = 1; k < 6; ++k) close += std::abs(f[k] - f[k - 1]) < 125 ? 1 : 0;
        ASSERT_FALSE((close >= 4 && std::abs(f[0] - f[5]) < 125) || (f[0] < 10 && f[1] < 10)) << "flat frame " << i;
        steps.push_back(LumVad_Decide(b.get(), f, total, 160));
    }
    EXPECT_EQ(steps, whole);
    EXPECT_NE(std::count(whole.begin(), whole.end(), 0), 0);
    EXPECT_NE(std::count_if(whole.begin(), whole.end(), [](int v) { return v > 0; }), 0);
}

// A band's two Gaussians are entries 0 and 6 from the pointer on: moved by
// the offset in 16 bits and weighed into a Q14 mixture mean.
TEST(LumVadTest, WeightedMeanMovesBothGaussiansOfTheBand) {
    struct Row {
        const char* name;
        int16_t first, second, offset;
        int16_t movedFirst, movedSecond;
        int32_t mean;
    };
    const Row rows[] = {
        {"read only", 1200, 3000, 0, 1200, 3000, 1200 * 50 + 3000 * 78},
        {"moved up", 1200, 3000, 40, 1240, 3040, 1240 * 50 + 3040 * 78},
        {"moved down", 1200, 3000, -300, 900, 2700, 900 * 50 + 2700 * 78},
        {"wraps in 16 bits", 32767, -32768, 1, -32768, -32767, -32768 * 50 + -32767 * 78},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int16_t means[8] = {7, r.first, 7, 7, 7, 7, 7, r.second};
        const int16_t weights[8] = {0, 50, 0, 0, 0, 0, 0, 78};
        EXPECT_EQ(LumVad_WeightedMean(means + 1, r.offset, weights + 1), r.mean);
        EXPECT_EQ(means[1], r.movedFirst);
        EXPECT_EQ(means[7], r.movedSecond);
        EXPECT_EQ(means[0], 7) << "other bands untouched";
        EXPECT_EQ(means[2], 7);
    }
}

// Before the first decided frame the noise floor holds its start value;
// after it, the floor moves a fifth of the way toward the smallest energy
// the band kept.
TEST(LumVadTest, TrackMinimumSmoothsTheBandFloor) {
    Vad vad = makeVad();
    const int16_t f[6] = {600, 600, 600, 600, 600, 600};
    EXPECT_EQ(LumVad_TrackMinimum(vad.get(), 900, 4), 1600) << "no frame counted yet";
    // A decided frame keeps 600 in every band and counts itself.
    LumVad_Decide(vad.get(), f, 1000, 80);
    // ((6553 + 1) x 1600 + (32767 - 6553) x 600 + 16384) >> 15
    EXPECT_EQ(LumVad_TrackMinimum(vad.get(), 700, 2), 800);
    // ((6553 + 1) x 800 + (32767 - 6553) x 600 + 16384) >> 15
    EXPECT_EQ(LumVad_TrackMinimum(vad.get(), 650, 2), 640);
    // Band 4 kept 900 before the frame's 600; its floor follows the same way.
    EXPECT_EQ(LumVad_TrackMinimum(vad.get(), 5000, 4), 800);
}

TEST(LumVadTest, ZeroFrameEnergiesAreTheOffsets) {
    Vad vad = makeVad();
    for (int n : {80, 160, 240}) {
        std::vector<int16_t> zeros(n, 0);
        int16_t f[6];
        EXPECT_EQ(LumVad_Features(vad.get(), zeros.data(), n, f), 0);
        EXPECT_EQ(std::vector<int16_t>(f, f + 6), (std::vector<int16_t>{368, 368, 272, 176, 176, 176}));
        EXPECT_EQ(LumVad_Process(vad.get(), 8000, zeros.data(), n), 0);
    }
}

// The rate halving and the band split against scipy's lfilter of their
// all-pass forms, in floating point.
TEST(LumVadTest, HalvingAndSplitsFollowTheirAllPassForms) {
    std::mt19937 rng(halvo::test::testSeed());
    // Half scale keeps the sums of the two branches inside 16 bits.
    const std::vector<int16_t> in = halvo::test::dsp::randomSamples(rng, 4480, -12000, 12000);
    std::vector<int16_t> half(2240);
    int32_t state[2] = {0, 0};
    for (int i = 0; i < 4480; i += 320) LumVad_Halve(in.data() + i, half.data() + i / 2, state, 160);
    // Branch k: y = H(z) x with H(z) = (a + z^-1) / (1 + a z^-1) on its phase.
    const std::vector<double> wantHalf = python(
        "def ap(v, a): return sig.lfilter([a, 1], [1, a], v)\n"
        "out((ap(x[0::2], 5243 / 8192) + ap(x[1::2], 1392 / 8192)) / 2)",
        joinNumbers(in));
    ASSERT_EQ(wantHalf.size(), half.size());
    std::vector<int16_t> hp(2240), lp(2240);
    int16_t up = 0, low = 0;
    for (int i = 0; i < 4480; i += 160) LumVad_SplitBand(in.data() + i, 160, &up, &low, hp.data() + i / 2, lp.data() + i / 2);
    const std::vector<double> wantSplit = python(
        "def ap(v, a): return sig.lfilter([a, 1], [1, a], v)\n"
        "u = ap(x[0::2], 20972 / 32768) / 2\n"
        "l = ap(x[1::2], 5571 / 32768) / 2\n"
        "out(np.concatenate([u - l, u + l]))",
        joinNumbers(in));
    ASSERT_EQ(wantSplit.size(), 4480u);
    int worstHalf = 0, worstHp = 0, worstLp = 0;
    for (size_t i = 0; i < 2240; ++i) {
        worstHalf = std::max(worstHalf, int(std::lround(std::fabs(half[i] - wantHalf[i]))));
        worstHp = std::max(worstHp, int(std::lround(std::fabs(hp[i] - wantSplit[i]))));
        worstLp = std::max(worstLp, int(std::lround(std::fabs(lp[i] - wantSplit[2240 + i]))));
    }
    double biasHalf = 0, biasHp = 0, biasLp = 0;
    for (size_t i = 0; i < 2240; ++i) {
        biasHalf += (half[i] - wantHalf[i]) / 2240;
        biasHp += (hp[i] - wantSplit[i]) / 2240;
        biasLp += (lp[i] - wantSplit[2240 + i]) / 2240;
    }
    // Every stage shifts right (floors), so the fixed-point forms sit up to
    // one LSB below the exact filters on average and a few LSB at worst; a
    // wrong coefficient or branch order would be off by hundreds.
    EXPECT_LE(worstHalf, 3);
    EXPECT_LE(worstHp, 3);
    EXPECT_LE(worstLp, 3);
    for (double b : {biasHalf, biasHp, biasLp}) EXPECT_LE(std::fabs(b), 1.0);
}

std::vector<int16_t> sentencesWithPauses(int rate) {
    const char* lines[] = {
        "The camera on the north gate saw a van stop at the barrier.",
        "Nobody answered the door.",
        "Please check the recorder in the back office before noon.",
        "Motion was detected in the car park at seven.",
    };
    std::vector<int16_t> x(rate / 2, 0);
    int k = 0;
    for (const char* line : lines) {
        const std::vector<int16_t> s = voice::speech(line, rate, k++ % 2 ? "en+f3" : "en", -3);
        x.insert(x.end(), s.begin(), s.end());
        x.insert(x.end(), static_cast<size_t>(rate) * (6 + 3 * k) / 10, 0);
    }
    return x;
}

// 30 ms at 48 kHz is three 10 ms blocks, each resampled from its own input
// block: speech through the 48 kHz path decides exactly as its 8 kHz
// resampled form does through the 8 kHz path.
TEST(LumVadTest, FortyEightKilohertzIsThreeTenMillisecondBlocks) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    const std::vector<int16_t> x = sentencesWithPauses(48000);
    std::vector<int16_t> low(x.size() / 6);
    LumResample48kTo8kState state;
    LumResample_Reset48kTo8k(&state);
    int32_t scratch[kLumResample48kTo8kScratch];
    for (size_t i = 0; i + 480 <= x.size(); i += 480) LumResample_48kTo8k(x.data() + i, low.data() + i / 6, &state, scratch);
    Vad a = makeVad(), b = makeVad();
    const std::vector<int> d48 = decisions(a.get(), x, 48000, 1440);
    const std::vector<int> d8 = decisions(b.get(), low, 8000, 240);
    ASSERT_EQ(d48.size(), d8.size());
    EXPECT_EQ(d48, d8);
    EXPECT_NE(std::count(d8.begin(), d8.end(), 1), 0);
    EXPECT_NE(std::count(d8.begin(), d8.end(), 0), 0);
}

// A speech run longer than six 10 ms frames in mode 0 leaves 14 frames of
// hangover, each returned as speech, before silence is reported. The 8 kHz
// stage shows the hangover as 2 + frames left; the first silent frames may
// still hold the filters' ring of the tone and be speech themselves.
TEST(LumVadTest, HangoverAfterALongSpeechRun) {
    if (!voice::haveTools({"sox"})) return;
    const std::vector<int16_t> voiced = voice::sox({}, 8000, {"synth", "0.2", "sawtooth", "150", "gain", "-6"});
    for (bool throughProcess : {false, true}) {
        SCOPED_TRACE(throughProcess ? "LumVad_Process" : "LumVad_Detect8k");
        Vad vad = makeVad(0);
        const std::vector<int> d = decisions(vad.get(), voiced, 8000, 80);
        ASSERT_GE(d.size(), 8u);
        for (size_t i = d.size() - 8; i < d.size(); ++i) ASSERT_EQ(d[i], 1) << "frame " << i;
        const std::vector<int16_t> zeros(80, 0);
        auto next = [&] {
            return throughProcess ? LumVad_Process(vad.get(), 8000, zeros.data(), 80)
                                  : LumVad_Detect8k(vad.get(), zeros.data(), 80);
        };
        int v = next();
        for (int tail = 0; v == 1 && tail < 3; ++tail) v = next();
        if (throughProcess) {
            // Process reports the ring and the hangover alike as 1: 14 of
            // them at least, then silence within the ring's three frames.
            int ones = 0;
            while (v == 1 && ones < 20) {
                ++ones;
                v = next();
            }
            EXPECT_GE(ones, 14 - 3);
            EXPECT_EQ(v, 0);
        } else {
            for (int left = 14; left >= 1; --left) {
                EXPECT_EQ(v, 2 + left);
                v = next();
            }
            EXPECT_EQ(v, 0);
        }
    }
}

// Six tones, one per band, levelled until the band energies lie within a
// few units of each other: loud but spectrally flat. Whole cycles in every
// 10 ms frame, so that all frames are alike.
struct FlatTones {
    double centres[6] = {200, 400, 700, 1500, 2500, 3500};
    double amp[6] = {3000, 3000, 3000, 3000, 3000, 3000};
    int16_t f[6] = {};

    FlatTones() {
        for (int round = 0; round < 30; ++round) {
            Vad probe = makeVad();
            const std::vector<int16_t> v = frames(20);
            for (int i = 0; i < 20; ++i) LumVad_Features(probe.get(), v.data() + 80 * i, 80, f);
            const double target = (f[0] + f[1] + f[2] + f[3] + f[4] + f[5]) / 6.0;
            for (int k = 0; k < 6; ++k) amp[k] *= std::pow(10.0, (target - f[k]) / 16.0 / 20.0);
        }
    }
    std::vector<int16_t> frames(int count) const {
        std::vector<int16_t> v(80 * count);
        for (size_t i = 0; i < v.size(); ++i) {
            double s = 0;
            for (int k = 0; k < 6; ++k) s += amp[k] * std::sin(2 * M_PI * centres[k] * i / 8000 + k);
            v[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, s))));
        }
        return v;
    }
};

// Flat frames are non-speech in every mode, even while the same tones
// unlevelled are speech.
TEST(LumVadTest, FlatLoudFramesAreNotSpeech) {
    FlatTones tones;
    const int16_t* f = tones.f;
    for (int k = 1; k < 6; ++k) ASSERT_LT(std::abs(f[k] - f[k - 1]), 125) << k;
    ASSERT_LT(std::abs(f[0] - f[5]), 125);
    const std::vector<int16_t> flat = tones.frames(60);
    double peak = 0;
    for (int16_t s : flat) peak = std::max(peak, std::fabs(double(s)));
    ASSERT_GT(peak, 8000);
    // The same tones with the low bands 20 dB up: a tilted spectrum, speech.
    FlatTones tilt = tones;
    for (int k = 0; k < 3; ++k) tilt.amp[k] *= 10;
    const std::vector<int16_t> tilted = tilt.frames(60);
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        Vad vad = makeVad(mode);
        const std::vector<int> d = decisions(vad.get(), flat, 8000, 80);
        // The first frames start from rested filters and are not flat yet;
        // any hangover they start is over after 20 frames.
        for (size_t i = 20; i < d.size(); ++i) ASSERT_EQ(d[i], 0) << "frame " << i;
        Vad other = makeVad(mode);
        const std::vector<int> t = decisions(other.get(), tilted, 8000, 80);
        EXPECT_EQ(std::count(t.begin() + 20, t.end(), 1), 40);
    }
}

// A flat frame bypasses the models but still spends a running hangover, one
// frame at a time, each reported as plain speech: after the long run of the
// tilted tones (mode 0, 10 ms: hangover 14) the flat tones give 1 for as
// many frames as the hangover had left, then 0.
TEST(LumVadTest, FlatFramesSpendTheHangover) {
    FlatTones tones;
    FlatTones tilt = tones;
    for (int k = 0; k < 3; ++k) tilt.amp[k] *= 10;
    const std::vector<int16_t> tilted = tilt.frames(40);
    const std::vector<int16_t> flat = tones.frames(40);
    Vad vad = makeVad(0);
    const std::vector<int> speech = decisions(vad.get(), tilted, 8000, 80);
    for (size_t i = speech.size() - 8; i < speech.size(); ++i) ASSERT_EQ(speech[i], 1) << "frame " << i;
    // The band splits settle within a frame, so from the first flat frame on
    // the models are bypassed: 14 frames of 1, then silence.
    std::vector<int> d;
    for (size_t i = 0; i < flat.size(); i += 80) d.push_back(LumVad_Detect8k(vad.get(), flat.data() + i, 80));
    for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i], i < 14 ? 1 : 0) << "frame " << i;
}

// espeak-ng sentences with pauses after two seconds of noise (the detector
// runs on a live stream, so its noise models have settled when speech
// starts), under sox pink noise at 10 dB SNR: the decisions agree with labels
// taken from the clean signal (frames within 40 dB of the loudest) on at least
// 85 % of the frames. The noise is made at 8 kHz and resampled, so every rate
// sees the same noise in the band the detector works on.
TEST(LumVadTest, SpeechInPinkNoiseAgreesWithCleanLabels) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    for (int rate : {8000, 16000, 32000, 48000}) {
        SCOPED_TRACE(rate);
        std::vector<int16_t> clean(static_cast<size_t>(rate) * 3 / 2, 0);
        const std::vector<int16_t> talk = sentencesWithPauses(rate);
        clean.insert(clean.end(), talk.begin(), talk.end());
        const int frame = rate / 100 * 3;
        const std::string seconds = std::to_string(double(clean.size()) / rate + 0.1);
        std::vector<int16_t> pink = voice::sox({}, 8000, {"synth", seconds, "pinknoise", "rate", std::to_string(rate)}, rate);
        ASSERT_GE(pink.size(), clean.size());
        pink.resize(clean.size());
        const std::vector<double> mixed = python(
            "x = x.reshape(2, -1)\n"
            "clean, pink = x[0], x[1]\n"
            "frame = " + std::to_string(frame) + "\n"
            "n = len(clean) // frame\n"
            "e = np.array([np.mean(clean[i*frame:(i+1)*frame] ** 2) for i in range(n)])\n"
            "labels = (e > e.max() * 1e-4).astype(float)\n"
            "pink *= np.sqrt(np.mean(clean ** 2) / np.mean(pink ** 2) / 10)\n"
            "y = np.clip(np.round(clean + pink), -32768, 32767)\n"
            "out(np.concatenate([labels, y]))",
            joinNumbers(clean) + joinNumbers(pink));
        const size_t frames = clean.size() / frame;
        ASSERT_EQ(mixed.size(), frames + clean.size());
        std::vector<int16_t> noisy(clean.size());
        for (size_t i = 0; i < clean.size(); ++i) noisy[i] = static_cast<int16_t>(mixed[frames + i]);
        Vad vad = makeVad(3);
        const std::vector<int> d = decisions(vad.get(), noisy, rate, frame);
        ASSERT_EQ(d.size(), frames);
        size_t agree = 0;
        for (size_t i = 0; i < frames; ++i) agree += (d[i] == 1) == (mixed[i] > 0.5) ? 1 : 0;
        const double share = double(agree) / double(frames);
        halvo::test::TempDir dir;
        voice::writeRaw(dir.file("noisy.raw"), noisy);
        {
            std::ofstream labels(dir.file("labels.txt")), ours(dir.file("ours.txt"));
            for (size_t i = 0; i < frames; ++i) labels << mixed[i] << "\n";
            for (int v : d) ours << v << "\n";
        }
        std::printf("%s", voice::qualityScript("vad_quality.py", {std::to_string(rate), std::to_string(frame), "3",
                                                                  dir.file("noisy.raw"), dir.file("labels.txt"),
                                                                  dir.file("ours.txt")}).c_str());
        EXPECT_GE(share, 0.85);
    }
}

}  // namespace
