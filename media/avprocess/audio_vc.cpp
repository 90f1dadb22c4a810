/*
 * Runs 160-sample blocks, 20 ms at 8 kHz or 10 ms at 16 kHz, through a pitch engine made for one
 * rate and one mode. When either changes, reset() frees the engine and the next process() makes a
 * new one.
 */
#include "media/avprocess/audio_vc.h"

#include <algorithm>

#include "util/log/log.h"

namespace kmedia::avprocess {

AudioVC::AudioVC() { resizeBuffers(processingRate_); }

AudioVC::~AudioVC() { freeEngine(); }

void AudioVC::freeEngine() {
    if (engine_) LumVoiceChanger_Free(engine_);
    engine_ = nullptr;
}

// In frequency, -6 semitones is a factor of about 0.71 and 7 semitones about 1.50.
float AudioVC::semitonesOf(int32_t mode) {
    if (mode == 0) return -6.0f;
    if (mode == 1) return 7.0f;
    return 0.0f;
}

void AudioVC::resizeBuffers(int32_t /*rate*/) { setBlockSamples(blockBytes_ / 2); }

void AudioVC::configure(int32_t /*index*/, int32_t value) { setMode(value); }

void AudioVC::setMode(int32_t mode) {
    // Setting the same mode again must not throw away the running engine and its state.
    if (mode == mode_) return;
    mode_ = mode;
    reset();
    kutil::Log::print(kutil::Log::Debug, "AudioVC", "%p, update vc mode:%d", static_cast<void*>(this), mode);
}

void AudioVC::reset() {
    // The next block makes the engine for the current rate and mode.
    freeEngine();
    resizeBuffers(processingRate_);
}

int32_t AudioVC::process() {
    if (!engine_) engine_ = LumVoiceChanger_Create(processingRate_, semitonesOf(mode_));
    return processOneBlock([&](int16_t* out) {
        if (LumVoiceChanger_Process(engine_, blockBuffer_.data(), out, blockSamples_) == -1) {
            std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
        }
    });
}

}  // namespace kmedia::avprocess
