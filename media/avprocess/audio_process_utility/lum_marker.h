#pragma once

// Text marker of the audio DSP library: a short text carried in the least
// significant bit of 16-bit PCM samples, one bit per sample, least
// significant bit of each byte first, followed by a terminating zero byte.
// The rest of every sample is left as it was, so the marker is inaudible.

#include <cstdint>

// Writes the text and its terminating zero into bit 0 of the first
// 8 * strlen(text) + 8 samples. 0, or -1 for null arguments or too few samples.
int LumMarker_Embed(int16_t* samples, int count, const char* text);
// ORs bit 0 of sample 8j + b into bit b of out[j] for j < bytes (the caller
// clears out first). 0, or -1 for null arguments or fewer than 8 * bytes samples.
int LumMarker_Extract(const int16_t* samples, int count, char* out, int bytes);
