#pragma once

#include "media/avprocess/audio_process_utility/lum_agc.h"
#include "media/avprocess/audio_processor.h"

namespace kmedia::avprocess {

// Adaptive digital gain control of 10 ms blocks at any rate (the engine
// works at 8, 16, 32 and 48 kHz; at other rates, and while no engine could
// be made, the audio passes unchanged).
class AudioAGC : public AudioProcessor {
public:
    static constexpr LumAgcConfig kConfig{0, 20, 1};  // target 0 dBFS, 20 dB gain, limiter

    AudioAGC();
    ~AudioAGC() override;

    int32_t type() const override { return kAudioAGC; }
    void reset() override;
    int32_t process() override;
    void resizeBuffers(int32_t rate) override;
    bool negotiateSampleRate(int32_t, int32_t*) override { return false; }

    bool hasEngine() const { return engine_ != nullptr; }

protected:
    // The engine's initialisation; a test replaces it to make it fail.
    virtual int initialise(LumAgcInst* engine, uint32_t rate);

private:
    void createEngine();
    void freeEngine();

    LumAgcInst* engine_ = nullptr;
};

}  // namespace kmedia::avprocess
