#pragma once

// The denoisers a developer would otherwise reach for, as black boxes for
// comparison in tests and benchmarks (never linked into the client):
// speexdsp's preprocessor with only denoising on, and the WebRTC audio
// processing module's noise suppression. Both take one 10 ms block in place.

#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace halvo::bench {

class SpeexDenoiser {
public:
    explicit SpeexDenoiser(int rate) : state_(speex_preprocess_state_init(rate / 100, rate)) {
        int on = 1;
        speex_preprocess_ctl(state_, SPEEX_PREPROCESS_SET_DENOISE, &on);
    }
    ~SpeexDenoiser() { speex_preprocess_state_destroy(state_); }
    SpeexDenoiser(const SpeexDenoiser&) = delete;
    SpeexDenoiser& operator=(const SpeexDenoiser&) = delete;
    void process(int16_t* block) { speex_preprocess_run(state_, block); }

private:
    SpeexPreprocessState* state_;
};

class ApmDenoiser {
public:
    ApmDenoiser(int rate, bool high) : apm_(webrtc::AudioProcessing::Create()), rate_(rate) {
        apm_->noise_suppression()->set_level(high ? webrtc::NoiseSuppression::kHigh
                                                  : webrtc::NoiseSuppression::kModerate);
        apm_->noise_suppression()->Enable(true);
    }
    void process(int16_t* block) {
        frame_.sample_rate_hz_ = rate_;
        frame_.num_channels_ = 1;
        frame_.samples_per_channel_ = static_cast<size_t>(rate_ / 100);
        std::copy(block, block + rate_ / 100, frame_.data_);
        apm_->ProcessStream(&frame_);
        std::copy(frame_.data_, frame_.data_ + rate_ / 100, block);
    }

private:
    std::unique_ptr<webrtc::AudioProcessing> apm_;
    webrtc::AudioFrame frame_;
    int rate_;
};

}  // namespace halvo::bench
