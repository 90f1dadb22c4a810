/*
 * Feeds the delay estimator spectra whose echo lag is known and checks the lag it reports in
 * blocks, together with its resets, limits and refusals. For each block the far spectrum is added
 * first and the near spectrum is processed after it. Pair owns the two halves, and EchoFeed makes
 * matching random spectra for them; the last test uses synthesised speech through a simulated room
 * instead. A delay of -2 means no estimate yet, while -1 marks a refused call.
 */
#include "media/avprocess/audio_process_utility/lum_delay_estimator.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/support/child_process.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

// Member order matters: far is initialised first because creating est takes it, and the destructor
// frees est before the far half it was built on. Pass a Pair by reference, since a copy would hold
// the same pointers and free them again.
struct Pair {
    LumDelayEstFarend* far = LumDelayEst_CreateFarend();
    LumDelayEst* est = LumDelayEst_Create(far);
    Pair() {
        EXPECT_EQ(LumDelayEst_SetLookahead(est), 0);
        EXPECT_EQ(LumDelayEst_SetAllowedOffset(est, 0), 0);
        EXPECT_EQ(LumDelayEst_EnableRobustValidation(est), 0);
        EXPECT_EQ(LumDelayEst_InitFarend(far), 0);
        EXPECT_EQ(LumDelayEst_Init(est), 0);
    }
    ~Pair() {
        LumDelayEst_Free(est);
        LumDelayEst_FreeFarend(far);
    }
};

// Far spectra of random band levels; the near end hears them `delay` blocks
// late. skip() models the echo canceller moving its far buffer: the far
// spectra it hands over jump ahead, so the echo then sits further back.
class EchoFeed {
public:
    EchoFeed(uint32_t seed, int delay) : rng_(seed), delay_(delay) {}
    int step(Pair& p) {
        // The lag to be found is delay_ + skip_. With a delay of 7 and a skip of 3, block 400
        // sends far spectrum 403 and near spectrum 393, ten apart.
        const std::vector<float>& far = spectrum(block_ + skip_);
        EXPECT_EQ(LumDelayEst_AddFarSpectrumFloat(p.far, far.data(), kLumDelayEstSpectrumSize), 0);
        const std::vector<float>& heard = block_ >= delay_ ? spectrum(block_ - delay_) : silence_;
        ++block_;
        return LumDelayEst_ProcessFloat(p.est, heard.data(), kLumDelayEstSpectrumSize);
    }
    void skip(int blocks) { skip_ += blocks; }

private:
    // Makes spectra in index order and keeps them, so spectrum t depends only on the seed and t,
    // not on skips or on when it is asked for. Growing a deque at its end leaves references to
    // earlier elements valid.
    const std::vector<float>& spectrum(int t) {
        while (static_cast<int>(made_.size()) <= t) {
            std::vector<float> s(kLumDelayEstSpectrumSize);
            for (auto& v : s) v = level_(rng_);
            made_.push_back(std::move(s));
        }
        return made_[static_cast<size_t>(t)];
    }
    std::mt19937 rng_;
    std::uniform_real_distribution<float> level_{1.0f, 1000.0f};
    int delay_;
    int block_ = 0;
    int skip_ = 0;
    std::deque<std::vector<float>> made_;
    std::vector<float> silence_ = std::vector<float>(kLumDelayEstSpectrumSize, 0.0f);
};

TEST(LumDelayEstTest, NoDelayBeforeAnyBlock) {
    Pair p;
    EXPECT_EQ(LumDelayEst_LastDelay(p.est), -2);
    EXPECT_EQ(LumDelayEst_LastDelayQuality(p.est), 0.0f);
    EXPECT_EQ(LumDelayEst_Lookahead(p.est), 0);
}

TEST(LumDelayEstTest, FindsSevenBlocksAndFollowsASoftReset) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Pair p;
    EchoFeed feed(seed, 7);
    int foundAt = -1;
    for (int block = 0; block < 400; ++block) {
        if (feed.step(p) == 7 && foundAt < 0) foundAt = block;
    }
    ASSERT_GE(foundAt, 0);
    EXPECT_EQ(LumDelayEst_LastDelay(p.est), 7);
    EXPECT_GT(LumDelayEst_LastDelayQuality(p.est), 0.0f);
    std::printf("delay 7 found after %d blocks\n", foundAt + 1);

    // Ageing the far history by 3 puts the same echo 3 blocks further back.
    // The learned mean bit counts stay where they were, so the move takes a
    // few hundred blocks to overcome them.
    LumDelayEst_SoftResetFarend(p.far, 3);
    // The feed must jump by the same 3 as the history. Spectrum 399, the newest one stored, then
    // lies 4 places behind the incoming 403, as it should.
    feed.skip(3);
    int movedAt = -1;
    for (int block = 0; block < 4000 && movedAt < 0; ++block) {
        const int d = feed.step(p);
        if (d == 10) movedAt = block;
    }
    ASSERT_GE(movedAt, 0);
    std::printf("delay 10 found %d blocks after the soft reset\n", movedAt + 1);
    // A single hit is not enough: the new estimate has to hold for 200 blocks in a row.
    for (int block = 0; block < 200; ++block) EXPECT_EQ(feed.step(p), 10);
}

// An init of both halves forgets what was learned: the pair then follows a
// new echo block for block as a new pair does.
TEST(LumDelayEstTest, InitStartsTheLearningOver) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Each run rebuilds its feed from the same seed, so the two delay lists can differ only
    // through state left in the pair.
    auto run = [seed](Pair& p) {
        EchoFeed feed(seed, 10);
        std::vector<int> delays;
        for (int block = 0; block < 300; ++block) delays.push_back(feed.step(p));
        return delays;
    };
    Pair fresh;
    const std::vector<int> expected = run(fresh);
    ASSERT_EQ(expected.back(), 10);

    Pair used;
    EchoFeed other(seed + 1, 7);
    for (int block = 0; block < 400; ++block) other.step(used);
    ASSERT_EQ(LumDelayEst_LastDelay(used.est), 7);
    EXPECT_EQ(LumDelayEst_InitFarend(used.far), 0);
    EXPECT_EQ(LumDelayEst_Init(used.est), 0);
    EXPECT_EQ(LumDelayEst_LastDelay(used.est), -2);
    EXPECT_EQ(LumDelayEst_LastDelayQuality(used.est), 0.0f);
    // Comparing whole lists demands more than the right final delay: the used pair must also reach
    // 10 at the same block as the fresh one.
    EXPECT_EQ(run(used), expected);
}

TEST(LumDelayEstTest, SoftResetsStayInsideTheirHistories) {
    const uint32_t seed = halvo::test::testSeed();
    Pair p;
    EchoFeed feed(seed, 3);
    for (int block = 0; block < 50; ++block) feed.step(p);
    // The shifts fall just short of, at and far past 500 blocks in both directions, and the step
    // after each one runs the estimator on the shifted history.
    for (int shift : {499, 500, 501, 100000, -499, -500, -100000, 0, -3}) {
        LumDelayEst_SoftResetFarend(p.far, shift);
        EXPECT_GE(feed.step(p), -2) << shift;
    }
    struct Row {
        // The rows build on one another. The new lookahead is the old one minus the blocks moved,
        // held within 0 to 500: 0 + 5 = 5, 5 - 2 = 3, 3 + 497 = 500, 500 - 500 = 0. The return
        // value is the move that was possible, so the last row gives 0.
        int shift, moved, lookahead;
    };
    // Lookahead starts at 0 here.
    for (const Row& r : {Row{-5, -5, 5}, Row{2, 2, 3}, Row{-1000, -497, 500}, Row{1000, 500, 0}, Row{1, 0, 0}}) {
        EXPECT_EQ(LumDelayEst_SoftReset(p.est, r.shift), r.moved) << r.shift;
        EXPECT_EQ(LumDelayEst_Lookahead(p.est), r.lookahead) << r.shift;
        EXPECT_GE(feed.step(p), -2);
    }
}

TEST(LumDelayEstTest, RefusedArguments) {
    Pair p;
    std::vector<uint16_t> fix(kLumDelayEstSpectrumSize, 100);
    std::vector<float> flt(kLumDelayEstSpectrumSize, 1.0f);
    // Sizes 64 and 66 flank the one accepted size, 65, and Q16 is one past the highest accepted Q.
    EXPECT_EQ(LumDelayEst_AddFarSpectrumFix(p.far, fix.data(), 64, 0), -1);
    EXPECT_EQ(LumDelayEst_AddFarSpectrumFix(p.far, fix.data(), 65, 16), -1);
    EXPECT_EQ(LumDelayEst_AddFarSpectrumFix(nullptr, fix.data(), 65, 0), -1);
    EXPECT_EQ(LumDelayEst_AddFarSpectrumFloat(p.far, nullptr, 65), -1);
    EXPECT_EQ(LumDelayEst_ProcessFix(p.est, fix.data(), 66, 0), -1);
    EXPECT_EQ(LumDelayEst_ProcessFloat(nullptr, flt.data(), 65), -1);
    // A null far half gives a null estimator, and both free calls accept null, so clean-up after a
    // failed create needs no checks.
    EXPECT_EQ(LumDelayEst_Create(nullptr), nullptr);
    EXPECT_EQ(LumDelayEst_Init(nullptr), -1);
    EXPECT_EQ(LumDelayEst_InitFarend(nullptr), -1);
    EXPECT_EQ(LumDelayEst_SetAllowedOffset(p.est, -1), -1);
    EXPECT_EQ(LumDelayEst_LastDelay(nullptr), -1);
    LumDelayEst_Free(nullptr);
    LumDelayEst_FreeFarend(nullptr);
    // The 16-bit path in any Q up to 15, full scale included.
    std::vector<uint16_t> loud(kLumDelayEstSpectrumSize, 65535);
    for (int q : {0, 7, 15}) {
        // Q0 is the tightest case: raised to the Q15 of the thresholds, 65535 becomes 2147450880,
        // just below the 32-bit signed limit.
        EXPECT_EQ(LumDelayEst_AddFarSpectrumFix(p.far, loud.data(), 65, q), 0);
        EXPECT_GE(LumDelayEst_ProcessFix(p.est, loud.data(), 65, q), -2);
    }
}

TEST(LumDelayEstTest, BinarySpectraAndBitCount) {
    for (uint32_t w : {0u, 1u, 0xFFFFFFFFu, 0x80000001u, 0x12345678u}) EXPECT_EQ(LumDelayEst_BitCount(w), __builtin_popcount(w)) << w;
    std::vector<float> s(kLumDelayEstSpectrumSize, 0.0f), t(kLumDelayEstSpectrumSize, 0.0f);
    int init = 0;
    // An all-zero spectrum sets no bits and leaves the flag at 0, so the thresholds wait for a
    // spectrum with content to start from.
    EXPECT_EQ(LumDelayEst_BinarySpectrumFloat(s.data(), t.data(), &init), 0u);
    EXPECT_EQ(init, 0);
    // Bins 12 to 43 map to bits 0 to 31, so these two are the lowest and highest bits of the word.
    s[12] = 100.0f;
    s[43] = 100.0f;
    // Threshold starts at half the value and moves 4 % toward it: 52 < 100.
    EXPECT_EQ(LumDelayEst_BinarySpectrumFloat(s.data(), t.data(), &init), 0x80000001u);
    EXPECT_EQ(init, 1);
    EXPECT_FLOAT_EQ(t[12], 52.0f);
    std::vector<uint16_t> f(kLumDelayEstSpectrumSize, 0);
    std::vector<int32_t> ft(kLumDelayEstSpectrumSize, 0);
    int finit = 0;
    f[20] = 1000;
    EXPECT_EQ(LumDelayEst_BinarySpectrumFix(f.data(), ft.data(), 0, &finit), 1u << 8);
    // Thresholds are held in Q15, where half of 1000 is 1000 << 14. The first update adds 1/64 of
    // the remaining half, giving 16640000, or about 507.8. The fixed-point step is thus smaller
    // than the float path's 4 %.
    EXPECT_EQ(ft[20], (1000 << 14) + ((1000 << 14) >> 6));
}

// Speech from espeak-ng as the far end; the near end hears it through a
// small sox FIR room 12 blocks (768 samples at 16 kHz) later, under pink
// noise 20 dB below it. Spectra are numpy's 128-point magnitudes at a
// 64-sample hop, as the echo canceller computes them.
TEST(LumDelayEstTest, FindsTheEchoOfSpeechInARoom) {
    for (const char* tool : {"espeak-ng", "sox"}) ASSERT_TRUE(halvo::test::haveProgram(tool)) << tool;
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    halvo::test::TempDir dir;
    const std::string text =
        "The camera on the north gate saw a delivery van stop at the barrier. "
        "The driver spoke to the guard, handed over a parcel and drove away again. "
        "Nobody else came by until the evening shift began.";
    auto r = halvo::test::runCommand({"espeak-ng", "-v", "en", "-s", "160", "-w", dir.file("speech.wav"), text});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Normalising to -6 dB puts the peak near half of full scale. The room taps below sum to 1.12,
    // so the echo stays under about 0.57 and does not clip.
    r = halvo::test::runCommand({"sox", dir.file("speech.wav"), "-r", "16000", "-c", "1", "-b", "16", dir.file("far.wav"),
                                 "gain", "-n", "-6"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The last tap is 14 samples after the first, well inside one 64-sample block, so the
    // reflections hardly blur the lag. The padding puts the silence in front of the speech.
    r = halvo::test::runCommand({"sox", dir.file("far.wav"), dir.file("room.wav"), "fir", "0.55", "0", "0.3", "0", "0", "0.15",
                                 "0", "0", "0", "0.08", "0", "0", "0", "0", "0.04", "pad", "768s"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Padding makes the room file longer than the far one, so it is cut to give both the same
    // number of blocks. Setting f[0] to 1 avoids a division by zero at DC, and a hundredth of the
    // power is 20 dB less.
    const std::vector<double> v = halvo::test::dsp::python(
        "from scipy.io import wavfile\n"
        "far = wavfile.read('" + dir.file("far.wav") + "')[1].astype(np.float64)\n"
        "room = wavfile.read('" + dir.file("room.wav") + "')[1].astype(np.float64)[:len(far)]\n"
        "rng = np.random.default_rng(" + std::to_string(seed) + ")\n"
        "white = np.fft.rfft(rng.standard_normal(len(room)))\n"
        "f = np.arange(len(white)); f[0] = 1\n"
        "pink = np.fft.irfft(white / np.sqrt(f), len(room))\n"
        "pink *= np.sqrt(np.mean(room ** 2) / np.mean(pink ** 2) / 100)\n"
        "near = room + pink\n"
        "def spectra(x):\n"
        "    n = (len(x) - 128) // 64\n"
        "    frames = np.stack([x[i * 64:i * 64 + 128] * np.hanning(128) for i in range(n)])\n"
        "    return np.abs(np.fft.rfft(frames, axis=1))\n"
        "a, b = spectra(far), spectra(near)\n"
        "out(len(a))\n"
        "out(a)\n"
        "out(b)\n",
        "");
    ASSERT_FALSE(v.empty());
    const int blocks = static_cast<int>(v[0]);
    // The values arrive as one flat list: the block count, all far spectra, then all near spectra.
    // Near block b therefore starts at 1 + (blocks + b) x 65.
    ASSERT_EQ(v.size(), 1u + 2u * blocks * kLumDelayEstSpectrumSize);
    const int threeSeconds = 3 * 16000 / 64;
    ASSERT_GE(blocks, threeSeconds) << "speech too short";
    Pair p;
    ASSERT_EQ(LumDelayEst_SetAllowedOffset(p.est, 4), 0);
    std::vector<float> far(kLumDelayEstSpectrumSize), near(kLumDelayEstSpectrumSize);
    int delay = -2, firstNear = -1;
    for (int b = 0; b < threeSeconds; ++b) {
        for (int k = 0; k < kLumDelayEstSpectrumSize; ++k) {
            far[k] = static_cast<float>(v[1 + b * kLumDelayEstSpectrumSize + k]);
            near[k] = static_cast<float>(v[1 + (blocks + b) * kLumDelayEstSpectrumSize + k]);
        }
        ASSERT_EQ(LumDelayEst_AddFarSpectrumFloat(p.far, far.data(), kLumDelayEstSpectrumSize), 0);
        delay = LumDelayEst_ProcessFloat(p.est, near.data(), kLumDelayEstSpectrumSize);
        if (delay >= 11 && delay <= 13 && firstNear < 0) firstNear = b;
    }
    // Only the estimate after the last of the 750 blocks decides the test; the block of the first
    // close estimate is just printed.
    std::printf("speech echo: estimate %d after 3 s, first within 12 +- 1 at block %d\n", delay, firstNear);
    EXPECT_NEAR(delay, 12, 1);
}

}  // namespace
