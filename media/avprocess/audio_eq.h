#pragma once

#include "media/avprocess/audio_process_utility/lum_eq.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// The fixed speech band-pass, on 10 ms blocks at any rate.
class AudioEQ : public AudioProcessor {
public:
    AudioEQ();
    ~AudioEQ() override;

    int32_t type() const override { return kAudioEQ; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t, int32_t*) override { return false; }

private:
    void createEngine();
    void freeEngine();

    LumEqHandle* engine_ = nullptr;
};

}  // namespace kmedia::avprocess
