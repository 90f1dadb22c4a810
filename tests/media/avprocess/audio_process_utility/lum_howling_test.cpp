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
// peaks of three bins, each led by `ripples` weak bumps above the
// threshold that belong to its region.
std::vector<int64_t> spectrum(const std::vector<int>& peakBins, int64_t height, int ripples = 0) {
    std::vector<int64_t> p(513, 100);
    for (int b : peakBins) {
        p[b] = height;
        p[b - 1] = p[b + 1] = height / 4;
        for (int r = 1; r <= ripples; ++r) {
            p[b - 1 - 2 * r] = 5000;
            p[b - 2 * r] = 3000;
        }
    }
    return p;
}

TEST(LumHowlingTest, HarmonicPairIsNotHowling) {
    struct Row {
        const char* name;
        std::vector<int> bins;
        int want;  // > 0 any count
        int ripples = 0;
    };
    const Row rows[] = {
        {"ratio 2.5", {40, 100}, 0},
        {"ratio 2", {60, 120}, 0},
        {"ratio 3.25", {40, 130}, 1},
        {"ratio 1.3", {100, 130}, 1},
        // The weak bumps before each peak are trimmed off its region, which
        // is then narrow with one peak left: the pair is still harmonic.
        {"ratio 2 behind weak bumps", {60, 120}, 0, 3},
        {"ratio 3.25 behind weak bumps", {40, 130}, 1, 3},
    };
    for (const Row& r : rows) {
        Hs h = makeHs(8000, kModes[0]);
        const std::vector<int64_t> p = spectrum(r.bins, 1000000, r.ripples);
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
        if (LumHowling_NotchBin(h.get(), 0, slot) == 0) { EXPECT_TRUE(LumHowling_NotchIsPassThrough(h.get(), 0, slot)); }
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

const char* kTalk =
    "Hello, this is the front desk. The courier is at the north gate with two parcels. "
    "Please open the barrier and ask him to wait in the car park.";

// Correlation of the output with the input 256 samples earlier.
double correlation(const std::vector<int16_t>& in, const std::vector<int16_t>& out) {
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = kDelay; i < out.size(); ++i) {
        const double x = in[i - kDelay], y = out[i];
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xy / std::sqrt(std::max(xx * yy, 1e-9));
}

// Speech alone is not howling: no notch eats into the voice.
TEST(LumHowlingTest, SpeechPassesUnharmed) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    for (int rate : {8000, 16000}) {
        for (const char* v : {"en", "en+f3"}) {
            const std::vector<int16_t> talk = voice::speech(kTalk, rate, v, -3);
            for (const Params& p : kModes) {
                SCOPED_TRACE(std::string(p.name) + ", " + v + " at " + std::to_string(rate));
                Hs h = makeHs(rate, p);
                EXPECT_GE(correlation(talk, run(h.get(), talk)), 0.95);
            }
        }
    }
}

// A 1 kHz tone rising by 6 dB/s from -36 dBFS under speech, as feedback
// builds up: from half a second on it is at least 10 dB down in every
// quarter second and 20 dB in most; once it is louder (about two seconds
// in) it is typically 30 dB and more down.
TEST(LumHowlingTest, RisingToneUnderSpeechIsRemoved) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    for (int rate : {8000, 16000}) {
        // Speech 26 dB under full scale, so that what it has of its own
        // near 1 kHz stays below the residue being measured.
        std::vector<int16_t> mix = voice::speech(kTalk, rate, "en", -26);
        mix.resize(static_cast<size_t>(rate) * 5, 0);
        std::vector<int16_t> tone(mix.size());
        for (size_t i = 0; i < mix.size(); ++i) {
            const double t = double(i) / rate;
            const double amp = 32768 * std::pow(10.0, (-36 + 6 * t) / 20);  // -36 to -6 dBFS
            tone[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 1000 * t)));
            mix[i] = static_cast<int16_t>(std::max(-32768, std::min(32767, mix[i] + tone[i])));
        }
        for (const Params& p : {kModes[0], kModes[2]}) {
            SCOPED_TRACE(std::string(p.name) + " at " + std::to_string(rate));
            Hs h = makeHs(rate, p);
            const std::vector<int16_t> out = run(h.get(), mix);
            const size_t w = static_cast<size_t>(rate) / 4;
            std::vector<double> down;
            for (size_t from = static_cast<size_t>(rate) / 2; from + w + kDelay <= out.size(); from += w) {
                const double in = toneDb(tone, from, from + w, 1000, rate);
                const double got = toneDb(out, from + kDelay, from + kDelay + w, 1000, rate);
                down.push_back(in - got);
                std::printf("%.2f s: tone %.1f dBFS, %.1f dB down\n", double(from) / rate, in, in - got);
                // While the tone is still weak, speech hides it from the
                // detection now and then and its notch restarts; no quarter
                // second lets it through unharmed.
                EXPECT_GE(in - got, 10) << "at " << double(from) / rate << " s";
            }
            std::sort(down.begin(), down.end());
            EXPECT_GE(down[down.size() / 2], 20) << "median over the quarter seconds";
        }
    }
}

// Closed loop: the output plays into a room (a few reflections through sox's
// fir and a telephone-band sinc as its impulse response, normalised to a peak gain of 1) and comes back into
// the microphone 1.2 times louder, one block later. Without the suppressor
// the loop saturates; with it the level stays low after two seconds.
TEST(LumHowlingTest, ClosedLoopStaysQuiet) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    const int rate = 8000;
    std::vector<int16_t> impulse(1024, 0);
    impulse[0] = 30000;
    // The loudspeaker and microphone pass 300-3400 Hz.
    const std::vector<int16_t> wet = voice::sox(impulse, rate, {"fir", "0.55", "0", "0.3", "0", "0", "0.15", "0", "0", "0",
                                                                "0.08", "0", "0", "0", "0", "0.04", "sinc", "300-3400"});
    ASSERT_EQ(wet.size(), impulse.size());
    const std::vector<double> peak = halvo::test::dsp::python("out(np.max(np.abs(np.fft.rfft(x, 65536))))",
                                                              halvo::test::dsp::joinNumbers(wet));
    ASSERT_EQ(peak.size(), 1u);
    std::vector<double> room(wet.size());
    for (size_t i = 0; i < wet.size(); ++i) room[i] = wet[i] / peak[0];
    const std::vector<int16_t> talk = voice::speech(kTalk, rate, "en", -12);
    const size_t total = static_cast<size_t>(rate) * 4 / kBlock * kBlock;
    auto loop = [&](LumHowlingInst* h) {
        std::vector<int16_t> out(total, 0);
        std::vector<int16_t> mic(kBlock);
        for (size_t b = 0; b < total; b += kBlock) {
            for (int k = 0; k < kBlock; ++k) {
                const size_t t = b + k;
                double echo = 0;
                // The speaker plays the previous block while this one is heard.
                for (size_t j = 0; j < room.size() && j + kBlock <= t; ++j) echo += room[j] * out[t - kBlock - j];
                const double v = (t < talk.size() ? talk[t] : 0) + 1.2 * echo;
                mic[k] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
            }
            if (h)
                EXPECT_EQ(LumHowling_Process(mic.data(), out.data() + b, h), 0);
            else
                std::copy(mic.begin(), mic.end(), out.begin() + b);
        }
        return out;
    };
    const std::vector<int16_t> open = loop(nullptr);
    const size_t after = static_cast<size_t>(rate) * 2;
    int peakOpen = 0;
    for (size_t i = after; i < open.size(); ++i) peakOpen = std::max(peakOpen, std::abs(int(open[i])));
    EXPECT_GE(peakOpen, 32767) << "without the suppressor the loop saturates";
    for (const Params& p : {kModes[0], kModes[2]}) {
        SCOPED_TRACE(p.name);
        Hs h = makeHs(rate, p);
        const std::vector<int16_t> closed = loop(h.get());
        EXPECT_LE(voice::dbfs(voice::rms(closed, after, closed.size())), -20);
    }
}

}  // namespace
