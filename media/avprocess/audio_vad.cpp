/*
 * Passes PCM through in 30 ms blocks while a detector works on a copy. process() makes the front
 * end on first use; reset() rebuilds an existing one and resizes the buffers for the current rate.
 * A front end that fails to initialise is dropped, so the audio still flows and the next call of
 * process() tries again.
 */
#include "media/avprocess/audio_vad.h"

#include <algorithm>

namespace kmedia::avprocess {

AudioVAD::AudioVAD() { resizeBuffers(processingRate_); }

AudioVAD::~AudioVAD() { freeFrontEnd(); }

void AudioVAD::freeFrontEnd() {
    if (frontEnd_) LumVadFrontEnd_Free(frontEnd_.get());
    frontEnd_.reset();
}

bool AudioVAD::negotiateSampleRate(int32_t inRate, int32_t* wanted) {
    if (!wanted || inRate == 8000 || inRate == 16000 || inRate == 32000 || inRate == 48000) return false;
    // Other rates go down to the next supported one, with 8000 as the floor: 44100 gives 32000,
    // 11025 gives 8000.
    if (inRate > 48000) {
        *wanted = 48000;
    } else if (inRate > 32000) {
        *wanted = 32000;
    } else if (inRate > 16000) {
        *wanted = 16000;
    } else {
        *wanted = 8000;
    }
    return true;
}

void AudioVAD::resizeBuffers(int32_t rate) {
    // 8000 Hz gives 240 samples, 48000 Hz gives 1440.
    setBlockSamples(rate / 1000 * 30);
    detectorBlock_.assign(static_cast<size_t>(blockSamples_), 0);
}

void AudioVAD::reset() {
    if (frontEnd_) {
        freeFrontEnd();
        frontEnd_ = std::make_unique<LumVadFrontEnd>();
        if (LumVadFrontEnd_Init(frontEnd_.get()) != 0) frontEnd_.reset();
    }
    resizeBuffers(processingRate_);
}

void AudioVAD::getResult(int32_t* changed, int32_t* decision) const {
    if (!frontEnd_ || !changed || !decision) return;
    *changed = frontEnd_->changed;
    *decision = frontEnd_->decision;
}

int32_t AudioVAD::process() {
    if (!frontEnd_) {
        frontEnd_ = std::make_unique<LumVadFrontEnd>();
        if (LumVadFrontEnd_Init(frontEnd_.get()) != 0) frontEnd_.reset();
    }
    return processOneBlock([&](int16_t* out) {
        std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
        // The front end attenuates what it is given: it gets its own copy.
        if (frontEnd_) {
            detectorBlock_ = blockBuffer_;
            LumVadFrontEnd_Process(detectorBlock_.data(), blockSamples_, processingRate_, frontEnd_.get());
        }
    });
}

}  // namespace kmedia::avprocess
