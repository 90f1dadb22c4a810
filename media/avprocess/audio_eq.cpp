#include "media/avprocess/audio_eq.h"

#include <algorithm>

#include "util/log/log.h"

namespace kmedia::avprocess {

AudioEQ::AudioEQ() { resizeBuffers(processingRate_); }

AudioEQ::~AudioEQ() { freeEngine(); }

void AudioEQ::freeEngine() {
    if (engine_) LumEq_Free(engine_);
    engine_ = nullptr;
}

void AudioEQ::resizeBuffers(int32_t rate) { setBlockSamples(rate == 8000 ? 80 : 160); }

void AudioEQ::createEngine() {
    kutil::Log::print(kutil::Log::Debug, "AudioEQ", "[%p], EQ init!", static_cast<void*>(this));
    engine_ = LumEq_Create();
    if (engine_) LumEq_Init(processingRate_, 0, engine_);
}

void AudioEQ::reset() {
    if (engine_) {
        freeEngine();
        createEngine();
    }
    resizeBuffers(processingRate_);
}

int32_t AudioEQ::process() {
    if (!engine_) {
        createEngine();
    } else if (LumEq_SampleRate(engine_) != processingRate_) {
        reset();
    }
    return processOneBlock([&](int16_t* out) {
        if (!engine_ || LumEq_Process(blockBuffer_.data(), out, blockSamples_, engine_) != 0) {
            std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
        }
    });
}

}  // namespace kmedia::avprocess
