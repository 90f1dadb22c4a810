/*
 * Compares the drift estimator and the resampler with numpy and with results known in closed form.
 * The estimator is tried directly on lists of readings, then through LumAecResampler_GetDrift,
 * which collects 400 of them, and last through a whole canceller fed by a simulated fast card. The
 * resampler keeps state between frames, so its tests join the output of many frames and compare
 * the stream as one piece. Random input comes from the shared test seed.
 */
#include "media/avprocess/audio_process_utility/lum_aec_resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::joinNumbers;
using halvo::test::dsp::python;

// Owns one resampler for the length of a test: the member initialiser creates it, the constructor
// body then initialises it, and the destructor frees it.
struct Resampler {
    LumAecResampler* r = LumAecResampler_Create();
    explicit Resampler(int rate = 16000) { LumAecResampler_Init(r, rate); }
    ~Resampler() { LumAecResampler_Free(r); }
};

// The robust regression in numpy: the same gates, then the slope of the
// cumulative sum of the kept values by least squares.
double numpyEstimate(const std::vector<int32_t>& v, int rate) {
    // int() truncates, so the gates are multiplied in float32, where rounding could decide the
    // whole number. At 16000 they are 640 and 40. Mean and deviation come from the values inside
    // 640, but the kept ones are picked from all of x by either the narrow gate or the
    // five-deviation one. For readings of 3 the cumulative sum runs 3, 6, 9 and its slope is 3.
    const std::string body =
        "R = " + std::to_string(rate) +
        "\n"
        "L = int(np.float32(0.04) * np.float32(R)); l = int(np.float32(0.0025) * np.float32(R))\n"
        "inside = x[np.abs(x) < L]\n"
        "a = inside.mean(); d = np.abs(inside - a).mean()\n"
        "up = int(a + 5 * d + 1); lo = int(a - 5 * d - 1)\n"
        "kept = x[((x > -l) & (x < l)) | ((x > lo) & (x < up))]\n"
        "c = np.cumsum(kept); k = np.arange(1, len(kept) + 1)\n"
        "out(np.polyfit(k, c, 1)[0])\n";
    const std::vector<double> r = python(body, joinNumbers(v));
    // An empty answer from Python becomes NAN, which makes EXPECT_NEAR fail instead of passing
    // unnoticed.
    return r.empty() ? NAN : r[0];
}

TEST(LumAecResamplerTest, DriftEstimateMatchesLeastSquares) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    struct Case {
        const char* name;
        std::vector<int32_t> values;
    };
    std::vector<Case> cases;
    cases.push_back({"all equal", std::vector<int32_t>(400, 3)});
    {
        std::vector<int32_t> v(400);
        // The range is lopsided, with mean 1, so the expected slope is not zero.
        std::uniform_int_distribution<int> d(-2, 4);
        for (auto& x : v) x = d(rng);
        cases.push_back({"small noise", v});
        // Far outliers (beyond 0.04 R) and near outliers (beyond 5 deviations).
        for (int i = 0; i < 400; i += 37) v[static_cast<size_t>(i)] = 5000;
        // Both -400 and the 300 below pass the 640 gate and so count in the mean and deviation.
        // They are few enough that five deviations still end well short of 300, and the second
        // gate drops them.
        for (int i = 5; i < 400; i += 53) v[static_cast<size_t>(i)] = -400;
        for (int i = 11; i < 400; i += 71) v[static_cast<size_t>(i)] = 300;
        cases.push_back({"with outliers", v});
    }
    {
        std::vector<int32_t> v(400);
        // Both values lie inside the narrow gate of 40, so all are kept and the slope comes out
        // near their mean of 10.
        for (int i = 0; i < 400; ++i) v[static_cast<size_t>(i)] = i % 2 ? 30 : -10;
        cases.push_back({"alternating", v});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float estimate = -1.0f;
        ASSERT_EQ(LumAecResampler_EstimateDrift(c.values.data(), 400, 16000, &estimate), 0);
        EXPECT_NEAR(estimate, numpyEstimate(c.values, 16000), 1e-3);
    }
    float equal = 0.0f;
    LumAecResampler_EstimateDrift(cases[0].values.data(), 400, 16000, &equal);
    EXPECT_NEAR(equal, 3.0f, 1e-4) << "equal values are their own slope";
}

TEST(LumAecResamplerTest, EstimateFailsWhenNothingIsKept) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
    };
    // The outer gate is strict: 640 is exactly 0.04 R at 16000 and is already out. The empty list
    // covers the same failure with a count of zero.
    const Case cases[] = {
        {"all beyond +0.04 R", std::vector<int32_t>(400, 640)},
        {"all beyond -0.04 R", std::vector<int32_t>(400, -700)},
        {"no values", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float estimate = 5.0f;
        EXPECT_EQ(LumAecResampler_EstimateDrift(c.values.data(), static_cast<int>(c.values.size()), 16000, &estimate),
                  -1);
    }
}

TEST(LumAecResamplerTest, GetDriftCollectsThenEstimatesOnce) {
    Resampler r;
    float estimate = 9.0f;
    // The first 400 readings are only stored, each returning 0. The 401st call makes the estimate,
    // and its own reading no longer counts.
    for (int i = 0; i < 400; ++i) ASSERT_EQ(LumAecResampler_GetDrift(r.r, 2, &estimate), 0);
    EXPECT_EQ(estimate, 9.0f) << "collecting leaves the estimate alone";
    ASSERT_EQ(LumAecResampler_GetDrift(r.r, 2, &estimate), 0);
    EXPECT_NEAR(estimate, 2.0f, 1e-4);
    // Cleared so that the 2.0 below must be written by this call, from the stored estimate.
    estimate = 0.0f;
    ASSERT_EQ(LumAecResampler_GetDrift(r.r, 99, &estimate), 0);
    EXPECT_NEAR(estimate, 2.0f, 1e-4) << "later readings do not change it";

    Resampler bad;
    // Readings of 10000 are far beyond 640, so nothing is kept and the estimate fails. The
    // variable still held 2.0 from above, so the 0 expected below has to be written by these
    // calls.
    for (int i = 0; i < 400; ++i) LumAecResampler_GetDrift(bad.r, 10000, &estimate);
    EXPECT_EQ(LumAecResampler_GetDrift(bad.r, 10000, &estimate), -1);
    EXPECT_EQ(estimate, 0.0f);
}

// A card that plays at 16016 Hz against a 16000 Hz capture: each 10 ms
// frame it has consumed 160 or 161 samples, and the instance hears the whole
// extra samples as the raw drift. After 25 + 400 frames its estimate,
// per sample, is the card's 1000 ppm.
TEST(LumAecResamplerTest, WholeSampleReadingsOfAFastCardGiveItsDrift) {
    LumAecInst* aec = LumAec_Create();
    ASSERT_EQ(LumAec_Init(aec, 16000, 16000), 0);
    LumAec_EnableExtendedFilter(LumAec_GetCore(aec), 0);
    ASSERT_EQ(LumAec_Init(aec, 16000, 16000), 0);
    // The second field turns drift compensation on, without which the raw readings would have no
    // effect to test.
    ASSERT_EQ(LumAec_SetConfig(aec, LumAecConfig{1, 1, 0, 0}), 0);
    std::vector<float> frame(160, 0.0f), out(160);
    const float* near[1] = {frame.data()};
    float* outs[1] = {out.data()};
    for (int f = 0; f < 440; ++f) {
        // Differences of the truncated running total, so no fraction is lost between frames. Frame
        // 6 goes from 960 to 1121, which is 161 samples and a raw drift of 1; frames 0 to 5 take
        // 160 and give 0.
        const int64_t before = 16016LL * f / 100, after = 16016LL * (f + 1) / 100;
        const auto raw = static_cast<int32_t>(after - before - 160);
        ASSERT_EQ(LumAec_BufferFarend(aec, frame.data(), 160), 0);
        ASSERT_EQ(LumAec_Process(aec, near, 1, outs, 160, 40, raw, f + 1), 0) << "frame " << f;
    }
    // An average of 0.16 extra samples in a frame of 160 is 0.001 per sample.
    EXPECT_NEAR(aec->drift, 0.001f, 0.0001f);
    EXPECT_EQ(aec->resample, 1);
    LumAec_Free(aec);
}

TEST(LumAecResamplerTest, DriftZeroDelaysByOneSample) {
    Resampler r;
    std::mt19937 rng(halvo::test::testSeed());
    std::uniform_real_distribution<float> d(-1000.0f, 1000.0f);
    std::vector<float> all, got;
    for (int f = 0; f < 6; ++f) {
        std::vector<float> frame(80);
        for (auto& x : frame) x = d(rng);
        std::vector<float> out(kLumAecResamplerMaxOutput);
        int length = -1;
        ASSERT_EQ(LumAecResampler_Resample(r.r, frame.data(), 80, 0.0f, out.data(), &length), 0);
        ASSERT_EQ(length, 80);
        all.insert(all.end(), frame.begin(), frame.end());
        got.insert(got.end(), out.begin(), out.begin() + length);
    }
    // The first output comes from the zeroed history. After that each sample is the previous
    // input, also across frame borders, which shows that the last sample of a frame is carried
    // into the next. Nothing is interpolated at drift 0, so the comparison is exact.
    EXPECT_EQ(got[0], 0.0f);
    for (size_t i = 1; i < got.size(); ++i) ASSERT_EQ(got[i], all[i - 1]) << i;
}

// The resampled stream is the one-sample-delayed input read at times
// (1 + drift) * m: numpy.interp over the whole stream gives the same values.
TEST(LumAecResamplerTest, ResamplingMatchesLinearInterpolation) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The last two are the limits of the accepted range: -0.5 reads in half steps and doubles the
    // stream, 1.0 reads every second sample and halves it.
    const float drifts[] = {0.001f, -0.001f, -0.5f, 1.0f};
    for (float drift : drifts) {
        SCOPED_TRACE("drift " + std::to_string(drift));
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        Resampler r;
        std::vector<float> all, got;
        for (int f = 0; f < 40; ++f) {
            // Every third frame is short, so the read position must be carried over correctly when
            // the frame length changes.
            const int n = f % 3 == 2 ? 80 : 160;
            std::vector<float> frame(static_cast<size_t>(n));
            for (auto& x : frame) x = d(rng);
            std::vector<float> out(kLumAecResamplerMaxOutput);
            int length = -1;
            ASSERT_EQ(LumAecResampler_Resample(r.r, frame.data(), n, drift, out.data(), &length), 0);
            // The longest output, at drift -0.5: 160 samples in may give up to 321 out.
            ASSERT_LE(length, 2 * n + 1);
            all.insert(all.end(), frame.begin(), frame.end());
            got.insert(got.end(), out.begin(), out.begin() + length);
        }
        // The 0.0 put in front of x is the one-sample delay. Output m is then read at position b *
        // m of the joined stream, with no regard to frames, so an error at a frame border shows up
        // as a difference.
        const std::string body = "b = np.float64(" + std::to_string(1.0 + drift) + ")\nM = " +
                                 std::to_string(got.size()) +
                                 "\ny = np.concatenate([[0.0], x])\n"
                                 "out(np.interp(b * np.arange(M), np.arange(len(y)), y))\n";
        const std::vector<double> want = python(body, joinNumbers(all));
        ASSERT_EQ(want.size(), got.size());
        double worst = 0.0;
        for (size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::fabs(got[i] - want[i]));
        EXPECT_LT(worst, 1e-3);
        // The 40 frames hold 5360 samples, so drift 1.0 should give about 2680. The slack of 1.5
        // covers the delay and the fraction left at the end.
        const double expectedCount = static_cast<double>(all.size()) / (1.0 + drift);
        EXPECT_NEAR(static_cast<double>(got.size()), expectedCount, 1.5);
    }
}

TEST(LumAecResamplerTest, RefusesWhatWouldOverrun) {
    Resampler r;
    std::vector<float> frame(200), out(kLumAecResamplerMaxOutput);
    int length = 0;
    // A frame may hold 160 samples at most; 161 is the first count refused.
    EXPECT_EQ(LumAecResampler_Resample(r.r, frame.data(), 161, 0.0f, out.data(), &length), -1);
    EXPECT_EQ(LumAecResampler_Resample(r.r, frame.data(), -1, 0.0f, out.data(), &length), -1);
    EXPECT_EQ(LumAecResampler_Resample(nullptr, frame.data(), 80, 0.0f, out.data(), &length), -1);
    // Drifts outside [-0.5, 1] are held there, NaN counts as none.
    ASSERT_EQ(LumAecResampler_Resample(r.r, frame.data(), 160, -5.0f, out.data(), &length), 0);
    // Held at -0.5, the call stays within 2 * 160 + 1 samples.
    EXPECT_LE(length, 321);
    ASSERT_EQ(LumAecResampler_Resample(r.r, frame.data(), 160, NAN, out.data(), &length), 0);
    EXPECT_GE(length, 159);
}

}  // namespace
