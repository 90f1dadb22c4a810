#pragma once

// Voice changer of the audio DSP library: shifts the pitch of 16-bit mono
// speech at 8000 or 16000 Hz by a number of semitones and moves its spectral
// envelope by a fixed warp, hop by hop (resample by the pitch ratio, align by
// cross-correlation, reshape the spectrum, cross-fade, shelving post-filter).
// Sample FIFOs on both sides make the block length free.

#include <cstdint>

struct LumVoiceChangerInst;

// Null for a rate other than 8000 and 16000, a shift whose resampled input
// would not fit the delay line, or a failed allocation.
LumVoiceChangerInst* LumVoiceChanger_Create(int rate, float semitones);
void LumVoiceChanger_Free(LumVoiceChangerInst* inst);
// n samples in, n samples out (silence for the first four calls and while
// too few processed samples are ready). 0, or -1 for a null argument or a
// failed analysis (the caller then passes its input through).
int LumVoiceChanger_Process(LumVoiceChangerInst* inst, const int16_t* in, int16_t* out, int n);
// The hop algorithm on exactly one hop, without FIFOs, start-up silence or post-filter.
int LumVoiceChanger_ProcessHop(LumVoiceChangerInst* inst, const int16_t* in, int16_t* out);
// Hop length (64 or 128) and resampled input length of the instance; -1 for null.
int LumVoiceChanger_Hop(const LumVoiceChangerInst* inst);
int LumVoiceChanger_ResampledLength(const LumVoiceChangerInst* inst);
// Forces the portable kernels (true) or lets the processor's choice stand
// (false), for all instances; tests run both.
void LumVoiceChanger_UsePortableKernels(bool portable);
