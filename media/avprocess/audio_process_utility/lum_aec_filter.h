#pragma once

// The echo canceller's partitioned-block frequency-domain adaptive filter:
// echo estimate, normalised and step-limited error, constrained update.

#include "media/avprocess/audio_process_utility/lum_aec_core.h"

// Y = sum over partitions of X[(h + p) mod P] * W[p].
void LumAec_FilterFar(LumAecCore* core, float echo[2][kLumAecBins]);
// E /= far power, magnitude capped at the threshold, times the step; also
// sets the next block's normal step by the frame index.
void LumAec_ScaleError(LumAecCore* core, float error[2][kLumAecBins]);
// W[p] += the causal 64-tap part of conj(X[(h + p) mod P]) * E.
void LumAec_FilterAdapt(LumAecCore* core, float* scratch128, float error[2][kLumAecBins]);
