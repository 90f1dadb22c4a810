#pragma once

#include <memory>

#include "media/avprocess/audio_process_utility/lum_vad_front_end.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Voice activity detection on 30 ms blocks at 8, 16, 32 or 48 kHz (other
// rates are converted); the audio passes unchanged and the decision stays
// readable through getResult.
class AudioVAD : public AudioProcessor {
public:
    AudioVAD();
    ~AudioVAD() override;

    int32_t type() const override { return kAudioVAD; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t inRate, int32_t* wanted) override;

    // The last block's changed flag and decision; nothing before the first
    // block or for a null pointer.
    void getResult(int32_t* changed, int32_t* decision) const;

private:
    void freeFrontEnd();

    std::unique_ptr<LumVadFrontEnd> frontEnd_;
    std::vector<int16_t> detectorBlock_;
};

}  // namespace kmedia::avprocess
