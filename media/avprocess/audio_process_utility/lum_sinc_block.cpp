#include "media/avprocess/audio_process_utility/lum_sinc_block.h"

#include <immintrin.h>
#include <speex/speex_resampler.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_kernel_choice.h"

namespace {

// The library's filter length and table step for the qualities taken here.
struct Quality {
    uint32_t taps;
    uint32_t oversample;
};
constexpr Quality kQualities[] = {{8, 4}, {16, 4}, {32, 4}};
// A filter longer than this is left to the library (ratios far above 16:1).
constexpr uint32_t kMaxTaps = 1024;

using V4 = float __attribute__((vector_size(16)));

V4 load4(const float* p) {
    V4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

V4 splat(float s) { return V4{s, s, s, s}; }

// The library's last steps: the lanes are added pairwise, then the float
// goes to a sample with rounding and saturation.
int16_t finish(V4 lanes) {
    const float s = (lanes[0] + lanes[2]) + (lanes[1] + lanes[3]);
    if (s < -32767.5f) return -32768;
    if (s > 32766.5f) return 32767;
    return static_cast<int16_t>(std::floor(0.5 + double(s)));
}

// Cubic weights of the four neighbouring table entries, in float with the
// last one in double, term for term as the library forms them.
void cubicWeights(float frac, float w[4]) {
    w[0] = -0.16667f * frac + 0.16667f * frac * frac * frac;
    w[1] = frac + 0.5f * frac * frac - 0.5f * frac * frac * frac;
    w[3] = -0.33333f * frac + 0.5f * frac * frac - 0.16667f * frac * frac * frac;
    w[2] = static_cast<float>(1. - w[0] - w[1] - w[3]);
}

// Where output k of a block starts reading, and the phase it reads at.
struct Step {
    uint32_t position;
    uint32_t phase;
};

std::vector<Step> steps(uint32_t num, uint32_t den, size_t count) {
    std::vector<Step> s(count);
    uint32_t position = 0, phase = 0;
    for (Step& step : s) {
        step = {position, phase};
        position += num / den;
        phase += num % den;
        if (phase >= den) {
            phase -= den;
            ++position;
        }
    }
    return s;
}

// Reads filter values back from a library state: output k of a fresh run,
// fed a unit impulse at tap j of its window and zeros elsewhere, is that
// tap's coefficient exactly (every other product is zero).
class Probe {
public:
    Probe(uint32_t num, uint32_t den, int quality, uint32_t taps) : taps_(taps), den_(den) {
        int err = 0;
        state_ = speex_resampler_init_frac(1, num, den, num, den, quality, &err);
        if (state_ && static_cast<uint32_t>(speex_resampler_get_input_latency(state_)) * 2 != taps) {
            speex_resampler_destroy(state_);
            state_ = nullptr;
        }
        // Past the first `taps` inputs, and then once round every phase.
        if (state_) steps_ = steps(num, den, static_cast<size_t>((uint64_t{taps} + 1) * den / num + 2 * uint64_t{den} + 8));
    }
    ~Probe() {
        if (state_) speex_resampler_destroy(state_);
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    bool ok() const { return state_ != nullptr; }
    // The first output at `phase` whose whole window lies in the input; -1 for none.
    long outputAt(uint32_t phase) const {
        for (size_t k = 0; k < steps_.size(); ++k)
            if (steps_[k].phase == phase && steps_[k].position + 1 >= taps_) return static_cast<long>(k);
        return -1;
    }
    bool value(long k, uint32_t tap, float* v) {
        const uint32_t position = steps_[static_cast<size_t>(k)].position;
        std::vector<float> in(position + 1, 0.0f), out(static_cast<size_t>(k) + 1, 0.0f);
        in[position + tap + 1 - taps_] = 1.0f;
        spx_uint32_t inLength = position + 1, outLength = static_cast<spx_uint32_t>(k) + 1;
        speex_resampler_reset_mem(state_);
        if (speex_resampler_process_float(state_, 0, in.data(), &inLength, out.data(), &outLength) != 0 ||
            outLength != static_cast<spx_uint32_t>(k) + 1)
            return false;
        *v = out.back();
        return true;
    }
    uint32_t den() const { return den_; }

private:
    SpeexResamplerState* state_ = nullptr;
    uint32_t taps_, den_;
    std::vector<Step> steps_;
};

}  // namespace

struct LumSincBlock {
    int inLength = 0, outLength = 0;
    uint32_t taps = 0, oversample = 0;
    bool direct = false;
    // Direct: one row of taps per phase. Interpolating: the oversampled
    // filter, four neighbouring entries per tap.
    std::vector<float> table;
    std::vector<uint32_t> position;  // per output: first input read (history included)
    std::vector<uint32_t> row;       // per output: its first table entry
    std::vector<V4> weights;         // per output, interpolating only
    std::vector<float> input;        // taps - 1 samples of history, the block, then padding
    bool holding = false;            // input holds a block taken, its end not yet history
    // Interpolating, on processors with AVX2: outputs go two to a register,
    // the first output's lanes reading input j of its window as the
    // second's read the input after it (one load from `spread`). A pair
    // whose second output starts d after its first reads its window from
    // step 1 - d on, so every pair runs steps pairFirst .. pairFirst +
    // pairSteps - 1, and an output's entries are zero at the steps outside
    // its window. Per pair of outputs k and k + 1: where its table of both
    // outputs' entries (eight floats per step) starts, and both outputs'
    // weights.
    bool pairs = false;
    int pairFirst = 0;
    uint32_t pairSteps = 0;
    std::vector<uint32_t> pairTable;
    std::vector<float> pairWeights;
    std::vector<float> pairTables;
    // Input p of the block held (history included) four times at 4 (p + 1),
    // made on the first request for outputs after each Take.
    std::vector<float> spread;
    bool spreadReady = false;
};

namespace {

bool portableOnly = false;

bool readDirect(LumSincBlock& b, uint32_t num, uint32_t den, int quality) {
    Probe probe(num, den, quality, b.taps);
    if (!probe.ok()) return false;
    b.table.assign(static_cast<size_t>(den) * b.taps, 0.0f);
    for (uint32_t phase = 0; phase < den; ++phase) {
        const long k = probe.outputAt(phase);
        if (k < 0) return false;
        for (uint32_t j = 0; j < b.taps; ++j)
            if (!probe.value(k, j, &b.table[static_cast<size_t>(phase) * b.taps + j])) return false;
    }
    return true;
}

// Outputs whose fractional phase is zero weigh only the third of their four
// entries, so each such output gives one entry per tap; across the
// `oversample` offsets they give every entry but the three at the ends,
// two of which lie outside the window (zero) and one of which mirrors the
// last. An upward ratio's filter does not depend on the ratio, so it is
// read from a ratio that has all those offsets.
bool readInterpolating(LumSincBlock& b, uint32_t num, uint32_t den, int quality) {
    const uint32_t os = b.oversample, n = b.taps;
    uint32_t probeNum = num, probeDen = den;
    if (num <= den) {
        probeNum = 1;
        probeDen = 2 * os;
    } else if (den % os != 0) {
        return false;
    }
    Probe probe(probeNum, probeDen, quality, n);
    if (!probe.ok()) return false;
    b.table.assign(static_cast<size_t>(n) * os + 8, 0.0f);
    for (uint32_t offset = 0; offset < os; ++offset) {
        const long k = probe.outputAt(offset * (probeDen / os));
        if (k < 0) return false;
        for (uint32_t j = 0; j < n; ++j)
            if (!probe.value(k, j, &b.table[os + 4 - offset + j * os])) return false;
    }
    b.table[4] = b.table[static_cast<size_t>(n) * os + 4];
    return true;
}

// The kernels compute outputs first .. last - 1 of the block held in x.
void runDirect(const LumSincBlock& b, const float* x, int16_t* out, size_t first, size_t last) {
    const uint32_t n = b.taps;
    auto dot = [&](size_t k, V4& a) {
        const float* t = b.table.data() + b.row[k];
        const float* s = x + b.position[k];
        for (uint32_t j = 0; j < n; j += 8) {
            a = a + load4(t + j) * load4(s + j);
            a = a + load4(t + j + 4) * load4(s + j + 4);
        }
    };
    size_t k = first;
    // Four outputs side by side: their sums do not wait on each other.
    for (; k + 4 <= last; k += 4) {
        V4 a0{}, a1{}, a2{}, a3{};
        const float* t0 = b.table.data() + b.row[k];
        const float* t1 = b.table.data() + b.row[k + 1];
        const float* t2 = b.table.data() + b.row[k + 2];
        const float* t3 = b.table.data() + b.row[k + 3];
        const float* s0 = x + b.position[k];
        const float* s1 = x + b.position[k + 1];
        const float* s2 = x + b.position[k + 2];
        const float* s3 = x + b.position[k + 3];
        for (uint32_t j = 0; j < n; j += 4) {
            a0 = a0 + load4(t0 + j) * load4(s0 + j);
            a1 = a1 + load4(t1 + j) * load4(s1 + j);
            a2 = a2 + load4(t2 + j) * load4(s2 + j);
            a3 = a3 + load4(t3 + j) * load4(s3 + j);
        }
        out[k] = finish(a0);
        out[k + 1] = finish(a1);
        out[k + 2] = finish(a2);
        out[k + 3] = finish(a3);
    }
    for (; k < last; ++k) {
        V4 a{};
        dot(k, a);
        out[k] = finish(a);
    }
}

void runInterpolating(const LumSincBlock& b, const float* x, int16_t* out, size_t first, size_t last) {
    const uint32_t n = b.taps, os = b.oversample;
    size_t k = first;
    for (; k + 4 <= last; k += 4) {
        V4 a0{}, a1{}, a2{}, a3{};
        const float* t0 = b.table.data() + b.row[k];
        const float* t1 = b.table.data() + b.row[k + 1];
        const float* t2 = b.table.data() + b.row[k + 2];
        const float* t3 = b.table.data() + b.row[k + 3];
        const float* s0 = x + b.position[k];
        const float* s1 = x + b.position[k + 1];
        const float* s2 = x + b.position[k + 2];
        const float* s3 = x + b.position[k + 3];
        for (uint32_t j = 0; j < n; ++j) {
            a0 = a0 + splat(s0[j]) * load4(t0 + j * os);
            a1 = a1 + splat(s1[j]) * load4(t1 + j * os);
            a2 = a2 + splat(s2[j]) * load4(t2 + j * os);
            a3 = a3 + splat(s3[j]) * load4(t3 + j * os);
        }
        out[k] = finish(a0 * b.weights[k]);
        out[k + 1] = finish(a1 * b.weights[k + 1]);
        out[k + 2] = finish(a2 * b.weights[k + 2]);
        out[k + 3] = finish(a3 * b.weights[k + 3]);
    }
    for (; k < last; ++k) {
        V4 a{};
        const float* t = b.table.data() + b.row[k];
        const float* s = x + b.position[k];
        for (uint32_t j = 0; j < n; ++j) a = a + splat(s[j]) * load4(t + j * os);
        out[k] = finish(a * b.weights[k]);
    }
}

// A pair's second output must start fewer than four after its first (else
// the portable kernel does the job).
constexpr uint32_t kPairReach = 4;

// The steps outside an output's window add products x 0 = +-0 to its
// sums, which change none of them: a sum that starts at +0 is never -0
// (two values of opposite sign that cancel give +0), and adding +-0 to any
// other value leaves it as it is.
void buildPairs(LumSincBlock& b) {
    const uint32_t n = b.taps, os = b.oversample;
    const size_t pairCount = static_cast<size_t>(b.outLength) / 2;
    uint32_t lowest = 1, highest = 1;
    for (size_t p = 0; p < pairCount; ++p) {
        const uint32_t delta = b.position[2 * p + 1] - b.position[2 * p];
        if (delta >= kPairReach) return;
        lowest = std::min(lowest, delta);
        highest = std::max(highest, delta);
    }
    // The first output reads tap j at step j, the second tap j + 1 - delta.
    b.pairFirst = static_cast<int>(lowest) - 1;
    b.pairSteps = n + highest - lowest;
    const size_t tableFloats = size_t{b.pairSteps} * 8;
    // One table per pair of offsets and distance: the rows of the table are
    // os + 2 - offset.
    b.pairTables.assign(static_cast<size_t>(os) * os * kPairReach * tableFloats, 0.0f);
    for (uint32_t first = 0; first < os; ++first)
        for (uint32_t second = 0; second < os; ++second)
            for (uint32_t delta = lowest; delta <= highest; ++delta) {
                float* t = b.pairTables.data() + ((static_cast<size_t>(first) * os + second) * kPairReach + delta) * tableFloats;
                for (uint32_t step = 0; step < b.pairSteps; ++step) {
                    const long j = b.pairFirst + static_cast<long>(step), j2 = j + 1 - static_cast<long>(delta);
                    for (uint32_t l = 0; l < 4; ++l) {
                        if (j >= 0 && j < static_cast<long>(n)) t[8 * step + l] = b.table[os + 2 - first + static_cast<size_t>(j) * os + l];
                        if (j2 >= 0 && j2 < static_cast<long>(n)) t[8 * step + 4 + l] = b.table[os + 2 - second + static_cast<size_t>(j2) * os + l];
                    }
                }
            }
    b.pairTable.resize(pairCount);
    b.pairWeights.resize(pairCount * 8);
    for (size_t p = 0; p < pairCount; ++p) {
        const size_t k = 2 * p;
        const uint32_t delta = b.position[k + 1] - b.position[k];
        const uint32_t first = os + 2 - b.row[k], second = os + 2 - b.row[k + 1];
        b.pairTable[p] = static_cast<uint32_t>(((first * os + second) * kPairReach + delta) * tableFloats);
        std::memcpy(&b.pairWeights[8 * p], &b.weights[k], sizeof(V4));
        std::memcpy(&b.pairWeights[8 * p + 4], &b.weights[k + 1], sizeof(V4));
    }
    // Read from one before the first input to several past the last.
    b.spread.assign((b.taps + static_cast<size_t>(b.inLength) + kPairReach + 2) * 4, 0.0f);
    b.pairs = true;
}

__attribute__((target("avx2"))) void spreadInputs(LumSincBlock& b, const float* x) {
    const size_t count = b.taps - 1 + static_cast<size_t>(b.inLength);
    float* to = b.spread.data() + 4;
    const __m256i firstTwo = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1), lastTwo = _mm256_setr_epi32(2, 2, 2, 2, 3, 3, 3, 3);
    // Four at a time: x holds padding past the block.
    for (size_t p = 0; p < count; p += 4) {
        const __m256 v = _mm256_castps128_ps256(_mm_loadu_ps(x + p));
        _mm256_storeu_ps(to + 4 * p, _mm256_permutevar8x32_ps(v, firstTwo));
        _mm256_storeu_ps(to + 4 * p + 8, _mm256_permutevar8x32_ps(v, lastTwo));
    }
    b.spreadReady = true;
}

// A pair's two outputs from its lanes, as finish() makes them.
__attribute__((target("avx2"))) inline void finishPair(const LumSincBlock& b, __m256 a, size_t p, int16_t* out) {
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_mul_ps(a, _mm256_loadu_ps(&b.pairWeights[8 * p])));
    out[0] = finish(V4{lanes[0], lanes[1], lanes[2], lanes[3]});
    out[1] = finish(V4{lanes[4], lanes[5], lanes[6], lanes[7]});
}

// The lanes of each of four pairs weighted and added pairwise as finish()
// adds them, then rounded and saturated as finish() does, into out[0..7]:
// clamping first changes no result, and adding the half in double keeps a
// sum just under one half from rounding up to one.
__attribute__((target("avx2"))) inline void finishFourPairs(const LumSincBlock& b, const __m256* a, size_t p,
                                                             int16_t* out) {
    __m256 u[4];
    for (size_t q = 0; q < 4; ++q) {
        const __m256 r = _mm256_mul_ps(a[q], _mm256_loadu_ps(&b.pairWeights[8 * (p + q)]));
        const __m256 t = _mm256_add_ps(r, _mm256_permute_ps(r, _MM_SHUFFLE(1, 0, 3, 2)));  // r0 + r2, r1 + r3
        u[q] = _mm256_add_ps(t, _mm256_permute_ps(t, _MM_SHUFFLE(2, 3, 0, 1)));           // (r0 + r2) + (r1 + r3)
    }
    // Lane 0 of u[q] is output 2q, lane 4 output 2q + 1: bring them in order.
    const __m256 z = _mm256_shuffle_ps(_mm256_unpacklo_ps(u[0], u[1]), _mm256_unpacklo_ps(u[2], u[3]),
                                       _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 sums = _mm256_permutevar8x32_ps(z, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    const __m256 clamped = _mm256_min_ps(_mm256_max_ps(sums, _mm256_set1_ps(-32768.0f)), _mm256_set1_ps(32767.0f));
    const __m256d half = _mm256_set1_pd(0.5);
    const __m256d low = _mm256_floor_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(clamped)), half));
    const __m256d high = _mm256_floor_pd(_mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(clamped, 1)), half));
    const __m128i samples = _mm_packs_epi32(_mm256_cvttpd_epi32(low), _mm256_cvttpd_epi32(high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), samples);
}

// Where pair p's inputs start in the spread block.
inline const float* pairInputs(const LumSincBlock& b, size_t p) {
    return b.spread.data() + 4 * static_cast<std::ptrdiff_t>(long{b.position[2 * p]} + b.pairFirst + 1);
}

// Four pairs in flight: their sums and pointers stay in registers, which
// on the processors measured outweighs more sums in flight (six or eight
// pairs took 10-15 % longer).
constexpr size_t kPairs = 4;

// Outputs 2p .. 2p + 2 kPairs - 1 into out[0..2 kPairs - 1].
__attribute__((target("avx2"))) inline void pairGroup(const LumSincBlock& b, size_t p, int16_t* out) {
    const uint32_t n = b.pairSteps;
    const float* s[kPairs];
    const float* t[kPairs];
    __m256 a[kPairs];
    for (size_t q = 0; q < kPairs; ++q) {
        s[q] = pairInputs(b, p + q);
        t[q] = b.pairTables.data() + b.pairTable[p + q];
        a[q] = _mm256_setzero_ps();
    }
    for (uint32_t j = 0; j < n; ++j)
        for (size_t q = 0; q < kPairs; ++q)
            a[q] = _mm256_add_ps(a[q], _mm256_mul_ps(_mm256_loadu_ps(s[q] + 4 * j), _mm256_loadu_ps(t[q] + 8 * j)));
    finishFourPairs(b, a, p, out);
}

// Each lane takes the same products and sums, in the same order, as in
// runInterpolating; only the outputs share registers. Outputs are made a
// group of pairs at a time; a group that reaches outside first .. last - 1
// (an odd end, or the block's last pairs taken again) is made aside and
// only the outputs asked for are copied, as each is the same however made.
__attribute__((target("avx2"))) void runInterpolatingAvx2(LumSincBlock& b, const float* x, int16_t* out,
                                                          size_t first, size_t last) {
    if (!b.spreadReady) spreadInputs(b, x);
    const size_t pairCount = static_cast<size_t>(b.outLength) / 2;
    // An odd block's last output has no pair.
    const size_t paired = std::min(last, 2 * pairCount);
    if (pairCount >= kPairs) {
        for (size_t p = first / 2; 2 * p < paired; p += kPairs) {
            const size_t g = std::min(p, pairCount - kPairs);
            if (2 * g >= first && 2 * (g + kPairs) <= paired) {
                pairGroup(b, g, out + 2 * g);
                continue;
            }
            int16_t aside[2 * kPairs];
            pairGroup(b, g, aside);
            for (size_t k = std::max(first, 2 * g); k < std::min(paired, 2 * (g + kPairs)); ++k) out[k] = aside[k - 2 * g];
        }
    } else {
        if (first % 2 != 0 && first < paired) {
            runInterpolating(b, x, out, first, first + 1);
            ++first;
        }
        const uint32_t n = b.pairSteps;
        for (; first + 2 <= paired; first += 2) {
            const size_t p = first / 2;
            const float* s0 = pairInputs(b, p);
            const float* t0 = b.pairTables.data() + b.pairTable[p];
            __m256 a0 = _mm256_setzero_ps();
            for (uint32_t j = 0; j < n; ++j) a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(s0 + 4 * j), _mm256_loadu_ps(t0 + 8 * j)));
            finishPair(b, a0, p, out + first);
        }
    }
    const size_t done = pairCount >= kPairs ? std::max(first, paired) : first;
    if (done < last) runInterpolating(b, x, out, done, last);
}


}  // namespace

namespace {

// A few blocks of full-scale noise through both: a library built to sum in
// another order (or in fixed point) is then left to do the job itself.
// Leaves the object as created.
bool sameAsLibrary(LumSincBlock& b, uint32_t num, uint32_t den, int quality) {
    int err = 0;
    SpeexResamplerState* state = speex_resampler_init_frac(1, num, den, num, den, quality, &err);
    if (!state) return false;
    std::vector<int16_t> in(static_cast<size_t>(b.inLength)), want(static_cast<size_t>(b.outLength)), got(want.size());
    uint32_t noise = 0x2545f491u;
    bool same = true;
    for (int block = 0; block < 3 && same; ++block) {
        for (int16_t& v : in) {
            noise = noise * 1664525u + 1013904223u;
            v = static_cast<int16_t>(noise >> 16);
        }
        spx_uint32_t inCount = static_cast<spx_uint32_t>(b.inLength), outCount = static_cast<spx_uint32_t>(b.outLength);
        same = speex_resampler_process_int(state, 0, in.data(), &inCount, want.data(), &outCount) == 0 &&
               inCount == in.size() && outCount == want.size() && LumSincBlock_Process(&b, in.data(), got.data()) == 0 &&
               got == want;
    }
    speex_resampler_destroy(state);
    std::fill(b.input.begin(), b.input.end(), 0.0f);
    b.holding = false;
    b.spreadReady = false;
    return same;
}

}  // namespace

LumSincBlock* LumSincBlock_Create(int inLength, int outLength, int quality) {
    if (inLength <= 0 || outLength <= 0 || quality < 0 || quality > 2) return nullptr;
    const uint32_t g = std::gcd(static_cast<uint32_t>(inLength), static_cast<uint32_t>(outLength));
    const uint32_t num = static_cast<uint32_t>(inLength) / g, den = static_cast<uint32_t>(outLength) / g;
    // The filter the library builds for this ratio: longer, and with a
    // coarser table, the further it goes down.
    uint64_t taps = kQualities[quality].taps;
    uint32_t os = kQualities[quality].oversample;
    if (num > den) {
        taps = taps * num / den;
        taps = ((taps - 1) & ~uint64_t{7}) + 8;
        for (uint32_t times : {2u, 4u, 8u, 16u})
            if (uint64_t{times} * den < num) os >>= 1;
        os = std::max(os, 1u);
    }
    if (taps > kMaxTaps) return nullptr;
    auto b = std::make_unique<LumSincBlock>();
    b->inLength = inLength;
    b->outLength = outLength;
    b->taps = static_cast<uint32_t>(taps);
    b->oversample = os;
    b->direct = taps * den <= taps * os + 8;
    if (!(b->direct ? readDirect(*b, num, den, quality) : readInterpolating(*b, num, den, quality))) return nullptr;
    const std::vector<Step> s = steps(num, den, static_cast<size_t>(outLength));
    b->position.resize(s.size());
    b->row.resize(s.size());
    if (!b->direct) b->weights.resize(s.size());
    for (size_t k = 0; k < s.size(); ++k) {
        b->position[k] = s[k].position;
        if (b->direct) {
            b->row[k] = s[k].phase * b->taps;
        } else {
            const uint32_t offset = s[k].phase * os / den;
            b->row[k] = os + 2 - offset;
            float w[4];
            cubicWeights(static_cast<float>((s[k].phase * os) % den) / static_cast<float>(den), w);
            b->weights[k] = V4{w[0], w[1], w[2], w[3]};
        }
    }
    if (!b->direct && LumCpu_HaveAvx2()) buildPairs(*b);
    b->input.assign(b->taps - 1 + static_cast<size_t>(inLength) + kPairReach, 0.0f);
    if (!sameAsLibrary(*b, num, den, quality)) return nullptr;
    return b.release();
}

void LumSincBlock_Free(LumSincBlock* block) { delete block; }

int LumSincBlock_Take(LumSincBlock* b, const int16_t* in) {
    if (!b || !in) return -1;
    const size_t history = b->taps - 1;
    float* x = b->input.data();
    if (b->holding) std::memmove(x, x + b->inLength, sizeof(float) * history);
    for (int i = 0; i < b->inLength; ++i) x[history + static_cast<size_t>(i)] = in[i];
    b->holding = true;
    b->spreadReady = false;
    return 0;
}

int LumSincBlock_Outputs(LumSincBlock* b, int first, int count, int16_t* out) {
    if (!b || !out || !b->holding || first < 0 || count < 0 || count > b->outLength - first) return -1;
    const size_t from = static_cast<size_t>(first), to = from + static_cast<size_t>(count);
    const float* x = b->input.data();
    if (b->direct)
        runDirect(*b, x, out, from, to);
    else if (b->pairs && !portableOnly)
        runInterpolatingAvx2(*b, x, out, from, to);
    else
        runInterpolating(*b, x, out, from, to);
    return 0;
}

int LumSincBlock_Process(LumSincBlock* b, const int16_t* in, int16_t* out) {
    if (!b || !in || !out) return -1;
    LumSincBlock_Take(b, in);
    return LumSincBlock_Outputs(b, 0, b->outLength, out);
}

void LumSincBlock_UsePortableKernels(bool portable) { portableOnly = portable; }
