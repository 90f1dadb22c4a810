#include "media/avprocess/audio_ns.h"

#include <algorithm>
#include <cstring>

#include "util/log/log.h"

namespace kmedia::avprocess {

namespace {
// Samples 0, 3, 6, ... all equal to the first: a block of digital silence
// (or a constant offset) that the engine need not see.
bool looksSilent(const int16_t* block, int32_t samples) {
    for (int32_t i = 3; i < samples; i += 3) {
        if (block[i] != block[0]) return false;
    }
    return true;
}
}  // namespace

int16_t AudioNS::boost(int16_t sample) {
    return static_cast<int16_t>(std::clamp(int32_t{sample} * kOutputBoost, -32768, 32767));
}

AudioNS::AudioNS() { resizeBuffers(processingRate_); }

AudioNS::~AudioNS() { freeEngine(); }

void AudioNS::freeEngine() {
    if (engine_) LumNs_Free(engine_);
    engine_ = nullptr;
}

bool AudioNS::negotiateSampleRate(int32_t inRate, int32_t* wanted) { return negotiateSpeechRate(inRate, wanted); }

void AudioNS::resizeBuffers(int32_t rate) { setBlockSamples(rate / 100); }

void AudioNS::configure(int32_t index, int32_t value) {
    if (index == 0) autoSchedule_ = value;
}

void AudioNS::createEngine() {
    engine_ = LumNs_Create();
    if (!engine_) return;
    if (LumNs_Init(engine_, static_cast<uint32_t>(processingRate_)) != 0) {
        freeEngine();
        return;
    }
    if (echoCancellerPresent_) {
        LumNs_SetPolicy(engine_, 3);
    } else if (processingRate_ == 8000) {
        LumNs_SetPolicy(engine_, 1);
    } else if (processingRate_ == 16000) {
        LumNs_SetPolicy(engine_, 2);
    }
}

void AudioNS::reset() {
    kutil::Log::print(kutil::Log::Debug, "AudioNS", "### audioprocessing  LumAudioNSProcessor::Reset() ###!");
    if (engine_) {
        freeEngine();
        createEngine();
    }
    resizeBuffers(processingRate_);
}

int32_t AudioNS::process() {
    if (!engine_) {
        createEngine();
    } else if (LumNs_SampleRate(engine_) != static_cast<uint32_t>(processingRate_)) {
        reset();
    }
    return processOneBlock([&](int16_t* out) {
        if (looksSilent(blockBuffer_.data(), blockSamples_)) {
            std::fill(out, out + blockSamples_, int16_t{0});
        } else {
            if (engine_) LumNs_SetAutoSchedule(engine_, autoSchedule_);
            const int16_t* in[1] = {blockBuffer_.data()};
            int16_t* outBands[1] = {out};
            if (engine_) {
                LumNs_Process(engine_, in, 1, outBands);
            } else {
                std::memcpy(out, blockBuffer_.data(), static_cast<size_t>(blockSamples_) * 2);
            }
            if (echoCancellerPresent_) {
                std::transform(out, out + blockSamples_, out, boost);
            }
        }
    });
}

}  // namespace kmedia::avprocess
