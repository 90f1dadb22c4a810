#include "media/avprocess/audio_agc.h"

#include <algorithm>

namespace kmedia::avprocess {

AudioAGC::AudioAGC() { resizeBuffers(processingRate_); }

AudioAGC::~AudioAGC() { freeEngine(); }

void AudioAGC::freeEngine() {
    if (engine_) LumAgc_Free(engine_);
    engine_ = nullptr;
}

void AudioAGC::resizeBuffers(int32_t rate) { setBlockSamples(rate == 8000 ? 80 : 160); }

int AudioAGC::initialise(LumAgcInst* engine, uint32_t rate) {
    return LumAgc_Init(engine, 0, 255, kLumAgcModeAdaptiveDigital, rate);
}

void AudioAGC::createEngine() {
    engine_ = LumAgc_Create();
    if (!engine_) return;
    if (initialise(engine_, static_cast<uint32_t>(processingRate_)) != 0) {
        // Tried again at the next block.
        freeEngine();
        return;
    }
    LumAgc_SetConfig(engine_, kConfig);
}

void AudioAGC::reset() {
    if (engine_) {
        freeEngine();
        createEngine();
    }
    resizeBuffers(processingRate_);
}

int32_t AudioAGC::process() {
    if (!engine_) {
        createEngine();
    } else if (LumAgc_SampleRate(engine_) != static_cast<uint32_t>(processingRate_)) {
        reset();
    }
    return processOneBlock([&](int16_t* out) {
        const int16_t* in[1] = {blockBuffer_.data()};
        int16_t* outBands[1] = {out};
        int32_t level = 0;
        uint8_t saturated = 0;
        // A rate the engine cannot take leaves the output unwritten: pass the block.
        if (!engine_ || LumAgc_Process(engine_, in, 1, static_cast<size_t>(blockSamples_), outBands, 0, &level, 0,
                                       &saturated) != 0) {
            std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
        }
    });
}

}  // namespace kmedia::avprocess
