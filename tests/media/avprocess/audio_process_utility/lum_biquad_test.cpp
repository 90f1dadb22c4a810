/*
 * Checks integer second-order filter sections and a peak-following gain against scipy and
 * hand-worked integers. The notch design is compared with iirnotch, its effect on tones with
 * freqz, and section output on random samples with lfilter; the last two references use the
 * already quantised coefficients, so they test the filtering and not the design. A section carries
 * its own state, so independent runs need a fresh one or a copy. The last argument of a section
 * call picks the coefficient format, 0 for Q7 and 1 for Q14.
 */
#include "media/avprocess/audio_process_utility/lum_biquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::python;
using halvo::test::dsp::randomSamples;

// The equaliser's DC-blocking section in Q7.
LumBiquad equaliserSection() {
    // In Q7 128 is 1.0, so the zero sits at z = 1, the pole at 56 / 128 = 0.4375, and the gain is
    // 170 / 128, about 1.33. a2 and b2 stay 0, which makes the section first-order.
    LumBiquad s{};
    s.a0 = 128;
    s.a1 = -56;
    s.b0 = 128;
    s.b1 = -128;
    s.gain = 170;
    return s;
}

TEST(LumBiquadTest, NotchDesignEqualsScipyIirnotch) {
    LumBiquad s{};
    ASSERT_EQ(LumBiquad_DesignNotch(&s, 1000, 2), 0);
    // In Q14 16384 is 1.0. The gain is one half and the b values are stored at twice their true
    // size: 27331 x 8192 / 16384 = 13665.5, about 0.834.
    EXPECT_EQ(s.a0, 16384);
    EXPECT_NEAR(s.b0, 27331, 1);
    EXPECT_EQ(s.b2, s.b0);
    EXPECT_NEAR(s.b1, -38652, 1);
    EXPECT_NEAR(s.a1, -19326, 1);
    EXPECT_NEAR(s.a2, 10947, 1);
    EXPECT_EQ(s.gain, 8192);
    const std::vector<double> ba = python("b, a = sig.iirnotch(1000, 2, fs=8000)\nout(np.concatenate([b, a]) * 16384)", "");
    ASSERT_EQ(ba.size(), 6u);
    // The section's numerator is b x gain / 16384.
    EXPECT_NEAR(s.b0 * s.gain / 16384.0, ba[0], 1.0);
    EXPECT_NEAR(s.b1 * s.gain / 16384.0, ba[1], 1.0);
    EXPECT_NEAR(s.b2 * s.gain / 16384.0, ba[2], 1.0);
    EXPECT_NEAR(s.a1, ba[4], 1.0);
    EXPECT_NEAR(s.a2, ba[5], 1.0);
}

// A tone's level through the notch against freqz of the quantised section.
TEST(LumBiquadTest, ToneAttenuationFollowsFreqz) {
    for (double tone : {1000.0, 950.0, 1050.0, 700.0, 1300.0, 2500.0}) {
        LumBiquad s{};
        ASSERT_EQ(LumBiquad_DesignNotch(&s, 1000, 2), 0);
        const int n = 8000;
        std::vector<int16_t> x(n), y(n);
        for (int i = 0; i < n; ++i) x[i] = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * tone * i / 8000)));
        ASSERT_EQ(LumBiquad_Section(x.data(), y.data(), &s, n, 1), 0);
        // Level of the tone's own component over the settled second half.
        double c = 0, q = 0;
        // Correlating with both cosine and sine finds the tone's level whatever phase the filter
        // gives it. The tones are multiples of 50 Hz, so 4000 samples hold whole cycles (950 Hz
        // gives 475) and no partial cycle skews the sums.
        for (int i = n / 2; i < n; ++i) {
            c += y[i] * std::cos(2 * M_PI * tone * i / 8000);
            q += y[i] * std::sin(2 * M_PI * tone * i / 8000);
        }
        const double amplitude = 2 * std::hypot(c, q) / (n / 2);
        // The clamp keeps log10 away from 0 when the notch silences the tone; the lowest reading
        // is about -144 dB.
        const double ours = 20 * std::log10(std::max(amplitude, 1e-3) / 16000);
        std::ostringstream in;
        in << s.b0 * s.gain / 16384.0 / 16384 << ' ' << s.b1 * s.gain / 16384.0 / 16384 << ' ' << s.b2 * s.gain / 16384.0 / 16384
           << ' ' << s.a1 / 16384.0 << ' ' << s.a2 / 16384.0 << ' ' << tone;
        const std::vector<double> h = python(
            "w, h = sig.freqz(x[0:3], [1, x[3], x[4]], worN=[x[5]], fs=8000)\nout(20 * np.log10(np.abs(h)))", in.str());
        ASSERT_EQ(h.size(), 1u);
        std::printf("tone %.0f Hz: ours %.1f dB, freqz %.1f dB\n", tone, ours, h[0]);
        // At the centre both are far below the 16-bit floor; there only the depth counts.
        if (h[0] < -60.0) {
            EXPECT_LT(ours, -60.0) << tone;
        }
        else EXPECT_NEAR(ours, h[0], 3.0) << tone;
    }
}

// Q7 and Q14 sections against scipy's lfilter on the same quantised coefficients.
TEST(LumBiquadTest, SectionsMatchLfilter) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    struct Case {
        const char* name;
        LumBiquad section;
        int mode;
        double unit;
    };
    LumBiquad notch{};
    LumBiquad_DesignNotch(&notch, 1500, 1);
    LumBiquad lowpass{};  // a Q14 low-pass, poles at radius 0.7
    // Gain at DC is close to one: (2048 + 4096 + 2048) / (16384 - 16219 + 8028) = 8192 / 8193.
    lowpass.a0 = 16384;
    lowpass.a1 = -16219;
    lowpass.a2 = 8028;
    lowpass.b0 = 2048;
    lowpass.b1 = 4096;
    lowpass.b2 = 2048;
    lowpass.gain = 16384;
    const Case cases[] = {
        {"equaliser Q7", equaliserSection(), 0, 128.0},
        {"notch Q14", notch, 1, 16384.0},
        {"low-pass Q14", lowpass, 1, 16384.0},
    };
    for (const Case& c : cases) {
        LumBiquad s = c.section;
        // The range leaves headroom, because lfilter does not clip and a saturated sample would
        // not match it. The equaliser can raise a peak by at most 2 x 170 / 128 = 2.66, so 8000
        // stays below about 21250.
        const std::vector<int16_t> x = randomSamples(rng, 4000, -8000, 8000);
        std::vector<int16_t> y(x.size());
        ASSERT_EQ(LumBiquad_Section(x.data(), y.data(), &s, static_cast<int>(x.size()), c.mode), 0);
        std::ostringstream in;
        // lfilter takes no separate gain, so it is folded into the numerator. The five
        // coefficients lead the input and the samples follow from x[5:].
        const double g = c.section.gain / c.unit;
        in << c.section.b0 / c.unit * g << ' ' << c.section.b1 / c.unit * g << ' ' << c.section.b2 / c.unit * g << ' '
           << c.section.a1 / c.unit << ' ' << c.section.a2 / c.unit << ' ' << halvo::test::dsp::joinNumbers(x);
        const std::vector<double> want = python("out(sig.lfilter(x[0:3], [1, x[3], x[4]], x[5:]))", in.str());
        ASSERT_EQ(want.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], want[i], 2.0) << c.name << " sample " << i;
    }
}

TEST(LumBiquadTest, SectionAndCascadeRows) {
    std::vector<int16_t> x(64, 1000), y(64, 7);
    LumBiquad zeroGain = equaliserSection();
    zeroGain.gain = 0;
    EXPECT_EQ(LumBiquad_Section(x.data(), y.data(), &zeroGain, 64, 0), -1);
    EXPECT_EQ(y[0], 7);
    EXPECT_EQ(LumBiquad_Section(x.data(), nullptr, &zeroGain, 64, 0), -1);
    LumBiquad eq = equaliserSection();
    EXPECT_EQ(LumBiquad_Section(x.data(), y.data(), &eq, 0, 0), -1);

    // A cascade passes samples unchanged through an all-zero section, while a section run by
    // itself is refused when its gain is 0.
    LumBiquad zeros[2] = {};
    ASSERT_EQ(LumBiquad_Cascade(x.data(), y.data(), 64, 2, zeros, 1), 0);
    EXPECT_EQ(y, x);
    EXPECT_EQ(LumBiquad_Cascade(nullptr, y.data(), 64, 2, zeros, 1), -1);

    // Zero at DC: a constant input decays to 0.
    std::vector<int16_t> dc(400, 1000), out(400);
    ASSERT_EQ(LumBiquad_Section(dc.data(), out.data(), &eq, 400, 0), 0);
    EXPECT_GT(out[0], 1000);
    EXPECT_EQ(out[399], 0);

    // In place, and through the 128 x sample form.
    LumBiquad a = equaliserSection(), b = equaliserSection();
    std::vector<int16_t> inPlace(dc);
    ASSERT_EQ(LumBiquad_Section(inPlace.data(), inPlace.data(), &a, 400, 0), 0);
    std::vector<int32_t> wide(400), wideOut(400);
    // The wide result must be exactly 128 times the 16-bit one, so the wide form also rounds to
    // whole samples and keeps no fraction.
    for (int i = 0; i < 400; ++i) wide[i] = dc[i] * 128;
    ASSERT_EQ(LumBiquad_SectionInt32(wide.data(), wideOut.data(), &b, 400, 0), 0);
    for (int i = 0; i < 400; ++i) {
        EXPECT_EQ(inPlace[i], out[i]);
        EXPECT_EQ(wideOut[i], out[i] * 128);
    }
    // The coefficients and the state apart: the state words carry the
    // filter from one block into the next.
    const LumBiquad e = equaliserSection();
    const int32_t coefficients[7] = {e.a0, e.a1, e.a2, e.b0, e.b1, e.b2, e.gain};
    int32_t state[4] = {0, 0, 0, 0};
    std::vector<int16_t> split(400);
    ASSERT_EQ(LumBiquad_Section(dc.data(), split.data(), coefficients, state, 150, 0), 0);
    ASSERT_EQ(LumBiquad_Section(dc.data() + 150, split.data() + 150, coefficients, state, 250, 0), 0);
    EXPECT_EQ(split, out);
    int32_t wideState[4] = {0, 0, 0, 0};
    ASSERT_EQ(LumBiquad_SectionInt32(wide.data(), wideOut.data(), coefficients, wideState, 400, 0), 0);
    EXPECT_EQ(wideOut[399], out[399] * 128);
    EXPECT_EQ(std::vector<int32_t>(wideState, wideState + 4), std::vector<int32_t>(state, state + 4));
    const int32_t noGain[7] = {e.a0, e.a1, e.a2, e.b0, e.b1, e.b2, 0};
    EXPECT_EQ(LumBiquad_Section(dc.data(), split.data(), noGain, state, 400, 0), -1);
    EXPECT_EQ(LumBiquad_Section(dc.data(), split.data(), coefficients, nullptr, 400, 0), -1);

    LumBiquad c2[2] = {equaliserSection(), {}};
    ASSERT_EQ(LumBiquad_CascadeInt32(wide.data(), wideOut.data(), 400, 2, c2, 0), 0);
    EXPECT_EQ(wideOut[0], out[0] * 128);

    // Each section takes three denominators: 1, 2, 3 go to the first and 4, 5, 6 to the second. A
    // null numerator array gives zeros, and filling clears old state such as the 55 in w1.
    const int32_t den[] = {1, 2, 3, 4, 5, 6};
    const int32_t gains[] = {9, 10};
    LumBiquad filled[2];
    filled[0].w1 = 55;
    LumBiquad_Fill(filled, 2, den, nullptr, gains);
    EXPECT_EQ(filled[1].a2, 6);
    EXPECT_EQ(filled[1].b0, 0);
    EXPECT_EQ(filled[1].gain, 10);
    EXPECT_EQ(filled[0].w1, 0);
}

TEST(LumBiquadTest, NotchRefusalsAndZeroFrequency) {
    LumBiquad s = equaliserSection();
    EXPECT_EQ(LumBiquad_DesignNotch(nullptr, 1000, 2), -1);
    EXPECT_EQ(LumBiquad_DesignNotch(&s, -1, 2), -1);
    EXPECT_EQ(LumBiquad_DesignNotch(&s, 1000, 0), -1);
    // The section starts with non-zero coefficients and state, so the zeros checked below must
    // come from the design call. Frequency 0 is accepted, unlike a negative one.
    s.y1 = 99;
    ASSERT_EQ(LumBiquad_DesignNotch(&s, 0, 2), 0);
    EXPECT_EQ(s.b0, 0);
    EXPECT_EQ(s.gain, 0);
    EXPECT_EQ(s.y1, 0);
}

TEST(LumGainTest, ApplyAndPeakFollowing) {
    int16_t v[] = {32767, -32768, 100};
    EXPECT_EQ(LumGain_Apply(v, 3, 20), 0);
    // The gain is Q8 and the fraction is dropped: 32767 x 20 / 256 = 2559.9 gives 2559, and 100 x
    // 20 / 256 = 7.8 gives 7. A gain of 256 is unity.
    EXPECT_EQ(v[0], 2559);
    EXPECT_EQ(v[1], -2560);
    EXPECT_EQ(v[2], 7);
    EXPECT_EQ(LumGain_Apply(v, 3, 256), 0);
    EXPECT_EQ(v[0], 2559);

    LumGain g;
    ASSERT_EQ(LumGain_Init(&g), 0);
    EXPECT_EQ(g.peak, 2000);
    EXPECT_EQ(g.gain, 256);
    // Loud input lowers the gain once a period has been seen.
    std::vector<int16_t> block(160, 16000);
    // 100 blocks of 160 make 16000 samples. By then the measured peak of 16000 has replaced the
    // initial 2000, and the gain has dropped from 256 to 32.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(LumGain_Process(block.data(), 160, 0, &g), 0);
    EXPECT_EQ(g.count, 16000);
    EXPECT_EQ(g.peak, 16000);
    EXPECT_EQ(g.gain, 2000 * 256 / 16000);
    EXPECT_EQ(g.runningMax, 8000);
    // Processing overwrites the block, so it is refilled before each level check. At gain 32 a
    // sample of 16000 becomes 2000.
    std::fill(block.begin(), block.end(), 16000);
    ASSERT_EQ(LumGain_Process(block.data(), 160, 0, &g), 0);
    EXPECT_EQ(block[0], (32 * 16000) >> 8);
    // Boost: 4 x 32 = 128, still below unity.
    std::fill(block.begin(), block.end(), 1000);
    ASSERT_EQ(LumGain_Process(block.data(), 160, 1, &g), 0);
    EXPECT_EQ(block[0], (128 * 1000) >> 8);

    // Long silence takes the estimate to 0; the gain stays where it was.
    ASSERT_EQ(LumGain_Init(&g), 0);
    std::vector<int16_t> silence(16000, 0);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(LumGain_Process(silence.data(), 16000, 0, &g), 0);
    // With the gain at 2000 x 256 / peak, a peak of 0 has no quotient, so the earlier gain must
    // stand. The extra call below runs with the peak already at 0.
    EXPECT_EQ(g.peak, 0);
    EXPECT_GT(g.gain, 0);
    EXPECT_EQ(LumGain_Process(silence.data(), 16000, 0, &g), 0);
    EXPECT_EQ(LumGain_Clear(&g), 0);
    EXPECT_EQ(g.target, 0);
}

}  // namespace
