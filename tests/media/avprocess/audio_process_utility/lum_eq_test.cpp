#include "media/avprocess/audio_process_utility/lum_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/voice_media.h"

namespace {

using halvo::test::dsp::joinNumbers;
using halvo::test::dsp::python;
namespace voice = halvo::test::voice;

struct EqDeleter {
    void operator()(LumEqHandle* h) const { LumEq_Free(h); }
};
using Eq = std::unique_ptr<LumEqHandle, EqDeleter>;

Eq makeEq(int rate) {
    Eq eq(LumEq_Create());
    EXPECT_NE(eq, nullptr);
    EXPECT_EQ(LumEq_Init(rate, 1, eq.get()), 0);
    return eq;
}

std::vector<int16_t> run(const std::vector<int16_t>& in, int rate, int block = 160) {
    Eq eq = makeEq(rate);
    std::vector<int16_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += block) {
        const int n = static_cast<int>(std::min<size_t>(block, in.size() - i));
        EXPECT_EQ(LumEq_Process(in.data() + i, out.data() + i, n, eq.get()), 0);
    }
    return out;
}

std::vector<int16_t> periodic(std::vector<int16_t> period, size_t n) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = period[i % period.size()];
    return v;
}

TEST(LumEqTest, HandleAndArguments) {
    EXPECT_EQ(LumEq_Free(nullptr), 0);
    EXPECT_EQ(LumEq_Init(8000, 1, nullptr), -1);
    EXPECT_EQ(LumEq_SampleRate(nullptr), -1);
    Eq eq = makeEq(16000);
    EXPECT_EQ(LumEq_SampleRate(eq.get()), 16000);
    int16_t s[4] = {};
    EXPECT_EQ(LumEq_Process(nullptr, s, 4, eq.get()), -1);
    EXPECT_EQ(LumEq_Process(s, nullptr, 4, eq.get()), -1);
    EXPECT_EQ(LumEq_Process(s, s, 4, nullptr), -1);
    EXPECT_EQ(LumEq_Process(s, s, -1, eq.get()), -1);
    EXPECT_EQ(LumEq_Process(s, s, 0, eq.get()), 0);
}

// The settled tail of periodic inputs: what each row leaves once the
// transient has died away.
TEST(LumEqTest, SettledResponsesOfPeriodicInputs) {
    struct Row {
        const char* name;
        std::vector<int16_t> period;
        std::vector<int16_t> settledPeriod;  // empty: within `slack` of zero
        int slack;
    };
    const Row rows[] = {
        {"dc", {12000}, {}, 0},
        {"negative dc", {-32768}, {}, 0},
        {"alternating", {9000, -9000}, {}, 1},
        {"quarter rate", {0, 1000, 0, -1000}, {0, 2961, 0, -2961}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<int16_t> out = run(periodic(row.period, 4000), 8000);
        for (size_t i = 3000; i < out.size(); ++i) {
            if (row.settledPeriod.empty()) {
                ASSERT_LE(std::abs(out[i]), row.slack) << "sample " << i;
            } else {
                const int16_t want = row.settledPeriod[i % row.settledPeriod.size()];
                ASSERT_EQ(out[i], want) << "sample " << i;
            }
        }
    }
}

// Full scale at a quarter of the rate: the output rides both rails.
TEST(LumEqTest, FullScaleSaturates) {
    const std::vector<int16_t> out = run(periodic({0, 32767, 0, -32767}, 4000), 8000);
    int16_t lo = 0, hi = 0;
    for (size_t i = 3000; i < out.size(); ++i) {
        lo = std::min(lo, out[i]);
        hi = std::max(hi, out[i]);
    }
    EXPECT_EQ(hi, 32767);
    EXPECT_LE(lo, -32767);
}

// Block boundaries carry the state: one call over everything equals calls of any size.
TEST(LumEqTest, BlockSizeDoesNotMatter) {
    std::mt19937 rng(7);
    const std::vector<int16_t> in = halvo::test::dsp::randomSamples(rng, 4801);
    const std::vector<int16_t> whole = run(in, 8000, 4801);
    for (int block : {1, 7, 80, 160, 333}) EXPECT_EQ(run(in, 8000, block), whole) << block;
}

// sox's biquads in floating point are the reference: the two Q7 sections
// with their rounding offsets stay within 2 LSB of them on speech and sweeps,
// but for rare samples where the roundings add up.
TEST(LumEqTest, FollowsSoxBiquadsOnSpeechAndSweeps) {
    if (!voice::haveTools({"sox", "espeak-ng"})) return;
    const std::vector<std::string> biquads = {"biquad", "1.328125", "-1.328125", "0", "1", "-0.4375", "0",
                                              "biquad", "1.328125", "1.328125",  "0", "1", "0.4375",  "0"};
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        std::vector<std::vector<int16_t>> inputs;
        // Peaks at -12 dBFS leave headroom for the +9.4 dB at a quarter of the rate.
        inputs.push_back(voice::speech("Gate two is open. The van left at nine.", rate, "en", -12));
        inputs.push_back(voice::speech("Somebody is at the front door.", rate, "en+f3", -12));
        inputs.push_back(voice::sox({}, rate, {"synth", "3", "sine", "20-" + std::to_string(rate / 2 - 20), "gain", "-12"}));
        inputs.push_back(voice::sox({}, rate, {"synth", "2", "square", "300-3000", "gain", "-14"}));
        for (const auto& in : inputs) {
            ASSERT_GT(in.size(), 8000u);
            const std::vector<int16_t> want = voice::sox(in, rate, biquads);
            const std::vector<int16_t> got = run(in, rate);
            ASSERT_EQ(want.size(), got.size());
            int worst = 0;
            size_t over = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                const int e = std::abs(got[i] - want[i]);
                worst = std::max(worst, e);
                over += e > 2 ? 1 : 0;
            }
            // The input gain, both sections and their recursions each round
            // to an integer: a few samples in a thousand reach 3 LSB.
            EXPECT_LE(worst, 3);
            EXPECT_LE(over, got.size() / 200) << "samples off by more than 2 LSB";
        }
    }
}

// Tones made by sox: the measured gain against freqz of H(z).
TEST(LumEqTest, ToneResponseMatchesFreqz) {
    if (!voice::haveTools({"sox"})) return;
    for (int rate : {8000, 16000}) {
        SCOPED_TRACE(rate);
        std::vector<double> freqs;
        for (double f = 0.03; f < 0.48; f += 0.05) freqs.push_back(std::round(f * rate));
        const std::vector<double> want = python(
            "fs = " + std::to_string(rate) + "\n"
            "g = (170 / 128) ** 2\n"
            "w, h = sig.freqz([g, 0, -g], [1, 0, -0.19140625], worN=x, fs=fs)\n"
            "out(20 * np.log10(np.abs(h)))",
            joinNumbers(freqs));
        ASSERT_EQ(want.size(), freqs.size());
        for (size_t k = 0; k < freqs.size(); ++k) {
            const double f = freqs[k];
            const std::vector<int16_t> in = voice::sox({}, rate, {"synth", "1", "sine", std::to_string(f), "gain", "-12"});
            const std::vector<int16_t> out = run(in, rate);
            // Level of the tone by projection on sine and cosine, after the transient.
            auto level = [&](const std::vector<int16_t>& x) {
                double c = 0, s = 0;
                const size_t from = x.size() / 4;
                for (size_t i = from; i < x.size(); ++i) {
                    c += x[i] * std::cos(2 * M_PI * f * i / rate);
                    s += x[i] * std::sin(2 * M_PI * f * i / rate);
                }
                return std::hypot(c, s);
            };
            EXPECT_NEAR(20 * std::log10(level(out) / level(in)), want[k], 0.3) << f << " Hz";
        }
    }
}

}  // namespace
