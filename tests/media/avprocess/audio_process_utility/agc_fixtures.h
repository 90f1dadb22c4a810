#pragma once

// Fixtures of the gain-control tests: speech from espeak-ng brought to a
// level by sox, the level measures, our gain control run the way its callers
// run it, and the WebRTC audio-processing module's gain control as a black
// box to compare with.

#include <gtest/gtest.h>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "media/avprocess/audio_process_utility/lum_agc.h"
#include "media/avprocess/audio_process_utility/lum_agc_level.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::agc {

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;

// A few seconds of synthetic speech at `rate`, normalised so its peak sits at
// `peakDbfs` (sox norm); empty (with a test failure) when a tool is missing.
inline std::vector<int16_t> speech(int peakDbfs, int rate = kRate) {
    TempDir dir;
    const std::string wav = dir.file("speech.wav");
    const std::string raw = dir.file("speech.raw");
    CommandResult r = runCommand({"espeak-ng", "-s", "150", "-w", wav,
                                  "The quick brown fox jumps over the lazy dog. A camera on the front door saw "
                                  "someone at half past nine. Please check the recording and call me back as "
                                  "soon as you can. Thank you, goodbye."});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    r = runCommand({"sox", wav, "-r", std::to_string(rate), "-b", "16", "-c", "1", "-e", "signed-integer", "-t", "raw", raw,
                    "norm", std::to_string(peakDbfs)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s(bytes.size() / 2 / kFrame * kFrame);
    std::copy_n(bytes.data(), s.size() * 2, reinterpret_cast<char*>(s.data()));
    return s;
}

inline double frameEnergy(const int16_t* x, size_t n) {
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += double(x[i]) * x[i];
    return e / n;
}

// Frames of `reference` whose level is within 30 dB of its loudest frame: the
// active speech both outputs are measured over.
inline std::vector<size_t> activeFrames(const std::vector<int16_t>& reference) {
    std::vector<double> e;
    for (size_t f = 0; f + kFrame <= reference.size(); f += kFrame) e.push_back(frameEnergy(&reference[f], kFrame));
    const double loudest = *std::max_element(e.begin(), e.end());
    std::vector<size_t> active;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] > loudest * 1e-3) active.push_back(i);
    }
    return active;
}

// Mean power in dB below full scale over the given frames.
inline double activeLevelDb(const std::vector<int16_t>& x, const std::vector<size_t>& frames) {
    double sum = 0;
    for (size_t f : frames) sum += frameEnergy(&x[f * kFrame], kFrame);
    return 10 * std::log10(sum / frames.size() / (32768.0 * 32768.0));
}

inline double peakDb(const std::vector<int16_t>& x) {
    int peak = 1;
    for (int16_t v : x) peak = std::max(peak, std::abs(int{v}));
    return 20 * std::log10(peak / 32768.0);
}

struct Deleter {
    void operator()(LumAgcInst* p) const { LumAgc_Free(p); }
};
using AgcPtr = std::unique_ptr<LumAgcInst, Deleter>;

inline AgcPtr makeAgc(int16_t mode, uint32_t rate = kRate, int32_t minLevel = 0, int32_t maxLevel = 255,
                      LumAgcConfig config = {0, 20, 1}) {
    AgcPtr agc(LumAgc_Create());
    EXPECT_EQ(LumAgc_Init(agc.get(), minLevel, maxLevel, mode, rate), 0);
    EXPECT_EQ(LumAgc_SetConfig(agc.get(), config), 0);
    return agc;
}

// Our gain control as the talk path's processor runs it: one band, input
// level 0, no echo, the proposals ignored.
inline std::vector<int16_t> runOurs(const std::vector<int16_t>& in, int16_t mode, int rate = kRate) {
    AgcPtr agc = makeAgc(mode, rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<int16_t> out(in.size());
    for (size_t f = 0; f + frame <= in.size(); f += frame) {
        const int16_t* inBand = &in[f];
        int16_t* outBand = &out[f];
        int32_t level = 0;
        uint8_t saturated = 0;
        EXPECT_EQ(LumAgc_Process(agc.get(), &inBand, 1, frame, &outBand, 0, &level, 0, &saturated), 0);
    }
    return out;
}

// Our gain control in mode 2 the way the WebRTC module drives its own: the
// emulated microphone (held at device level 0) in front of every frame, its
// level handed to the frame's processing.
inline std::vector<int16_t> runOursWithVirtualMic(const std::vector<int16_t>& in, int rate = kRate) {
    AgcPtr agc = makeAgc(kLumAgcModeAdaptiveDigital, rate);
    const size_t frame = static_cast<size_t>(rate / 100);
    std::vector<int16_t> out(in.begin(), in.end());
    for (size_t f = 0; f + frame <= out.size(); f += frame) {
        int16_t* band = &out[f];
        int32_t micLevel = 0;
        EXPECT_EQ(LumAgc_VirtualMic(agc.get(), &band, 1, frame, 0, &micLevel), 0);
        int32_t level = 0;
        uint8_t saturated = 0;
        EXPECT_EQ(LumAgc_Process(agc.get(), &band, 1, frame, &band, micLevel, &level, 0, &saturated), 0);
    }
    return out;
}

// The WebRTC module with only its gain control on: target 0 dBFS, 20 dB of
// compression gain, limiter on, level limits 0..255.
inline std::vector<int16_t> runApm(const std::vector<int16_t>& in, webrtc::GainControl::Mode mode, int rate = kRate) {
    // The module's experimental gain control would take over the mode asked for.
    webrtc::Config config;
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    webrtc::GainControl* gc = apm->gain_control();
    EXPECT_EQ(gc->set_mode(mode), 0);
    EXPECT_EQ(gc->set_target_level_dbfs(0), 0);
    EXPECT_EQ(gc->set_compression_gain_db(20), 0);
    EXPECT_EQ(gc->enable_limiter(true), 0);
    EXPECT_EQ(gc->set_analog_level_limits(0, 255), 0);
    EXPECT_EQ(gc->Enable(true), 0);
    std::vector<int16_t> out(in.size());
    webrtc::AudioFrame frame;
    const size_t samples = static_cast<size_t>(rate / 100);
    for (size_t f = 0; f + samples <= in.size(); f += samples) {
        frame.UpdateFrame(0, 0, &in[f], samples, rate, webrtc::AudioFrame::kNormalSpeech,
                          webrtc::AudioFrame::kVadUnknown, 1);
        EXPECT_EQ(apm->ProcessStream(&frame), 0);
        std::copy_n(frame.data_, samples, &out[f]);
    }
    return out;
}

}  // namespace halvo::test::agc
