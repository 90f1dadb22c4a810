/*
 * Checks the howling suppressor's processor in a chain, in its two modes. One test compares its
 * output sample by sample with the suppressor called directly, allowing for the attenuation of the
 * first blocks; the other checks the size and rate of each output frame when a different output
 * rate is asked for.
 */
#include "media/avprocess/audio_hs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_howling.h"
#include "tests/media/avprocess/processing_support.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioHS;
using kmedia::avprocess::ProcessChain;

constexpr int kBlock = AudioHS::kBlockSamples;

// The suppressor driven directly with the parameters of a mode: what the
// processor's output must be before any start-up attenuation.
std::vector<int16_t> directSuppressor(const std::vector<int16_t>& in, int rate, int mode, bool aec, size_t blocks) {
    LumHowlingInst* hs = LumHowling_Create(kBlock, rate);
    std::vector<int16_t> out(blocks * kBlock);
    for (size_t b = 0; b < blocks; ++b) {
        // Rate and parameters are set before each block, not once. The caller wants an exact
        // match, so a change to the processor's parameters has to be made here too.
        LumHowling_SetRate(rate, hs);
        if (mode == 1) {
            // The canceller plays no part in these parameters, so the two mode 1 rows at 8 kHz
            // share one plain signal and differ only in the attenuation.
            LumHowling_SetParams(rate == 16000 ? 7 : 5, 500, 0, hs);
        } else {
            LumHowling_SetParams(aec ? 15 : 300, aec ? 500 : 1000, 2, hs);
        }
        LumHowling_Process(in.data() + b * kBlock, out.data() + b * kBlock, hs);
    }
    LumHowling_Free(hs);
    return out;
}

// With an echo canceller in the chain, mode 1 softens its first blocks
// (÷8, then ÷4) while the canceller converges; mode 0 never does.
TEST(AudioHSTest, StartUpAttenuation) {
    struct Row {
        const char* name;
        int rate;
        int mode;
        bool aec;
        int eighthUntil;  // blocks 1 .. this-1 divided by 8
        // First block left at full level. With 10 and 30, blocks 1 to 9 are divided by 8, blocks
        // 10 to 29 by 4, and the rest pass as they are; 0 in both means no attenuation. A block
        // has a fixed number of samples, so the doubled limits at 16 kHz last as long as those at
        // 8 kHz.
        int quarterUntil;
    };
    const Row rows[] = {{"mode 1, AEC, 8 kHz", 8000, 1, true, 10, 30},
                        {"mode 1, AEC, 16 kHz", 16000, 1, true, 20, 60},
                        {"mode 0, AEC, 8 kHz", 8000, 0, true, 0, 0},
                        {"mode 1, no AEC, 8 kHz", 8000, 1, false, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Has to exceed the largest limit in the table: 70 leaves blocks 60 to 70 at full level in
        // the 16 kHz row.
        const size_t blocks = 70;
        const auto in = soxTone(row.rate, static_cast<int>(blocks * kBlock), 700);
        auto hs = std::make_shared<AudioHS>();
        hs->configure(0, row.mode);
        hs->setEchoCancellerPresent(row.aec);
        ProcessChain chain;
        chain.inputs = {halvo::test::avprocess::pcmQueue(256, 4 << 20)};
        chain.output = halvo::test::avprocess::pcmQueue(256, 4 << 20);
        ASSERT_EQ(chain.add(hs), 0);
        const ChainOutput out = runChain(chain, in, row.rate, kBlock);
        ASSERT_EQ(out.samples.size(), blocks * kBlock);
        const auto plain = directSuppressor(in, row.rate, row.mode, row.aec, blocks);
        for (size_t b = 0; b < blocks; ++b) {
            const int n = static_cast<int>(b) + 1;  // the block counter counts from 1
            const int shift = n < row.eighthUntil ? 3 : n < row.quarterUntil ? 2 : 0;
            int mismatches = 0;
            for (size_t i = b * kBlock; i < (b + 1) * kBlock; ++i) {
                // The shift rounds negative samples down, unlike a division: -9 >> 3 is -2, but -9
                // / 8 is -1. A processor that divided would show up here as mismatches.
                if (out.samples[i] != static_cast<int16_t>(plain[i] >> shift)) ++mismatches;
            }
            EXPECT_EQ(mismatches, 0) << "block " << n << " shift " << shift;
        }
    }
}

TEST(AudioHSTest, ModeOneConvertsToTheOutputRate) {
    struct Row {
        const char* name;
        int mode;
        int outputRate;
        int expectSamples;
        int expectRate;
    };
    // The converted frames keep their duration: 768 samples at 16 kHz, 384 at 8 kHz and 2304 at 48
    // kHz all last 48 ms.
    const Row rows[] = {{"mode 1 to 8 kHz", 1, 8000, 384, 8000},
                        {"mode 1 to 48 kHz", 1, 48000, 2304, 48000},
                        {"mode 1, same rate", 1, 16000, 768, 16000},
                        {"mode 0 ignores the output rate", 0, 8000, 768, 16000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hs = std::make_shared<AudioHS>();
        hs->configure(0, row.mode);
        hs->setOutputSampleRate(row.outputRate);
        ProcessChain chain;
        setUpChain(chain, {hs});
        const auto in = soxTone(16000, 16000, 500);
        const ChainOutput out = runChain(chain, in, 16000, 441);
        // One second at 16 kHz holds 20 whole blocks of 768 samples. The lower bound also keeps
        // the loop below from passing on an empty output.
        ASSERT_GE(out.frameSamples.size(), 15u);
        for (size_t k = 0; k < out.frameSamples.size(); ++k) {
            EXPECT_EQ(out.frameSamples[k], row.expectSamples) << k;
            EXPECT_EQ(out.frameRates[k], row.expectRate) << k;
        }
        EXPECT_EQ(out.samples.size(), out.frameSamples.size() * static_cast<size_t>(row.expectSamples))
            << "each frame carries exactly its samples";
    }
}

}  // namespace
