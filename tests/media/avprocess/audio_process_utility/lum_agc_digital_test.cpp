#include "media/avprocess/audio_process_utility/lum_agc_digital.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/oracle.h"

namespace {

TEST(LumAgcDigitalTest, GeneratorFollowsItsFormula) {
    const std::vector<double> want =
        halvo::test::dsp::python("out(np.round(256 * np.log2(1 + np.exp(np.arange(131.0)))))", "");
    ASSERT_EQ(want.size(), static_cast<size_t>(kLumAgcGeneratorSize));
    for (int i = 0; i < kLumAgcGeneratorSize; ++i) EXPECT_EQ(kLumAgcGenerator[i], want[i]) << "entry " << i;
}

double dB(int32_t q16) { return 20 * std::log10(q16 / 65536.0); }

// Target 0, 20 dB of compression gain, limiter on, analog target 13: the
// configuration the talk path's processor runs.
TEST(LumAgcDigitalTest, ProcessorTableLimitsLoudAndLiftsQuietSignals) {
    int32_t table[kLumAgcGainTableSize];
    ASSERT_EQ(LumAgc_BuildGainTable(table, 20, 0, 1, 13), 0);
    EXPECT_EQ(table[1], 65536);
    // Entries 0..5 (input levels down to -15 dB) bring the signal to the target:
    // each entry is 3 dB of input level, so the gain is 3 (i - 1) dB.
    for (int i = 0; i <= 5; ++i) EXPECT_NEAR(dB(table[i]), 3.0103 * (i - 1), 0.2) << "entry " << i;
    int32_t unlimited[kLumAgcGainTableSize];
    ASSERT_EQ(LumAgc_BuildGainTable(unlimited, 20, 0, 0, 13), 0);
    for (int i = 0; i < kLumAgcGainTableSize; ++i) {
        if (i <= 5) {
            EXPECT_NE(table[i], unlimited[i]) << "the limiter sets entry " << i;
        } else {
            EXPECT_EQ(table[i], unlimited[i]) << "the compressor alone sets entry " << i;
        }
    }
    for (int i = 1; i < kLumAgcGainTableSize; ++i) {
        // Monotone up to the fixed-point ripple of the saturated end.
        EXPECT_GE(dB(table[i]), dB(table[i - 1]) - 0.01) << "entry " << i;
    }
    for (int i = 12; i < kLumAgcGainTableSize; ++i) EXPECT_NEAR(dB(table[i]), 18.0, 0.5) << "entry " << i;
}

TEST(LumAgcDigitalTest, CompressionGainRange) {
    struct Row {
        int16_t gain;
        int16_t analogTarget;
        int want;
    };
    // diffGain = (2G + 1) / 3 must stay within 0..127: -1 gives 0, 191 gives 127.
    const Row rows[] = {
        {-2, 4, -1}, {-1, 4, 0}, {0, 4, 0}, {9, 8, 0}, {90, 45, 0},
        {187, 89, 0}, {188, 90, 0}, {189, 90, 0}, {190, 90, 0}, {191, 91, 0}, {192, 91, -1},
    };
    for (const Row& r : rows) {
        int32_t table[kLumAgcGainTableSize];
        std::fill(std::begin(table), std::end(table), -7);
        for (uint8_t limiter : {0, 1}) {
            EXPECT_EQ(LumAgc_BuildGainTable(table, r.gain, 0, limiter, r.analogTarget), r.want)
                << "gain " << r.gain << " limiter " << int{limiter};
            for (int i = 0; i < kLumAgcGainTableSize; ++i) {
                if (r.want == -1) {
                    EXPECT_EQ(table[i], -7) << "a refused gain leaves the table alone";
                } else {
                    EXPECT_GE(table[i], 0) << "gain " << r.gain << " entry " << i;
                }
            }
        }
    }
}

TEST(LumAgcDigitalTest, UnsupportedRateIsRefused) {
    LumAgcDigital digital;
    LumAgc_DigitalReset(&digital, 2);
    ASSERT_EQ(LumAgc_BuildGainTable(digital.gainTable, 20, 0, 1, 13), 0);
    std::vector<int16_t> frame(441, 100);
    const int16_t* in = frame.data();
    int16_t* out = frame.data();
    EXPECT_EQ(LumAgc_ApplyDigitalGain(&digital, &in, 1, &out, 44100, 0), -1);
    EXPECT_EQ(LumAgc_ApplyDigitalGain(&digital, &in, 1, &out, 16000, 0), 0);
}

// Digital silence: every frame has the same (lowest) energy. The truncating
// averages stop a few hundredths of a dB short of it, so the long-term
// deviation falls below the 4000 under which the slow envelope holds, and the
// ratio settles on a fixed non-speech value.
TEST(LumAgcDigitalTest, SilenceSettlesTheTracker) {
    for (size_t count : {size_t{80}, size_t{160}}) {
        LumAgcVad vad;
        LumAgc_VadReset(&vad);
        std::vector<int16_t> silence(count, 0);
        std::vector<int16_t> ratios;
        for (int i = 0; i < 6000; ++i) ratios.push_back(LumAgc_VadUpdate(&vad, silence.data(), count));
        EXPECT_LT(vad.stdLongTerm, 4000) << count;
        EXPECT_EQ(vad.counter, 250) << count;
        EXPECT_EQ(vad.meanShortTerm, -32768) << count;
        EXPECT_LT(ratios.back(), 1024) << count;
        for (size_t i = ratios.size() - 100; i < ratios.size(); ++i) ASSERT_EQ(ratios[i], ratios.back()) << count;
    }
}

}  // namespace
