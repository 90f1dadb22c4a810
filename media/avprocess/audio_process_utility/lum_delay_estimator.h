#pragma once

// Binary-spectrum delay estimator of the echo canceller: each block's
// magnitude spectrum becomes 32 bits (band above or below its running mean),
// and the far-end history position whose bits agree best, on average, with
// the near-end bits is the echo's lag in blocks. A histogram of recent
// candidates makes the answer robust. One far-end half and one estimator per
// echo canceller, used on its thread.

#include <cstdint>

constexpr int kLumDelayEstSpectrumSize = 65;
constexpr int kLumDelayEstHistorySize = 500;

struct LumDelayEstFarend;
struct LumDelayEst;

LumDelayEstFarend* LumDelayEst_CreateFarend();
void LumDelayEst_FreeFarend(LumDelayEstFarend* farend);
int LumDelayEst_InitFarend(LumDelayEstFarend* farend);
// shift > 0 ages the history by shift blocks, < 0 rejuvenates it; vacated entries are 0.
void LumDelayEst_SoftResetFarend(LumDelayEstFarend* farend, int shift);
int LumDelayEst_AddFarSpectrumFix(LumDelayEstFarend* farend, const uint16_t* spectrum, int size, int q);
int LumDelayEst_AddFarSpectrumFloat(LumDelayEstFarend* farend, const float* spectrum, int size);

// The far-end half must outlive the estimator bound to it.
LumDelayEst* LumDelayEst_Create(LumDelayEstFarend* farend);
void LumDelayEst_Free(LumDelayEst* estimator);
int LumDelayEst_Init(LumDelayEst* estimator);
// lookahead -= shift within 0..500; returns old minus new lookahead.
int LumDelayEst_SoftReset(LumDelayEst* estimator, int shift);
int LumDelayEst_SetLookahead(LumDelayEst* estimator);
int LumDelayEst_Lookahead(const LumDelayEst* estimator);
int LumDelayEst_SetAllowedOffset(LumDelayEst* estimator, int offset);
int LumDelayEst_EnableRobustValidation(LumDelayEst* estimator);
// Both return the current delay estimate in blocks (-2 while none), or -1.
int LumDelayEst_ProcessFix(LumDelayEst* estimator, const uint16_t* spectrum, int size, int q);
int LumDelayEst_ProcessFloat(LumDelayEst* estimator, const float* spectrum, int size);
int LumDelayEst_ProcessBinary(LumDelayEst* estimator, uint32_t nearWord);
int LumDelayEst_LastDelay(const LumDelayEst* estimator);
float LumDelayEst_LastDelayQuality(const LumDelayEst* estimator);

// Band words of one spectrum against a running threshold (bands 12..43).
uint32_t LumDelayEst_BinarySpectrumFloat(const float* spectrum, float* threshold, int* thresholdInitialised);
uint32_t LumDelayEst_BinarySpectrumFix(const uint16_t* spectrum, int32_t* threshold, int q, int* thresholdInitialised);
// Set bits of a word (branch-free octal-mask count).
int LumDelayEst_BitCount(uint32_t word);
