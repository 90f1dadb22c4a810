/*
 * Filters 16-bit blocks through integer second-order sections and, separately, scales blocks by a
 * gain that follows their peak. The filter entry points all end in the LumBiquad_Section overload
 * that takes bare coefficient and state arrays; the struct, cascade and 32-bit forms only repack
 * data around it. Section state carries over between calls, so consecutive blocks of one stream
 * must use the same record in order. The gain routines share nothing with the filters and keep
 * their history in LumGain.
 */
#include "media/avprocess/audio_process_utility/lum_biquad.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "media/avprocess/audio_process_utility/lum_spl.h"

namespace {

// Peak re-estimation period of the block gain, in samples.
constexpr int32_t kGainPeriod = 16000;

// Products and sums go through unsigned values because signed overflow is undefined in C++, while
// unsigned arithmetic wraps.
inline uint32_t u(int32_t v) { return static_cast<uint32_t>(v); }

// Looks at coefficients only, so a section with leftover state but no coefficients still counts as
// empty.
bool isZero(const LumBiquad& s) {
    return s.a0 == 0 && s.a1 == 0 && s.a2 == 0 && s.b0 == 0 && s.b1 == 0 && s.b2 == 0 && s.gain == 0;
}

void clearState(LumBiquad& s) { s.w1 = s.w2 = s.y1 = s.y2 = 0; }

}  // namespace

int LumBiquad_Section(const int16_t* in, int16_t* out, const int32_t* coefficients, int32_t* state, int n,
                      int mode) {
    if (!in || !out || !coefficients || !state || n <= 0) return -1;
    const int32_t b0 = coefficients[3], b1 = coefficients[4], b2 = coefficients[5];
    const int32_t a1 = coefficients[1], a2 = coefficients[2], gain = coefficients[6];
    if (gain == 0) return -1;
    int32_t& w1 = state[0];
    int32_t& w2 = state[1];
    int32_t& y1 = state[2];
    int32_t& y2 = state[3];
    // r is half of the divisor 2^q, so the shifts round to nearest. In mode 1, gain 8192 and input
    // 1000 give (8192000 + 8192) >> 14 = 500.
    const uint32_t r = mode == 0 ? 64 : mode == 1 ? 8192 : 0;
    const int q = mode == 0 ? 7 : mode == 1 ? 14 : 0;
    for (int i = 0; i < n; ++i) {
        // 32-bit arithmetic that wraps as two's complement.
        const int32_t w = static_cast<int32_t>(u(gain) * u(in[i]) + r) >> q;
        const uint32_t acc = u(b0) * u(w) + u(b1) * u(w1) + u(b2) * u(w2) - u(a1) * u(y1) - u(a2) * u(y2) + r;
        // The feedback keeps this unsaturated value; only the stored sample is clipped. in[i] has
        // been read by now, which is what lets in and out be the same block.
        const int32_t y = static_cast<int32_t>(acc) >> q;
        w2 = w1;
        w1 = w;
        y2 = y1;
        y1 = y;
        out[i] = LumSpl_Sat16(y);
    }
    return 0;
}

int LumBiquad_Section(const int16_t* in, int16_t* out, LumBiquad* section, int n, int mode) {
    if (!section) return -1;
    LumBiquad& s = *section;
    const int32_t coefficients[7] = {s.a0, s.a1, s.a2, s.b0, s.b1, s.b2, s.gain};
    int32_t state[4] = {s.w1, s.w2, s.y1, s.y2};
    const int rc = LumBiquad_Section(in, out, coefficients, state, n, mode);
    // The state is copied back even after a failure, when it is still unchanged.
    s.w1 = state[0];
    s.w2 = state[1];
    s.y1 = state[2];
    s.y2 = state[3];
    return rc;
}

int LumBiquad_Cascade(const int16_t* in, int16_t* out, int n, int count, LumBiquad* sections, int mode) {
    if (!in || !out || !sections || n <= 0) return -1;
    if (in != out) std::memmove(out, in, sizeof(int16_t) * static_cast<size_t>(n));
    for (int k = 0; k < count; ++k) {
        // The result is ignored: a section with coefficients but a gain of 0 is refused and leaves
        // the block as it was, and the cascade goes on.
        if (!isZero(sections[k])) LumBiquad_Section(out, out, &sections[k], n, mode);
    }
    return 0;
}

void LumBiquad_Fill(LumBiquad* records, int count, const int32_t* denominators, const int32_t* numerators,
                    const int32_t* gains) {
    if (!records) return;
    for (int i = 0; i < count; ++i) {
        LumBiquad& s = records[i];
        s.a0 = denominators ? denominators[3 * i] : 0;
        s.a1 = denominators ? denominators[3 * i + 1] : 0;
        s.a2 = denominators ? denominators[3 * i + 2] : 0;
        s.b0 = numerators ? numerators[3 * i] : 0;
        s.b1 = numerators ? numerators[3 * i + 1] : 0;
        s.b2 = numerators ? numerators[3 * i + 2] : 0;
        s.gain = gains ? gains[i] : 0;
        clearState(s);
    }
}

namespace {

// Runs `filter` over the int16 form of a block of 128 x sample values.
template <typename F>
int onInt16(const int32_t* in, int32_t* out, int n, F filter) {
    if (!in || !out || n <= 0) return -1;
    auto* tmp = static_cast<int16_t*>(std::malloc(sizeof(int16_t) * static_cast<size_t>(n)));
    if (!tmp) return -1;
    LumSpl_Int32Q7ToInt16(in, tmp, n);
    const int rc = filter(tmp);
    if (rc == 0) LumSpl_Int16ToInt32Q7(tmp, out, n);
    std::free(tmp);
    return rc;
}

}  // namespace

int LumBiquad_SectionInt32(const int32_t* in, int32_t* out, const int32_t* coefficients, int32_t* state, int n,
                           int mode) {
    if (!coefficients || !state) return -1;
    return onInt16(in, out, n, [&](int16_t* b) { return LumBiquad_Section(b, b, coefficients, state, n, mode); });
}

int LumBiquad_SectionInt32(const int32_t* in, int32_t* out, LumBiquad* section, int n, int mode) {
    if (!section) return -1;
    return onInt16(in, out, n, [&](int16_t* b) { return LumBiquad_Section(b, b, section, n, mode); });
}

int LumBiquad_CascadeInt32(const int32_t* in, int32_t* out, int n, int count, LumBiquad* sections, int mode) {
    if (!sections) return -1;
    return onInt16(in, out, n, [&](int16_t* b) { return LumBiquad_Cascade(b, b, n, count, sections, mode); });
}

int LumBiquad_DesignNotch(LumBiquad* section, double frequency, double quality) {
    // A quality of 0 or below would divide by zero in the bandwidth.
    if (!section || frequency < 0 || !(quality > 0)) return -1;
    LumBiquad& s = *section;
    clearState(s);
    if (frequency == 0) {
        s.a0 = s.a1 = s.a2 = s.b0 = s.b1 = s.b2 = s.gain = 0;
        return 0;
    }
    const double w = 2 * M_PI * frequency / 8000.0;
    const double t = std::tan(w / quality / 2);
    // c is 1 plus the pole term, and tends to 2 as the notch narrows. For 1000 Hz and quality 2, t
    // is about 0.1989 and c about 1.6682, giving b0 = b2 = 27331, b1 = -38652, a1 = -19326 and a2
    // = 10947.
    const double c = (1 - t) / (1 + t) + 1;
    s.a0 = 16384;
    s.b0 = s.b2 = static_cast<int32_t>(std::trunc(c * 16384));
    s.b1 = static_cast<int32_t>(std::trunc(-2 * std::cos(w) * c * 16384));
    s.a1 = s.b1 >> 1;
    s.a2 = static_cast<int32_t>(std::trunc((c - 1) * 16384));
    // One half in Q14. It offsets the factor c in the numerator, giving about unity gain at 0 Hz.
    // These coefficients need mode 1.
    s.gain = 8192;
    return 0;
}

// Target and peak start equal, which matches the starting gain of 256, so blocks pass unchanged
// until the first peak update.
int LumGain_Init(LumGain* record) {
    if (!record) return -1;
    *record = LumGain{2000, 0, 2000, 256, 0};
    return 0;
}

// With gain and target both 0, LumGain_Process mutes every block until LumGain_Init is called.
int LumGain_Clear(LumGain* record) {
    if (!record) return -1;
    *record = LumGain{0, 0, 0, 0, 0};
    return 0;
}

int LumGain_Process(int16_t* block, int n, int boost, LumGain* record) {
    if (!block || !record || n <= 0) return -1;
    LumGain& g = *record;
    // The peak is measured before the gain is applied, so the estimate follows the input level and
    // not its own output.
    g.runningMax = std::max<int32_t>(g.runningMax, LumSpl_MaxAbs16(block, static_cast<size_t>(n)));
    // The count keeps its phase within the period but never passes 2^31.
    if (g.count > (1 << 30)) g.count -= (((1 << 29) / kGainPeriod) * kGainPeriod);
    g.count += n;
    if (g.count >= kGainPeriod) {
        // A louder peak is taken at once, while a fall is limited to a tenth per update: peak 4000
        // with runningMax 1000 gives max(2500, 3600) = 3600, and a target of 2000 then yields gain
        // 142.
        if (g.runningMax > g.peak) g.peak = g.runningMax;
        else g.peak = std::max((g.peak + g.runningMax) / 2, 9 * g.peak / 10);
        // After long silence the estimate can reach 0: the previous gain stays.
        if (g.peak > 0) g.gain = static_cast<int32_t>(int64_t{g.target} * 256 / g.peak);
    }
    if (g.count % kGainPeriod == 0) g.runningMax /= 2;
    const int64_t gain = int64_t{g.gain} * (boost ? 4 : 1);
    // Only attenuation is applied; 256 or more leaves the block alone. A stored gain of 128 halves
    // the samples, but with boost it becomes 512 and changes nothing.
    if (gain < 256) {
        for (int i = 0; i < n; ++i) block[i] = static_cast<int16_t>((gain * block[i]) >> 8);
    }
    return 0;
}

// Applies a gain chosen by the caller, with no record involved. Unlike LumGain_Process it accepts
// n = 0, as a no-op.
int LumGain_Apply(int16_t* block, int n, int gain) {
    if (!block || n < 0) return -1;
    if (gain < 256) {
        for (int i = 0; i < n; ++i) block[i] = static_cast<int16_t>((int64_t{gain} * block[i]) >> 8);
    }
    return 0;
}
