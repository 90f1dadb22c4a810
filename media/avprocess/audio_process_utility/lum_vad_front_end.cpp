/*
 * Wraps the detector for one audio stream, keeping its result and a second hangover in the
 * caller's record. Initialisation must succeed before frames are processed, and each frame is
 * changed before it is judged and measured.
 */
#include "media/avprocess/audio_process_utility/lum_vad_front_end.h"

#include "media/avprocess/audio_process_utility/lum_biquad.h"
#include "media/avprocess/audio_process_utility/lum_vad.h"

int LumVadFrontEnd_Init(LumVadFrontEnd* record) {
    if (!record) return -1;
    record->detector = nullptr;
    record->mode = 3;
    record->inputGain = 20;
    record->hangoverLength = 16;
    record->hangoverCounter = 0;
    record->decision = 0;
    record->changed = 0;
    record->energy = 0;
    record->detector = LumVad_Create();
    if (!record->detector) return -1;
    // LumVad_Init succeeds on any instance, so the detector always reaches mode 3.
    if (LumVad_Init(record->detector) == 0) LumVad_SetMode(record->detector, record->mode);
    return 0;
}

int LumVadFrontEnd_Free(LumVadFrontEnd* record) {
    if (!record) return -1;
    LumVad_Free(record->detector);
    // Clearing the pointer makes a second call harmless, as free ignores null.
    record->detector = nullptr;
    return 0;
}

int LumVadFrontEnd_Process(int16_t* samples, int n, int rate, LumVadFrontEnd* record) {
    if (!samples || !record) return -1;
    if (n > 0) LumGain_Apply(samples, n, record->inputGain);
    const int v = LumVad_Process(record->detector, rate, samples, n);
    int64_t energy = 0;
    // Squares reach 2^30, so a 32-bit sum could overflow after two samples.
    for (int i = 0; i < n; ++i) energy += int64_t{samples[i]} * samples[i];
    record->energy = energy;
    const int previous = record->decision;
    int next;
    // Only a speech decision is stretched: an error before silence is not speech.
    if (previous != 1 || v != 0) {
        record->hangoverCounter = 0;
        next = v;
    } else {
        ++record->hangoverCounter;
        // Sixteen silent frames after speech still report 1; the seventeenth reports 0, and the
        // frame after that resets the counter.
        next = record->hangoverCounter <= record->hangoverLength ? 1 : 0;
    }
    record->changed = next != previous ? 1 : 0;
    record->decision = next;
    return 0;
}
