// Seeded random blocks, full-scale runs included, through the voice engines
// (equaliser, voice activity detector and front end, howling suppressor,
// voice changer); under the sanitizers this catches overflow, shifts out of
// range and reads or writes outside their buffers.

#include <gtest/gtest.h>

#include <random>

#include "media/avprocess/audio_process_utility/lum_eq.h"
#include "media/avprocess/audio_process_utility/lum_howling.h"
#include "media/avprocess/audio_process_utility/lum_vad.h"
#include "media/avprocess/audio_process_utility/lum_vad_front_end.h"
#include "media/avprocess/audio_process_utility/lum_voice_changer.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"

namespace {

using VoiceRandomBlocksTest = halvo::test::SeededRandomTest;

// One handle takes 200 blocks of changing length, 1 to 400 samples, so state kept between calls
// meets block ends at many positions. An empty block is not tried.
TEST_F(VoiceRandomBlocksTest, Equaliser) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    LumEqHandle* eq = LumEq_Create();
    ASSERT_NE(eq, nullptr);
    for (int round = 0; round < 200; ++round) {
        const size_t n = 1 + rng_() % 400;
        std::vector<int16_t> in = halvo::test::mixedBlock(rng_, n), out(n);
        ASSERT_EQ(LumEq_Process(in.data(), out.data(), static_cast<int>(n), eq), 0);
    }
    LumEq_Free(eq);
}

TEST_F(VoiceRandomBlocksTest, VoiceActivity) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    LumVadInst* vad = LumVad_Create();
    ASSERT_NE(vad, nullptr);
    ASSERT_EQ(LumVad_Init(vad), 0);
    LumVadFrontEnd fe{};
    ASSERT_EQ(LumVadFrontEnd_Init(&fe), 0);
    const int rates[] = {8000, 16000, 32000, 48000, 44100};
    for (int round = 0; round < 400; ++round) {
        LumVad_SetMode(vad, static_cast<int>(rng_() % 5));
        const int rate = rates[rng_() % 5];
        // 10, 20 or 30 ms of samples: at 44100 Hz that is 441, 882 or 1323. About one time in
        // eight a sample is added, so that lengths which are no whole number of 10 ms are tried
        // too.
        const int length = rate / 100 * static_cast<int>(1 + rng_() % 3) + (rng_() % 8 == 0 ? 1 : 0);
        std::vector<int16_t> in = halvo::test::mixedBlock(rng_, static_cast<size_t>(length));
        const int v = LumVad_Process(vad, rate, in.data(), length);
        // -1 is accepted because the rate or the length may be one the detector refuses; the front
        // end below has to return 0 for the very same blocks.
        ASSERT_TRUE(v == -1 || v == 0 || v == 1) << v;
        ASSERT_EQ(LumVadFrontEnd_Process(in.data(), length, rate, &fe), 0);
        ASSERT_TRUE(fe.decision >= -1 && fe.decision <= 1);
    }
    LumVadFrontEnd_Free(&fe);
    LumVad_Free(vad);
}

TEST_F(VoiceRandomBlocksTest, HowlingSuppressor) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (int rate : {8000, 16000}) {
        LumHowlingInst* hs = LumHowling_Create(768, rate);
        ASSERT_NE(hs, nullptr);
        for (int round = 0; round < 120; ++round) {
            // New settings before every block, so the suppressor has to take a change in
            // mid-stream with its history in place.
            LumHowling_SetParams(static_cast<int>(rng_() % 400), static_cast<int>(rng_() % 1200),
                                 static_cast<int>(rng_() % 4), hs);
            std::vector<int16_t> in = halvo::test::mixedBlock(rng_, 768), out(768);
            ASSERT_EQ(LumHowling_Process(in.data(), out.data(), hs), 0);
            // Output has to stay below full scale on both sides, even for input that alternates
            // between -32768 and 32767. The absolute value is taken as int, where 32768 can be
            // held.
            for (int16_t s : out) ASSERT_LE(std::abs(int(s)), 32766);
            std::vector<int64_t> power(513);
            // About one value in four is a whole 32-bit word and the rest are below 3000, which
            // gives tall peaks over a low floor.
            for (auto& p : power) p = static_cast<int64_t>(rng_() % 4 == 0 ? rng_() : rng_() % 3000);
            const int r = LumHowling_Detect(hs, power.data(), 513, 2000);
            ASSERT_GE(r, -1);
        }
        LumHowling_Free(hs);
    }
}

TEST_F(VoiceRandomBlocksTest, VoiceChanger) {
    SCOPED_TRACE("seed " + std::to_string(seed_));
    for (int rate : {8000, 16000}) {
        // Each pair of rate and setting gets its own instance, so no state passes from one to the
        // next; 0 is tried beside the settings of either sign.
        for (float s : {-6.0f, 7.0f, 0.0f, -12.0f, 12.0f}) {
            LumVoiceChangerInst* vc = LumVoiceChanger_Create(rate, s);
            ASSERT_NE(vc, nullptr);
            for (int round = 0; round < 40; ++round) {
                // The length changes with every call, from 1 to 700 samples, and the call has to
                // fill an output of the same length.
                const size_t n = 1 + rng_() % 700;
                std::vector<int16_t> in = halvo::test::mixedBlock(rng_, n), out(n);
                ASSERT_EQ(LumVoiceChanger_Process(vc, in.data(), out.data(), static_cast<int>(n)), 0);
            }
            LumVoiceChanger_Free(vc);
        }
    }
}

}  // namespace
