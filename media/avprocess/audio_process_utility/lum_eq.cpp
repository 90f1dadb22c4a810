/*
 * Passes 16-bit blocks through a fixed cascade of two filter sections. LumEq_Create loads the
 * coefficients, so LumEq_Process works without LumEq_Init, which just stores two numbers. The
 * filter memory lives in the handle, so each continuous stream needs its own.
 */
#include "media/avprocess/audio_process_utility/lum_eq.h"

#include <cstdlib>
#include <new>

#include "media/avprocess/audio_process_utility/lum_biquad.h"

struct LumEqHandle {
    LumBiquad* sections;  // two sections: high-pass, then low-pass
    int mode;
    int rate;
};

namespace {

constexpr int kSections = 2;

void initialState(LumBiquad* s) {
    // a0, a1, a2 / b0, b1, b2 in Q7; a1 enters the recursion negated, so the
    // high-pass keeps +56/128 of its previous output and the low-pass -56/128.
    static const int32_t kDen[6] = {128, -56, 0, 128, 56, 0};
    // The high-pass numerator sums to 0, so a constant input is removed; the low-pass one cancels
    // samples that alternate in sign.
    static const int32_t kNum[6] = {128, -128, 0, 128, 128, 0};
    static const int32_t kGain[2] = {170, 170};
    LumBiquad_Fill(s, kSections, kDen, kNum, kGain);
}

}  // namespace

LumEqHandle* LumEq_Create() {
    auto* h = static_cast<LumEqHandle*>(std::calloc(1, sizeof(LumEqHandle)));
    if (!h) return nullptr;
    h->sections = static_cast<LumBiquad*>(std::calloc(kSections, sizeof(LumBiquad)));
    if (!h->sections) {
        std::free(h);
        return nullptr;
    }
    initialState(h->sections);
    return h;
}

int LumEq_Free(LumEqHandle* handle) {
    if (!handle) return 0;
    std::free(handle->sections);
    std::free(handle);
    return 0;
}

int LumEq_Init(int rate, int mode, LumEqHandle* handle) {
    if (!handle) return -1;
    // The filter memory is left alone, so a call in mid-stream causes no break in the output.
    handle->rate = rate;
    handle->mode = mode;
    return 0;
}

int LumEq_SampleRate(const LumEqHandle* handle) { return handle ? handle->rate : -1; }

int LumEq_Process(const int16_t* in, int16_t* out, int n, LumEqHandle* handle) {
    if (!handle || !in || !out || n < 0) return -1;
    if (n == 0) return 0;
    return LumBiquad_Cascade(in, out, n, kSections, handle->sections, 0);
}
