#pragma once

// Front end of the voice activity detector for the audio processor: it
// attenuates each frame in place, runs the detector in mode 3, measures the
// attenuated frame's energy and stretches speech decisions over a hangover so
// that short pauses do not end a speech segment.

#include <cstdint>

struct LumVadInst;

struct LumVadFrontEnd {
    LumVadInst* detector;  // owned
    int mode;              // aggressiveness given to the detector (3)
    int inputGain;         // Q8 gain applied before detection (20)
    int hangoverLength;    // frames of speech kept after the detector stops (16)
    int hangoverCounter;
    int decision;          // 1 speech, 0 none, -1 detector error
    int changed;           // 1 when the last frame changed the decision
    int64_t energy;        // sum of squares of the attenuated frame
};

// Start values and a new initialised detector; -1 for null or when the
// detector cannot be allocated.
int LumVadFrontEnd_Init(LumVadFrontEnd* record);
// Frees the detector (the caller frees the record); -1 for null.
int LumVadFrontEnd_Free(LumVadFrontEnd* record);
// Attenuates samples in place and updates decision, changed flag and energy;
// -1 for a null argument.
int LumVadFrontEnd_Process(int16_t* samples, int n, int rate, LumVadFrontEnd* record);
