// Seeded random blocks, full-scale values included, through every routine of
// the DSP library; run under the sanitizers this catches overflow, shifts out
// of range and reads or writes outside the blocks.

#include <gtest/gtest.h>

#include <random>

#include "media/avprocess/audio_process_utility/lum_biquad.h"
#include "media/avprocess/audio_process_utility/lum_delay_estimator.h"
#include "media/avprocess/audio_process_utility/lum_linear_converter.h"
#include "media/avprocess/audio_process_utility/lum_rdft128.h"
#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "media/avprocess/audio_process_utility/lum_sample_fifo.h"
#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lumcomplexfft.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"

namespace {

using RandomBlocksTest = halvo::test::SeededRandomTest;

// Results are thrown away here: the routines are run for what the sanitizers report, so a plain
// build of this test shows little more than that the calls return. Each of the 50 rounds draws a
// new length and new data, and the order of the calls matters where one routine's output is the
// next one's input.
TEST_F(RandomBlocksTest, FixedPointRoutines) {
    // Puts the seed into the message of a failed assertion, so the same blocks can be made again.
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (int round = 0; round < 50; ++round) {
        // Lengths run from 0 to 299, so a round may hand empty vectors to the routines, with a
        // data() that may be null and a count of 0.
        const size_t n = rng_() % 300;
        std::vector<int16_t> v = halvo::test::hostileBlock(rng_, n), out(n);
        std::vector<int32_t> w(n), w2(n);
        for (auto& x : w) x = static_cast<int32_t>(rng_());
        // From -15 to 15, so the shift routines are taken in both directions. The cast comes
        // before the subtraction because the generator's words are unsigned and would wrap instead
        // of going below zero.
        const int s = static_cast<int>(rng_() % 31) - 15;
        LumSpl_MaxAbs16(v.data(), n);
        LumSpl_MaxAbs32(w.data(), n);
        LumSpl_ShiftVector16(out.data(), n, v.data(), s);
        LumSpl_ShiftVector32(w2.data(), n, w.data(), s);
        LumSpl_ShiftVector32To16(out.data(), n, w.data(), s);
        LumSpl_ScaleVector(v.data(), out.data(), static_cast<int16_t>(rng_()), n, static_cast<int>(rng_() % 16));
        LumSpl_ScaleVectorSat(v.data(), out.data(), static_cast<int16_t>(rng_()), n, static_cast<int>(rng_() % 16));
        // The same block serves as both inputs, so an extreme sample meets itself at the same
        // index, the hardest case for the sum of the two products.
        LumSpl_ScaleAndAdd(v.data(), static_cast<int16_t>(rng_()), 15, v.data(), static_cast<int16_t>(rng_()), 15, out.data(), n);
        // The shift runs from 0 to 39, past 31, the largest one a 32-bit value may be shifted by
        // in C++.
        LumSpl_ScaleAndAddRound(v.data(), static_cast<int16_t>(rng_()), v.data(), static_cast<int16_t>(rng_()),
                                static_cast<int>(rng_() % 40), out.data(), n);
        int shift = 0;
        LumSpl_Energy(v.data(), n, &shift);
        // n is unsigned, so n - 8 would wrap to a huge count for shorter blocks, and v also stands
        // in for the 8 values passed beside it. Just above the limit, n = 9 asks for (9 - 8) / 2 =
        // 0 outputs; n = 20 asks for 6.
        if (n > 8) {
            std::vector<int32_t> cc(4);
            LumSpl_CrossCorrelation(cc.data(), v.data(), v.data(), n - 4, 4, static_cast<int>(rng_() % 16), 1);
            LumSpl_DownsampleFir(v.data(), n, out.data(), (n - 8) / 2, v.data(), 8, 2, 7);
        }
        LumSpl_Sqrt(static_cast<int32_t>(rng_()));
        // Dropping the lowest bit of the word leaves 31 bits, so the argument is never negative,
        // unlike the one given to LumSpl_Sqrt above.
        LumSpl_SqrtFloor(static_cast<int32_t>(rng_() >> 1));
        // One element more than needed, so the buffer is not empty even when n is 0.
        std::vector<float> f(n + 1);
        LumSpl_Int16ToFloatSym(v.data(), f.data(), static_cast<int>(n));
        // Must follow the conversion above: f then holds floats made from real samples. The next
        // call overwrites f, and it reads w before w is overwritten in its turn.
        LumSpl_FloatToInt16Sym(f.data(), out.data(), static_cast<int>(n));
        LumSpl_Int32Q7ToFloat(w.data(), f.data(), static_cast<int>(n));
        LumSpl_Int16ToInt32Q7(v.data(), w.data(), static_cast<int>(n));
        LumSpl_ScaleAdd(v.data(), static_cast<int>(n), static_cast<int>(rng_() % 20), static_cast<int>(rng_() % 20), out.data(),
                        static_cast<int>(n));
    }
}

TEST_F(RandomBlocksTest, Transforms) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (int order = 1; order <= 10; ++order) {
        const int n = 1 << order;
        // The spectrum of n real samples has n / 2 + 1 distinct complex values, or n + 2 numbers:
        // order 3 gives n = 8 and 10 numbers.
        std::vector<int16_t> x = halvo::test::hostileBlock(rng_, n), spec(n + 2), back(n);
        ASSERT_EQ(LumFft_RealForward(order, x.data(), spec.data()), 0);
        // The inverse calls may return a positive number, so only a negative one fails; the
        // forward calls must return exactly 0.
        ASSERT_GE(LumFft_RealInverse(order, spec.data(), back.data()), 0);
        ASSERT_EQ(LumFft_RealForwardFull(order, x.data(), spec.data()), 0);
        ASSERT_GE(LumFft_RealInverseFull(order, spec.data(), back.data()), 0);
        // Arbitrary spectra, not only those a forward pass gives.
        spec = halvo::test::hostileBlock(rng_, n + 2);
        ASSERT_GE(LumFft_RealInverse(order, spec.data(), back.data()), 0);
        // The remainder is 0 to n - 2, so count is 2 to n and stays within x, spec and back. Most
        // such counts are not powers of two; at order 1 the divisor is 1 and count is always 2.
        const int count = 2 + static_cast<int>(rng_() % (n - 1));  // one sample has no transform order
        const int sh = LumFft_RealForwardNorm(count, x.data(), spec.data());
        ASSERT_GE(sh, 0);
        // Needs the value returned by the forward call for the same count, and the spectrum which
        // that call left in spec.
        ASSERT_EQ(LumFft_RealInverseNorm(count, sh, spec.data(), back.data()), 0);
        std::vector<int16_t> c = halvo::test::hostileBlock(rng_, 2 * n);
        ASSERT_GE(LumFft_Inverse(c.data(), order), 0);
        ASSERT_EQ(LumFft_Forward(c.data(), order), 0);
    }
    LumRdft128_Init();
    float a[128];
    // Going through int16_t keeps the input to whole numbers from -32768 to 32767, so no NaN or
    // infinity enters the transform.
    for (auto& v : a) v = static_cast<float>(static_cast<int16_t>(rng_()));
    LumRdft128_Forward(a);
    LumRdft128_Inverse(a);
}

// The states, filters, fifo and resampler are set up once and live through all 40 rounds, so each
// block after the first meets the history left by the ones before it.
TEST_F(RandomBlocksTest, FiltersAndConverters) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    LumResample48kTo16kState s1;
    LumResample16kTo48kState s2;
    LumResample48kTo8kState s3;
    LumResample8kTo48kState s4;
    LumResample_Reset48kTo16k(&s1);
    LumResample_Reset16kTo48k(&s2);
    LumResample_Reset48kTo8k(&s3);
    LumResample_Reset8kTo48k(&s4);
    // One scratch buffer, sized for the 48 to 8 kHz converter, serves all four, so that constant
    // must cover the needs of the other three as well.
    std::vector<int32_t> scratch(kLumResample48kTo8kScratch);
    int32_t d2[8] = {}, u2[8] = {};
    LumBiquad notch{};
    LumBiquad_DesignNotch(&notch, 1234, 3);
    LumGain gain;
    LumGain_Init(&gain);
    LumLinearConverter conv;
    LumLinearConverter_Init(44100, 8000, &conv);
    LumSampleFifo* fifo = LumSampleFifo_Create(1000);
    LumSincResampler* sinc = LumSinc_CreateSimple(2, 44100, 16000, 3, nullptr);
    ASSERT_NE(sinc, nullptr);
    // Shared by every call below. The largest result of LumLinear_Convert is about 440 × 47999 /
    // 8000 = 2640 samples, which fits; raise this size if the ranges of n or of the rates grow.
    std::vector<int16_t> out(4000);
    for (int round = 0; round < 40; ++round) {
        std::vector<int16_t> in = halvo::test::hostileBlock(rng_, 480);
        LumResample_48kTo16k(in.data(), out.data(), &s1, scratch.data());
        LumResample_48kTo8k(in.data(), out.data(), &s3, scratch.data());
        LumResample_16kTo48k(in.data(), out.data(), &s2, scratch.data());
        LumResample_8kTo48k(in.data(), out.data(), &s4, scratch.data());
        LumResample_DownBy2(in.data(), 480, out.data(), d2);
        LumResample_UpBy2(in.data(), 480, out.data(), u2);
        LumBiquad_Section(in.data(), out.data(), &notch, 480, 1);
        LumGain_Process(in.data(), 480, static_cast<int>(rng_() & 1), &gain);
        const int n = static_cast<int>(rng_() % 441);
        LumLinearConverter_Process(out.data(), in.data(), n, &conv);
        LumLinear_Convert(out.data(), in.data(), n, 8000 + static_cast<int>(rng_() % 40000), 8000 + static_cast<int>(rng_() % 40000));
        LumSampleFifo_Write(fifo, in.data(), n);
        // The read count is drawn apart from the write count, so a read may ask for more than the
        // fifo holds, as in the first round whenever it exceeds n.
        LumSampleFifo_Read(fifo, out.data(), static_cast<int>(rng_() % 480));
        // Either count may be 0, and the two need not match the ratio of the rates. They are
        // passed by address, so they are drawn anew each round.
        uint32_t inCount = static_cast<uint32_t>(rng_() % 481), outCount = static_cast<uint32_t>(rng_() % 481);
        ASSERT_EQ(LumSinc_Process(sinc, 0, in.data(), &inCount, out.data(), &outCount), 0);
    }
    LumSinc_Destroy(sinc);
    LumSampleFifo_Free(fifo);
}

TEST_F(RandomBlocksTest, DelayEstimator) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    // The estimator is built on the far end, so far is created first and freed last.
    LumDelayEstFarend* far = LumDelayEst_CreateFarend();
    LumDelayEst* est = LumDelayEst_Create(far);
    LumDelayEst_InitFarend(far);
    LumDelayEst_Init(est);
    LumDelayEst_EnableRobustValidation(est);
    std::vector<uint16_t> spec(kLumDelayEstSpectrumSize);
    for (int round = 0; round < 600; ++round) {
        for (auto& v : spec) v = static_cast<uint16_t>(rng_());
        const int q = static_cast<int>(rng_() % 16);
        ASSERT_EQ(LumDelayEst_AddFarSpectrumFix(far, spec.data(), kLumDelayEstSpectrumSize, q), 0);
        // The spectra are noise, so the value that comes back is not checked beyond a floor of -2.
        // The far spectrum of the same round has to be added first.
        ASSERT_GE(LumDelayEst_ProcessFix(est, spec.data(), kLumDelayEstSpectrumSize, q), -2);
        // Twelve times in the run, beginning with round 0, both sides are shifted by separate
        // amounts from -600 to 599.
        if (round % 50 == 0) {
            LumDelayEst_SoftResetFarend(far, static_cast<int>(rng_() % 1200) - 600);
            LumDelayEst_SoftReset(est, static_cast<int>(rng_() % 1200) - 600);
        }
    }
    LumDelayEst_Free(est);
    LumDelayEst_FreeFarend(far);
}

}  // namespace
