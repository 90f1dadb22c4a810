// The talk and preview chains of audio effect processors against the WebRTC
// audio processing module, the library a developer would otherwise reach
// for, on the same 30 s echo scene at 16 kHz (aec_scene.py: speech through
// a 200 ms room after a 170 ms delay, pink noise at -55 dBFS):
// - talk: our chain AEC + NS + HS (played audio in the canceller's
//   reference queue) against the module with AEC, NS and adaptive digital
//   gain control (target 0, 20 dB, limiter);
// - preview: our HS + NS against the module's noise suppression alone.
// CPU per 10 ms frame is printed; the ratio ours/anchor ends the output.

#include <benchmark/benchmark.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "media/avprocess/create_processor.h"
#include "media/avprocess/process_chain.h"
#include "tests/media/avprocess/audio_process_utility/aec_scene.h"

namespace {

using kmedia::FrameQueue;
using kmedia::avprocess::Processor;

constexpr int kRate = 16000;
constexpr size_t kFrame = 160;
std::vector<int16_t> gFar, gNear;

std::string scriptDir() { return std::string(HALVO_SOURCE_DIR) + "/tests/media/avprocess/audio_process_utility"; }

std::vector<int16_t> toPcm(const std::vector<float>& v) {
    std::vector<int16_t> out(v.size());
    for (size_t i = 0; i < v.size(); ++i) out[i] = static_cast<int16_t>(std::clamp(v[i], -32768.0f, 32767.0f));
    return out;
}

bool push(FrameQueue& q, const int16_t* samples, int32_t count) {
    FrameQueue::Slot* slot = q.reserve(count * 2);
    if (!slot) return false;
    std::memcpy(slot->avFrame()->data[0], samples, static_cast<size_t>(count) * 2);
    AVFrame* f = slot->avFrame();
    slot->setFormat(kmedia::format::kS16);
    f->sample_rate = kRate;
    f->nb_samples = count;
    av_channel_layout_uninit(&f->ch_layout);
    av_channel_layout_default(&f->ch_layout, 1);
    slot->clockRate = kRate;
    slot->timeScale = 1000;
    q.push();
    return true;
}

// The scene through a chain of our processors, frame by frame as the talk
// and the render hand it over; the samples that came out, and how many of
// them sit at full scale.
size_t runOurs(const std::vector<int32_t>& types, size_t* clipped = nullptr) {
    kmedia::avprocess::ProcessChain chain;
    chain.inputs = {std::make_shared<FrameQueue>(64)};
    chain.inputs[0]->allocSharedRing(1 << 16);
    chain.output = std::make_shared<FrameQueue>(64);
    chain.output->allocSharedRing(1 << 16);
    auto reference = std::make_shared<FrameQueue>(20);
    reference->allocSharedRing(1 << 14);
    for (int32_t t : types) {
        auto p = kmedia::avprocess::createProcessor(t);
        if (t == Processor::kAudioAEC) p->setReferenceQueue(reference);
        chain.add(std::move(p));
    }
    chain.linkPeers();
    size_t out = 0;
    for (size_t i = 0; i + kFrame <= gNear.size(); i += kFrame) {
        push(*reference, &gFar[i], kFrame);
        push(*chain.inputs[0], &gNear[i], kFrame);
        chain.runOnce();
        while (kmedia::Frame* f = chain.output->front()) {
            const int n = f->avFrame()->nb_samples;
            out += static_cast<size_t>(n);
            if (clipped) {
                const auto* s = reinterpret_cast<const int16_t*>(f->avFrame()->data[0]);
                for (int k = 0; k < n; ++k) *clipped += s[k] == 32767 || s[k] == -32768;
            }
            chain.output->pop();
        }
        while (reference->size() > 10) reference->pop();
    }
    return out;
}

size_t runApm(bool talk) {
    webrtc::Config config;
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    if (talk) {
        apm->echo_cancellation()->enable_drift_compensation(false);
        apm->echo_cancellation()->Enable(true);
        apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveDigital);
        apm->gain_control()->set_target_level_dbfs(0);
        apm->gain_control()->set_compression_gain_db(20);
        apm->gain_control()->enable_limiter(true);
        apm->gain_control()->Enable(true);
    }
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
    apm->noise_suppression()->Enable(true);
    webrtc::AudioFrame far, near;
    for (webrtc::AudioFrame* f : {&far, &near}) {
        f->sample_rate_hz_ = kRate;
        f->num_channels_ = 1;
        f->samples_per_channel_ = kFrame;
    }
    size_t out = 0;
    for (size_t i = 0; i + kFrame <= gNear.size(); i += kFrame) {
        if (talk) {
            std::memcpy(far.data_, &gFar[i], kFrame * 2);
            apm->AnalyzeReverseStream(&far);
            apm->set_stream_delay_ms(170);
        }
        std::memcpy(near.data_, &gNear[i], kFrame * 2);
        apm->ProcessStream(&near);
        out += kFrame;
    }
    return out;
}

void talkOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runOurs({0, 1, 6}));
}
void talkApm(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runApm(true));
}
void previewOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runOurs({1, 6}));
}
void previewApm(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runApm(false));
}

}  // namespace

int main(int argc, char** argv) {
    char dirTemplate[] = "/tmp/audio-effects-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir || !halvo::bench::runQuietly({"/usr/bin/python3", scriptDir() + "/aec_scene.py", dir, "--delay-ms",
                                           "170", "--rate", std::to_string(kRate)})) {
        std::printf("scene could not be made\n");
        halvo::bench::printFinalRatio(-1);
        return 1;
    }
    const std::string scene = dir;
    gFar = toPcm(halvo::test::dsp::loadF32(scene + "/far.f32"));
    gNear = toPcm(halvo::test::dsp::loadF32(scene + "/near.f32"));
    for (const char* name : {"far", "near", "echo", "voice"}) std::remove((scene + "/" + name + ".f32").c_str());
    rmdir(dir);
    const double frames = static_cast<double>(gNear.size() / kFrame);
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"preview_ours", previewOurs}, {"preview_webrtc", previewApm}, {"talk_ours", talkOurs},
        {"talk_webrtc", talkApm}};
    for (const auto& [name, fn] : all) {
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn), 5)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // The talk chain's pair comes last: its ratio is the final line.
    return halvo::bench::runRatioMain(
        argc, argv,
        {{"preview HS+NS against WebRTC NS, 10 ms frames at 16 kHz", "preview_ours", "preview_webrtc"},
         {"talk AEC+NS+HS against WebRTC AEC+NS+AGC, 10 ms frames at 16 kHz", "talk_ours", "talk_webrtc"}},
        [&](double ours, double anchor) {
            std::printf("preview chain per 10 ms frame: ours %.1f us, WebRTC %.1f us\n", ours * 1000.0 / frames,
                        anchor * 1000.0 / frames);
            // The suppressor's boost behind the canceller, on the scene
            // brought down to a far end peaking at -20 dBFS.
            const std::vector<int16_t> far = gFar, near = gNear;
            const double scale = std::pow(10.0, -17.0 / 20.0);
            for (auto* v : {&gFar, &gNear}) {
                for (auto& x : *v) x = static_cast<int16_t>(x * scale);
            }
            size_t clipped = 0;
            const size_t total = runOurs({0, 1}, &clipped);
            std::printf("AEC+NS at -20 dBFS: %zu of %zu samples at full scale (%.4f %%)\n", clipped, total,
                        total ? 100.0 * static_cast<double>(clipped) / static_cast<double>(total) : 0.0);
            gFar = far;
            gNear = near;
        });
}
