#pragma once

// Howling suppressor of the audio DSP library: overlapping 1024-sample
// frames are analysed with the fixed-point FFT, narrow feedback peaks are
// found from the shape of the power spectrum, a bank of up to 200 notch
// sections follows them, and the filtered frames are overlap-added back.
// 16-bit mono at 8000 or 16000 Hz; at other rates blocks pass through.

#include <cstdint>

struct LumHowlingInst;

// Slots of notch sections per row; row 0 (low band) uses the first 10.
constexpr int kLumHowlingSlots = 100;

// blockLength 1..1024 (the processor uses 768). Null when an allocation
// fails or the block length is out of range.
LumHowlingInst* LumHowling_Create(int blockLength, int rate);
// 0; -1 for null.
int LumHowling_Free(LumHowlingInst* inst);
// Quality floors of the high and the low band and the persistence count; 0, -1 for null.
int LumHowling_SetParams(int highQFloor, int lowQFloor, int persistence, LumHowlingInst* inst);
// Stores the rate only; 0, -1 for null.
int LumHowling_SetRate(int rate, LumHowlingInst* inst);
int LumHowling_SampleRate(const LumHowlingInst* inst);
// One block in, one block out (delayed by 256 samples); 0, or -1 for a
// null argument or a failed transform (no output then).
int LumHowling_Process(const int16_t* in, int16_t* out, LumHowlingInst* inst);

// Steps of the block, public so that they can be checked one by one.
// Howling regions of a power spectrum of 513 bins above threshold a: their
// count (> 0), 0 when the spectrum is not howling, or -1 for a malformed
// region list. Updates the decision memory.
int LumHowling_Detect(LumHowlingInst* inst, const int64_t* power, int bins, int64_t threshold);
// The bin held by notch slot `slot` of `row` (0 = free), -1 out of range.
int LumHowling_NotchBin(const LumHowlingInst* inst, int row, int slot);
// Whether the section of that slot is a pass-through (all coefficients 0).
bool LumHowling_NotchIsPassThrough(const LumHowlingInst* inst, int row, int slot);
// Entry `index` of the detection list of `row` (-1 empty), -2 out of range.
int LumHowling_Detection(const LumHowlingInst* inst, int row, int index);
