#pragma once

// Arbitrary-ratio resampling of 16-bit audio: speexdsp's windowed-sinc
// resampler behind argument checks, a stereo form of two independent mono
// resamplers, reset, and re-creation. One object per stream, one thread at a time.

#include <cstdint>

struct LumSincResampler;

// speexdsp's code for an invalid argument, given for a quality above 10.
constexpr int kLumSincInvalidArgument = 3;

// channels 1 or 2; the ratio is reduced by its common factors. Null on
// failure with the reason in *error (0 on success).
LumSincResampler* LumSinc_Create(int channels, uint32_t ratioNum, uint32_t ratioDen, int inRate, int outRate,
                                 int quality, int* error);
LumSincResampler* LumSinc_CreateSimple(int channels, int inRate, int outRate, int quality, int* error);
void LumSinc_Destroy(LumSincResampler* resampler);
// Consumes at most *inCount and produces at most *outCount values (for two
// channels: interleaved values of both), and writes back what it did.
// 0, speexdsp's code when its filter could not be built (silence is
// produced), or -1 for null pointers, a channel other than 0 or a failed
// stereo step.
int LumSinc_Process(LumSincResampler* resampler, int channel, const int16_t* in, uint32_t* inCount, int16_t* out,
                    uint32_t* outCount);
int LumSinc_Reset(LumSincResampler* resampler);
int LumSinc_Recreate(LumSincResampler** held, int channels, int inRate, int outRate, int quality);
int LumSinc_Reconfigure(LumSincResampler** held, int channels, int inRate, int outRate, int quality);
