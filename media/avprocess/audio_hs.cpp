#include "media/avprocess/audio_hs.h"

#include <algorithm>

namespace kmedia::avprocess {

namespace {
struct StartLimits {
    int32_t divideByEight;  // blocks 1 .. this-1 are divided by 8
    int32_t divideByFour;   // then up to this-1 by 4
};
StartLimits startLimits(int32_t rate) { return rate == 8000 ? StartLimits{10, 30} : StartLimits{20, 60}; }
}  // namespace

AudioHS::AudioHS() { resizeBuffers(processingRate_); }

AudioHS::~AudioHS() { freeEngine(); }

void AudioHS::freeEngine() {
    if (engine_) LumHowling_Free(engine_);
    engine_ = nullptr;
}

bool AudioHS::negotiateSampleRate(int32_t inRate, int32_t* wanted) { return negotiateSpeechRate(inRate, wanted); }

void AudioHS::resizeBuffers(int32_t /*rate*/) {
    setBlockSamples(kBlockSamples);
    processed_.assign(kBlockSamples, 0);
}

void AudioHS::createEngine() {
    engine_ = LumHowling_Create(kBlockSamples, processingRate_);
    if (!engine_) return;
    if (mode_ == 0) {
        LumHowling_SetParams(15, 500, 2, engine_);
    } else if (mode_ == 1) {
        LumHowling_SetParams(7, 500, 2, engine_);
        modeOneBlocks_ = 0;
    }
}

void AudioHS::reset() {
    if (engine_) {
        freeEngine();
        createEngine();
    }
    resizeBuffers(processingRate_);
}

bool AudioHS::converting() const {
    return mode_ == 1 && outputSampleRate_ > 0 && outputSampleRate_ != processingRate_;
}

int32_t AudioHS::outputSamples() const {
    if (converting()) {
        return static_cast<int32_t>(int64_t{kBlockSamples} * outputSampleRate_ / processingRate_);
    }
    return kBlockSamples;
}

void AudioHS::setBlockParams() {
    LumHowling_SetRate(processingRate_, engine_);
    if (mode_ == 0) {
        if (echoCancellerPresent_) {
            LumHowling_SetParams(15, 500, 2, engine_);
        } else {
            LumHowling_SetParams(300, 1000, 2, engine_);
        }
    } else if (mode_ == 1) {
        LumHowling_SetParams(processingRate_ == 16000 ? 7 : 5, 500, 0, engine_);
        ++modeOneBlocks_;
    }
}

void AudioHS::attenuateStart(int16_t* block) const {
    if (!echoCancellerPresent_) return;
    const StartLimits limits = startLimits(processingRate_);
    const int32_t n = modeOneBlocks_;
    int shift = 0;
    if (n > 0 && n < limits.divideByEight) {
        shift = 3;
    } else if (n >= limits.divideByEight && n < limits.divideByFour) {
        shift = 2;
    }
    if (shift == 0) return;
    for (int32_t i = 0; i < kBlockSamples; ++i) block[i] = static_cast<int16_t>(block[i] >> shift);
}

bool AudioHS::convertOutput(int16_t* block, int32_t samples) {
    LumLinearConverter& c = outputConverter_;
    if (!c.initialised || c.inRate != processingRate_ || c.outRate != outputSampleRate_) {
        LumLinearConverter_Init(processingRate_, outputSampleRate_, &c);
    }
    std::copy(block, block + kBlockSamples, processed_.begin());
    return LumLinearConverter_Process(block, processed_.data(), kBlockSamples, &c) == samples;
}

int32_t AudioHS::process() {
    if (!engine_) {
        createEngine();
    } else if (LumHowling_SampleRate(engine_) != processingRate_) {
        reset();
    }
    const int32_t samples = outputSamples();
    FrameQueue::Slot* slot = reserveOutput(std::max(kBlockSamples, samples));
    if (!slot) return settle(kNeedsInput);
    const int32_t rc = readInputBlock();
    if (rc != 0) return settle(rc);
    auto* out = reinterpret_cast<int16_t*>(slot->avFrame()->data[0]);
    if (!out) return settle(kFailed);
    const bool speechRate = processingRate_ == 8000 || processingRate_ == 16000;
    if (engine_ && speechRate) setBlockParams();
    if (!engine_ || LumHowling_Process(blockBuffer_.data(), out, engine_) != 0) {
        std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
    }
    attenuateStart(out);
    if (converting()) {
        if (!convertOutput(out, samples)) std::fill(out, out + samples, int16_t{0});
        sendBlock(slot, samples, true, outputSampleRate_);
        return kProgress;
    }
    sendBlock(slot, samples);
    return kProgress;
}

}  // namespace kmedia::avprocess
