#pragma once

// The analog half of the automatic gain control: in modes 0, 1 and 2 it
// watches the captured speech energy and proposes a new microphone level each
// frame, and the capture-side inputs feed it (capture energies and envelopes,
// an emulated microphone level applied digitally, far-end activity).
// Calling order per frame: far-end frames through LumAgc_FeedFarEnd; the
// capture frame through LumAgc_FeedCapture (or LumAgc_VirtualMic in mode 2);
// then LumAgc_Process; apply the returned level to the device.

#include <cstddef>
#include <cstdint>

#include "media/avprocess/audio_process_utility/lum_agc.h"

// round(4096 * 10^(i/62)): 0 to +10 dB, Q12.
extern const uint16_t kLumAgcAnalogGain[32];
// round(1024 * 10^(1.5 (k + 1) / 128)): +0.23 to +30 dB, Q10.
extern const uint16_t kLumAgcVirtualGain[128];
// round(1024 * 10^(-i/127)): 0 to -20 dB, Q10.
extern const uint16_t kLumAgcSuppression[128];

// -1 when inLevel is above the maximum analog level or below the minimum level.
int LumAgc_AdaptAnalogLevel(LumAgcInst* inst, int32_t inLevel, int32_t* outLevel, int16_t logRatio, int16_t echo,
                            uint8_t* saturation);
int LumAgc_FeedCapture(LumAgcInst* inst, int16_t* const* bands, size_t bandCount, size_t samples);
int LumAgc_VirtualMic(LumAgcInst* inst, int16_t* const* bands, size_t bandCount, size_t samples, int32_t inLevel,
                      int32_t* outLevel);
int LumAgc_FeedFarEnd(LumAgcInst* inst, const int16_t* farSamples, size_t count);
int LumAgc_CheckFarEndFrame(const LumAgcInst* inst, size_t count);
// Curve segment 0..7 of a normalised level (Q14).
int LumAgc_CurveIndex(int32_t normalisedLevel);
