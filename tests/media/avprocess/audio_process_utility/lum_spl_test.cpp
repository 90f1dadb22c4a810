/*
 * Checks the LumSpl fixed-point helpers in three ways: against hand-worked rows, against plain
 * loops written out in the test, and against numpy's square root. The random cases draw from one
 * fixed seed, and SCOPED_TRACE prints it with a failure so that the run can be repeated. Much of
 * the weight lies on edges: empty blocks, -32768, whose magnitude has no 16-bit form, shifts of
 * either sign, and arguments that are refused with -1.
 */
#include "media/avprocess/audio_process_utility/lum_spl.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::randomSamples;

TEST(LumSplTest, NormalisationRows) {
    struct Row {
        const char* name;
        int got;
        int want;
    };
    // The signed norms count how far a value shifts left before its sign changes: 1 can move 30
    // places in 32 bits, -1 can move 31 and lands on the minimum. -16385 gives 0 because doubling
    // it to -32770 leaves 16 bits. Zero has no such limit and gives 0 by convention.
    const Row rows[] = {
        {"Norm32(0)", LumSpl_Norm32(0), 0},
        {"Norm32(1)", LumSpl_Norm32(1), 30},
        {"Norm32(-1)", LumSpl_Norm32(-1), 31},
        {"Norm32(2^30)", LumSpl_Norm32(1073741824), 0},
        {"Norm32(min)", LumSpl_Norm32(std::numeric_limits<int32_t>::min()), 0},
        {"Norm16(0)", LumSpl_Norm16(0), 0},
        {"Norm16(1)", LumSpl_Norm16(1), 14},
        {"Norm16(16384)", LumSpl_Norm16(16384), 0},
        {"Norm16(-16385)", LumSpl_Norm16(-16385), 0},
        {"Norm16(-1)", LumSpl_Norm16(-1), 15},
        {"NormU32(0)", LumSpl_NormU32(0), 0},
        {"NormU32(1)", LumSpl_NormU32(1), 31},
        {"NormU32(2^31)", LumSpl_NormU32(0x80000000u), 0},
        {"SizeInBits(0)", LumSpl_SizeInBits(0), 0},
        {"SizeInBits(255)", LumSpl_SizeInBits(255), 8},
        {"Sat16(40000)", LumSpl_Sat16(40000), 32767},
        {"Sat16(-40000)", LumSpl_Sat16(-40000), -32768},
        {"SqrtFloor(2^31-1)", LumSpl_SqrtFloor(2147483647), 46340},
        {"SqrtFloor(15)", LumSpl_SqrtFloor(15), 3},
        {"SqrtFloor(16)", LumSpl_SqrtFloor(16), 4},
        {"Sqrt(0)", LumSpl_Sqrt(0), 0},
    };
    // The calls already ran while the table was built, so this loop only compares, and the name is
    // what identifies a failing row.
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

TEST(LumSplTest, ExtremaOfEmptyAndEdgeBlocks) {
    const int16_t minOnly[] = {-32768};
    // The magnitude 32768 does not fit in 16 bits, so the result stops at 32767.
    EXPECT_EQ(LumSpl_MaxAbs16(minOnly, 1), 32767);
    // With no samples the search returns its start value, the far end of the range, and the null
    // pointer is never read.
    EXPECT_EQ(LumSpl_Max16(nullptr, 0), -32768);
    EXPECT_EQ(LumSpl_Min16(nullptr, 0), 32767);
    EXPECT_EQ(LumSpl_Max32(nullptr, 0), std::numeric_limits<int32_t>::min());
    EXPECT_EQ(LumSpl_Min32(nullptr, 0), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(LumSpl_MaxAbs16(nullptr, 0), 0);
    EXPECT_EQ(LumSpl_MaxAbs32(nullptr, 0), 0);
    const int32_t min32[] = {std::numeric_limits<int32_t>::min()};
    EXPECT_EQ(LumSpl_MaxAbs32(min32, 1), 2147483647);
    const int16_t ties[] = {3, -7, 7, 1, -7};
    // Ties go to the first position. The magnitude 7 occurs at 1, 2 and 4 and gives 1; the minimum
    // -7 occurs at 1 and 4 and also gives 1.
    EXPECT_EQ(LumSpl_MaxAbsIndex16(ties, 5), 1u);
    EXPECT_EQ(LumSpl_MaxIndex16(ties, 5), 2u);
    EXPECT_EQ(LumSpl_MinIndex16(ties, 5), 1u);
    // An empty block yields 0, which looks like a valid index, so a caller has to check the length
    // itself.
    EXPECT_EQ(LumSpl_MaxIndex16(nullptr, 0), 0u);
}

// The unrolled loops must give exactly what the plain definitions give.
TEST(LumSplTest, UnrolledLoopsEqualScalarDefinitions) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Lengths 0 to 67 reach every remainder of an unroll by 4, 8, 16 or 32, so the tail loops run
    // as well as the wide ones.
    for (size_t n = 0; n <= 67; ++n) {
        SCOPED_TRACE("length " + std::to_string(n));
        const std::vector<int16_t> v = randomSamples(rng, n);
        std::vector<int32_t> w(n);
        for (auto& x : w) x = static_cast<int32_t>(rng());

        int32_t maxAbs = 0, mx = -32768, mn = 32767;
        // Held in 64 bits because the magnitude of the 32-bit minimum is 2^31, one more than
        // int32_t can store. The comparison below then clamps it.
        int64_t maxAbs32 = 0;
        int32_t mx32 = std::numeric_limits<int32_t>::min(), mn32 = std::numeric_limits<int32_t>::max();
        for (size_t i = 0; i < n; ++i) {
            maxAbs = std::max(maxAbs, std::abs(int32_t{v[i]}));
            mx = std::max<int32_t>(mx, v[i]);
            mn = std::min<int32_t>(mn, v[i]);
            maxAbs32 = std::max<int64_t>(maxAbs32, std::llabs(w[i]));
            mx32 = std::max(mx32, w[i]);
            mn32 = std::min(mn32, w[i]);
        }
        EXPECT_EQ(LumSpl_MaxAbs16(v.data(), n), std::min(maxAbs, 32767));
        EXPECT_EQ(LumSpl_Max16(v.data(), n), mx);
        EXPECT_EQ(LumSpl_Min16(v.data(), n), mn);
        EXPECT_EQ(LumSpl_MaxAbs32(w.data(), n), std::min<int64_t>(maxAbs32, 2147483647));
        EXPECT_EQ(LumSpl_Max32(w.data(), n), mx32);
        EXPECT_EQ(LumSpl_Min32(w.data(), n), mn32);

        // A positive shift moves right, a negative one moves left by its magnitude, and 0 copies.
        for (int s : {-3, 0, 2, 5}) {
            std::vector<int16_t> o16(n);
            std::vector<int32_t> o32(n);
            LumSpl_ShiftVector16(o16.data(), n, v.data(), s);
            LumSpl_ShiftVector32(o32.data(), n, w.data(), s);
            for (size_t i = 0; i < n; ++i) {
                // The left shift goes through uint32_t because shifting a negative signed value
                // left is not defined in older C++ standards. The 16-bit result wraps instead of
                // saturating: 10000 shifted by -3 is 80000, stored as 14464.
                int32_t e16 = s > 0 ? v[i] >> s : static_cast<int32_t>(static_cast<uint32_t>(v[i]) << -s);
                EXPECT_EQ(o16[i], static_cast<int16_t>(e16));
                int32_t e32 = s > 0 ? w[i] >> s : static_cast<int32_t>(static_cast<uint32_t>(w[i]) << -s);
                EXPECT_EQ(o32[i], e32);
            }
            std::vector<int16_t> sc(n), sat(n);
            // These scalers take right shifts only, so the negative case is raised to 0. The first
            // wraps to 16 bits while the second saturates: -32768 times -32768 is 2^30, which ends
            // at 32767 even after a shift of 5.
            LumSpl_ScaleVector(v.data(), sc.data(), 23170, n, std::max(s, 0) + 10);
            LumSpl_ScaleVectorSat(v.data(), sat.data(), -32768, n, std::max(s, 0));
            for (size_t i = 0; i < n; ++i) {
                EXPECT_EQ(sc[i], static_cast<int16_t>((v[i] * 23170) >> (std::max(s, 0) + 10)));
                EXPECT_EQ(sat[i], LumSpl_Sat16((-32768 * v[i]) >> std::max(s, 0)));
            }
        }

        int shift = -1;
        const int32_t energy = LumSpl_Energy(v.data(), n, &shift);
        // The shift is chosen for n samples and a sum of n terms, and Energy must report this same
        // shift.
        const int expectShift = LumSpl_ScalingSquare(v.data(), n, n);
        uint32_t sum = 0;
        // Each square is shifted before it is added. Shifting the finished sum would keep low bits
        // that are dropped here, and the totals would differ.
        for (size_t i = 0; i < n; ++i) sum += static_cast<uint32_t>((v[i] * v[i]) >> expectShift);
        EXPECT_EQ(shift, expectShift);
        EXPECT_EQ(energy, static_cast<int32_t>(sum));
    }
}

TEST(LumSplTest, SqrtFollowsNumpyWithinItsPolynomialError) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<int64_t> inputs = {10000, 10001, 65535, 65536, 1 << 20, 2147483647, -2147483647 - 1, -10000};
    // Drawing the exponent evenly gives each decade from 10^4 up a similar share; a plain uniform
    // draw would land almost entirely in the top one.
    std::uniform_real_distribution<double> logDist(4.0, std::log10(2147483647.0));
    for (int i = 0; i < 2000; ++i) inputs.push_back(static_cast<int64_t>(std::pow(10.0, logDist(rng))));
    const std::vector<double> want = halvo::test::dsp::python("out(np.sqrt(np.abs(x)))", halvo::test::dsp::joinNumbers(inputs));
    ASSERT_EQ(want.size(), inputs.size());
    double worst = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const int32_t v = static_cast<int32_t>(inputs[i]);
        const double rel = std::abs(LumSpl_Sqrt(v) - want[i]) / want[i];
        worst = std::max(worst, rel);
        // The result is a whole number, so at 10000 a single unit already costs 1 % of the root
        // 100. The limit of 1.5 % leaves little beyond that.
        EXPECT_LE(rel, 0.015) << "sqrt(" << v << ") = " << LumSpl_Sqrt(v) << ", numpy " << want[i];
    }
    std::printf("LumSpl_Sqrt largest relative error against numpy: %.4f %%\n", worst * 100);
}

TEST(LumSplTest, VectorArithmeticRows) {
    const int16_t a[] = {1000, -2000, 32767};
    const int16_t b[] = {3, 4, -32768};
    int16_t out[3] = {};
    // Half of the divisor is added before the shift: (1000 + 3 + 1) x 16384 >> 15 = 502. For the
    // second pair -1995 / 2 = -997.5, which the arithmetic shift floors to -998.
    EXPECT_EQ(LumSpl_ScaleAndAddRound(a, 16384, b, 16384, 15, out, 3), 0);
    EXPECT_EQ(out[0], 502);
    EXPECT_EQ(out[1], -998);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(LumSpl_ScaleAndAddRound(nullptr, 1, b, 1, 0, out, 3), -1);
    EXPECT_EQ(LumSpl_ScaleAndAddRound(a, 1, b, 1, 0, out, 0), -1);
    EXPECT_EQ(LumSpl_ScaleAndAddRound(a, 1, b, 1, -1, out, 3), -1);

    // Each input has its own shift here, and no rounding term is added: (1000 x 2 >> 1) + 3 x 3 =
    // 1009.
    LumSpl_ScaleAndAdd(a, 2, 1, b, 3, 0, out, 2);
    EXPECT_EQ(out[0], 1009);
    EXPECT_EQ(out[1], -1988);

    int16_t o16[3];
    const int32_t big[] = {1 << 20, -(1 << 20), 100};
    // The shift comes first, then saturation: 2^20 >> 2 is 262144, still far above 32767.
    LumSpl_ShiftVector32To16(o16, 3, big, 2);
    EXPECT_EQ(o16[0], 32767);
    EXPECT_EQ(o16[1], -32768);
    EXPECT_EQ(o16[2], 25);

    const int16_t x[] = {1, 2, 3};
    const int16_t y[] = {4, 5, 6, 7, 8};
    int32_t cc[3];
    // The second input advances one sample per output, so three outputs of three products need
    // five samples: 4 + 10 + 18 = 32, then 5 + 12 + 21 = 38.
    LumSpl_CrossCorrelation(cc, x, y, 3, 3, 0, 1);
    EXPECT_EQ(cc[0], 32);
    EXPECT_EQ(cc[1], 38);
    EXPECT_EQ(cc[2], 44);

    // A -32768 sample is left out of the scaling search.
    const int16_t scaling[] = {-32768, 100};
    // Only 100 counts. Its square leaves ample headroom for two terms, whereas a full-scale peak
    // would ask for 2 bits of count less 1 spare, a shift of 1.
    EXPECT_EQ(LumSpl_ScalingSquare(scaling, 2, 2), 0);
    const int16_t loud[] = {32767, 32767};
    EXPECT_EQ(LumSpl_ScalingSquare(loud, 2, 256), 8);  // 9 bits of count, 1 spare bit of the square
}

TEST(LumSplTest, DownsampleFirChecksItsBoundsAndFilters) {
    const int16_t taps[] = {2048, 2048};  // average of two, Q12
    std::vector<int16_t> in = {100, 300, 500, 700, 900, 1100};
    int16_t out[3] = {7, 7, 7};
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), in.size(), out, 0, taps, 2, 2, 1), -1);
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), in.size(), out, 3, taps, 0, 2, 1), -1);
    // The last output reads index 1 + 2 x 2 = 5, so five input samples are one too few.
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), 5, out, 3, taps, 2, 2, 1), -1);
    // Taps reaching before the block are refused.
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), in.size(), out, 3, taps, 2, 2, 0), -1);
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), in.size(), out, 3, taps, 2, 0, 1), -1);
    // The delay of 1 puts the first output on samples 1 and 0: (300 + 100) x 2048 >> 12 = 200. The
    // factor of 2 then moves on to samples 3 and 2.
    EXPECT_EQ(LumSpl_DownsampleFir(in.data(), in.size(), out, 3, taps, 2, 2, 1), 0);
    EXPECT_EQ(out[0], 200);
    EXPECT_EQ(out[1], 600);
    EXPECT_EQ(out[2], 1000);
}

TEST(LumSplTest, NoiseGenerator) {
    uint32_t seed = 1;
    EXPECT_EQ(LumSpl_NextSeed(&seed), 69070u);
    seed = 0x7FFFFFFFu;
    // The seed has to stay within 31 bits, since the draws below take its upper bits and must not
    // turn negative.
    for (int i = 0; i < 100000; ++i) ASSERT_LT(LumSpl_NextSeed(&seed), 0x80000000u);
    seed = 1;
    const int16_t u = LumSpl_RandU(&seed);
    EXPECT_EQ(u, 69070 >> 16);
    seed = 0;
    EXPECT_EQ(LumSpl_RandN(&seed), 9178);  // seed 1 picks entry 0
    int16_t block[64];
    seed = 5;
    // No length is passed: the call fills 64 values, so the buffer must hold that many.
    EXPECT_EQ(LumSpl_RandUArray(block, &seed), 64);
    for (int16_t v : block) EXPECT_GE(v, 0);
}

TEST(LumSplTest, FormatConversionRows) {
    struct FloatRow {
        float in;
        int16_t sym;
        int16_t trunc;
    };
    const FloatRow rows[] = {
        {1.0f, 32767, 32767}, {-1.0f, -32768, -32768}, {0.5f, 16384, 16384},
        {-0.5f, -16384, -16384}, {0.0f, 0, 0}, {2.0f, 32767, 32767}, {NAN, 0, 0},
    };
    for (const FloatRow& r : rows) {
        // Both outputs start at 1, a value no row expects, so a conversion that skipped its write
        // would show up even for the zero and NaN rows.
        int16_t sym = 1, trunc = 1;
        EXPECT_EQ(LumSpl_FloatToInt16Sym(&r.in, &sym, 1), 0);
        EXPECT_EQ(LumSpl_FloatToInt16Trunc(&r.in, &trunc, 1), 0);
        EXPECT_EQ(sym, r.sym) << r.in;
        EXPECT_EQ(trunc, r.trunc) << r.in;
    }
    // In Q7 full scale is 32768 x 128 = 4194304, just past the largest int16_t, so it clamps to
    // 32767. 1280 / 128 gives 10.
    const int32_t q7[] = {4194304, -4194305, -4194304, 4194303, 1280};
    int16_t s16[5];
    EXPECT_EQ(LumSpl_Int32Q7ToInt16(q7, s16, 5), 0);
    EXPECT_EQ(s16[0], 32767);
    EXPECT_EQ(s16[1], -32768);
    EXPECT_EQ(s16[2], -32768);
    EXPECT_EQ(s16[3], 32767);
    EXPECT_EQ(s16[4], 10);
    float f[5];
    EXPECT_EQ(LumSpl_Int32Q7ToFloat(q7, f, 5), 0);
    EXPECT_FLOAT_EQ(f[4], 10.0f / 32768.0f);
    const int16_t sym[] = {32767, -32768, 0};
    EXPECT_EQ(LumSpl_Int16ToFloatSym(sym, f, 3), 0);
    // Positive and negative samples scale differently, so that both ends reach full scale.
    // Dividing 32767 by 32768 would miss 1 by about 3e-5, more than the tolerance.
    EXPECT_NEAR(f[0], 1.0f, 1e-6f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(LumSpl_Int16ToInt32Q7(nullptr, nullptr, 1), -1);
    EXPECT_EQ(LumSpl_Int16ToFloat(sym, f, 0), -1);
}

TEST(LumSplTest, SearchAndSort) {
    const int16_t v[] = {5, 0, 3, 0};
    EXPECT_EQ(LumSpl_FindInt16(v, 0, 4), 1);
    EXPECT_EQ(LumSpl_FindInt16(v, 9, 4), -1);
    EXPECT_EQ(LumSpl_FindInt16(nullptr, 0, 4), -1);
    const float fv[] = {1.5f, 2.5f};
    EXPECT_EQ(LumSpl_FindFloat(fv, 2.5f, 2), 1);
    const int32_t iv[] = {7, 8};
    EXPECT_EQ(LumSpl_FindInt32(iv, 7, 2), 0);

    int64_t values[] = {3, 9, 9, -1};
    int32_t top[4];
    // Equal values are listed with the lower index first. The negative entry is not picked, so the
    // fourth result stays 0 and must not be read as a ranking of entry 0.
    EXPECT_EQ(LumSpl_TopIndexes(4, 4, values, top), 0);
    EXPECT_EQ(top[0], 1);
    EXPECT_EQ(top[1], 2);
    EXPECT_EQ(top[2], 0);
    EXPECT_EQ(top[3], 0);
    EXPECT_EQ(values[3], -1);
    EXPECT_EQ(LumSpl_TopIndexes(1, 1, nullptr, top), -1);

    float f[] = {3, 1, 2, 0};
    // The second bound is inclusive: entries 0 to 2 are sorted and entry 3 keeps its place. The
    // descending sort below takes a count instead.
    LumSpl_SortFloat(f, 0, 2);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[2], 3);
    EXPECT_EQ(f[3], 0);
    int32_t d[] = {1, 3, 2};
    LumSpl_SortInt32Desc(d, 3);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[2], 1);
}

}  // namespace
