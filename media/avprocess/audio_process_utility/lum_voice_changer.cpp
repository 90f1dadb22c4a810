#include "media/avprocess/audio_process_utility/lum_voice_changer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

#include "media/avprocess/audio_process_utility/lum_kernel_choice.h"
#include "media/avprocess/audio_process_utility/lum_sample_fifo.h"
#include "media/avprocess/audio_process_utility/lum_sinc_block.h"
#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"
#include "media/avprocess/audio_process_utility/lum_spl.h"
#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

namespace {

constexpr int kFifo = 2048;
constexpr int kStartupCalls = 4;
constexpr int kEnvelopeShift = 10;  // bins the warped envelope moves down by
constexpr int kFirstCorrected = 9;
constexpr int kDelayHops = 16;

}  // namespace

struct LumVoiceChangerInst {
    int rate;
    int hop, frame, order, bins, delayLength, analysisLength;
    float ratio;
    int resampled;  // G
    float warp;
    int warpedBins;  // K'
    int workLength;  // max(K, K')
    const int16_t* analysisWindow;
    const int16_t* fadeWindow;
    float b0, b1, b2, a1, a2;
    int16_t* tail;
    // The delay line is `delayLength` samples from `delay` on, in a store
    // with room for kDelayHops more hops after it, so that it moves down
    // once per kDelayHops hops instead of on every hop.
    int16_t* delayStore;
    int16_t* delay;
    int16_t* unshifted;
    int16_t* shifted;
    int16_t* segment;
    float* correlation;
    int16_t* tailHigh;  // tail >> 8, and tail & 0xff, for the alignment
    int16_t* tailLow;
    int16_t* spectrumO;
    int16_t* spectrumS;
    int32_t* envelopeO;
    int32_t* envelopeS;
    int16_t* envelopeIn;
    int16_t* work;
    int16_t* synthesis;
    int16_t* hopOut;
    int16_t* block;
    // Each hop resamples blocks of the same two lengths, so a block
    // resampler does it where it can; the general one otherwise.
    LumSincBlock* pitchBlock;
    LumSincBlock* envelopeBlock;
    int envelopeFirst, envelopeCount;  // the warped envelope's bins that are read
    LumSincResampler* pitch;
    LumSincResampler* envelope;
    LumSampleFifo* input;
    LumSampleFifo* output;
    float x1, x2, y1, y2;  // post-filter: halved inputs and outputs
    int startup;
};

namespace {

struct Tables {
    int16_t analysis8k[65], analysis16k[129];
    int16_t fade8k[129], fade16k[257];
};

const Tables& tables() {
    static const Tables t = [] {
        Tables v{};
        for (int i = 0; i <= 64; ++i) v.analysis8k[i] = static_cast<int16_t>(std::lround(16384 * std::sin(M_PI * i / 129)));
        v.analysis8k[64] = 16384;
        for (int i = 0; i <= 128; ++i)
            v.analysis16k[i] = static_cast<int16_t>(std::min(16384L, std::lround(16384 * std::sin(M_PI * i / 257))));
        for (int i = 0; i <= 128; ++i) v.fade8k[i] = static_cast<int16_t>(std::lround(16384 * std::pow(std::sin(M_PI * i / 128), 2)));
        for (int i = 0; i <= 256; ++i) v.fade16k[i] = static_cast<int16_t>(std::lround(16384 * std::pow(std::sin(M_PI * i / 256), 2)));
        return v;
    }();
    return t;
}

template <typename T>
T* alloc(size_t n) {
    return static_cast<T*>(std::calloc(n, sizeof(T)));
}

// The hop's steps are inlined into a plain and an AVX2 form of the hop (see
// hop()), so that their loops run in the wider lanes where there are some;
// the same integer and float operations either way (no contraction).
#define LUM_HOP_STEP inline __attribute__((always_inline))

// Normalises, windows and transforms one frame; returns the shift or -1.
LUM_HOP_STEP int analyse(LumVoiceChangerInst* v, int16_t* frame, int16_t* spectrum) {
    const int16_t peak = LumFft_MaxAbs(frame, v->frame);
    const int e = peak == 0 ? 0 : LumSpl_Norm16(peak);
    if (LumFft_ShiftLeft(frame, frame, v->frame, e) != 0) return -1;
    const int half = v->frame / 2;
    for (int k = 0; k < half; ++k) {
        frame[k] = static_cast<int16_t>((int32_t{frame[k]} * v->analysisWindow[k] + 8192) >> 14);
        frame[half + k] = static_cast<int16_t>((int32_t{frame[half + k]} * v->analysisWindow[half - k] + 8192) >> 14);
    }
    if (LumFft_RealForward(v->order, frame, spectrum) < 0) return -1;
    return e;
}

// a > b for unsigned 32-bit lanes (sign holds the top bit in every lane).
__attribute__((target("avx2"))) inline __m256i above(__m256i a, __m256i b, __m256i sign) {
    return _mm256_cmpgt_epi32(_mm256_xor_si256(a, sign), _mm256_xor_si256(b, sign));
}

// Magnitudes of bins 0 .. count - 1 of a packed spectrum eight at a time:
// the root of the exact power (at most 2^31, as an unsigned 32-bit value)
// from a float estimate, within one of the floor of the exact root, moved
// onto it by exact integer tests. The double root of the plain form is that
// floor too: no power below 2^53 has a root that close under a whole number.
// Returns the first bin left.
__attribute__((target("avx2"))) inline int magnitudesAvx2(const int16_t* spectrum, int count, int32_t* raw) {
    const __m256i sign = _mm256_set1_epi32(static_cast<int>(0x80000000u)), one = _mm256_set1_epi32(1);
    int i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i bins = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(spectrum + 2 * i));
        const __m256i power = _mm256_madd_epi16(bins, bins);  // wraps only at 2^31, read unsigned
        const __m256 re = _mm256_cvtepi32_ps(_mm256_srai_epi32(_mm256_slli_epi32(bins, 16), 16));
        const __m256 im = _mm256_cvtepi32_ps(_mm256_srai_epi32(bins, 16));
        __m256i root = _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(re, re), _mm256_mul_ps(im, im))));
        root = _mm256_add_epi32(root, above(_mm256_mullo_epi32(root, root), power, sign));  // too large: one less
        const __m256i next = _mm256_add_epi32(root, one);
        root = _mm256_sub_epi32(root, _mm256_andnot_si256(above(_mm256_mullo_epi32(next, next), power, sign), _mm256_set1_epi32(-1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(raw + i), root);
    }
    return i;
}

// Magnitudes of a packed spectrum, smoothed over three bins.
template <bool kAvx2>
LUM_HOP_STEP void envelopeOf(const int16_t* spectrum, int bins, int32_t* raw, int32_t* smooth) {
    int first = 0;
    if constexpr (kAvx2) first = magnitudesAvx2(spectrum, bins, raw);
    for (int i = first; i < bins; ++i) {
        const double re = spectrum[2 * i], im = spectrum[2 * i + 1];
        raw[i] = static_cast<int32_t>(std::sqrt(re * re + im * im));
    }
    smooth[0] = (raw[0] + raw[1]) / 2;
    for (int i = 1; i < bins - 1; ++i) smooth[i] = (raw[i - 1] + raw[i] + raw[i + 1]) / 3;
    smooth[bins - 1] = (raw[bins - 2] + raw[bins - 1]) / 2;
}

// The bins of the warped envelope (of `warped` bins, from `bins`) that the
// correction reads, moved down by kEnvelopeShift or in place, as a range.
void envelopeReads(int bins, int warped, int* first, int* count) {
    const int moved = std::min(warped, bins - kEnvelopeShift), last = std::min(warped, bins);
    int lo = warped, hi = 0;
    if (std::min(last, moved) > kFirstCorrected) {
        lo = std::min(lo, kFirstCorrected + kEnvelopeShift);
        hi = std::max(hi, std::min(last, moved) + kEnvelopeShift);
    }
    if (last > std::max(kFirstCorrected, moved)) {
        lo = std::min(lo, std::max(kFirstCorrected, moved));
        hi = std::max(hi, last);
    }
    hi = std::min(hi, warped);
    *first = std::min(lo, hi);
    *count = hi - *first;
}

// Bins first .. last - 1 of the shifted spectrum toward the warped envelope
// in work. Bins with too little energy of their own keep their values.
// Clamping before the conversion, which truncates, gives what truncating
// and then clamping gives.
LUM_HOP_STEP void correct(LumVoiceChangerInst* v, int first, int last) {
    for (int k = first; k < last; ++k) {
        const int32_t es = v->envelopeS[k];
        const bool kept = es <= 8;
        const float g = float(v->work[k]) / float(kept ? 1 : es);
        for (int part = 0; part < 2; ++part) {
            const int16_t old = v->spectrumS[2 * k + part];
            const float t = std::min(16383.0f, std::max(-16384.0f, float(old) * g + 0.5f));
            v->spectrumS[2 * k + part] = kept ? old : static_cast<int16_t>(static_cast<int32_t>(t));
        }
    }
}

// A part of eight bins times their gains, rounded and clamped as in correct().
__attribute__((target("avx2"))) inline __m256i correctPart(__m256i part, __m256 g) {
    const __m256 t = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(part), g), _mm256_set1_ps(0.5f));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(-16384.0f)), _mm256_set1_ps(16383.0f)));
}

// correct() eight bins at a time, the (real, imaginary) pairs as 32-bit
// lanes, with the same float steps; returns the first bin left.
__attribute__((target("avx2"))) inline int correctAvx2(LumVoiceChangerInst* v, int first, int last) {
    const __m256i nine = _mm256_set1_epi32(9), one = _mm256_set1_epi32(1);
    int k = first;
    for (; k + 8 <= last; k += 8) {
        const __m256i es = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v->envelopeS + k));
        const __m256i kept = _mm256_cmpgt_epi32(nine, es);
        const __m256 target = _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v->work + k))));
        const __m256 g = _mm256_div_ps(target, _mm256_cvtepi32_ps(_mm256_blendv_epi8(es, one, kept)));
        int16_t* bins = v->spectrumS + 2 * k;
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bins));
        const __m256i re = correctPart(_mm256_srai_epi32(_mm256_slli_epi32(old, 16), 16), g);
        const __m256i im = correctPart(_mm256_srai_epi32(old, 16), g);
        const __m256i made = _mm256_blend_epi16(re, _mm256_slli_epi32(im, 16), 0xAA);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(bins), _mm256_blendv_epi8(made, old, kept));
    }
    return k;
}

// The first lag of the largest correlation.
inline int bestLag(const float* correlation, int n) {
    int d = 0;
    float best = correlation[0];
    for (int i = 1; i < n; ++i) {
        if (correlation[i] > best) {
            best = correlation[i];
            d = i;
        }
    }
    return d;
}

// The same from the largest value, then the first lag that has it (n is a
// multiple of eight; the sums are whole numbers, never NaN or -0).
__attribute__((target("avx2"))) inline int bestLagAvx2(const float* correlation, int n) {
    __m256 top = _mm256_loadu_ps(correlation);
    for (int i = 8; i < n; i += 8) top = _mm256_max_ps(top, _mm256_loadu_ps(correlation + i));
    top = _mm256_max_ps(top, _mm256_permute2f128_ps(top, top, 1));
    top = _mm256_max_ps(top, _mm256_permute_ps(top, _MM_SHUFFLE(1, 0, 3, 2)));
    top = _mm256_max_ps(top, _mm256_permute_ps(top, _MM_SHUFFLE(2, 3, 0, 1)));
    for (int i = 0; i < n; i += 8) {
        const int found = _mm256_movemask_ps(_mm256_cmp_ps(_mm256_loadu_ps(correlation + i), top, _CMP_EQ_OQ));
        if (found) return i + __builtin_ctz(static_cast<unsigned>(found));
    }
    return 0;
}

// correlation[i] = sum over j < n of segment[i + j] * (256 * high[j] + low[j]),
// as the nearest float to the exact sum.
inline __attribute__((always_inline)) void correlateBody(const int16_t* segment, const int16_t* high,
                                                         const int16_t* low, int n, float* correlation) {
    for (int i = 0; i < n; ++i) {
        const int16_t* r = segment + i;
        int32_t sumHigh = 0, sumLow = 0;
        for (int j = 0; j < n; ++j) {
            sumHigh += int32_t{r[j]} * high[j];
            sumLow += int32_t{r[j]} * low[j];
        }
        correlation[i] = static_cast<float>(int64_t{sumHigh} * 256 + sumLow);
    }
}

void correlatePortable(const int16_t* segment, const int16_t* high, const int16_t* low, int n, float* correlation) {
    correlateBody(segment, high, low, n, correlation);
}

__attribute__((target("avx2"))) inline __m256i load16(const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The lanes of v[0..3], each vector's added up, as four 32-bit values.
__attribute__((target("avx2"))) inline __m128i laneSums(const __m256i* v) {
    const __m256i h = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
    return _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
}

// Four lags at a time (n is a multiple of 16), each 32-bit lane of a sum
// exact as in correlateBody, the lanes added in one tree for all four; the
// float of sumHigh 256 + sumLow is rounded once from the exact double.
__attribute__((target("avx2"))) void correlateAvx2(const int16_t* segment, const int16_t* high, const int16_t* low,
                                                   int n, float* correlation) {
    for (int i = 0; i < n; i += 4) {
        __m256i sumHigh[4], sumLow[4];
        for (int q = 0; q < 4; ++q) sumHigh[q] = sumLow[q] = _mm256_setzero_si256();
        for (int j = 0; j < n; j += 16) {
            const __m256i h = load16(high + j), l = load16(low + j);
            for (int q = 0; q < 4; ++q) {
                const __m256i r = load16(segment + i + q + j);
                sumHigh[q] = _mm256_add_epi32(sumHigh[q], _mm256_madd_epi16(r, h));
                sumLow[q] = _mm256_add_epi32(sumLow[q], _mm256_madd_epi16(r, l));
            }
        }
        const __m256d exact = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(laneSums(sumHigh)), _mm256_set1_pd(256.0)),
                                            _mm256_cvtepi32_pd(laneSums(sumLow)));
        _mm_storeu_ps(correlation + i, _mm256_cvtpd_ps(exact));
    }
}

bool portableKernels = false;

template <bool kAvx2>
LUM_HOP_STEP int hopBody(LumVoiceChangerInst* v, const int16_t* x, int16_t* out) {
    const int H = v->hop, N = v->frame, K = v->bins, A = v->analysisLength;
    // 1. Delay line.
    if (v->delay + v->delayLength + H > v->delayStore + v->delayLength + kDelayHops * H) {
        std::memmove(v->delayStore, v->delay + H, sizeof(int16_t) * static_cast<size_t>(v->delayLength - H));
        v->delay = v->delayStore;
    } else {
        v->delay += H;
    }
    std::memcpy(v->delay + v->delayLength - H, x, sizeof(int16_t) * static_cast<size_t>(H));
    // 2. Pitch resampling of the oldest G samples to A.
    uint32_t inCount = static_cast<uint32_t>(v->resampled), outCount = static_cast<uint32_t>(A);
    // With the block resampler only the outputs used are made: the first
    // 2H for the alignment now, those up to the chosen lag's frame below.
    if (v->pitchBlock) {
        LumSincBlock_Take(v->pitchBlock, v->delay);
        LumSincBlock_Outputs(v->pitchBlock, 0, 2 * H, v->segment);
    } else {
        std::memset(v->segment, 0, sizeof(int16_t) * static_cast<size_t>(A));
        if (LumSinc_Process(v->pitch, 0, v->delay, &inCount, v->segment, &outCount) < 0) return -1;
    }
    // 3. Alignment with the previous output over one hop of lags. Shifting
    // down, a whole period of the resampled voice fits that range only for
    // voices above about 140 Hz; lower voices lose some continuity.
    // The sums are formed exactly, in integers: the previous tail is split
    // into a signed high byte and an unsigned low byte, whose products with
    // 16-bit samples, summed over one hop, stay below 2^30 in any order, so
    // the vectorised 32-bit sums are exact and their sum is the exact one.
    for (int j = 0; j < H; ++j) {
        v->tailHigh[j] = static_cast<int16_t>(v->tail[j] >> 8);
        v->tailLow[j] = static_cast<int16_t>(v->tail[j] & 0xff);
    }
    if constexpr (kAvx2)
        correlateAvx2(v->segment, v->tailHigh, v->tailLow, H, v->correlation);
    else
        correlatePortable(v->segment, v->tailHigh, v->tailLow, H, v->correlation);
    int d;
    if constexpr (kAvx2)
        d = bestLagAvx2(v->correlation, H);
    else
        d = bestLag(v->correlation, H);
    if (v->pitchBlock) LumSincBlock_Outputs(v->pitchBlock, 2 * H, d + N - 2 * H, v->segment);
    // 4. Frames.
    std::memcpy(v->unshifted, v->delay, sizeof(int16_t) * static_cast<size_t>(N));
    std::memcpy(v->shifted, v->segment + d, sizeof(int16_t) * static_cast<size_t>(N));
    // 5. Analysis; 6. common scale.
    const int eO = analyse(v, v->unshifted, v->spectrumO);
    const int eS = analyse(v, v->shifted, v->spectrumS);
    if (eO < 0 || eS < 0) return -1;
    if (eO > eS) {
        for (int i = 0; i < 2 * K; ++i) v->spectrumO[i] = static_cast<int16_t>(v->spectrumO[i] >> (eO - eS));
    } else if (eS > eO) {
        for (int i = 0; i < 2 * K; ++i) v->spectrumS[i] = static_cast<int16_t>(v->spectrumS[i] >> (eS - eO));
    }
    const int common = std::min(eO, eS);
    // 7. Envelope correction toward the warped envelope of the unshifted frame.
    int32_t* rawO = v->envelopeO + K;  // scratch halves
    int32_t* rawS = v->envelopeS + K;
    envelopeOf<kAvx2>(v->spectrumO, K, rawO, v->envelopeO);
    envelopeOf<kAvx2>(v->spectrumS, K, rawS, v->envelopeS);
    for (int i = 0; i < v->workLength; ++i)
        v->work[i] = static_cast<int16_t>(i < K ? std::min<int32_t>(rawS[i], 32767) : 0);
    for (int i = 0; i < K; ++i) v->envelopeIn[i] = static_cast<int16_t>(std::min<int32_t>(v->envelopeO[i], 32767));
    inCount = static_cast<uint32_t>(K);
    outCount = static_cast<uint32_t>(v->warpedBins);
    if (v->envelopeBlock) {
        LumSincBlock_Take(v->envelopeBlock, v->envelopeIn);
        LumSincBlock_Outputs(v->envelopeBlock, v->envelopeFirst, v->envelopeCount, v->work);
    } else if (LumSinc_Process(v->envelope, 0, v->envelopeIn, &inCount, v->work, &outCount) < 0) {
        return -1;
    }
    const int moved = std::min(v->warpedBins, K - kEnvelopeShift);
    if (moved > 0) std::memmove(v->work, v->work + kEnvelopeShift, sizeof(int16_t) * static_cast<size_t>(moved));
    const int last = std::min(v->warpedBins, K);
    int k = kFirstCorrected;
    if constexpr (kAvx2) k = correctAvx2(v, k, last);
    correct(v, k, last);
    // 8. Synthesis back to the input's scale.
    const int scale = LumFft_RealInverse(v->order, v->spectrumS, v->synthesis);
    if (scale < 0) return -1;
    LumFft_Rescale(v->synthesis, N, scale, common);
    // 9. Cross-fade with the previous hop's tail.
    const int16_t* f = v->fadeWindow;
    for (int i = 0; i < H; ++i)
        out[i] = static_cast<int16_t>((int32_t{f[H + i]} * v->tail[i] + int32_t{v->synthesis[i]} * f[i]) >> 14);
    std::memcpy(v->tail, v->synthesis + H, sizeof(int16_t) * static_cast<size_t>(H));
    return 0;
}

int hopPortable(LumVoiceChangerInst* v, const int16_t* x, int16_t* out) { return hopBody<false>(v, x, out); }

__attribute__((target("avx2"))) int hopAvx2(LumVoiceChangerInst* v, const int16_t* x, int16_t* out) {
    return hopBody<true>(v, x, out);
}

int hop(LumVoiceChangerInst* v, const int16_t* x, int16_t* out) {
    return LumCpu_HaveAvx2() && !portableKernels ? hopAvx2(v, x, out) : hopPortable(v, x, out);
}

void postFilter(LumVoiceChangerInst* v, int16_t* s, int n) {
    // Both filters have b2 = a2 = 0: those terms add and take away products
    // that are +0 or -0, which can change only the sign of a zero sum, and
    // that reaches no sample (each zero gives 0), so the shorter chain of
    // dependent steps gives the same samples.
    if (v->b2 == 0 && v->a2 == 0) {
        for (int i = 0; i < n; ++i) {
            const float x = float(s[i] >> 1);
            float y = v->b0 * x + v->b1 * v->x1 - v->a1 * v->y1;
            y = std::max(y, -16384.0f);
            s[i] = static_cast<int16_t>(std::trunc(2 * std::min(y, 16383.0f) + 0.5f));
            v->x1 = x;
            v->y1 = y;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const float x = float(s[i] >> 1);
        float y = v->b0 * x + v->b1 * v->x1 + v->b2 * v->x2 - v->a1 * v->y1 - v->a2 * v->y2;
        y = std::max(y, -16384.0f);
        s[i] = static_cast<int16_t>(std::trunc(2 * std::min(y, 16383.0f) + 0.5f));
        v->x2 = v->x1;
        v->x1 = x;
        v->y2 = v->y1;
        v->y1 = y;
    }
}

}  // namespace

LumVoiceChangerInst* LumVoiceChanger_Create(int rate, float semitones) {
    if (rate != 8000 && rate != 16000) return nullptr;
    if (!std::isfinite(semitones)) return nullptr;
    const bool wide = rate == 16000;
    const int H = wide ? 128 : 64, N = 2 * H, K = N / 2 + 1, D = wide ? 2048 : 1024, A = N + H;
    const double p = std::pow(2.0, double(semitones) / 12.0);
    const long G = std::lround(A * p);
    if (!(G >= 1 && G <= D)) return nullptr;
    auto* v = alloc<LumVoiceChangerInst>(1);
    if (!v) return nullptr;
    v->rate = rate;
    v->hop = H;
    v->frame = N;
    v->order = wide ? 8 : 7;
    v->bins = K;
    v->delayLength = D;
    v->analysisLength = A;
    v->ratio = static_cast<float>(p);
    v->resampled = static_cast<int>(G);
    v->warp = static_cast<float>(semitones < 0 ? std::pow(2.0, -0.25) : std::pow(2.0, 1.0 / 3.0));
    v->warpedBins = static_cast<int>(std::lround(K * double(v->warp)));
    // The warped envelope can be longer than the spectrum (163 bins at 16 kHz upward).
    v->workLength = std::max(K, v->warpedBins);
    const Tables& t = tables();
    v->analysisWindow = wide ? t.analysis16k : t.analysis8k;
    v->fadeWindow = wide ? t.fade16k : t.fade8k;
    if (wide) {
        v->b0 = 1.906f, v->b1 = -1.7267f, v->b2 = 0, v->a1 = -0.82068f, v->a2 = 0;
    } else {
        v->b0 = 1.8301f, v->b1 = -1.4983f, v->b2 = 0, v->a1 = -0.66818f, v->a2 = 0;
    }
    v->tail = alloc<int16_t>(H);
    v->delayStore = alloc<int16_t>(static_cast<size_t>(D + kDelayHops * H));
    v->delay = v->delayStore;
    v->unshifted = alloc<int16_t>(N);
    v->shifted = alloc<int16_t>(N);
    v->segment = alloc<int16_t>(A);
    v->correlation = alloc<float>(H);
    v->tailHigh = alloc<int16_t>(H);
    v->tailLow = alloc<int16_t>(H);
    v->spectrumO = alloc<int16_t>(2 * K);
    v->spectrumS = alloc<int16_t>(2 * K);
    v->envelopeO = alloc<int32_t>(2 * K);
    v->envelopeS = alloc<int32_t>(2 * K);
    v->envelopeIn = alloc<int16_t>(K);
    v->work = alloc<int16_t>(v->workLength);
    v->synthesis = alloc<int16_t>(N);
    v->hopOut = alloc<int16_t>(H);
    v->block = alloc<int16_t>(H);
    int err = 0;
    v->pitchBlock = LumSincBlock_Create(static_cast<int>(G), A, 1);
    v->envelopeBlock = LumSincBlock_Create(K, v->warpedBins, 1);
    envelopeReads(K, v->warpedBins, &v->envelopeFirst, &v->envelopeCount);
    if (!v->pitchBlock)
        v->pitch = LumSinc_Create(1, static_cast<uint32_t>(G), static_cast<uint32_t>(A), static_cast<int>(G), A, 1, &err);
    if (!v->envelopeBlock)
        v->envelope = LumSinc_Create(1, static_cast<uint32_t>(K), static_cast<uint32_t>(v->warpedBins), K, v->warpedBins, 1, &err);
    v->input = LumSampleFifo_Create(kFifo);
    v->output = LumSampleFifo_Create(kFifo);
    if (!v->tail || !v->delayStore || !v->unshifted || !v->shifted || !v->segment || !v->correlation || !v->tailHigh || !v->tailLow || !v->spectrumO ||
        !v->spectrumS || !v->envelopeO || !v->envelopeS || !v->envelopeIn || !v->work || !v->synthesis ||
        !v->hopOut || !v->block || !(v->pitchBlock || v->pitch) || !(v->envelopeBlock || v->envelope) || !v->input || !v->output) {
        LumVoiceChanger_Free(v);
        return nullptr;
    }
    return v;
}

void LumVoiceChanger_Free(LumVoiceChangerInst* v) {
    if (!v) return;
    std::free(v->tail);
    std::free(v->delayStore);
    std::free(v->unshifted);
    std::free(v->shifted);
    std::free(v->segment);
    std::free(v->correlation);
    std::free(v->tailHigh);
    std::free(v->tailLow);
    std::free(v->spectrumO);
    std::free(v->spectrumS);
    std::free(v->envelopeO);
    std::free(v->envelopeS);
    std::free(v->envelopeIn);
    std::free(v->work);
    std::free(v->synthesis);
    std::free(v->hopOut);
    std::free(v->block);
    LumSincBlock_Free(v->pitchBlock);
    LumSincBlock_Free(v->envelopeBlock);
    LumSinc_Destroy(v->pitch);
    LumSinc_Destroy(v->envelope);
    LumSampleFifo_Free(v->input);
    LumSampleFifo_Free(v->output);
    std::free(v);
}

int LumVoiceChanger_ProcessHop(LumVoiceChangerInst* inst, const int16_t* in, int16_t* out) {
    if (!inst || !in || !out) return -1;
    return hop(inst, in, out);
}

void LumVoiceChanger_UsePortableKernels(bool portable) {
    portableKernels = portable;
    LumSincBlock_UsePortableKernels(portable);
    // The transforms too: on a processor without AVX2 the plain ones stay.
    if (portable || !LumFft_SelectKernels(LumFftKernels::Avx2)) LumFft_SelectKernels(LumFftKernels::Plain);
}

int LumVoiceChanger_Hop(const LumVoiceChangerInst* inst) { return inst ? inst->hop : -1; }
int LumVoiceChanger_ResampledLength(const LumVoiceChangerInst* inst) { return inst ? inst->resampled : -1; }

int LumVoiceChanger_Process(LumVoiceChangerInst* v, const int16_t* in, int16_t* out, int n) {
    if (!v || !in || !out || n < 0) return -1;
    LumSampleFifo_Write(v->input, in, n);
    while (LumSampleFifo_Available(v->input) >= v->hop) {
        LumSampleFifo_Read(v->input, v->block, v->hop);
        if (hop(v, v->block, v->hopOut) != 0) return -1;
        postFilter(v, v->hopOut, v->hop);
        LumSampleFifo_Write(v->output, v->hopOut, v->hop);
    }
    const bool ready = n > 0 && LumSampleFifo_Available(v->output) >= n;
    if (ready) LumSampleFifo_Read(v->output, out, n);
    if (v->startup < kStartupCalls) {
        ++v->startup;
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    } else if (!ready) {
        std::memset(out, 0, sizeof(int16_t) * static_cast<size_t>(n));
    }
    return 0;
}
