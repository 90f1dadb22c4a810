#include "media/avprocess/audio_process_utility/lum_band_levels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

std::vector<int16_t> tone(int count, double cyclesPer256, double amplitude) {
    std::vector<int16_t> s(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) s[static_cast<size_t>(i)] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * cyclesPer256 * i / 256));
    return s;
}

TEST(LumSpectrumTest, RefusesShortBlocksAndNullArrays) {
    std::vector<int16_t> s(256, 0);
    double bands[kLumSpectrumBands];
    EXPECT_EQ(LumSpectrum_Analyse(s.data(), 255, bands), -1);
    EXPECT_EQ(LumSpectrum_Analyse(nullptr, 256, bands), -1);
    EXPECT_EQ(LumSpectrum_Analyse(s.data(), 256, nullptr), -1);
    EXPECT_EQ(LumSpectrum_Analyse(s.data(), 256, bands), 0);
}

// Frames start every 64 samples and must lie wholly inside the block, so
// the last frame of a block ends exactly at its last sample: a tone there
// is seen, one sample fewer leaves it to no frame at all.
TEST(LumSpectrumTest, TheLastWholeFrameIsAnalysed) {
    struct Row {
        const char* name;
        unsigned count;
        int toneFrom;  // the tone fills [toneFrom, count), silence before
        bool heard;
    };
    const Row rows[] = {
        {"256: one frame", 256, 0, true},
        {"319: still one frame", 319, 256, false},
        {"320: a second frame", 320, 256, true},
        {"1023: twelve frames", 1023, 960, false},
        {"1024: thirteen frames", 1024, 960, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LumSpectrum_Reset();
        std::vector<int16_t> block(row.count, 0);
        const auto loud = tone(static_cast<int>(row.count), 40, 30000);
        std::copy(loud.begin() + row.toneFrom, loud.end(), block.begin() + row.toneFrom);
        double bands[kLumSpectrumBands];
        ASSERT_EQ(LumSpectrum_Analyse(block.data(), row.count, bands), 0);
        const double loudest = *std::max_element(bands, bands + kLumSpectrumBands);
        if (row.heard) {
            EXPECT_GT(loudest, 1.0);
        } else {
            EXPECT_EQ(loudest, 0.0);
        }
    }
}

TEST(LumSpectrumTest, SilenceDecaysTheStateByAQuarterPerCall) {
    LumSpectrum_Reset();
    const auto loud = tone(1024, 20, 20000);
    double bands[kLumSpectrumBands];
    ASSERT_EQ(LumSpectrum_Analyse(loud.data(), 1024, bands), 0);
    const std::vector<double> first(bands, bands + kLumSpectrumBands);
    const std::vector<int16_t> silence(1024, 0);
    ASSERT_EQ(LumSpectrum_Analyse(silence.data(), 1024, bands), 0);
    for (int i = 0; i < kLumSpectrumBands; ++i) EXPECT_NEAR(bands[i], 0.75 * first[static_cast<size_t>(i)], 1e-9) << i;
}

TEST(LumSpectrumTest, AToneRaisesItsOwnBinsMost) {
    LumSpectrum_Reset();
    // Bin 40 of 129 lands in band 100 + (40 - 32) = 108.
    const auto loud = tone(1024, 40, 20000);
    double bands[kLumSpectrumBands];
    for (int i = 0; i < 8; ++i) ASSERT_EQ(LumSpectrum_Analyse(loud.data(), 1024, bands), 0);
    int best = 0;
    for (int i = 1; i < kLumSpectrumBands; ++i) {
        if (bands[i] > bands[best]) best = i;
        EXPECT_GE(bands[i], 0.0);
    }
    // The frequency smoothing spreads the tone over its neighbours (+-5 bins).
    EXPECT_NEAR(best, 108, 6);
    EXPECT_LT(bands[10] + 20, bands[108]);
    // The last band follows bin 120, far from the tone.
    EXPECT_LT(bands[kLumSpectrumBands - 1], bands[108]);
}

// The 138 values walk the bins: three per bin up to bin 31 (the bin, the
// mean with the next, the mean of three), the bin once more when it is a
// multiple of ten, every bin of 32..63, then bins 70, 80, ... 120 once each.
// Laid out so, the values repeat and average one another at fixed places.
TEST(LumSpectrumTest, BandsFollowTheBinLayout) {
    LumSpectrum_Reset();
    std::vector<int16_t> block(1024, 0);
    for (double bin : {3.0, 17.0, 29.0, 45.0, 70.0, 101.0, 120.0}) {
        const auto t = tone(1024, bin, 4000);
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<int16_t>(block[i] + t[i]);
    }
    double bands[kLumSpectrumBands];
    ASSERT_EQ(LumSpectrum_Analyse(block.data(), 1024, bands), 0);
    // Where each bin's own value lands.
    auto at = [](int bin) {
        if (bin <= 31) return 3 * bin + (bin + 9) / 10;  // bins 0, 10, 20, 30 hold one value more
        if (bin <= 63) return 100 + bin - 32;
        return 132 + (bin - 70) / 10;
    };
    EXPECT_EQ(at(120), kLumSpectrumBands - 1);
    for (int bin = 0; bin <= 31; ++bin) {
        SCOPED_TRACE(bin);
        const double s0 = bands[at(bin)], s1 = bands[at(bin + 1)], s2 = bands[at(bin + 2)];
        EXPECT_NEAR(bands[at(bin) + 1], (s0 + s1) / 2, 1e-9);
        EXPECT_NEAR(bands[at(bin) + 2], (s0 + s1 + s2) / 3, 1e-9);
        if (bin % 10 == 0) EXPECT_EQ(bands[at(bin) + 3], s0) << "a multiple of ten appears again";
    }
    // The tones stand out where their bins land, so the layout is not flat.
    EXPECT_GT(bands[at(45)], bands[at(38)] + 3);
    EXPECT_GT(bands[at(70)], bands[at(90)] + 3);
    EXPECT_GT(bands[at(120)], bands[at(90)] + 3);
}

TEST(LumSpectrumTest, TransformOfAnImpulseIsFlat) {
    std::vector<int16_t> block(256, 0);
    block[0] = 32767;
    int16_t out[258];
    ASSERT_EQ(LumSpectrum_Transform(block.data(), out), 0);
    for (int k = 0; k <= 128; ++k) {
        EXPECT_EQ(out[2 * k], 127) << k;
        EXPECT_EQ(out[2 * k + 1], 0) << k;
    }
}

}  // namespace
