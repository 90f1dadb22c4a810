#pragma once

// Integer second-order filter sections over 16-bit blocks, the notch design
// for one section, and two block-gain routines. Coefficients are Q7 (mode 0),
// Q14 (mode 1) or plain integers (any other mode).

#include <cstdint>

struct LumBiquad {
    int32_t a0, a1, a2;  // denominator; a0 is not used by the filter
    int32_t b0, b1, b2;  // numerator
    int32_t gain;        // applied to the input
    int32_t w1, w2;      // previous scaled inputs
    int32_t y1, y2;      // previous outputs (unsaturated)
};

// Filters n samples through one section; in and out may be the same block.
// -1 for a null block or section, n <= 0, or a gain of 0 (out untouched).
int LumBiquad_Section(const int16_t* in, int16_t* out, LumBiquad* section, int n, int mode);
// The same with the section's seven coefficient words (a0, a1, a2, b0, b1,
// b2, gain) and its four state words (w1, w2, y1, y2) apart.
int LumBiquad_Section(const int16_t* in, int16_t* out, const int32_t* coefficients, int32_t* state, int n,
                      int mode);
// Copies in to out and runs every section with a non-zero coefficient over it.
int LumBiquad_Cascade(const int16_t* in, int16_t* out, int n, int count, LumBiquad* sections, int mode);
// Coefficients from triples (a0..a2, b0..b2) and gains; a missing array gives zeros. States cleared.
void LumBiquad_Fill(LumBiquad* records, int count, const int32_t* denominators, const int32_t* numerators,
                    const int32_t* gains);
// The same over blocks holding 128 x sample.
int LumBiquad_SectionInt32(const int32_t* in, int32_t* out, LumBiquad* section, int n, int mode);
int LumBiquad_SectionInt32(const int32_t* in, int32_t* out, const int32_t* coefficients, int32_t* state, int n,
                           int mode);
int LumBiquad_CascadeInt32(const int32_t* in, int32_t* out, int n, int count, LumBiquad* sections, int mode);
// Q14 notch at `frequency` Hz of an 8 kHz stream with quality `quality`; a
// frequency of 0 gives an all-zero (skipped) section. -1 for a null section,
// a negative frequency or a quality that is not positive.
int LumBiquad_DesignNotch(LumBiquad* section, double frequency, double quality);

// Peak-following gain (Q8, 256 = unity) of the VAD front end.
struct LumGain {
    int32_t peak;
    int32_t runningMax;
    int32_t target;
    int32_t gain;
    int32_t count;
};

int LumGain_Init(LumGain* record);
int LumGain_Clear(LumGain* record);
int LumGain_Process(int16_t* block, int n, int boost, LumGain* record);
int LumGain_Apply(int16_t* block, int n, int gain);
