#pragma once

#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Noise suppression of 10 ms blocks at 8 or 16 kHz (other rates are
// converted). Digital silence skips the engine. With an echo canceller
// before it in the chain it suppresses harder and boosts its output by 4,
// to make up for the canceller's attenuation.
class AudioNS : public AudioProcessor {
public:
    static constexpr int32_t kOutputBoost = 4;

    AudioNS();
    ~AudioNS() override;

    int32_t type() const override { return kAudioNS; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t inRate, int32_t* wanted) override;
    // Index 0: the automatic schedule given to the engine before every block.
    void configure(int32_t index, int32_t value) override;

    int32_t autoSchedule() const { return autoSchedule_; }
    // The output boost behind an echo canceller, saturating.
    static int16_t boost(int16_t sample);

private:
    void createEngine();
    void freeEngine();

    int32_t autoSchedule_ = -1;
    LumNsInst* engine_ = nullptr;
};

}  // namespace kmedia::avprocess
