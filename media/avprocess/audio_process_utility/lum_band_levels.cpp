/*
 * Turns a run of samples into display bands in two stages. The first works on local arrays: it
 * windows overlapping frames, averages their power per bin, smooths across neighbouring bins and
 * converts to decibels. The second takes the lock, blends those levels into the process-wide
 * gState and spreads the result over the output bands. A failed transform returns before the
 * second stage, so neither gState nor the bands change.
 */
#include "media/avprocess/audio_process_utility/lum_band_levels.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>
#include <random>

#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

namespace {

constexpr int kFrame = 256;
constexpr int kHop = 64;
constexpr int kBins = kFrame / 2 + 1;  // 129
constexpr int kOrder = 8;
constexpr int kSmoothRadius = 5;
constexpr double kPowerScale = 0.000434;

// Periodic Hann window in Q14, its rising half: W[n] = trunc(16384 sin^2(pi n / 256)).
struct Window {
    int16_t half[kFrame / 2 + 1];
    Window() {
        for (int n = 0; n <= kFrame / 2; ++n) {
            const double s = std::sin(M_PI * n / kFrame);
            half[n] = static_cast<int16_t>(16384.0 * s * s);
        }
    }
    // Symmetry supplies the falling half: at(200) reads half[56].
    int32_t at(int n) const { return n <= kFrame / 2 ? half[n] : half[kFrame - n]; }
};

const Window& window() {
    static const Window w;
    return w;
}

// The process-wide smoothing state and its lock.
std::mutex& stateMutex() {
    static std::mutex m;
    return m;
}
double gState[kBins];

}  // namespace

int LumSpectrum_Transform(const int16_t* block, int16_t* out) {
    if (!block || !out) return -1;
    return LumFft_RealForward(kOrder, block, out) < 0 ? -1 : 0;
}

void LumSpectrum_Reset() {
    std::lock_guard<std::mutex> lock(stateMutex());
    std::fill(std::begin(gState), std::end(gState), 0.0);
}

int LumSpectrum_Analyse(const int16_t* samples, unsigned count, double* bands) {
    if (!samples || !bands || count < static_cast<unsigned>(kFrame)) return -1;
    // 192 is kFrame - kHop, so 256 samples give 1 frame and 320 give 2; up to 63 trailing samples
    // are ignored.
    const int frames = static_cast<int>((count - 192) / kHop);
    double power[kBins] = {};
    int16_t windowed[kFrame];
    int16_t spectrum[kFrame + 2];
    const Window& w = window();
    for (int f = 0; f < frames; ++f) {
        const int16_t* x = samples + f * kHop;
        for (int n = 0; n < kFrame; ++n) {
            windowed[n] = static_cast<int16_t>((static_cast<int32_t>(x[n]) * w.at(n) + 8192) >> 14);
        }
        if (LumFft_RealForward(kOrder, windowed, spectrum) < 0) return -1;
        for (int k = 0; k < kBins; ++k) {
            const double re = spectrum[2 * k];
            const double im = spectrum[2 * k + 1];
            // Bins 0 and 128 have no mirror image in a real signal's spectrum; the others stand
            // for two conjugate bins and count twice.
            const double edge = (k == 0 || k == kBins - 1) ? 1.0 : 2.0;
            power[k] += (re * re + im * im) * kPowerScale * edge / frames;
        }
    }
    double level[kBins];
    bool active = false;
    for (int k = 0; k < kBins; ++k) {
        // The range shrinks at the ends, so the divisor below must too: bin 0 averages the 6 bins
        // 0 to 5.
        const int a = std::max(k - kSmoothRadius, 0);
        const int b = std::min(k + kSmoothRadius, kBins - 1);
        double sum = 0;
        for (int i = a; i <= b; ++i) sum += power[i];
        // The 1e-8 keeps the logarithm finite for silence, which gives -80 dB and is then clamped
        // to 0.
        level[k] = std::max(0.0, 10.0 * std::log10(sum / (b - a + 1) + 1e-8));
        if (level[k] > 1) active = true;
    }

    std::lock_guard<std::mutex> lock(stateMutex());
    // The ripple only has to vary from bin to bin; reseeding each second
    // keeps it steady within a second.
    std::minstd_rand random(static_cast<unsigned>(std::time(nullptr)));
    for (int k = 0; k < kBins; ++k) {
        const unsigned r1 = static_cast<unsigned>(random());
        const unsigned r2 = static_cast<unsigned>(random());
        if (active) {
            const double ripple = (r1 % 10 + 1) * 0.2 * std::sin(k * 6.28318 / (r2 % 20 + 5));
            // The ripple can be negative, hence the clamp. Without sound the state just decays by
            // a quarter per call: 40, 30, 22.5.
            gState[k] = std::max(0.0, 0.25 * (level[k] + ripple) + 0.75 * gState[k]);
        } else {
            gState[k] = 0.25 * level[k] + 0.75 * gState[k];
        }
    }
    int written = 0;
    for (int k = 0; k < kBins && written < kLumSpectrumBands; ++k) {
        // Bins 0 to 31 yield 96 bands, 32 to 63 yield 32, and the multiples of ten outside that
        // range (0 to 30, 70 to 120) yield 10: 138 in total.
        if (k <= 31) {
            const double values[3] = {gState[k], (gState[k] + gState[k + 1]) / 2,
                                      (gState[k] + gState[k + 1] + gState[k + 2]) / 3};
            for (double v : values) {
                if (written < kLumSpectrumBands) bands[written++] = v;
            }
        }
        if (((k >= 32 && k <= 63) || k % 10 == 0) && written < kLumSpectrumBands) bands[written++] = gState[k];
    }
    return 0;
}
