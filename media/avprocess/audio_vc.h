#pragma once

#include "media/avprocess/audio_process_utility/lum_voice_changer.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Voice change of 160-sample blocks: mode 0 lowers the pitch by 6
// semitones, mode 1 raises it by 7, other modes keep it. The engine works
// at 8 and 16 kHz only; at other rates the audio passes unchanged.
class AudioVC : public AudioProcessor {
public:
    static constexpr int32_t kBlockBytes = 320;

    AudioVC();
    ~AudioVC() override;

    int32_t type() const override { return kAudioVC; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t, int32_t*) override { return false; }
    // Any index: the mode.
    void configure(int32_t index, int32_t value) override;

    void setMode(int32_t mode);
    int32_t mode() const { return mode_; }
    static float semitonesOf(int32_t mode);

private:
    void freeEngine();

    int32_t mode_ = 0;
    int32_t blockBytes_ = kBlockBytes;
    LumVoiceChangerInst* engine_ = nullptr;
};

}  // namespace kmedia::avprocess
