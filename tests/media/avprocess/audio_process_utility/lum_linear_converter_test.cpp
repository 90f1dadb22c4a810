/*
 * Checks the linear-interpolation rate converter in three ways: the one-shot call against
 * numpy.interp, small tables of exact integers that fix its rounding, and the streaming converter
 * against both the one-shot call and a formula written out here. The streaming tests keep one
 * instance across blocks, because converting up holds a block back until the next one arrives.
 * Refused arguments are covered for both forms: the one-shot call answers 0 and the streaming
 * calls answer -1. A last test covers a scale-and-add helper that saturates to 16 bits.
 */
#include "media/avprocess/audio_process_utility/lum_linear_converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::randomSamples;

// Each rate is a multiple of 100, so a 10 ms block is a whole number of samples on both sides: 441
// samples at 44100 Hz become exactly 480 at 48000 Hz.
constexpr int kRates[] = {8000, 16000, 32000, 44100, 48000};

// Every pair of rates against numpy.interp at the positions i x n / m.
TEST(LumLinearConverterTest, OneShotMatchesNumpyInterpForEveryRatePair) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<double> input;
    struct Case {
        int inRate, outRate;
        std::vector<int16_t> in, out;
    };
    std::vector<Case> cases;
    for (int inRate : kRates) {
        for (int outRate : kRates) {
            Case c{inRate, outRate, randomSamples(rng, inRate / 100), {}};
            c.out.resize(static_cast<size_t>(int64_t{inRate / 100} * outRate / inRate));
            EXPECT_EQ(LumLinear_Convert(c.out.data(), c.in.data(), static_cast<int>(c.in.size()), inRate, outRate),
                      static_cast<int>(c.out.size()));
            // Each case is flattened into one record: n, m, then the n input samples. The script
            // steps over 2 + n numbers per record, so one interpreter run serves all the pairs and
            // its results come back in the order of cases.
            input.push_back(static_cast<double>(c.in.size()));
            input.push_back(static_cast<double>(c.out.size()));
            input.insert(input.end(), c.in.begin(), c.in.end());
            cases.push_back(std::move(c));
        }
    }
    const std::vector<double> want = halvo::test::dsp::python(
        "pos = 0\n"
        "while pos < len(x):\n"
        "    n, m = int(x[pos]), int(x[pos + 1])\n"
        "    s = x[pos + 2:pos + 2 + n]\n"
        "    pos += 2 + n\n"
        "    out(np.interp(np.arange(m) * n / m, np.arange(n), s))\n",
        halvo::test::dsp::joinNumbers(input));
    size_t at = 0;
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.out.size(); ++i) {
            ASSERT_LT(at, want.size());
            // Half is added before a division truncating toward zero: a
            // negative sample may come out up to 1.5 above the exact value.
            const double exact = want[at++];
            // Worked bounds: an exact -1.4 plus a half is -0.9 and is cut to 0, which is 1.4
            // above; an exact 2.4 becomes 2.9 and is cut to 2, which is 0.4 below.
            EXPECT_LE(c.out[i], exact + 1.5) << c.inRate << " -> " << c.outRate << " sample " << i;
            EXPECT_GE(c.out[i], exact - 0.5) << c.inRate << " -> " << c.outRate << " sample " << i;
        }
    }
    // Values left over would mean that the script and the converter disagree on a length.
    EXPECT_EQ(at, want.size());
}

TEST(LumLinearConverterTest, OneShotLengthsAndRefusals) {
    std::vector<int16_t> in(768, 100), out(1536);
    EXPECT_EQ(LumLinear_Convert(out.data(), in.data(), 768, 16000, 8000), 384);
    EXPECT_EQ(LumLinear_Convert(out.data(), in.data(), 768, 8000, 16000), 1536);
    struct Row {
        int n, inRate, outRate;
    };
    // The last row has valid arguments but yields no sample: 1 x 8000 / 48000 is 0 in integers.
    for (const Row& r : {Row{0, 8000, 8000}, Row{-5, 8000, 8000}, Row{10, 0, 8000}, Row{10, 8000, 0},
                         Row{10, -8000, 8000}, Row{1, 48000, 8000}}) {
        EXPECT_EQ(LumLinear_Convert(out.data(), in.data(), r.n, r.inRate, r.outRate), 0) << r.n << " " << r.inRate << " " << r.outRate;
    }
    // i x n stays exact for long blocks at high rates.
    std::vector<int16_t> ramp(1 << 16), wide((1 << 16) * 6);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i);
    EXPECT_EQ(LumLinear_Convert(wide.data(), ramp.data(), 1 << 16, 8000, 48000), 6 << 16);
    // Output 180000 sits exactly on input 30000, so no interpolation blurs the check. The product
    // 180000 x 65536 is about 1.2e10, which 32 bits cannot hold.
    EXPECT_EQ(wide[6 * 30000], static_cast<int16_t>(30000));
}

// Half of m is added and the division truncates toward zero, negative
// sums included.
TEST(LumLinearConverterTest, OneShotDivisionTruncatesTowardZero) {
    struct Row {
        std::vector<int16_t> in, out;
    };
    // In the second row the first output is -3 + 0.5 = -2.5, cut to -2, and the next is the
    // midpoint -2.5 + 0.5 = -2. The last output lies at position 3.5, past the final sample, so it
    // holds -7 and gives -6.
    const Row rows[] = {
        {{-1, -1, -1, -1}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {{-3, -2, -5, -7}, {-2, -2, -1, -3, -4, -5, -6, -6}},
        {{3, 2, 5, 7}, {3, 3, 2, 4, 5, 6, 7, 7}},
    };
    for (const Row& r : rows) {
        std::vector<int16_t> out(r.out.size());
        ASSERT_EQ(LumLinear_Convert(out.data(), r.in.data(), static_cast<int>(r.in.size()), 8000, 16000),
                  static_cast<int>(r.out.size()));
        EXPECT_EQ(out, r.out) << r.in[0];
    }
}

TEST(LumLinearConverterTest, StreamingDownEqualsOneShotAndUpLagsOneBlock) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    const int n = 160;
    std::vector<std::vector<int16_t>> blocks;
    for (int b = 0; b < 30; ++b) blocks.push_back(randomSamples(rng, n));

    LumLinearConverter down;
    ASSERT_EQ(LumLinearConverter_Init(16000, 8000, &down), 0);
    LumLinearConverter up;
    ASSERT_EQ(LumLinearConverter_Init(16000, 48000, &up), 0);
    std::vector<int16_t> out(n * 3), once(n * 3);
    for (int b = 0; b < 30; ++b) {
        // Halving the rate reads positions 0, 2, ... 158, all inside the current block, so nothing
        // has to wait for the next one.
        ASSERT_EQ(LumLinearConverter_Process(out.data(), blocks[b].data(), n, &down), n / 2) << b;
        LumLinear_Convert(once.data(), blocks[b].data(), n, 16000, 8000);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + n / 2, once.begin())) << "block " << b;

        const int got = LumLinearConverter_Process(out.data(), blocks[b].data(), n, &up);
        if (b == 0) {
            EXPECT_EQ(got, 0);
            continue;
        }
        ASSERT_EQ(got, 3 * n) << b;
        // The previous block, its last interpolation reaching into this block.
        std::vector<int16_t> joined(blocks[b - 1]);
        // The extra sample makes joined[k + 1] valid for the last outputs, where k is 159.
        joined.push_back(blocks[b][0]);
        for (int i = 0; i < 3 * n; ++i) {
            // For i = 4, k and f are both 1. With joined[1] = 3 and joined[2] = 6 the result is (3
            // + 2 x 12) / 6 = 4.
            const int k = i / 3, f = i % 3;
            // m = 3n: half of it over m is 1.5 over 3, so all is doubled.
            const int want = (3 + 2 * ((3 - f) * joined[k] + f * joined[k + 1])) / 6;
            ASSERT_EQ(out[i], want) << "block " << b << " sample " << i;
        }
    }
}

TEST(LumLinearConverterTest, StreamingRefusals) {
    LumLinearConverter c;
    std::vector<int16_t> in(4096, 1), out(4096 * 6);
    ASSERT_EQ(LumLinearConverter_Clear(&c), 0);
    EXPECT_EQ(LumLinearConverter_Process(out.data(), in.data(), 10, &c), -1);  // not initialised
    ASSERT_EQ(LumLinearConverter_Init(8000, 16000, &c), 0);
    EXPECT_EQ(LumLinearConverter_Process(out.data(), in.data(), 2049, &c), -1);
    EXPECT_EQ(LumLinearConverter_Process(nullptr, in.data(), 10, &c), -1);
    EXPECT_EQ(LumLinearConverter_Process(out.data(), in.data(), -1, &c), -1);
    EXPECT_EQ(LumLinearConverter_Init(8000, 16000, nullptr), -1);
    // Blocks of 1000 keep working: the unread block moves to the front each
    // time. Converting up holds one block back, so 1500 no longer fits.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(LumLinearConverter_Process(out.data(), in.data(), 1000, &c), i == 0 ? 0 : 2000);
    EXPECT_EQ(LumLinearConverter_Process(out.data(), in.data(), 1500, &c), -1);
}

TEST(LumLinearConverterTest, ScaleAdd) {
    int16_t x[] = {100, -100, 30000, 5};
    const int16_t add[] = {1, 2, 3};
    // This call multiplies by 4 and then adds: 100 gives 401, 30000 would give 120003 and stops at
    // 32767, and the fourth sample has no addend and gives 20.
    LumSpl_ScaleAdd(x, 4, 3, 1, add, 3);
    EXPECT_EQ(x[0], 401);
    EXPECT_EQ(x[1], -398);
    EXPECT_EQ(x[2], 32767);
    EXPECT_EQ(x[3], 20);
    // Here the values are divided by 4 and rounded down, so -398 goes from -99.5 to -100. A null
    // addend is accepted with a count of 0.
    LumSpl_ScaleAdd(x, 2, 0, 2, nullptr, 0);
    EXPECT_EQ(x[0], 100);
    EXPECT_EQ(x[1], -100);
}

}  // namespace
