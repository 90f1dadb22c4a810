// Seeded random calls over every entry point of the echo canceller: odd
// counts, delays, drifts, band counts, null pointers and Init at any time.
// Each call must give the result and code its arguments call for, and every
// output sample must stay finite and on the 16-bit scale. Run under ASan and
// UBSan, this is the canceller's memory-safety net.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "tests/support/fixed_seed.h"

namespace {

// One band up to 16 kHz, then one for each 16 kHz of rate: 32000 gives 2 and 48000 gives 3.
int bandsFor(int rate) { return rate <= 16000 ? 1 : rate / 16000; }

// The test keeps a small model beside the instance: the last accepted rate and the counts of
// accepted far and near frames. From these and the arguments it works out the expected code before
// comparing, so a new rule in an entry point needs the same rule here, in the same order.
TEST(LumAecRandomCallsTest, EveryEntryPointAnswersItsArguments) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Picks one listed value uniformly. A value listed twice is twice as likely, which is how the
    // lists below favour valid arguments.
    auto pick = [&](std::initializer_list<int> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + static_cast<std::ptrdiff_t>(d(rng)));
    };
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_real_distribution<float> sample(-32768.0f, 32767.0f);

    LumAecInst* aec = LumAec_Create();
    ASSERT_NE(aec, nullptr);
    // Changes only on an accepted Init. A refused one leaves the earlier stream running, so the
    // old rate still decides what later calls should return.
    int rate = 0;  // 0: not initialised
    int farFrames = 0, nearFrames = 0;
    // Room for three bands of 160 samples, the widest layout, at 48 kHz.
    std::vector<float> near(3 * 160), out(3 * 160), far(160);
    for (int call = 0; call < 20000; ++call) {
        SCOPED_TRACE("call " + std::to_string(call));
        // Shares of the calls: 3% Init, 3% SetConfig, 44% far frames, 50% near frames.
        const int what = percent(rng);
        if (what < 3) {
            const int r = pick({8000, 16000, 32000, 48000, 44100, 0, -16000});
            // The card rate is judged apart from the stream rate, within 1 to 96000. So 15990 is
            // accepted beside any valid rate, while 96001 and 0 are refused.
            const int card = pick({r, r, 1, 96000, 0, 96001, 15990});
            const bool ok = (r == 8000 || r == 16000 || r == 32000 || r == 48000) && card >= 1 && card <= 96000;
            if (percent(rng) < 30) LumAec_EnableExtendedFilter(LumAec_GetCore(aec), percent(rng) < 50);
            if (percent(rng) < 30) LumAec_EnableDelayAgnostic(LumAec_GetCore(aec), percent(rng) < 50);
            ASSERT_EQ(LumAec_Init(aec, r, card), ok ? 0 : -1);
            if (ok) rate = r;
            if (!ok) { ASSERT_EQ(aec->lastError, kLumAecBadParameter); }
        } else if (what < 6) {
            LumAecConfig config{static_cast<int16_t>(pick({0, 1, 2, 3, -1})), static_cast<int16_t>(pick({0, 1, 1, 2})),
                                static_cast<int16_t>(pick({0, 1, 5})), pick({0, 1, -3})};
            const bool ok = config.suppressionLevel >= 0 && config.suppressionLevel <= 2 &&
                            config.driftCompensation >= 0 && config.driftCompensation <= 1 &&
                            config.metricsMode >= 0 && config.metricsMode <= 1 && config.delayLogging >= 0 &&
                            config.delayLogging <= 1;
            const int result = LumAec_SetConfig(aec, config);
            // A missing init outranks a bad field: before the first accepted Init even a faulty
            // config must report kLumAecUninitialized.
            if (!rate) {
                ASSERT_EQ(result, -1);
                ASSERT_EQ(aec->lastError, kLumAecUninitialized);
            } else {
                ASSERT_EQ(result, ok ? 0 : -1);
                if (!ok) { ASSERT_EQ(aec->lastError, kLumAecBadParameter); }
            }
        } else if (what < 50) {
            const int n = pick({80, 160, 160, 80, 1, 79, 81, 100, 159, 161, 0, -1});
            const bool null = percent(rng) < 3;
            for (auto& x : far) x = sample(rng);
            const int result = LumAec_BufferFarend(aec, null ? nullptr : far.data(), n);
            // The order of the cases is the order of precedence. A null pointer with n = 100 on a
            // fresh instance must report the null pointer, not the missing init or the count.
            const int32_t code = null ? kLumAecNullPointer
                                 : !rate ? kLumAecUninitialized
                                 : (n != 80 && n != 160) ? kLumAecBadParameter
                                                         : 0;
            ASSERT_EQ(result, code ? -1 : 0);
            if (code) { ASSERT_EQ(aec->lastError, code); }
            if (!code) ++farFrames;
        } else {
            const int n = pick({80, 160, 160, 80, 1, 79, 100, 161, 0});
            // Nine in ten calls on an initialised instance use the right band count. The rest draw
            // from 0 to 4 and may still hit it by chance, so the expected code is taken from the
            // value and not from the branch.
            const int bands = percent(rng) < 90 && rate ? bandsFor(rate) : pick({0, 1, 2, 3, 4});
            // The edges matter here: 500 is the last delay accepted without a warning, 501 the
            // first above it, and -32768 and 32767 are the limits of the int16_t argument.
            const int delay = pick({170, 170, 40, 0, -5, -32768, 500, 501, 600, 32767});
            const int32_t drift = pick({0, 0, 1, -1, 16, 500, -400, 1 << 30, -(1 << 30)});
            const int frame = pick({nearFrames + 1, 0, -1, 199, 200, 499, 500, 1 << 30});
            const int nullWhat = percent(rng);
            for (auto& x : near) x = sample(rng);
            std::fill(out.begin(), out.end(), 12345.0f);
            const float* nearBands[4] = {near.data(), near.data() + 160, near.data() + 320, nullptr};
            float* outBands[4] = {out.data(), out.data() + 160, out.data() + 320, nullptr};
            if (nullWhat == 0) nearBands[0] = nullptr;
            if (nullWhat == 1) outBands[0] = nullptr;
            // Takes the top tenth of the same draw that picks the null cases 0 to 3, so a call is
            // never both. The near pointers are redirected to the output bands, and the samples
            // must then be drawn again into that memory.
            const bool inPlace = nullWhat >= 90;
            if (inPlace) {
                for (int b = 0; b < 3; ++b) nearBands[b] = outBands[b];
                for (auto& x : out) x = sample(rng);
            }
            const int result = LumAec_Process(aec, nullWhat == 2 ? nullptr : nearBands, bands,
                                              nullWhat == 3 ? nullptr : outBands, n, static_cast<int16_t>(delay),
                                              drift, frame);
            // Null arrays are named first, but a null band inside an array only after init, frame
            // size and band count have passed. With nullWhat 0 and n = 100 the expected code is
            // therefore kLumAecBadParameter.
            const int32_t code = (nullWhat == 2 || nullWhat == 3) ? kLumAecNullPointer
                                 : !rate ? kLumAecUninitialized
                                 : (n != 80 && n != 160) ? kLumAecBadParameter
                                 : bands != bandsFor(rate) ? kLumAecBadParameter
                                 : (bands == 4 || nullWhat <= 1) ? kLumAecNullPointer
                                                                 : 0;
            if (code) {
                ASSERT_EQ(result, -1);
                ASSERT_EQ(aec->lastError, code);
                // A refused frame is not counted and its output is not examined.
                continue;
            }
            // A delay outside 0 to 500 returns -1 yet the frame is still processed, so the flow
            // goes on to count it and check its samples.
            if (delay < 0 || delay > 500) {
                ASSERT_EQ(result, -1);
                ASSERT_EQ(aec->lastError, kLumAecBadParameterWarning);
            } else if (result != 0) {
                // Only a failed drift estimate warns otherwise.
                ASSERT_EQ(aec->lastError, kLumAecBadParameterWarning);
                ASSERT_EQ(aec->driftCompensation, 1);
            }
            ++nearFrames;
            // Only the first n samples of each band in use are checked; with n = 80 the second
            // half of a band's 160 is left out.
            for (int b = 0; b < bands; ++b) {
                for (int i = 0; i < n; ++i) {
                    const float v = outBands[b][i];
                    ASSERT_TRUE(std::isfinite(v)) << "band " << b << " sample " << i;
                    ASSERT_GE(v, -32768.0f);
                    ASSERT_LE(v, 32767.0f);
                }
            }
        }
    }
    // Guards against a run that exercises little but refusals. By the odds above, about 2800 far
    // and 3900 near frames are accepted, less those that fall before the first good Init.
    EXPECT_GT(farFrames, 2000);
    EXPECT_GT(nearFrames, 2000);
    LumAec_Free(aec);
}

}  // namespace
