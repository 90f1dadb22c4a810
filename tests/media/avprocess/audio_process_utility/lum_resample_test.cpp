/*
 * Checks the resampling chains between 8, 16 and 48 kHz, along with some of the stages they are
 * built from. Four helpers push a whole signal through one chain in 10 ms frames, resetting the
 * state once and carrying it from frame to frame. Tests then hold the output to exact values,
 * recorded digests, the plain kernels, or levels measured by correlation. Python filters and sox
 * serve as outside references, though sox's levels are only printed and the limits apply to our
 * own output. Kernel selection is shared by all calls, so tests that change it hold a guard.
 */
#include "media/avprocess/audio_process_utility/lum_resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::randomSamples;

struct Kernels {
    const char* name;
    LumResampleKernels kernels;
};
const Kernels kKernels[] = {{"plain", LumResampleKernels::Plain}, {"AVX2", LumResampleKernels::Avx2}};

// Leaves the widest kernels this processor has selected, as they were.
struct KernelsGuard {
    // Runs on each way out of a test, including a failed ASSERT or a skip, so later tests do not
    // inherit a narrower selection.
    ~KernelsGuard() {
        if (!LumResample_SelectKernels(LumResampleKernels::Avx2)) LumResample_SelectKernels(LumResampleKernels::Plain);
    }
};

// Each 480 samples become 80, so the frame at f writes from f / 6. Samples after the last whole
// frame are not processed and their output stays zero: 500 inputs give 83 outputs, of which the
// last 3 are untouched zeros. Callers therefore pass whole frames.
std::vector<int16_t> run48kTo8k(const std::vector<int16_t>& in) {
    LumResample48kTo8kState st;
    LumResample_Reset48kTo8k(&st);
    std::vector<int32_t> scratch(kLumResample48kTo8kScratch);
    std::vector<int16_t> out(in.size() / 6);
    for (size_t f = 0; f + 480 <= in.size(); f += 480) LumResample_48kTo8k(&in[f], &out[f / 6], &st, scratch.data());
    return out;
}

// A frame of 160 becomes 480 samples; the second one, at f = 160, writes from 480. As in the other
// helpers, the state lives across the loop and the scratch buffer is reused by each frame.
std::vector<int16_t> run16kTo48k(const std::vector<int16_t>& in) {
    LumResample16kTo48kState st;
    LumResample_Reset16kTo48k(&st);
    std::vector<int32_t> scratch(kLumResample16kTo48kScratch);
    std::vector<int16_t> out(in.size() * 3);
    for (size_t f = 0; f + 160 <= in.size(); f += 160) LumResample_16kTo48k(&in[f], &out[f * 3], &st, scratch.data());
    return out;
}

std::vector<int16_t> run48kTo16k(const std::vector<int16_t>& in) {
    LumResample48kTo16kState st;
    LumResample_Reset48kTo16k(&st);
    std::vector<int32_t> scratch(kLumResample48kTo16kScratch);
    std::vector<int16_t> out(in.size() / 3);
    for (size_t f = 0; f + 480 <= in.size(); f += 480) LumResample_48kTo16k(&in[f], &out[f / 3], &st, scratch.data());
    return out;
}

// The smallest input frame, 80 samples, grows to 480. Input shorter than that yields only zeros.
std::vector<int16_t> run8kTo48k(const std::vector<int16_t>& in) {
    LumResample8kTo48kState st;
    LumResample_Reset8kTo48k(&st);
    std::vector<int32_t> scratch(kLumResample8kTo48kScratch);
    std::vector<int16_t> out(in.size() * 6);
    for (size_t f = 0; f + 80 <= in.size(); f += 80) LumResample_8kTo48k(&in[f], &out[f * 6], &st, scratch.data());
    return out;
}

// The step response is pinned exactly, overshoot to 1141 included. From the second frame on, index
// 80, the output must stay at 1004: the integer stages settle slightly above the input of 1000,
// and a change in rounding or coefficients would show here.
TEST(LumResampleTest, ConstantInputRisesThenHoldsExactly) {
    const std::vector<int16_t> out = run48kTo8k(std::vector<int16_t>(480 * 4, 1000));
    const int16_t first[] = {0, 0, 2, 59, 461, 1141};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], first[i]) << i;
    for (size_t i = 80; i < out.size(); ++i) ASSERT_EQ(out[i], 1004) << i;
}

TEST(LumResampleTest, SilenceAndFullScaleOnEveryChain) {
    using Chain = std::vector<int16_t> (*)(const std::vector<int16_t>&);
    struct Case {
        const char* name;
        Chain run;
        size_t frame;
    };
    const Case cases[] = {{"48k to 8k", run48kTo8k, 480}, {"48k to 16k", run48kTo16k, 480},
                          {"16k to 48k", run16kTo48k, 160}, {"8k to 48k", run8kTo48k, 80}};
    for (const Case& c : cases) {
        for (int16_t level : {int16_t{0}, int16_t{32767}, int16_t{-32768}}) {
            const std::vector<int16_t> out = c.run(std::vector<int16_t>(c.frame * 20, level));
            // Settled from the fifth frame on; never wrapped to the other sign on the way.
            for (size_t i = 0; i < out.size(); ++i) {
                // Filters overshoot on a full-scale step, so the output has to saturate. A value
                // that wrapped past 32767 would turn negative and fail the sign check, while
                // silence must stay exactly zero.
                if (level == 0) {
                    ASSERT_EQ(out[i], 0) << c.name << " sample " << i;
                }
                else if (level > 0) ASSERT_GE(out[i], 0) << c.name << " sample " << i;
                else ASSERT_LE(out[i], 0) << c.name << " sample " << i;
            }
            // Skips a quarter of the twenty frames, five of them, before asking for the final
            // level.
            for (size_t i = out.size() / 4; i < out.size(); ++i) ASSERT_NEAR(out[i], level, 40) << c.name << " sample " << i;
        }
    }
}

// The FIR history carries across frames: two frames give what one
// continuous run of the same stages over both gives.
TEST(LumResampleTest, TwoFramesEqualOneContinuousRun) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    const std::vector<int16_t> in = randomSamples(rng, 960, -20000, 20000);
    const std::vector<int16_t> framed = run48kTo8k(in);

    // Rebuilds the 48 to 8 kHz chain by hand over both frames at once, with zeroed filter states.
    // The lengths run 960, 480, 480, 320, 160.
    int32_t dec[8] = {}, low[16] = {}, dec2[8] = {};
    std::vector<int32_t> q15(480), q0(8 + 480), mid(320);
    LumHalfband_DownShortToInt(in.data(), 960, q15.data(), dec);
    // Output starts at entry 8, leaving eight zeros in front. The next stage reads from entry 0,
    // so these zeros act as the silence before the first sample.
    LumHalfband_LowpassIntToInt(q15.data(), 480, q0.data() + 8, low);
    // Counts in groups of three inputs to two outputs: 160 groups turn 480 values into 320.
    LumResample_48To32(q0.data(), mid.data(), 160);
    std::vector<int16_t> once(160);
    LumHalfband_DownIntToShort(mid.data(), 320, once.data(), dec2);
    // Exact equality is fair because both sides do the same integer arithmetic; a history lost at
    // sample 480 would show in the second half.
    EXPECT_EQ(framed, once);
}

// Every chain gives, over seeded frames of each kind run one after another,
// the very samples recorded from its plain form.
TEST(LumResampleTest, ChainsGiveTheirRecordedResults) {
    using Chain = std::vector<int16_t> (*)(const std::vector<int16_t>&);
    struct Row {
        const char* name;
        Chain run;
        size_t frame;
        uint64_t digest;
    };
    const Row rows[] = {{"48k to 8k", run48kTo8k, 480, 0x1d5ba0049d469125ull},
                        {"48k to 16k", run48kTo16k, 480, 0xc11c7f2b1047aa4full},
                        {"16k to 48k", run16kTo48k, 160, 0x1aefb9eaf168dd83ull},
                        {"8k to 48k", run8kTo48k, 80, 0x682ef98ae80595e2ull}};
    // Every kernel set this processor has, each held to the same digests.
    KernelsGuard guard;
    for (const Kernels& k : kKernels) {
        if (!LumResample_SelectKernels(k.kernels)) {
            std::cout << "[ NOTE     ] no " << k.name << " on this processor\n";
            continue;
        }
        for (const Row& r : rows) {
            // Restarted for each row, so a digest does not depend on which rows or kernel sets ran
            // before it. The 600 frames are joined into one signal, so the digest also covers the
            // state carried between them.
            std::mt19937 rng(20261229u);
            std::vector<int16_t> in;
            for (int f = 0; f < 600; ++f) {
                const std::vector<int16_t> frame = halvo::test::recordedBlock(rng, r.frame);
                in.insert(in.end(), frame.begin(), frame.end());
            }
            halvo::test::ResultDigest digest;
            digest.add(r.run(in));
            EXPECT_EQ(digest.value(), r.digest) << k.name << " " << r.name << ": 0x" << std::hex << digest.value();
        }
    }
}

// Frame by frame, the AVX2 chain gives what the plain chain gives and
// leaves the same state behind, over frames of every kind: noise, runs of
// the extremes, silence, alternating full scale, and single values up to
// full scale in a quiet frame.
TEST(LumResampleTest, Avx2ChainMatchesThePlainChainFrameByFrame) {
    // Constructed before the first selection, so the skip below also passes through its
    // destructor.
    KernelsGuard guard;
    if (!LumResample_SelectKernels(LumResampleKernels::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Each chain keeps its own state for all 2000 frames, so a difference in one frame would carry
    // into later ones.
    LumResample48kTo16kState plainState, wideState;
    LumResample_Reset48kTo16k(&plainState);
    LumResample_Reset48kTo16k(&wideState);
    std::vector<int32_t> scratch(kLumResample48kTo16kScratch);
    for (int frame = 0; frame < 2000; ++frame) {
        // Every fourth frame is a constant from 0 to 15 with one sample pushed to an extreme, an
        // isolated spike that exercises saturation against a quiet background. The other frames
        // come from the shared generator.
        std::vector<int16_t> in = frame % 4 == 3 ? std::vector<int16_t>(480, static_cast<int16_t>(rng() % 16)) : halvo::test::mixedBlock(rng, 480);
        if (frame % 4 == 3) in[rng() % 480] = static_cast<int16_t>(rng() % 2 ? -32768 : 32767);
        std::vector<int16_t> plain(160), wide(160);
        // The selection applies to whichever call comes next, so it is switched before each of the
        // two calls.
        ASSERT_TRUE(LumResample_SelectKernels(LumResampleKernels::Plain));
        LumResample_48kTo16k(in.data(), plain.data(), &plainState, scratch.data());
        ASSERT_TRUE(LumResample_SelectKernels(LumResampleKernels::Avx2));
        LumResample_48kTo16k(in.data(), wide.data(), &wideState, scratch.data());
        ASSERT_EQ(wide, plain) << "frame " << frame;
        // Comparing the states' bytes catches a difference that has not yet reached the output
        // samples.
        ASSERT_EQ(std::memcmp(&wideState, &plainState, sizeof plainState), 0) << "frame " << frame;
    }
}

// Tone level of `x` at `hz` (sample rate `rate`) by correlation, in dB re `ref`.
double toneDb(const std::vector<int16_t>& x, double hz, int rate, double ref, size_t skip) {
    double c = 0, s = 0;
    const size_t n = x.size() - skip;
    for (size_t i = skip; i < x.size(); ++i) {
        c += x[i] * std::cos(2 * M_PI * hz * i / rate);
        s += x[i] * std::sin(2 * M_PI * hz * i / rate);
    }
    return 20 * std::log10(std::max(2 * std::hypot(c, s) / n, 1e-3) / ref);
}

std::vector<int16_t> tone(double hz, int rate, size_t n, double amplitude) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * i / rate)));
    return v;
}

// Pipes the samples through sox as headerless 16-bit mono, in and out. -D turns dither off, so no
// noise is added to the levels being compared, and rate -v picks sox's very high quality
// resampler.
std::vector<int16_t> sox(const std::vector<int16_t>& in, int from, int to) {
    const std::string raw(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    auto fmt = [](int rate) { return std::vector<std::string>{"-t", "raw", "-r", std::to_string(rate), "-e", "signed", "-b", "16", "-c", "1"}; };
    std::vector<std::string> argv = {"sox", "-D"};
    for (auto& a : fmt(from)) argv.push_back(a);
    argv.push_back("-");
    for (auto& a : fmt(to)) argv.push_back(a);
    argv.push_back("-");
    argv.push_back("rate");
    argv.push_back("-v");
    const halvo::test::CommandResult r = halvo::test::runCommand(argv, raw);
    // Not fatal, because ASSERT macros need a function that returns void. After a failure the
    // caller continues with whatever sox wrote.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<int16_t> out(r.out.size() / 2);
    std::memcpy(out.data(), r.out.data(), out.size() * 2);
    return out;
}

TEST(LumResampleTest, FrequencyResponseBesideSox) {
    ASSERT_TRUE(halvo::test::haveProgram("sox"));
    const double amp = 10000;
    const size_t n48 = 480 * 100;  // one second
    std::printf("48 kHz to 8 kHz passband      ours      sox\n");
    for (double hz : {100.0, 300.0, 1000.0, 2000.0, 3000.0, 3400.0}) {
        const std::vector<int16_t> in = tone(hz, 48000, n48, amp);
        // Skipping 800 samples at 8 kHz drops 100 ms and leaves 7200, which is 0.9 s and a whole
        // number of periods for each tone in the list.
        const double ours = toneDb(run48kTo8k(in), hz, 8000, amp, 800);
        const double theirs = toneDb(sox(in, 48000, 8000), hz, 8000, amp, 800);
        std::printf("  %6.0f Hz                 %6.2f dB %6.2f dB\n", hz, ours, theirs);
        EXPECT_NEAR(ours, 0.0, 0.5) << hz;
    }
    {
        // 5 kHz folds to 3 kHz at 8 kHz.
        const std::vector<int16_t> in = tone(5000, 48000, n48, amp);
        // The tone is measured where it would fold to, 8000 - 5000 = 3000 Hz. At -40 dB, at most
        // an amplitude of 100 may remain of the original 10000.
        const double ours = toneDb(run48kTo8k(in), 3000, 8000, amp, 800);
        const double theirs = toneDb(sox(in, 48000, 8000), 3000, 8000, amp, 800);
        std::printf("  5 kHz alias at 3 kHz      %6.1f dB %6.1f dB\n", ours, theirs);
        EXPECT_LE(ours, -40.0);
    }
    std::printf("16 kHz to 48 kHz images       ours      sox\n");
    for (double hz : {1000.0, 3000.0, 6000.0}) {
        const std::vector<int16_t> in = tone(hz, 16000, 16000, amp);
        const std::vector<int16_t> ours = run16kTo48k(in);
        const std::vector<int16_t> theirs = sox(in, 16000, 48000);
        // Raising the rate by three leaves copies of the tone around 16 kHz that the filter has to
        // remove: a 3000 Hz tone has them at 13000 and 19000 Hz, both below the 24 kHz limit.
        for (double image : {16000 - hz, 16000 + hz}) {
            const double a = toneDb(ours, image, 48000, amp, 4800);
            const double b = toneDb(theirs, image, 48000, amp, 4800);
            std::printf("  %5.0f Hz image of %5.0f Hz %6.1f dB %6.1f dB\n", image, hz, a, b);
            EXPECT_LE(a, -40.0) << hz << " image " << image;
        }
        EXPECT_NEAR(toneDb(ours, hz, 48000, amp, 4800), 0.0, 0.5) << hz;
    }
    // The other two chains pass a speech-band tone unchanged in level.
    const std::vector<int16_t> in48 = tone(1000, 48000, n48, amp);
    EXPECT_NEAR(toneDb(run48kTo16k(in48), 1000, 16000, amp, 1600), 0.0, 0.5);
    const std::vector<int16_t> in8 = tone(1000, 8000, 8000, amp);
    EXPECT_NEAR(toneDb(run8kTo48k(in8), 1000, 48000, amp, 4800), 0.0, 0.5);
}

// Mean power in dB relative to an amplitude of 1. Callers only use differences, so the reference
// cancels out. The range must not be empty, as end - skip is the divisor.
double rmsDb(const std::vector<int16_t>& x, size_t skip, size_t end) {
    double e = 0;
    for (size_t i = skip; i < end; ++i) e += static_cast<double>(x[i]) * x[i];
    return 10 * std::log10(e / (end - skip));
}

// A sox sweep across the telephone band keeps its level through both.
TEST(LumResampleTest, SweepThroughThePassbandBesideSox) {
    ASSERT_TRUE(halvo::test::haveProgram("sox"));
    const halvo::test::CommandResult r = halvo::test::runCommand(
        {"sox", "-D", "-n", "-r", "48000", "-b", "16", "-e", "signed", "-c", "1", "-t", "raw", "-", "synth", "2", "sine", "200-3300", "vol", "0.3"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<int16_t> in(r.out.size() / 2);
    std::memcpy(in.data(), r.out.data(), in.size() * 2);
    // Cut down to whole frames, so the helper leaves no zero tail that would lower the measured
    // level.
    in.resize(in.size() / 480 * 480);
    const std::vector<int16_t> ours = run48kTo8k(in), theirs = sox(in, 48000, 8000);
    // sox may return a different number of samples, so both outputs are measured over the shorter
    // length.
    const size_t n = std::min(ours.size(), theirs.size());
    // 4800 samples at 48 kHz and 800 at 8 kHz are both 100 ms, so input and output are measured
    // over about the same stretch of the sweep, away from its ends.
    const double inDb = rmsDb(in, 4800, in.size() - 4800);
    const double oursDb = rmsDb(ours, 800, n - 800), theirsDb = rmsDb(theirs, 800, n - 800);
    std::printf("200-3300 Hz sweep, 48 to 8 kHz: ours %.2f dB, sox %.2f dB relative to the input\n", oursDb - inDb,
                theirsDb - inDb);
    EXPECT_NEAR(oursDb - inDb, 0.0, 0.5);
}

// The int16 decimator and interpolator are two chains of first-order
// all-pass sections (c + z^-1) / (1 + c z^-1) at the low rate.
TEST(LumResampleTest, ByTwoMatchLfilterOfTheirAllpassPairs) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::vector<int16_t> x = randomSamples(rng, 4000, -16000, 16000);
    std::vector<int16_t> down(2000), up(8000);
    int32_t s1[8] = {}, s2[8] = {};
    LumResample_DownBy2(x.data(), 4000, down.data(), s1);
    LumResample_UpBy2(x.data(), 4000, up.data(), s2);
    // The coefficients are fractions of 65536, so 3284 is about 0.05. Going down, even samples
    // pass through lower and odd ones through upper, and the two are averaged. Going up, each
    // input sample gives two outputs, upper first and then lower. Swapping the chains in either
    // direction would break the match.
    const std::vector<double> want = halvo::test::dsp::python(
        "def chain(v, cs):\n"
        "    for c in cs:\n"
        "        a = c / 65536.0\n"
        "        v = sig.lfilter([a, 1.0], [1.0, a], v)\n"
        "    return v\n"
        "upper = [3284, 24441, 49528]\n"
        "lower = [12199, 37471, 60255]\n"
        "out((chain(x[0::2], lower) + chain(x[1::2], upper)) / 2)\n"
        "u = np.empty(2 * len(x))\n"
        "u[0::2] = chain(x, upper)\n"
        "u[1::2] = chain(x, lower)\n"
        "out(u)\n",
        halvo::test::dsp::joinNumbers(x));
    // The 2000 decimated values come first and the 8000 interpolated ones after them, which is why
    // the second loop reads from 2000.
    ASSERT_EQ(want.size(), 10000u);
    // The reference is in unrounded doubles while ours are integers, so a difference of one step
    // is allowed.
    for (int i = 0; i < 2000; ++i) ASSERT_NEAR(down[i], want[i], 1.0) << "down " << i;
    for (int i = 0; i < 8000; ++i) ASSERT_NEAR(up[i], want[2000 + i], 1.0) << "up " << i;
}

TEST(LumResampleTest, ElevenToEightStageRows) {
    // A constant passes through every phase at unity (rows sum to 32768).
    std::vector<int32_t> in(11 * 3 + 8, 100), out(24);
    // Three groups of eleven inputs give three groups of eight outputs, 24 in all.
    LumResample_44To32(in.data(), out.data(), 3);
    // Outputs keep 15 fractional bits plus a rounding half of 16384, left for a later shift. An
    // input of 100 comes out near 100 * 32768 + 16384 = 3293184, and removing both gives 100
    // again.
    for (int i = 0; i < 24; ++i) EXPECT_NEAR((out[i] - 16384) / 32768.0, 100.0, 0.01) << i;
    const int16_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<int32_t> v(18);
    for (int i = 0; i < 18; ++i) v[i] = i;
    int32_t a, b;
    // One row serves two outputs: the first sum walks forward from v[0], the second backward from
    // v[17]. With unequal weights a wrong direction changes the sums, expected to be 16384 + 240 =
    // 16624 and 16384 + 525 = 16909.
    LumResample_DotPair(v.data(), v.data() + 17, row, &a, &b);
    int32_t wantA = 16384, wantB = 16384;
    for (int k = 0; k < 9; ++k) {
        wantA += row[k] * k;
        wantB += row[k] * (17 - k);
    }
    EXPECT_EQ(a, wantA);
    EXPECT_EQ(b, wantB);
}

}  // namespace
