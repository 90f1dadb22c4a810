#pragma once

// Fixed-ratio integer resamplers of 16-bit audio: half-band stages of two
// all-pass branches, short polyphase FIR stages for 3:2, 4:3 and 11:8, the
// 10 ms chains between 48 kHz and 16 or 8 kHz built from them, and a separate
// int16 decimator and interpolator by 2. Sample formats between stages:
// Q15 int32 (sample x 32768 + 16384) and Q0 int32 (plain, unsaturated).
// States are zeroed once and carried from frame to frame; scratch is per call.

#include <cstdint>

// Instruction sets the 10 ms chains can run on; every choice gives the same
// samples to the bit. By default the widest this processor has.
enum class LumResampleKernels { Plain, Avx2 };
// Runs the chains on `kernels` from now on (for all threads); false, and no
// change, when this processor lacks them.
bool LumResample_SelectKernels(LumResampleKernels kernels);

// Half-band stages: n is the input length; states as noted.
void LumHalfband_DownShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state8);
void LumHalfband_DownIntToShort(int32_t* in, int n, int16_t* out, int32_t* state8);
void LumHalfband_UpShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state8);
void LumHalfband_UpIntToInt(const int32_t* in, int n, int32_t* out, int32_t* state8);
void LumHalfband_UpIntToShort(const int32_t* in, int n, int16_t* out, int32_t* state8);
void LumHalfband_LowpassShortToInt(const int16_t* in, int n, int32_t* out, int32_t* state16);
void LumHalfband_LowpassIntToInt(const int32_t* in, int n, int32_t* out, int32_t* state16);

// Polyphase FIR stages over K blocks (input carries 8 history values first).
void LumResample_48To32(const int32_t* in, int32_t* out, int blocks);
void LumResample_32To24(const int32_t* in, int32_t* out, int blocks);
void LumResample_44To32(const int32_t* in, int32_t* out, int blocks);
// Two dot products of one 9-tap row: forward from in1, backward from in2.
void LumResample_DotPair(const int32_t* in1, const int32_t* in2, const int16_t* row, int32_t* out1, int32_t* out2);

// 10 ms chains.
struct LumResample48kTo16kState {
    int32_t lowpass[16];
    int32_t history[8];
    int32_t decimator[8];
};
struct LumResample16kTo48kState {
    int32_t interpolator[8];
    int32_t history[8];
    int32_t interpolator2[8];
};
struct LumResample48kTo8kState {
    int32_t decimator[8];
    int32_t lowpass[16];
    int32_t history[8];
    int32_t decimator2[8];
};
struct LumResample8kTo48kState {
    int32_t interpolator[8];
    int32_t history[8];
    int32_t interpolator2[8];
    int32_t interpolator3[8];
};

constexpr int kLumResample48kTo16kScratch = 496;
constexpr int kLumResample16kTo48kScratch = 336;
constexpr int kLumResample48kTo8kScratch = 496;
constexpr int kLumResample8kTo48kScratch = 424;

void LumResample_48kTo16k(const int16_t* in480, int16_t* out160, LumResample48kTo16kState* state, int32_t* scratch);
void LumResample_16kTo48k(const int16_t* in160, int16_t* out480, LumResample16kTo48kState* state, int32_t* scratch);
void LumResample_48kTo8k(const int16_t* in480, int16_t* out80, LumResample48kTo8kState* state, int32_t* scratch);
void LumResample_8kTo48k(const int16_t* in80, int16_t* out480, LumResample8kTo48kState* state, int32_t* scratch);
void LumResample_Reset48kTo16k(LumResample48kTo16kState* state);
void LumResample_Reset16kTo48k(LumResample16kTo48kState* state);
void LumResample_Reset48kTo8k(LumResample48kTo8kState* state);
void LumResample_Reset8kTo48k(LumResample8kTo48kState* state);

// int16 decimator (n in, n/2 out) and interpolator (n in, 2n out), 8 state words each.
void LumResample_DownBy2(const int16_t* in, int n, int16_t* out, int32_t* state8);
void LumResample_UpBy2(const int16_t* in, int n, int16_t* out, int32_t* state8);
