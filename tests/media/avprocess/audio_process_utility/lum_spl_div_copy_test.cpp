/*
 * Checks integer and fraction division, a shifted dot product and small fill and copy helpers.
 * Fixed rows pin the edge results, such as zero divisors and saturation, while seeded random
 * operands are checked against Python. Those tests gather their operands in one flat vector, pass
 * it to a script in a single call and compare the answers by position, so the order of the inserts
 * must match the slicing in the script.
 */
#include "media/avprocess/audio_process_utility/lum_spl_div_copy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::joinNumbers;
using halvo::test::dsp::python;

constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

TEST(LumSplDivCopyTest, DivisionRows) {
    struct Row {
        const char* name;
        // Wide enough for unsigned results up to 4294967295 as well as negative ones, so one table
        // serves the different return types.
        int64_t got;
        int64_t want;
    };
    // Quotients are cut toward zero, so -7 / 2 is -3. A zero divisor gives the largest value of
    // the type even for a negative numerator, except in the Q31 division, which keeps the sign and
    // makes 0 / 0 zero. In Q31 one would be 2^31, so 3 / 3 stops at 2^31 - 1. With m = 2^31 - 1,
    // the row max-1/max is (m - 1)(m + 1) / m, just under m, and is cut to m - 1.
    const Row rows[] = {
        {"U32/0", LumSpl_DivU32ByU16(100, 0), 4294967295LL},
        {"U32 max/1", LumSpl_DivU32ByU16(4294967295u, 1), 4294967295LL},
        {"U32 100/7", LumSpl_DivU32ByU16(100, 7), 14},
        {"I32 -7/2", LumSpl_DivI32ByI16(-7, 2), -3},
        {"I32 7/-2", LumSpl_DivI32ByI16(7, -2), -3},
        {"I32 x/0", LumSpl_DivI32ByI16(-5, 0), kMax32},
        {"I32 min/-1", LumSpl_DivI32ByI16(kMin32, -1), kMax32},
        {"I32 min/1", LumSpl_DivI32ByI16(kMin32, 1), kMin32},
        {"To16 x/0", LumSpl_DivI32ByI16To16(-5, 0), 32767},
        {"To16 -7/2", LumSpl_DivI32ByI16To16(-7, 2), -3},
        {"To16 min/-1", LumSpl_DivI32ByI16To16(kMin32, -1), -1},  // 2^31 - 1 taken as int16
        {"To16 70000/1", LumSpl_DivI32ByI16To16(70000, 1), 4464},  // wraps as the int16 it is taken as
        {"Q31 1/2", LumSpl_DivFractionQ31(1, 2), 1LL << 30},
        {"Q31 -1/2", LumSpl_DivFractionQ31(-1, 2), -(1LL << 30)},
        {"Q31 1/-2", LumSpl_DivFractionQ31(1, -2), -(1LL << 30)},
        {"Q31 -1/-2", LumSpl_DivFractionQ31(-1, -2), 1LL << 30},
        {"Q31 0/0", LumSpl_DivFractionQ31(0, 0), 0},
        {"Q31 5/0", LumSpl_DivFractionQ31(5, 0), kMax32},
        {"Q31 -5/0", LumSpl_DivFractionQ31(-5, 0), -kMax32},
        {"Q31 3/3", LumSpl_DivFractionQ31(3, 3), kMax32},
        {"Q31 min/max", LumSpl_DivFractionQ31(kMin32, kMax32), -kMax32},
        {"Q31 min/min", LumSpl_DivFractionQ31(kMin32, kMin32), kMax32},
        {"Q31 max-1/max", LumSpl_DivFractionQ31(kMax32 - 1, kMax32), kMax32 - 1},
        {"HiLow 0", LumSpl_DivByHiLow(0, 16384, 0), 0},
    };
    for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.name;
}

// Seeded operands against Python's exact integers.
TEST(LumSplDivCopyTest, DivisionsMatchExactIntegers) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Drawn as 64-bit numbers, so that subtracting kMin32 below maps them to 0 to 2^32 - 1 without
    // overflow.
    std::uniform_int_distribution<int64_t> any32(kMin32, kMax32);
    std::uniform_int_distribution<int> any16(-32768, 32767);
    const int n = 400;
    std::vector<int64_t> input;
    std::vector<int64_t> got;
    for (int i = 0; i < n; ++i) {
        const int32_t num = static_cast<int32_t>(any32(rng));
        int16_t den = static_cast<int16_t>(any16(rng));
        // The script has no answer for a zero signed divisor; the fixed rows cover that. The
        // unsigned divisor may be 0, which the script answers with 2^32 - 1.
        if (den == 0) den = 1;
        const uint32_t unum = static_cast<uint32_t>(any32(rng) - kMin32);
        const uint16_t uden = static_cast<uint16_t>(any16(rng) + 32768);
        // Fraction operands with |a| < |b| (the case the division is meant for).
        int32_t b = static_cast<int32_t>(any32(rng));
        if (b == 0 || b == kMin32) b = 12345;
        // The remainder is smaller in size than b, so the quotient stays below one and does not
        // saturate. This is also why b must not be 0.
        const int32_t a = static_cast<int32_t>(any32(rng) % b);
        input.insert(input.end(), {num, den, unum, uden, a, b});
        got.insert(got.end(), {LumSpl_DivI32ByI16(num, den), LumSpl_DivU32ByU16(unum, uden),
                               LumSpl_DivFractionQ31(a, b)});
    }
    // Python's // rounds down, giving -4 for -7 // 2, so tdiv divides the magnitudes and puts the
    // sign back to get the -3 of C++.
    const std::vector<double> want = python(
        "v = [int(t) for t in x]\n"
        "def tdiv(p, q):\n"
        "    s = -1 if (p < 0) != (q < 0) else 1\n"
        "    return s * (abs(p) // abs(q))\n"
        "r = []\n"
        "for i in range(0, len(v), 6):\n"
        "    num, den, un, ud, a, b = v[i:i + 6]\n"
        "    r += [tdiv(num, den), un // ud if ud else 2**32 - 1, tdiv(abs(a) << 31, abs(b)) * (1 if (a < 0) == (b < 0) else -1)]\n"
        "out(r)",
        joinNumbers(input));
    ASSERT_EQ(want.size(), got.size());
    // Six inputs give three results, hence the i % 3. The values stay below 2^53, so a double
    // holds them exactly.
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], static_cast<int64_t>(want[i])) << "value " << i << " of " << (i % 3 == 0 ? "DivI32ByI16" : i % 3 == 1 ? "DivU32ByU16" : "DivFractionQ31");
    }
}

TEST(LumSplDivCopyTest, HiLowDivisionIsCloseForNormalisedDenominators) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int64_t> dens(int64_t{1} << 30, kMax32);
    std::vector<int64_t> input;
    std::vector<int32_t> got;
    for (int i = 0; i < 2000; ++i) {
        const int32_t den = static_cast<int32_t>(dens(rng));
        // Quotients between 1/8 and 1 of full scale, of either sign.
        std::uniform_int_distribution<int32_t> nums(den / 8, den - 1);
        const int32_t num = (i & 1) ? -nums(rng) : nums(rng);
        const auto hi = static_cast<int16_t>(den >> 16);
        // The low half drops its lowest bit to fit 15 bits. For 0x40000003, hi is 16384 and low is
        // 1, which stand for 0x40000002; the script divides by that rebuilt value, so the dropped
        // bit does not count as an error.
        const auto low = static_cast<int16_t>((den & 0xFFFF) >> 1);
        input.insert(input.end(), {num, hi, low});
        got.push_back(LumSpl_DivByHiLow(num, hi, low));
    }
    const std::vector<double> exact = python(
        "v = x.reshape(-1, 3)\n"
        "out(v[:, 0] * 2.0**31 / (v[:, 1] * 65536 + 2 * v[:, 2]))",
        joinNumbers(input));
    ASSERT_EQ(exact.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_NEAR(got[i], exact[i], std::fabs(exact[i]) * 0.001) << input[3 * i] << " / (" << input[3 * i + 1] << ", "
                                                                   << input[3 * i + 2] << ")";
    }
}

TEST(LumSplDivCopyTest, DotProductShiftsEachProduct) {
    std::vector<int16_t> hundreds(16, 100);
    // 100 * 100 >> 4 is 625, and 16 of those make 10000.
    EXPECT_EQ(LumSpl_DotProduct16Shift4(hundreds.data(), hundreds.data()), 10000);
    std::vector<int16_t> full(16, -32768);
    // The largest possible product, 2^30, becomes 2^26 after the shift, so the sum of 16 is 2^30
    // and still fits int32.
    EXPECT_EQ(LumSpl_DotProduct16Shift4(full.data(), full.data()), 16 * (1 << 26));

    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<int16_t> all;
    std::vector<int64_t> got;
    for (int i = 0; i < 200; ++i) {
        auto a = halvo::test::dsp::randomSamples(rng, 16);
        auto b = halvo::test::dsp::randomSamples(rng, 16);
        // Small values show the rounding of each product: 3 * 5 >> 4 is 0, not a share of a sum.
        if (i % 4 == 0) a = halvo::test::dsp::randomSamples(rng, 16, -7, 7);
        got.push_back(LumSpl_DotProduct16Shift4(a.data(), b.data()));
        all.insert(all.end(), a.begin(), a.end());
        all.insert(all.end(), b.begin(), b.end());
    }
    // A pair takes 32 numbers, 16 of a and then 16 of b. Python's >> rounds negative products
    // down, so -5 >> 4 is -1, and the function must do the same.
    const std::vector<double> want = python(
        "v = [int(t) for t in x]\n"
        "out([sum((v[i + k] * v[i + 16 + k]) >> 4 for k in range(16)) for i in range(0, len(v), 32)])",
        joinNumbers(all));
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], static_cast<int64_t>(want[i])) << "block " << i;
}

TEST(LumSplDivCopyTest, FillsAndCopies) {
    std::vector<int16_t> v16(6, 9);
    // Five of the six places are filled; the 9 at the end shows that the write stops at the count.
    LumSpl_Fill16(v16.data(), -4, 5);
    EXPECT_EQ(v16, (std::vector<int16_t>{-4, -4, -4, -4, -4, 9}));
    LumSpl_Zero16(v16.data(), 3);
    EXPECT_EQ(v16, (std::vector<int16_t>{0, 0, 0, -4, -4, 9}));
    LumSpl_Zero16(nullptr, 0);

    std::vector<int32_t> v32(4, 7);
    LumSpl_Zero32(v32.data(), 2);
    EXPECT_EQ(v32, (std::vector<int32_t>{0, 0, 7, 7}));
    // The middle argument has no effect on the result: 55 is passed, yet zeros are written.
    LumSpl_Zero32Fill(v32.data(), 55, 3);
    EXPECT_EQ(v32, (std::vector<int32_t>{0, 0, 0, 7}));
    LumSpl_Zero32(nullptr, 0);

    const std::vector<int16_t> src = {1, 2, 3, 4};
    std::vector<int16_t> rev(5, 0);
    // The destination points at the last place to fill and is walked downward: 1 goes to rev[3]
    // and 4 to rev[0].
    LumSpl_CopyReversed16(&rev[3], src.data(), 4);
    EXPECT_EQ(rev, (std::vector<int16_t>{4, 3, 2, 1, 0}));

    struct TailRow {
        size_t n;
        std::vector<int16_t> want;
    };
    // The last n values go to the front of the output: n = 2 puts 3 and 4 in places 0 and 1 and
    // leaves the rest alone.
    const TailRow tails[] = {
        {0, {0, 0, 0, 0}},
        {2, {3, 4, 0, 0}},
        {4, {1, 2, 3, 4}},   // n equal to the length copies the whole input
        {9, {1, 2, 3, 4}},   // n beyond the length is limited to it
    };
    for (const TailRow& t : tails) {
        std::vector<int16_t> out(4, 0);
        LumSpl_CopyTail16(src.data(), src.size(), t.n, out.data());
        EXPECT_EQ(out, t.want) << "n " << t.n;
    }
}

}  // namespace
