#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <random>

#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::dsp::randomSamples;

struct Kernels {
    const char* name;
    LumFftKernels kernels;
};
const Kernels kKernels[] = {{"plain", LumFftKernels::Plain}, {"AVX2", LumFftKernels::Avx2}};

// Leaves the widest kernels this processor has selected, as they were.
struct KernelsGuard {
    ~KernelsGuard() {
        if (!LumFft_SelectKernels(LumFftKernels::Avx2)) LumFft_SelectKernels(LumFftKernels::Plain);
    }
};

TEST(LumFftTest, ImpulseAndCosineRows) {
    std::vector<int16_t> x(256, 0), spec(258);
    x[0] = 32767;
    ASSERT_EQ(LumFft_RealForward(8, x.data(), spec.data()), 0);
    for (int k = 0; k <= 128; ++k) {
        EXPECT_EQ(spec[2 * k], 127) << "bin " << k;
        EXPECT_EQ(spec[2 * k + 1], 0) << "bin " << k;
    }
    for (int i = 0; i < 256; ++i) x[i] = static_cast<int16_t>(std::lround(10000 * std::cos(2 * M_PI * 5 * i / 256)));
    ASSERT_EQ(LumFft_RealForward(8, x.data(), spec.data()), 0);
    EXPECT_NEAR(spec[10], 4996, 3);
    EXPECT_NEAR(spec[11], 0, 2);
    EXPECT_NEAR(spec[8], 0, 2);
}

TEST(LumFftTest, RefusedArgumentsAndEmptyBlocks) {
    std::vector<int16_t> x(2048 + 2, 1), y(2048 + 2);
    EXPECT_EQ(LumFft_RealForward(11, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealInverse(11, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealForwardFull(11, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealInverseFull(11, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealForwardNorm(2048, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealInverseNorm(2048, 0, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealForward(0, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealInverse(8, nullptr, y.data()), -1);
    EXPECT_EQ(LumFft_RealForwardNorm(0, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_RealForwardNorm(10, nullptr, y.data()), -1);
    EXPECT_EQ(LumFft_RealInverseNorm(-1, 0, x.data(), y.data()), -1);
    EXPECT_EQ(LumFft_Forward(x.data(), 11), -1);
    EXPECT_EQ(LumFft_Inverse(nullptr, 4), -1);
    EXPECT_EQ(LumFft_BitReverse(x.data(), 11), -1);
    // Empty blocks give a result instead of stopping the program.
    EXPECT_EQ(LumFft_MaxAbs(x.data(), 0), 0);
    EXPECT_EQ(LumFft_MaxAbs(x.data(), -5), 0);
    EXPECT_EQ(LumFft_RealInverseCore(x.data(), 8, 0), -1);
    const int16_t minOnly[] = {5, -32768, 7};
    EXPECT_EQ(LumFft_MaxAbs(minOnly, 3), 32767);
}

TEST(LumFftTest, InverseScaling) {
    std::vector<int16_t> zero(258, 0), out(256, 5);
    EXPECT_EQ(LumFft_RealInverse(8, zero.data(), out.data()), 0);
    for (int16_t v : out) EXPECT_EQ(v, 0);

    // A first stage input above 27146 is shifted by 2 in that stage.
    std::vector<int16_t> c(2 * 16, 0);
    c[0] = 30000;
    LumFft_BitReverse(c.data(), 4);
    EXPECT_GE(LumFft_Inverse(c.data(), 4), 2);
    std::vector<int16_t> small(2 * 16, 0);
    small[0] = 13000;
    EXPECT_EQ(LumFft_Inverse(small.data(), 4), 0);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(small[2 * k], 13000) << k;
}

TEST(LumFftTest, BitReverseIsThePlainPermutation) {
    for (int stages : {0, 1, 3, 7, 8, 10}) {
        const int n = 1 << stages;
        std::vector<int16_t> d(2 * n);
        for (int i = 0; i < n; ++i) {
            d[2 * i] = static_cast<int16_t>(i);
            d[2 * i + 1] = static_cast<int16_t>(-i);
        }
        ASSERT_EQ(LumFft_BitReverse(d.data(), stages), 0);
        for (int i = 0; i < n; ++i) {
            int r = 0;
            for (int b = 0; b < stages; ++b) r |= ((i >> b) & 1) << (stages - 1 - b);
            EXPECT_EQ(d[2 * i], r) << "stages " << stages << " index " << i;
            EXPECT_EQ(d[2 * i + 1], -r);
        }
    }
}

// The echo canceller, the noise suppressor, the gain control and the band
// levels rest on these exact integers, so every transform must give, over
// seeded blocks of each kind, the very results recorded from its plain form.
TEST(LumFftTest, TransformsGiveTheirRecordedResults) {
    using halvo::test::recordedBlock;
    using halvo::test::ResultDigest;
    struct Row {
        const char* name;
        void (*run)(std::mt19937& rng, int order, ResultDigest& digest);
        uint64_t digest;
    };
    const Row rows[] = {
        {"real forward",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             const int n = 1 << order;
             const std::vector<int16_t> x = recordedBlock(rng, n);
             std::vector<int16_t> spec(n + 2);
             digest.add(LumFft_RealForward(order, x.data(), spec.data()));
             digest.add(spec);
         },
         0x0ea24570a6d974d1ull},
        {"real inverse of a forward spectrum",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             const int n = 1 << order;
             const std::vector<int16_t> x = recordedBlock(rng, n);
             std::vector<int16_t> spec(n + 2), back(n);
             LumFft_RealForward(order, x.data(), spec.data());
             digest.add(LumFft_RealInverse(order, spec.data(), back.data()));
             digest.add(back);
         },
         0x71addda2e8c67f49ull},
        {"real inverse of an arbitrary spectrum",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             const int n = 1 << order;
             const std::vector<int16_t> spec = recordedBlock(rng, n + 2);
             std::vector<int16_t> back(n);
             digest.add(LumFft_RealInverse(order, spec.data(), back.data()));
             digest.add(back);
         },
         0x9f93d6d7ea2facddull},
        {"real forward core",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             const int n = 1 << order;
             std::vector<int16_t> buffer = recordedBlock(rng, n + 2);
             digest.add(LumFft_RealForwardCore(buffer.data(), order, n / 2));
             digest.add(buffer);
         },
         0x6a11d8cea8705c36ull},
        {"complex forward",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             std::vector<int16_t> c = recordedBlock(rng, size_t{2} << order);
             digest.add(LumFft_Forward(c.data(), order));
             digest.add(c);
         },
         0xc34850e55307495dull},
        {"complex inverse",
         [](std::mt19937& rng, int order, ResultDigest& digest) {
             std::vector<int16_t> c = recordedBlock(rng, size_t{2} << order);
             digest.add(LumFft_Inverse(c.data(), order));
             digest.add(c);
         },
         0xcd74e25db125808bull},
    };
    // Every kernel set this processor has, each held to the same digests.
    KernelsGuard guard;
    for (const Kernels& k : kKernels) {
        if (!LumFft_SelectKernels(k.kernels)) {
            std::cout << "[ NOTE     ] no " << k.name << " on this processor\n";
            continue;
        }
        for (const Row& r : rows) {
            std::mt19937 rng(20261229u);
            ResultDigest digest;
            for (int order = 1; order <= kLumFftMaxOrder; ++order) {
                for (int block = 0; block < 300; ++block) r.run(rng, order, digest);
            }
            EXPECT_EQ(digest.value(), r.digest) << k.name << " " << r.name << ": 0x" << std::hex << digest.value();
        }
    }
}

// Block by block, the AVX2 forms give what the plain forms give, over blocks
// of every kind: noise, runs of the extremes, silence, alternating full
// scale, and single values up to full scale in a quiet block.
TEST(LumFftTest, Avx2FormsMatchThePlainFormsBlockByBlock) {
    KernelsGuard guard;
    if (!LumFft_SelectKernels(LumFftKernels::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    using Transform = void (*)(int order, std::vector<int16_t>& block);
    struct Row {
        const char* name;
        Transform run;
        bool complexBlock;  // 2^order (real, imaginary) pairs, else 2^order + 2 values
    };
    const Row rows[] = {
        {"real forward",
         [](int order, std::vector<int16_t>& block) {
             std::vector<int16_t> spectrum((size_t{1} << order) + 2);
             LumFft_RealForward(order, block.data(), spectrum.data());
             block = spectrum;
         },
         false},
        {"real forward core", [](int order, std::vector<int16_t>& block) { LumFft_RealForwardCore(block.data(), order, 1 << (order - 1)); },
         false},
        {"complex forward", [](int order, std::vector<int16_t>& block) { LumFft_Forward(block.data(), order); }, true},
        // The inverses' scale, chosen stage by stage from the values, is
        // held to the plain form's with the samples.
        {"real inverse",
         [](int order, std::vector<int16_t>& block) {
             std::vector<int16_t> samples(size_t{1} << order);
             const int scale = LumFft_RealInverse(order, block.data(), samples.data());
             block = samples;
             block.push_back(static_cast<int16_t>(scale));
         },
         false},
        {"complex inverse",
         [](int order, std::vector<int16_t>& block) { block.push_back(static_cast<int16_t>(LumFft_Inverse(block.data(), order))); },
         true},
    };
    for (const Row& r : rows) {
        for (int order = 1; order <= kLumFftMaxOrder; ++order) {
            const size_t n = r.complexBlock ? size_t{2} << order : (size_t{1} << order) + 2;
            for (int block = 0; block < 400; ++block) {
                std::vector<int16_t> in = block % 4 == 3 ? std::vector<int16_t>(n, static_cast<int16_t>(rng() % 16)) : halvo::test::mixedBlock(rng, n);
                if (block % 4 == 3) in[rng() % n] = static_cast<int16_t>(rng() % 2 ? -32768 : 32767);
                std::vector<int16_t> plain = in, wide = in;
                ASSERT_TRUE(LumFft_SelectKernels(LumFftKernels::Plain));
                r.run(order, plain);
                ASSERT_TRUE(LumFft_SelectKernels(LumFftKernels::Avx2));
                r.run(order, wide);
                ASSERT_EQ(wide, plain) << r.name << ", order " << order << ", block " << block;
            }
        }
    }
}

// Fixed-point transforms of full-scale noise against numpy's rfft / N.
TEST(LumFftTest, RealForwardAgainstNumpy) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::vector<int16_t>> blocks;
    std::vector<int16_t> all;
    for (int order = 1; order <= 10; ++order) {
        blocks.push_back(randomSamples(rng, size_t{1} << order));
        all.insert(all.end(), blocks.back().begin(), blocks.back().end());
    }
    const std::vector<double> want = halvo::test::dsp::python(
        "pos = 0\n"
        "for order in range(1, 11):\n"
        "    n = 1 << order\n"
        "    s = np.fft.rfft(x[pos:pos + n]) / n\n"
        "    pos += n\n"
        "    out(np.column_stack([s.real, s.imag]))\n",
        halvo::test::dsp::joinNumbers(all));
    size_t at = 0;
    for (int order = 1; order <= 10; ++order) {
        const int n = 1 << order;
        std::vector<int16_t> spec(n + 2), full(n + 2);
        ASSERT_EQ(LumFft_RealForward(order, blocks[order - 1].data(), spec.data()), 0);
        ASSERT_EQ(LumFft_RealForwardFull(order, blocks[order - 1].data(), full.data()), 0);
        ASSERT_LE(at + n + 2, want.size());
        double signal = 0, noise = 0, noiseFull = 0;
        for (int i = 0; i < n + 2; ++i) {
            signal += want[at + i] * want[at + i];
            noise += (spec[i] - want[at + i]) * (spec[i] - want[at + i]);
            noiseFull += (full[i] - want[at + i]) * (full[i] - want[at + i]);
        }
        at += n + 2;
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        const double snrFull = 10 * std::log10(signal / std::max(noiseFull, 1e-9));
        std::printf("order %2d: SNR %.1f dB (half-length), %.1f dB (full complex)\n", order, snr, snrFull);
        // The half-length core truncates in every stage and in its recombination
        // (a mean error near -0.5 LSB), which costs about 2 dB at 1024 points.
        EXPECT_GE(snr, order < 10 ? 55.0 : 53.0) << "order " << order;
        EXPECT_GE(snrFull, 55.0) << "order " << order;
    }
}

// Forward output is DFT / N and the inverse has no 1/N, so the pair gives
// x / 2^scale up to the forward pass's own quantisation; the inverse itself
// is checked against numpy's irfft of the very spectrum it was given.
TEST(LumFftTest, InverseAgainstNumpyAndRoundTrip) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<std::vector<int16_t>> inputs, spectra;
    std::vector<int16_t> all;
    for (int order = 1; order <= 10; ++order) {
        const int n = 1 << order;
        inputs.push_back(randomSamples(rng, n, -20000, 20000));
        spectra.emplace_back(n + 2);
        ASSERT_EQ(LumFft_RealForward(order, inputs.back().data(), spectra.back().data()), 0);
        all.insert(all.end(), spectra.back().begin(), spectra.back().end());
    }
    const std::vector<double> want = halvo::test::dsp::python(
        "pos = 0\n"
        "for order in range(1, 11):\n"
        "    n = 1 << order\n"
        "    s = x[pos:pos + n + 2]\n"
        "    pos += n + 2\n"
        "    out(np.fft.irfft(s[0::2] + 1j * s[1::2], n) * n)\n",
        halvo::test::dsp::joinNumbers(all));
    size_t at = 0;
    for (int order = 1; order <= 10; ++order) {
        const int n = 1 << order;
        std::vector<int16_t> back(n), backFull(n);
        const int scale = LumFft_RealInverse(order, spectra[order - 1].data(), back.data());
        const int scaleFull = LumFft_RealInverseFull(order, spectra[order - 1].data(), backFull.data());
        ASSERT_GE(scale, 0);
        ASSERT_GE(scaleFull, 0);
        ASSERT_LE(at + n, want.size());
        double signal = 0, noise = 0, worst = 0, worstFull = 0, square = 0;
        for (int i = 0; i < n; ++i) {
            const double e = std::abs(back[i] - want[at + i] / std::ldexp(1.0, scale));
            worst = std::max(worst, e);
            square += e * e;
            worstFull = std::max(worstFull, std::abs(backFull[i] - want[at + i] / std::ldexp(1.0, scaleFull)));
            const double x = inputs[order - 1][i];
            signal += x * x;
            noise += (back[i] * std::ldexp(1.0, scale) - x) * (back[i] * std::ldexp(1.0, scale) - x);
        }
        at += n;
        const double snr = 10 * std::log10(signal / std::max(noise, 1e-9));
        const double rms = std::sqrt(square / n);
        std::printf("order %2d: inverse scale %d, largest error %.2f LSB (full %.2f), rms %.2f, round trip SNR %.1f dB\n",
                    order, scale, worst, worstFull, rms, snr);
        // Every stage of the inverse rounds once, and stages that are not
        // scaled down pass earlier rounding on doubled: the error grows with
        // the square root of the length.
        EXPECT_LE(rms, 0.5 + 0.15 * std::sqrt(n)) << "order " << order;
        EXPECT_LE(worstFull, 1.0 + 0.4 * std::sqrt(n)) << "order " << order;
        EXPECT_GE(snr, 45.0) << "order " << order;
    }
}

TEST(LumFftTest, NormalisedForwardPadsAndRestoresTheLevel) {
    const uint32_t seed = halvo::test::testSeed();
    std::mt19937 rng(seed);
    std::vector<int16_t> x = randomSamples(rng, 300, -1000, 1000);
    std::vector<int16_t> spec(514), direct(514);
    const int shift = LumFft_RealForwardNorm(300, x.data(), spec.data());
    ASSERT_GE(shift, 0);
    const int16_t peak = LumSpl_MaxAbs16(x.data(), x.size());
    EXPECT_GE(peak << shift, 16384);
    EXPECT_LE(peak << shift, 32767);
    std::vector<int16_t> padded(512, 0);
    for (int i = 0; i < 300; ++i) padded[i] = static_cast<int16_t>(x[i] * (1 << shift));
    ASSERT_EQ(LumFft_RealForward(9, padded.data(), direct.data()), 0);
    EXPECT_EQ(spec, direct);

    // The inverse brings the block back to the input's level: the forward's
    // truncation bias lands on sample 0, the rest stays within a few LSB.
    std::vector<int16_t> back(300);
    ASSERT_EQ(LumFft_RealInverseNorm(300, shift, spec.data(), back.data()), 0);
    double noise = 0, signal = 0;
    for (int i = 1; i < 300; ++i) {
        EXPECT_NEAR(back[i], x[i], 8.0) << i;
        noise += (back[i] - x[i]) * (back[i] - x[i]);
        signal += x[i] * x[i];
    }
    EXPECT_GE(10 * std::log10(signal / noise), 40.0);

    const std::vector<int16_t> silent(300, 0);
    EXPECT_EQ(LumFft_RealForwardNorm(300, silent.data(), spec.data()), 0);
    const std::vector<int16_t> one(4, 1);
    EXPECT_EQ(LumFft_RealForwardNorm(4, one.data(), spec.data()), 14);
}

TEST(LumFftTest, AuxiliaryRows) {
    struct Row {
        int32_t v;
        int log2;
    };
    for (const Row& r : {Row{0, 0}, Row{1, 0}, Row{2, 1}, Row{3, 2}, Row{300, 9}, Row{512, 9}, Row{513, 10},
                         Row{-1, 0}, Row{-300, 9}, Row{2147483647, 31}}) {
        EXPECT_EQ(LumFft_CeilLog2(r.v), r.log2) << r.v;
    }
    const int16_t in[] = {1, -1, 0x4000};
    int16_t out[3];
    EXPECT_EQ(LumFft_ShiftLeft(in, out, 3, 1), 0);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], -32768);
    EXPECT_EQ(LumFft_ShiftLeft(in, out, 3, 0x8000), -1);
    int16_t r[] = {20000, -20000, 3};
    LumFft_Rescale(r, 3, 3, 1);
    EXPECT_EQ(r[0], 32767);
    EXPECT_EQ(r[1], -32768);
    EXPECT_EQ(r[2], 12);
    LumFft_Rescale(r, 3, 0, 2);
    EXPECT_EQ(r[2], 3);

    const int16_t spec[] = {3, 0, 1, 2, 4, 0};
    int64_t p[3];
    EXPECT_EQ(LumFft_PowerSpectrum(spec, 4, p), 0);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[1], 5);
    EXPECT_EQ(p[2], 16);
    EXPECT_EQ(LumFft_PowerSpectrum(nullptr, 4, p), -1);

    const int16_t* w = LumFft_WindowTable();
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[48], 11585);
    EXPECT_EQ(w[96], 16384);
    EXPECT_EQ(w[160], 16384);
    EXPECT_EQ(w[255], w[1]);
    std::vector<int16_t> ones(256, 16384), windowed(256);
    EXPECT_EQ(LumFft_Window(ones.data(), windowed.data()), 0);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(windowed[i], w[i]);
    EXPECT_EQ(LumFft_SineTable()[256], 32767);
    EXPECT_EQ(LumFft_SineTable()[1], 201);
}

}  // namespace
