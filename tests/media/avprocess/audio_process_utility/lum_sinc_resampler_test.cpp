/*
 * Holds the general resampler to speexdsp's output for mono, and to two mono objects for stereo,
 * where samples are interleaved. Further tests cover refused arguments and the ways to change an
 * existing object. Filter history carries from block to block until Reset, or Reconfigure with the
 * same settings, clears it. The counts passed to Process are both input and output, so the block
 * loops set them afresh for each block.
 */
#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"

#include <gtest/gtest.h>
#include <speex/speex_resampler.h>

#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::randomSamples;

TEST(LumSincTest, RefusedArguments) {
    struct Row {
        const char* name;
        int channels, inRate, outRate, quality;
    };
    for (const Row& r : {Row{"quality 11", 1, 8000, 16000, 11}, Row{"quality -1", 1, 8000, 16000, -1},
                         Row{"three channels", 3, 8000, 16000, 1}, Row{"zero rate", 1, 0, 16000, 1},
                         Row{"stereo quality 11", 2, 8000, 16000, 11}}) {
        // Neither 0 nor 3, so the check below proves that the failed call wrote the error code.
        int err = -7;
        EXPECT_EQ(LumSinc_CreateSimple(r.channels, r.inRate, r.outRate, r.quality, &err), nullptr) << r.name;
        EXPECT_EQ(err, 3) << r.name;
    }
    int16_t s[4] = {};
    uint32_t n = 4, m = 4;
    EXPECT_EQ(LumSinc_Process(nullptr, 0, s, &n, s, &m), -1);
    LumSincResampler* r = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(LumSinc_Process(r, 0, s, nullptr, s, &m), -1);
    EXPECT_EQ(LumSinc_Process(r, 1, s, &n, s, &m), -1);
    LumSinc_Destroy(r);
    LumSinc_Destroy(nullptr);
    EXPECT_EQ(LumSinc_Recreate(nullptr, 1, 8000, 16000, 1), -1);
    // Reconfigure needs an existing object behind the pointer, unlike Recreate, which the last
    // test calls successfully on a null one.
    LumSincResampler* none = nullptr;
    EXPECT_EQ(LumSinc_Reconfigure(&none, 1, 8000, 16000, 1), -1);
    EXPECT_EQ(LumSinc_Reset(nullptr), 0);
}

// Mono output is exactly speexdsp's own with the reduced ratio, block after block.
TEST(LumSincTest, MonoIsSpeexdspItself) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    int err = -1;
    // The ratio 16000 to 32000 reduces to the 1 to 2 passed to speexdsp below; 8000 and 16000 are
    // the rates given to both.
    LumSincResampler* ours = LumSinc_Create(1, 16000, 32000, 8000, 16000, 1, &err);
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(err, 0);
    SpeexResamplerState* raw = speex_resampler_init_frac(1, 1, 2, 8000, 16000, 1, &err);
    ASSERT_NE(raw, nullptr);
    for (int block = 0; block < 20; ++block) {
        const std::vector<int16_t> in = randomSamples(rng, 160);
        std::vector<int16_t> a(400), b(400);
        // Room for 400 is more than the 320 that 160 samples yield at 1 to 2, so the input ends
        // the call, not the room. The 80 spare places start as 0 in both vectors, which lets them
        // be compared whole.
        uint32_t inA = 160, outA = 400;
        spx_uint32_t inB = 160, outB = 400;
        ASSERT_EQ(LumSinc_Process(ours, 0, in.data(), &inA, a.data(), &outA), 0);
        ASSERT_EQ(speex_resampler_process_int(raw, 0, in.data(), &inB, b.data(), &outB), 0);
        EXPECT_EQ(inA, 160u);
        EXPECT_EQ(outA, 320u);
        ASSERT_EQ(inA, inB);
        ASSERT_EQ(outA, outB);
        EXPECT_EQ(a, b) << "block " << block;
    }
    speex_resampler_destroy(raw);
    LumSinc_Destroy(ours);
}

TEST(LumSincTest, StereoEqualsTwoMonoObjects) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    LumSincResampler* stereo = LumSinc_CreateSimple(2, 8000, 16000, 1, nullptr);
    LumSincResampler* left = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
    LumSincResampler* right = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
    ASSERT_TRUE(stereo && left && right);
    // The last block follows a reset of the stereo object, and is compared
    // with two new mono objects: the reset forgets both channels' history.
    for (int block = 0; block < 6; ++block) {
        if (block == 5) {
            ASSERT_EQ(LumSinc_Reset(stereo), 0);
            LumSinc_Destroy(left);
            LumSinc_Destroy(right);
            left = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
            right = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
            ASSERT_TRUE(left && right);
        }
        // These are 160 pairs, with the left sample at 2 * i and the right one at 2 * i + 1.
        const std::vector<int16_t> in = randomSamples(rng, 320);
        std::vector<int16_t> l(160), r(160);
        for (int i = 0; i < 160; ++i) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        std::vector<int16_t> out(640), outL(320), outR(320);
        uint32_t n = 320, m = 640, nl = 160, ml = 320, nr = 160, mr = 320;
        // Stereo counts cover both channels together, 320 in and 640 out, against 160 and 320 for
        // a mono object. One call with channel 0 handles both channels.
        ASSERT_EQ(LumSinc_Process(stereo, 0, in.data(), &n, out.data(), &m), 0);
        ASSERT_EQ(LumSinc_Process(left, 0, l.data(), &nl, outL.data(), &ml), 0);
        ASSERT_EQ(LumSinc_Process(right, 0, r.data(), &nr, outR.data(), &mr), 0);
        EXPECT_EQ(n, nl + nr);
        EXPECT_EQ(m, ml + mr);
        for (uint32_t i = 0; i < ml; ++i) {
            ASSERT_EQ(out[2 * i], outL[i]) << "block " << block << " left " << i;
            ASSERT_EQ(out[2 * i + 1], outR[i]) << "block " << block << " right " << i;
        }
    }
    LumSinc_Destroy(stereo);
    LumSinc_Destroy(left);
    LumSinc_Destroy(right);
}

TEST(LumSincTest, ReconfigureResetsOrReplaces) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    const std::vector<int16_t> in = randomSamples(rng, 160);
    // Sends the same input on every call, so outputs of objects with equal settings differ only
    // through the history they hold.
    auto firstBlock = [&](LumSincResampler* r) {
        std::vector<int16_t> out(320);
        uint32_t n = 160, m = 320;
        EXPECT_EQ(LumSinc_Process(r, 0, in.data(), &n, out.data(), &m), 0);
        return out;
    };
    LumSincResampler* held = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
    ASSERT_NE(held, nullptr);
    const std::vector<int16_t> fresh = firstBlock(held);
    const std::vector<int16_t> carried = firstBlock(held);
    EXPECT_NE(fresh, carried);  // the history carries across blocks

    // Kept just to compare addresses: with unchanged settings Reconfigure must keep the object and
    // clear its history.
    LumSincResampler* before = held;
    ASSERT_EQ(LumSinc_Reconfigure(&held, 1, 8000, 16000, 1), 0);
    EXPECT_EQ(held, before);
    EXPECT_EQ(firstBlock(held), fresh);  // history cleared

    // A changed rate must give an object with the new ratio: 160 samples times 4 are the 640
    // expected below.
    ASSERT_EQ(LumSinc_Reconfigure(&held, 1, 8000, 32000, 1), 0);
    ASSERT_NE(held, nullptr);
    std::vector<int16_t> out(640);
    uint32_t n = 160, m = 640;
    ASSERT_EQ(LumSinc_Process(held, 0, in.data(), &n, out.data(), &m), 0);
    EXPECT_EQ(m, 640u);

    // A failed Recreate leaves the pointer null, so the caller has no earlier object to fall back
    // on or to destroy.
    EXPECT_EQ(LumSinc_Recreate(&held, 1, 8000, 16000, 11), -1);
    EXPECT_EQ(held, nullptr);
    ASSERT_EQ(LumSinc_Recreate(&held, 2, 16000, 8000, 3), 0);
    ASSERT_NE(held, nullptr);
    LumSinc_Destroy(held);
}

}  // namespace
