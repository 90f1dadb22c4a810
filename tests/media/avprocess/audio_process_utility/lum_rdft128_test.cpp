/*
 * Checks a 128-point real transform against closed-form signals, numpy, FFTW and recorded digests
 * of its output bits. The forward transform works in place and packs the spectrum into the same
 * 128 floats: a[0] is the real bin 0, a[1] the real bin 64, and a[2k], a[2k+1] are the real part
 * and the negated imaginary part of bin k. The inverse takes that layout and is unscaled, so a
 * round trip gives 64 times the input. Kernel selection outlasts the call that makes it, which is
 * why the digest test restores it through a guard.
 */
#include "media/avprocess/audio_process_utility/lum_rdft128.h"

#include <fftw3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <random>

#include "tests/media/avprocess/audio_process_utility/oracle.h"
#include "tests/media/avprocess/audio_process_utility/random_blocks.h"
#include "tests/support/fixed_seed.h"

namespace {

// Each signal puts all its energy in one slot, so the row names that slot and its value. A unit
// cosine at bin 5 sums cos² over 128 samples, 64, at index 2 * 5 = 10. The sine lands at 11 as
// +64, where the usual e^-i convention would give -64. The alternating signal is bin 64, stored at
// index 1.
TEST(LumRdft128Test, ConstantAndToneRows) {
    LumRdft128_Init();
    struct Row {
        const char* name;
        float (*signal)(int);
        int index;
        float value;
    };
    const Row rows[] = {
        {"ones", [](int) { return 1.0f; }, 0, 128.0f},
        {"cosine at bin 5", [](int j) { return static_cast<float>(std::cos(2 * M_PI * 5 * j / 128)); }, 10, 64.0f},
        {"sine at bin 5", [](int j) { return static_cast<float>(std::sin(2 * M_PI * 5 * j / 128)); }, 11, 64.0f},
        {"alternating", [](int j) { return j % 2 ? -1.0f : 1.0f; }, 1, 128.0f},
    };
    for (const Row& r : rows) {
        float a[128];
        for (int j = 0; j < 128; ++j) a[j] = r.signal(j);
        LumRdft128_Forward(a);
        for (int i = 0; i < 128; ++i) EXPECT_NEAR(a[i], i == r.index ? r.value : 0.0f, 1e-4f) << r.name << " value " << i;
    }
}

TEST(LumRdft128Test, AgainstNumpyAndBack) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
    std::vector<float> x(128 * 8);
    for (auto& v : x) v = dist(rng);
    // For each block the script emits the largest bin magnitude and then 65 (re, im) pairs, 131
    // numbers in all, which is the stride used below.
    const std::vector<double> want = halvo::test::dsp::python(
        "for b in x.reshape(-1, 128):\n"
        "    s = np.fft.rfft(b)\n"
        "    out(np.abs(s).max())\n"
        "    out(np.column_stack([s.real, s.imag]))\n",
        halvo::test::dsp::joinNumbers(x));
    // Fatal, because the loop reads through raw pointers up to 8 * 131 values.
    ASSERT_EQ(want.size(), 8u * (1 + 65 * 2));
    for (int b = 0; b < 8; ++b) {
        const double* w = want.data() + b * 131;
        // Rounding error in a float transform grows with the largest bin, so the allowance is
        // relative to the block's peak; small bins could not meet one relative to themselves.
        const double tolerance = 1e-5 * w[0];
        const double* s = w + 1;  // bins 0..64 as (re, im)
        float a[128];
        std::copy(x.begin() + b * 128, x.begin() + (b + 1) * 128, a);
        LumRdft128_Forward(a);
        EXPECT_NEAR(a[0], s[0], tolerance);
        EXPECT_NEAR(a[1], s[128], tolerance);
        for (int k = 1; k < 64; ++k) {
            EXPECT_NEAR(a[2 * k], s[2 * k], tolerance) << "block " << b << " bin " << k;
            EXPECT_NEAR(a[2 * k + 1], -s[2 * k + 1], tolerance) << "block " << b << " bin " << k;
        }
        LumRdft128_Inverse(a);
        // Samples reach 32768 and come back 64 times larger, so the allowance is scaled the same
        // way, to about 21.
        for (int j = 0; j < 128; ++j) EXPECT_NEAR(a[j], 64.0 * x[b * 128 + j], 64.0 * 1e-5 * 32768) << j;
    }
}

struct Kernels {
    const char* name;
    LumRdft128Kernels kernels;
};
const Kernels kKernels[] = {{"plain", LumRdft128Kernels::Plain}, {"AVX2", LumRdft128Kernels::Avx2}};

// Leaves the widest kernels this processor has selected, as they were.
struct KernelsGuard {
    // Selecting a set the processor lacks returns false, and the plain one is then taken. Being a
    // destructor, this also runs when a test returns early.
    ~KernelsGuard() {
        if (!LumRdft128_SelectKernels(LumRdft128Kernels::Avx2)) LumRdft128_SelectKernels(LumRdft128Kernels::Plain);
    }
};

// The echo canceller's filter and suppressor see the same numbers from every
// form of the transform: over seeded blocks, both directions give the very
// float bits recorded from the plain form, on every instruction set this
// processor has, and so do the split forms, which must give the bits of the
// interleaved ones in their own layout.
TEST(LumRdft128Test, BothDirectionsGiveTheirRecordedResults) {
    LumRdft128_Init();
    KernelsGuard guard;
    for (const Kernels& k : kKernels) {
        if (!LumRdft128_SelectKernels(k.kernels)) {
            std::cout << "[ NOTE     ] no " << k.name << " on this processor\n";
            continue;
        }
        SCOPED_TRACE(k.name);
        // The digests hold only for this seed and this order of draws, so the seed is fixed, and
        // the generator restarts for each kernel set. Another draw inside the loop would change
        // all three digests.
        std::mt19937 rng(20261229u);
        halvo::test::ResultDigest forward, inverse, inverseArbitrary;
        int splitMismatches = 0;
        for (int block = 0; block < 3000; ++block) {
            const std::vector<int16_t> x = halvo::test::recordedBlock(rng, 128);
            float a[128];
            // Samples as the canceller hands them over, or scaled to a fraction of full scale.
            const float scale = block % 2 ? 1.0f : 1.0f / 32768.0f;
            for (int j = 0; j < 128; ++j) a[j] = static_cast<float>(x[j]) * scale;
            float even[64], odd[64], re[65], im[65];
            // The split inputs are copied out first, since the forward call overwrites a with the
            // spectrum.
            for (int i = 0; i < 64; ++i) {
                even[i] = a[2 * i];
                odd[i] = a[2 * i + 1];
            }
            LumRdft128_Forward(a);
            forward.add(a, 128);
            LumRdft128_ForwardSplit(even, odd, re, im);
            // Comparing bytes also tells -0.0 from 0.0, which != would not. The imaginary parts of
            // bins 0 and 64 have no slot in the packed layout and need only equal zero.
            splitMismatches += std::memcmp(&re[0], &a[0], 4) != 0 || std::memcmp(&re[64], &a[1], 4) != 0 ||
                               im[0] != 0.0f || im[64] != 0.0f;
            for (int q = 1; q < 64; ++q) {
                splitMismatches += std::memcmp(&re[q], &a[2 * q], 4) != 0 || std::memcmp(&im[q], &a[2 * q + 1], 4) != 0;
            }
            LumRdft128_InverseSplit(re, im, even, odd);
            LumRdft128_Inverse(a);
            inverse.add(a, 128);
            for (int i = 0; i < 64; ++i) {
                splitMismatches += std::memcmp(&even[i], &a[2 * i], 4) != 0 || std::memcmp(&odd[i], &a[2 * i + 1], 4) != 0;
            }
            // A spectrum that no forward call produced, so the inverse is also held to its bits on
            // input that is not a transform of samples.
            const std::vector<int16_t> s = halvo::test::recordedBlock(rng, 128);
            for (int j = 0; j < 128; ++j) a[j] = static_cast<float>(s[j]) * 0.37f;
            re[0] = a[0];
            re[64] = a[1];
            // The split inverse must ignore these two entries. If it read them, its output would
            // part from the interleaved one, which never receives them.
            im[0] = im[64] = 12345.0f;  // not part of the spectrum
            for (int q = 1; q < 64; ++q) {
                re[q] = a[2 * q];
                im[q] = a[2 * q + 1];
            }
            LumRdft128_Inverse(a);
            inverseArbitrary.add(a, 128);
            LumRdft128_InverseSplit(re, im, even, odd);
            for (int i = 0; i < 64; ++i) {
                splitMismatches += std::memcmp(&even[i], &a[2 * i], 4) != 0 || std::memcmp(&odd[i], &a[2 * i + 1], 4) != 0;
            }
        }
        EXPECT_EQ(forward.value(), 0x8e3684b2fb94882dull) << "forward: 0x" << std::hex << forward.value();
        EXPECT_EQ(inverse.value(), 0x71303be315f91d29ull) << "inverse: 0x" << std::hex << inverse.value();
        EXPECT_EQ(inverseArbitrary.value(), 0x3edf3eba59658794ull)
            << "inverse of arbitrary spectra: 0x" << std::hex << inverseArbitrary.value();
        EXPECT_EQ(splitMismatches, 0) << "values of the split forms that differ from the interleaved ones";
    }
}

// FFTW's r2c plan as a second, independent transform, in single precision
// like ours; I(k) is the negative of its imaginary part.
TEST(LumRdft128Test, AgainstFftw) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-32768.0f, 32767.0f);
    float* in = fftwf_alloc_real(128);
    fftwf_complex* out = fftwf_alloc_complex(65);
    // The plan is bound to these two buffers, so each round refills in and executes the same plan
    // again.
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(128, in, out, FFTW_ESTIMATE);
    ASSERT_NE(plan, nullptr);
    for (int b = 0; b < 50; ++b) {
        float a[128];
        for (int j = 0; j < 128; ++j) a[j] = in[j] = dist(rng);
        fftwf_execute(plan);
        LumRdft128_Forward(a);
        double peak = 0;
        // Takes the peak from FFTW's bins, so an error in the transform under test cannot widen
        // its own tolerance.
        for (int k = 0; k <= 64; ++k) peak = std::max(peak, std::hypot(double{out[k][0]}, double{out[k][1]}));
        const double tolerance = 1e-5 * peak;
        EXPECT_NEAR(a[0], out[0][0], tolerance);
        EXPECT_NEAR(a[1], out[64][0], tolerance);
        for (int k = 1; k < 64; ++k) {
            EXPECT_NEAR(a[2 * k], out[k][0], tolerance) << "bin " << k;
            EXPECT_NEAR(a[2 * k + 1], -out[k][1], tolerance) << "bin " << k;
        }
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

}  // namespace
