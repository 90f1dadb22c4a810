#pragma once

// The echo canceller's non-linear suppression: per-bin gains from the
// coherence of near end, error and delayed far end, comfort noise, and the
// windowed overlap-add synthesis of the output block.

#include "media/avprocess/audio_process_utility/lum_aec_core.h"

// Noise floor of the comfort noise, once per block.
void LumAec_UpdateNoiseFloor(LumAecCore* core);
// The whole stage for one block: 64 output samples of the lower band and of
// each upper band.
void LumAec_Suppress(LumAecCore* core, float* output, float outputUpper[kLumAecMaxUpperBands][kLumAecBlock]);

// Per-bin gains g and the feedback gain from the near and far coherences;
// keeps the near-talk, echo and overdrive state.
float LumAec_SuppressionGains(LumAecCore* core, const float nearCoh[kLumAecBins], const float farCoh[kLumAecBins],
                              float g[kLumAecBins]);

// Kernels of the stage (reached through the core's kernel table).
void LumAec_Coherence(LumAecCore* core, float errorW[2][kLumAecBins], float farW[2][kLumAecBins], float* scratch128,
                      float nearCoh[kLumAecBins], float farCoh[kLumAecBins]);
void LumAec_OverdriveAndSuppress(LumAecCore* core, float gains[kLumAecBins], float feedbackGain,
                                 float errorW[2][kLumAecBins]);
void LumAec_ComfortNoise(LumAecCore* core, float errorW[2][kLumAecBins]);

// Level tables by suppression level 0..2.
float LumAec_MinOverdrive(int extended, int level);
