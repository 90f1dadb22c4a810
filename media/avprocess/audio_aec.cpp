#include "media/avprocess/audio_aec.h"

#include <algorithm>

namespace kmedia::avprocess {

AudioAEC::AudioAEC() { resizeBuffers(processingRate_); }

AudioAEC::~AudioAEC() { freeEngine(); }

void AudioAEC::freeEngine() {
    if (engine_) LumAec_Free(engine_);
    engine_ = nullptr;
}

int16_t AudioAEC::toSample(float value) {
    return static_cast<int16_t>(std::clamp(value, -32768.0f, 32767.0f));
}

bool AudioAEC::negotiateSampleRate(int32_t inRate, int32_t* wanted) { return negotiateSpeechRate(inRate, wanted); }

void AudioAEC::setReferenceQueue(std::shared_ptr<FrameQueue> queue) {
    reference_ = std::move(queue);
    referenceOffset_ = 0;
}

void AudioAEC::resizeBuffers(int32_t rate) {
    setBlockSamples(rate / 100);
    const auto n = static_cast<size_t>(blockSamples_);
    farBlock_.assign(n, 0);
    farFloat_.assign(n, 0.0f);
    nearFloat_.assign(n, 0.0f);
    outFloat_.assign(n, 0.0f);
    nearBands_[0] = nearFloat_.data();
    outBands_[0] = outFloat_.data();
}

void AudioAEC::createEngine() {
    engine_ = LumAec_Create();
    if (!engine_) return;
    if (LumAec_Init(engine_, processingRate_, processingRate_) != 0) {
        freeEngine();
        return;
    }
    LumAec_SetConfig(engine_, config_);
    farBlocks_ = 0;
    nearBlocks_ = 0;
}

void AudioAEC::reset() {
    if (engine_) {
        freeEngine();
        createEngine();
    }
    resizeBuffers(processingRate_);
}

void AudioAEC::readFarEnd() {
    if (!reference_) return;
    const int32_t rc = readBlock(reference_, &referenceOffset_, &referenceTimeMs_, blockSamples_ * 2,
                                 farBlock_.data(), kNegotiate);
    if (rc == kReinitialise) {
        // The played audio set a new processing rate.
        reset();
        return;
    }
    if (rc != 0 || !engine_) return;
    ++farBlocks_;
    std::copy(farBlock_.begin(), farBlock_.end(), farFloat_.begin());
    LumAec_BufferFarend(engine_, farFloat_.data(), blockSamples_);
}

int32_t AudioAEC::process() {
    if (!engine_) createEngine();
    readFarEnd();
    FrameQueue::Slot* slot = reserveOutput(blockSamples_);
    if (!slot) return settle(kNeedsInput);
    const int32_t rc =
        readBlock(inputs_[0], &readOffset, &blockTimeMs_, blockSamples_ * 2, blockBuffer_.data(), kConvert);
    if (rc != 0) return settle(rc);
    auto* out = reinterpret_cast<int16_t*>(slot->avFrame()->data[0]);
    if (!out) return settle(kFailed);
    if (engine_) {
        std::copy(blockBuffer_.begin(), blockBuffer_.end(), nearFloat_.begin());
        ++nearBlocks_;
        LumAec_Process(engine_, nearBands_.data(), 1, outBands_.data(), blockSamples_, kSoundCardDelayMs, 0,
                       nearBlocks_);
        std::transform(outFloat_.begin(), outFloat_.end(), out, toSample);
    } else {
        std::copy(blockBuffer_.begin(), blockBuffer_.end(), out);
    }
    sendBlock(slot, blockSamples_, /*callback*/ false);
    return kProgress;
}

}  // namespace kmedia::avprocess
