#pragma once

// Spectrum analyser of the audio DSP library: a block of 16-bit mono
// samples becomes 138 band levels in decibels for a moving spectrum
// display. Overlapping 256-sample frames (hop 64) are windowed, transformed
// and their power averaged; the spectrum is smoothed across frequency,
// converted to decibels and smoothed over time, with a small ripple while
// there is sound so that the display keeps moving; its 129 bins are spread
// over 138 bands that give the low frequencies more room.

#include <cstdint>

constexpr int kLumSpectrumBands = 138;

// Fills bands[0..137] (dB, never negative). 0, or -1 for null arrays or
// fewer than 256 samples. One smoothing state serves the process: calls
// are serialised.
int LumSpectrum_Analyse(const int16_t* samples, unsigned count, double* bands);
// The windowless 256-point transform of one block: 129 (real, imaginary)
// bins, each the DFT divided by 256, into out[0..257]. 0, or -1 for null.
int LumSpectrum_Transform(const int16_t* block, int16_t* out);
// Forgets the time smoothing (tests).
void LumSpectrum_Reset();
