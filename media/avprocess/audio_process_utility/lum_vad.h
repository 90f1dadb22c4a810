#pragma once

// Voice activity detector of the audio DSP library: six sub-band log
// energies of an 8 kHz signal scored against adaptive two-Gaussian noise and
// speech models, with a local test per band, a global weighted test, a
// flat-spectrum pre-check and a hangover. Frames of 10, 20 or 30 ms at 8, 16,
// 32 or 48 kHz; fixed-point only, no allocation after creation.

#include <cstdint>

struct LumVadInst;

// Null when memory runs out. The first creation installs the shared kernels.
LumVadInst* LumVad_Create();
void LumVad_Free(LumVadInst* inst);
// Start values of every field; 0, or -1 for null.
int LumVad_Init(LumVadInst* inst);
// Aggressiveness 0-3; -1 (nothing changed) for another mode or an instance
// that is not initialised.
int LumVad_SetMode(LumVadInst* inst, int mode);
// 0 for 8000/16000/32000/48000 Hz with 10, 20 or 30 ms of samples, else -1.
int LumVad_CheckFrame(int rate, int length);
// 1 speech, 0 none, -1 refused (instance, frame, rate or length). The frame is not modified.
int LumVad_Process(LumVadInst* inst, int rate, const int16_t* frame, int length);

// Stages of the detector, public so that they can be checked one by one.
// The 8 kHz decision on n = 80, 160 or 240 samples (0, 1, or 3 and more in hangover).
int LumVad_Detect8k(LumVadInst* inst, const int16_t* frame, int n);
// A 10, 20 or 30 ms frame of the named rate brought to 8 kHz (the instance's
// own converter states) and decided there; -1 refused as LumVad_Process.
int LumVad_Detect16k(LumVadInst* inst, const int16_t* frame, int length);
int LumVad_Detect32k(LumVadInst* inst, const int16_t* frame, int length);
int LumVad_Detect48k(LumVadInst* inst, const int16_t* frame, int length);
// The model update and decision of a frame that passed the flat-spectrum
// check: f the six band energies, total the energy measure, n its samples.
int LumVad_Decide(LumVadInst* inst, const int16_t* f, int32_t total, int n);
// Keeps the 16 smallest recent energies of band c and returns its smoothed
// minimum (the band's noise floor).
int16_t LumVad_TrackMinimum(LumVadInst* inst, int16_t value, int c);
// Moves the two Gaussians of one band, means[0] and means[6], by offset and
// returns their mixture mean (Q14) under weights[0] and weights[6]: pass the
// tables from the band's entry on.
int32_t LumVad_WeightedMean(int16_t* means, int16_t offset, const int16_t* weights);
// The six band log energies (Q4) into f; returns the frame's energy measure.
int32_t LumVad_Features(LumVadInst* inst, const int16_t* x, int n, int16_t* f);
// Splits n samples into a high and a low half band of n/2 samples each.
void LumVad_SplitBand(const int16_t* in, int n, int16_t* upperState, int16_t* lowerState, int16_t* hp,
                      int16_t* lp);
// First-order all-pass (Q15 coefficient) over every second sample of in.
void LumVad_AllPass(const int16_t* in, int count, int16_t c, int16_t* state, int16_t* out);
// 80 Hz high-pass (at 500 Hz) with state {x1, x2, y1, y2}.
void LumVad_HighPass(const int16_t* in, int n, int16_t* state, int16_t* out);
// Log energy (Q4) plus offset; adds to *total while it is at most 10.
void LumVad_BandEnergy(const int16_t* x, int count, int16_t offset, int32_t* total, int16_t* out);
// Likelihood (Q20) of x (Q4) under a Gaussian of mean and deviation (Q7); *d the scaled deviation (Q11).
int32_t LumVad_Gaussian(int16_t x, int16_t mean, int16_t sd, int16_t* d);
// Halves the rate of 2 x outCount samples with the all-pass pair and state {s0, s1}.
void LumVad_Halve(const int16_t* in, int16_t* out, int32_t* state, int outCount);
