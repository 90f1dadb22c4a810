#pragma once

#include <vector>

#include "media/avprocess/audio_process_utility/lum_howling.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Howling suppression of 768-sample blocks at 8 or 16 kHz (other rates are
// converted). Mode 0 suits previews; mode 1 suits talk: with an echo
// canceller present it softens its first blocks while the canceller
// converges, and it may convert its output to the context's output rate.
class AudioHS : public AudioProcessor {
public:
    static constexpr int32_t kBlockSamples = 768;

    AudioHS();
    ~AudioHS() override;

    int32_t type() const override { return kAudioHS; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t inRate, int32_t* wanted) override;
    // Any index: the mode.
    void configure(int32_t /*index*/, int32_t value) override { mode_ = value; }

    int32_t mode() const { return mode_; }
    // Samples of each output frame at the current rates and mode.
    int32_t outputSamples() const;

private:
    bool converting() const;
    void createEngine();
    void freeEngine();
    void setBlockParams();
    void attenuateStart(int16_t* block) const;
    // Converts the processed block to the output rate in place; false when
    // the converter delivered another count.
    bool convertOutput(int16_t* block, int32_t samples);

    int32_t mode_ = 0;
    int32_t modeOneBlocks_ = 0;
    LumHowlingInst* engine_ = nullptr;
    std::vector<int16_t> processed_;
};

}  // namespace kmedia::avprocess
