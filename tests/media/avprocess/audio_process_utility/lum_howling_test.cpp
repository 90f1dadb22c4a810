#include "media/avprocess/audio_process_utility/lum_howling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/voice_media.h"
#include "tests/support/fixed_seed.h"

namespace {

namespace voice = halvo::test::voice;

constexpr int kBlock = 768;
constexpr int kDelay = 256;  // the overlap that the output lags by

struct HsDeleter {
    void operator()(LumHowlingInst* h) const { LumHowling_Free(h); }
};
using Hs = std::unique_ptr<LumHowlingInst, HsDeleter>;

struct Params {
    const char* name;
    int high, low, persistence;
};
// The processor's parameter sets: mode 0 (two variants) and mode 1.
const Params kModes[] = {{"mode 0", 15, 500, 2}, {"mode 0 with canceller", 300, 1000, 2}, {"mode 1", 7, 500, 0}};

Hs makeHs(int rate, const Params& p) {
    Hs h(LumHowling_Create(kBlock, rate));
    EXPECT_NE(h, nullptr);
    EXPECT_EQ(LumHowling_SetParams(p.high, p.low, p.persistence, h.get()), 0);
    return h;
}

std::vector<int16_t> run(LumHowlingInst* h, const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size() / kBlock * kBlock);
    for (size_t i = 0; i + kBlock <= in.size(); i += kBlock) EXPECT_EQ(LumHowling_Process(in.data() + i, out.data() + i, h), 0);
    return out;
}

std::vector<int16_t> tones(const std::vector<std::pair<double, double>>& hzAmp, int rate, size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        double s = 0;
        for (auto [hz, a] : hzAmp) s += a * std::sin(2 * M_PI * hz * double(i) / rate);
        v[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, s))));
    }
    return v;
}

// Level (dBFS) of a tone in x[from, to) by projection.
double toneDb(const std::vector<int16_t>& x, size_t from, size_t to, double hz, int rate) {
    double c = 0, s = 0;
    for (size_t i = from; i < to; ++i) {
        c += x[i] * std::cos(2 * M_PI * hz * double(i) / rate);
        s += x[i] * std::sin(2 * M_PI * hz * double(i) / rate);
    }
    return voice::dbfs(2 * std::hypot(c, s) / double(to - from) / std::sqrt(2.0));
}

TEST(LumHowlingTest, ArgumentsAndRates) {
    EXPECT_EQ(LumHowling_Create(0, 8000), nullptr);
    EXPECT_EQ(LumHowling_Create(1025, 8000), nullptr);
    EXPECT_EQ(LumHowling_Free(nullptr), -1);
    EXPECT_EQ(LumHowling_SetParams(1, 1, 1, nullptr), -1);
    EXPECT_EQ(LumHowling_SetRate(8000, nullptr), -1);
    EXPECT_EQ(LumHowling_SampleRate(nullptr), -1);
    Hs h = makeHs(16000, kModes[0]);
    EXPECT_EQ(LumHowling_SampleRate(h.get()), 16000);
    int16_t b[kBlock] = {};
    EXPECT_EQ(LumHowling_Process(nullptr, b, h.get()), -1);
    EXPECT_EQ(LumHowling_Process(b, nullptr, h.get()), -1);
    EXPECT_EQ(LumHowling_Process(b, b, nullptr), -1);
    // Rates without constants pass blocks through unchanged, also after a rate change.
    for (int rate : {44100, 12000}) {
        Hs other = makeHs(rate, kModes[0]);
        const std::vector<int16_t> in = tones({{1000, 20000}}, rate, kBlock);
        std::vector<int16_t> out(kBlock);
        ASSERT_EQ(LumHowling_Process(in.data(), out.data(), other.get()), 0);
        EXPECT_EQ(out, in);
    }
    ASSERT_EQ(LumHowling_SetRate(44100, h.get()), 0);
    const std::vector<int16_t> in = tones({{1000, 20000}}, 16000, kBlock);
    std::vector<int16_t> out(kBlock);
    ASSERT_EQ(LumHowling_Process(in.data(), out.data(), h.get()), 0);
    EXPECT_EQ(out, in);
}

// A quiet block is only windowed and overlap-added, then doubled: a flat
// top of 0.5 with raised-sine edges of 256 samples, frames 768 apart.
std::vector<int16_t> quietPath(const std::vector<int16_t>& in) {
    std::vector<int> w(1024);
    for (int k = 0; k < 1024; ++k)
        w[k] = k < 255 ? int(std::lround(16384 * std::pow(std::sin(M_PI * k / 511), 2))) : k <= 768 ? 16384 : 0;
    for (int k = 769; k < 1024; ++k) w[k] = w[1023 - k];
    std::vector<int16_t> out;
    std::vector<int> tail(256, 0);
    for (size_t b = 0; b + kBlock <= in.size(); b += kBlock) {
        std::vector<int> frame(1024);
        for (int k = 0; k < 1024; ++k) {
            const long t = long(b) + kBlock - 1024 + k;
            frame[k] = ((t >= 0 ? in[t] : 0) * w[k]) >> 15;
        }
        for (int k = 0; k < kBlock; ++k) {
            const int v = k < 256 ? frame[k] + tail[k] : frame[k];
            out.push_back(static_cast<int16_t>(2 * std::max(-16383, std::min(16383, v))));
        }
        for (int k = 0; k < 256; ++k) tail[k] = frame[768 + k];
    }
    return out;
}

// Quiet blocks: exactly the windowed overlap-add, and no notch is made.
TEST(LumHowlingTest, QuietBlocksTakeTheUnfilteredPath) {
    for (int rate : {8000, 16000}) {
        Hs h = makeHs(rate, kModes[0]);
        std::vector<int16_t> zeros(kBlock * 4, 0);
        for (int16_t s : run(h.get(), zeros)) ASSERT_EQ(s, 0);
        h = makeHs(rate, kModes[0]);
        std::mt19937 rng(halvo::test::testSeed());
        const std::vector<int16_t> faint = halvo::test::dsp::randomSamples(rng, kBlock * 6, -3, 3);
        EXPECT_EQ(run(h.get(), faint), quietPath(faint));
        for (int row = 0; row < 2; ++row)
            for (int s = 0; s < kLumHowlingSlots; ++s) EXPECT_EQ(LumHowling_NotchBin(h.get(), row, s), 0);
    }
}

// A tone far above the rest of the spectrum holding most of the band
// energy is notched from the first block, whatever the persistence.
TEST(LumHowlingTest, DominantToneIsNotchedFromTheFirstBlock) {
    for (int rate : {8000, 16000}) {
        for (const Params& p : kModes) {
            SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(rate));
            Hs h = makeHs(rate, p);
            const int bin = 128;  // 1 kHz at 8 kHz, 2 kHz at 16 kHz
            const double hz = bin * rate / 1024.0;
            const std::vector<int16_t> in = tones({{hz, 12000}}, rate, static_cast<size_t>(rate) * 2);
            std::vector<int16_t> out(kBlock);
            ASSERT_EQ(LumHowling_Process(in.data(), out.data(), h.get()), 0);
            std::vector<int> held;
            for (int s = 0; s < kLumHowlingSlots; ++s)
                if (LumHowling_NotchBin(h.get(), 1, s) > 0) held.push_back(LumHowling_NotchBin(h.get(), 1, s));
            for (int b = bin - 2; b <= bin + 2; ++b)
                EXPECT_NE(std::find(held.begin(), held.end(), b), held.end()) << "bin " << b;
            const std::vector<int16_t> rest = run(h.get(), std::vector<int16_t>(in.begin() + kBlock, in.end()));
            // A narrow notch takes its time to settle: down by 25 dB within
            // half a second; the quality floor of 1000 (the set used beside
            // the echo canceller) makes a notch twice as narrow and slow.
            const size_t settled = static_cast<size_t>(rate) / (p.low >= 1000 ? 1 : 2);
            EXPECT_LT(toneDb(rest, settled, rest.size(), hz, rate), toneDb(in, 0, in.size(), hz, rate) - (p.low >= 1000 ? 20 : 25));
        }
    }
}

// Hand-made spectra for the detection: a floor of 100 per bin and narrow
// peaks of three bins.
std::vector<int64_t> spectrum(const std::vector<int>& peakBins, int64_t height) {
    std::vector<int64_t> p(513, 100);
    for (int b : peakBins) {
        p[b] = height;
        p[b - 1] = p[b + 1] = height / 4;
    }
    return p;
}

TEST(LumHowlingTest, HarmonicPairIsNotHowling) {
    struct Row {
        const char* name;
        std::vector<int> bins;
        int want;  // > 0 any count
    };
    const Row rows[] = {
        {"ratio 2.5", {40, 100}, 0},
        {"ratio 2", {60, 120}, 0},
        {"ratio 3.25", {40, 130}, 1},
        {"ratio 1.3", {100, 130}, 1},
    };
    for (const Row& r : rows) {
        Hs h = makeHs(8000, kModes[0]);
        const std::vector<int64_t> p = spectrum(r.bins, 1000000);
        const int got = LumHowling_Detect(h.get(), p.data(), 513, 2000);
        if (r.want == 0)
            EXPECT_EQ(got, 0) << r.name;
        else
            EXPECT_GT(got, 0) << r.name;
    }
}

TEST(LumHowlingTest, MalformedSpectraAreBounded) {
    Hs h = makeHs(8000, kModes[0]);
    // Every bin alternating around the threshold: far more than 99 regions
    // and 100 peaks would be found without the bounds.
    std::vector<int64_t> comb(513);
    for (int i = 0; i < 513; ++i) comb[i] = i % 3 == 0 ? 1000000 : 10;
    const int r = LumHowling_Detect(h.get(), comb.data(), 513, 2000);
    EXPECT_GE(r, -1);
    // A spectrum above the threshold up to the top has an open region.
    std::vector<int64_t> rising(513);
    for (int i = 0; i < 513; ++i) rising[i] = i < 300 ? 10 : 1000000;
    EXPECT_EQ(LumHowling_Detect(h.get(), rising.data(), 513, 2000), -1);
    std::vector<int64_t> flat(513, 1000000);
    EXPECT_LE(LumHowling_Detect(h.get(), flat.data(), 513, 2000), 0);
    EXPECT_EQ(LumHowling_Detect(h.get(), flat.data(), 100, 2000), -1);
}

// Two low tones that the dominant and ranked steps do not look at (below
// bin 64): they enter the detection list after two blocks with persistence
// 2 and after one with persistence 0, and a tone that stops frees its slot,
// now a pass-through, in the same block.
TEST(LumHowlingTest, PersistenceAndFreedSlots) {
    const int rate = 8000;
    const int b1 = 30, b2 = 41;  // 234 Hz and 320 Hz, not harmonic
    const std::vector<int16_t> in = tones({{b1 * 7.8125, 9000}, {b2 * 7.8125, 9000}}, rate, kBlock * 6);
    auto listed = [](LumHowlingInst* h, int bin) {
        for (int i = 0; i < 10; ++i)
            if (LumHowling_Detection(h, 0, i) == bin) return true;
        return false;
    };
    for (int persistence : {2, 0}) {
        SCOPED_TRACE("persistence " + std::to_string(persistence));
        Hs h = makeHs(rate, {"", 15, 500, persistence});
        std::vector<int16_t> out(kBlock);
        ASSERT_EQ(LumHowling_Process(in.data(), out.data(), h.get()), 0);
        EXPECT_EQ(listed(h.get(), b1), persistence == 0);
        EXPECT_EQ(listed(h.get(), b2), persistence == 0);
        ASSERT_EQ(LumHowling_Process(in.data() + kBlock, out.data(), h.get()), 0);
        EXPECT_TRUE(listed(h.get(), b1));
        EXPECT_TRUE(listed(h.get(), b2));
        int slot = -1;
        for (int s = 0; s < 10; ++s)
            if (LumHowling_NotchBin(h.get(), 0, s) == b2) slot = s;
        ASSERT_GE(slot, 0);
        EXPECT_FALSE(LumHowling_NotchIsPassThrough(h.get(), 0, slot));
        // Only the first tone from here on: two blocks, so that the frame
        // no longer holds the second.
        const std::vector<int16_t> one = tones({{b1 * 7.8125, 9000}}, rate, kBlock * 2);
        ASSERT_EQ(LumHowling_Process(one.data(), out.data(), h.get()), 0);
        ASSERT_EQ(LumHowling_Process(one.data() + kBlock, out.data(), h.get()), 0);
        EXPECT_FALSE(listed(h.get(), b2));
        EXPECT_NE(LumHowling_NotchBin(h.get(), 0, slot), b2);
        if (LumHowling_NotchBin(h.get(), 0, slot) == 0) EXPECT_TRUE(LumHowling_NotchIsPassThrough(h.get(), 0, slot));
    }
}

TEST(LumHowlingTest, OutputStaysWithinTheDoubledLimit) {
    std::mt19937 rng(halvo::test::testSeed());
    for (int rate : {8000, 16000}) {
        Hs h = makeHs(rate, kModes[2]);
        std::vector<int16_t> in = halvo::test::dsp::randomSamples(rng, kBlock * 20);
        for (size_t i = 0; i < in.size(); i += 7) in[i] = i % 2 ? 32767 : -32768;
        for (int16_t s : run(h.get(), in)) {
            ASSERT_LE(s, 32766);
            ASSERT_GE(s, -32766);
        }
    }
}

}  // namespace
