#pragma once

#include <array>
#include <memory>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Echo cancelling of 10 ms microphone blocks against the audio being
// played: the far end comes from the reference queue that the render
// fills, and its rate (8 or 16 kHz, others converted) is the processing
// rate; the microphone input is converted to it.
//
// Threads: process() runs on the engine's thread and is the reference
// queue's only consumer; the render thread is its producer.
class AudioAEC : public AudioProcessor {
public:
    // The delay between playing a sample and hearing it back, as reported
    // to the engine.
    static constexpr int16_t kSoundCardDelayMs = 170;

    AudioAEC();
    ~AudioAEC() override;

    int32_t type() const override { return kAudioAEC; }
    void reset() override;
    int32_t process() override;
    void setReferenceQueue(std::shared_ptr<FrameQueue> queue) override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t inRate, int32_t* wanted) override;

    // The engine's float result as a sample: clamped to the 16-bit range,
    // then truncated toward zero (a float outside int16 has no defined cast).
    static int16_t toSample(float value);

    int32_t farBlocks() const { return farBlocks_; }
    int32_t nearBlocks() const { return nearBlocks_; }

private:
    void createEngine();
    void freeEngine();
    void readFarEnd();

    std::shared_ptr<FrameQueue> reference_;
    int32_t referenceOffset_ = 0;
    int64_t referenceTimeMs_ = -1;
    std::vector<int16_t> farBlock_;
    LumAecInst* engine_ = nullptr;
    LumAecConfig config_{2, 0, 0, 0};
    int32_t farBlocks_ = 0;
    int32_t nearBlocks_ = 0;
    std::vector<float> farFloat_;
    std::vector<float> nearFloat_;
    std::vector<float> outFloat_;
    std::array<const float*, 1> nearBands_{};
    std::array<float*, 1> outBands_{};
};

}  // namespace kmedia::avprocess
