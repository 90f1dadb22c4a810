/*
 * Runs steady tones through the equaliser in a process chain and compares the level that comes out
 * with the level that went in, at several sample rates. Each row gets its own processor, chain and
 * log capture.
 */
#include "media/avprocess/audio_eq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/media/avprocess/processing_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::ChainOutput;
using halvo::test::avprocess::runChain;
using halvo::test::avprocess::setUpChain;
using halvo::test::avprocess::soxTone;
using kmedia::avprocess::AudioEQ;
using kmedia::avprocess::ProcessChain;

// Skips the samples before from, and gives 0 instead of dividing by zero when nothing is left
// after it.
double rmsFrom(const std::vector<int16_t>& v, size_t from) {
    double s = 0;
    for (size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
    return v.size() > from ? std::sqrt(s / double(v.size() - from)) : 0;
}

// The speech band-pass in the chain: a tone at a quarter of the rate gains
// about 2.96 (+9.4 dB), a low tone is cut, at every rate.
TEST(AudioEQTest, QuarterRateToneRisesAndLowToneFalls) {
    struct Row {
        int rate;
        int hz;
        double minGain, maxGain;
    };
    const Row rows[] = {{8000, 2000, 2.7, 3.2}, {16000, 4000, 2.7, 3.2}, {44100, 11025, 2.7, 3.2},
                        {8000, 60, 0.18, 0.23}};  // 1.76 x 2 sin(w) / 0.81 = 0.205
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.rate) + " Hz, tone " + std::to_string(row.hz));
        halvo::test::LogCapture log;
        auto eq = std::make_shared<AudioEQ>();
        ProcessChain chain;
        setUpChain(chain, {eq});
        const auto in = soxTone(row.rate, row.rate / 2, row.hz);  // 0.5 of full scale
        std::vector<int16_t> quiet(in.size());
        // A quarter of the tone peaks at 0.125 of full scale, so a gain of 2.96 reaches about
        // 0.37; the full tone would reach 1.48 and clip, which would falsify the gain.
        for (size_t i = 0; i < in.size(); ++i) quiet[i] = static_cast<int16_t>(in[i] / 4);
        const ChainOutput out = runChain(chain, quiet, row.rate);
        ASSERT_GT(out.samples.size(), quiet.size() / 2);
        // Both levels start at the same index, half the output's length, which leaves the filter's
        // start-up out of the ratio.
        const double gain = rmsFrom(out.samples, out.samples.size() / 2) / rmsFrom(quiet, out.samples.size() / 2);
        EXPECT_GE(gain, row.minGain);
        EXPECT_LE(gain, row.maxGain);
        EXPECT_NE(log.take().find("], EQ init!"), std::string::npos);
    }
}

}  // namespace
