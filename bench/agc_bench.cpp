// The gain control on talk speech against the preprocessors a developer would
// otherwise call: speexdsp's preprocessor with only its AGC on (the anchor),
// and the WebRTC audio-processing module's gain control in adaptive-digital
// mode (printed beside it). All three process the same 10 ms frames at
// 16 kHz of a -26 dBFS espeak-ng sentence, in place, one instance each.

#include <benchmark/benchmark.h>
#include <speex/speex_preprocess.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "media/avprocess/audio_process_utility/lum_agc.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "util/log/log.h"

namespace {

// Times three automatic gain controls over the same speech and ends with the ratio of
// LumAgc_Process to the speexdsp one. The speech is made once by outside tools and cached, and
// main asks for it before any benchmark is registered, so no timed loop pays for it. Each
// benchmark keeps one gain control alive over its iterations, takes a fresh copy of the speech per
// iteration and feeds it through in frames of kFrame samples. The fastest times, divided by the
// frame count, give the printed cost per frame.
constexpr int kRate = 16000;
constexpr int kFrame = 160;

// Runs the tools on the first call only; the function-local static hands the same samples to later
// callers. A raw file that can't be opened reads as zero bytes and gives an empty vector, which
// main takes as the tools being absent.
const std::vector<int16_t>& speechFrames() {
    static const std::vector<int16_t> samples = [] {
        halvo::test::TempDir dir;
        const std::string wav = dir.file("speech.wav");
        const std::string raw = dir.file("speech.raw");
        halvo::test::runCommand({"espeak-ng", "-s", "150", "-w", wav,
                                 "The quick brown fox jumps over the lazy dog. A camera on the front door saw "
                                 "someone at half past nine. Please check the recording and call me back."});
        halvo::test::runCommand({"sox", wav, "-r", "16000", "-b", "16", "-c", "1", "-e", "signed-integer", "-t",
                                 "raw", raw, "norm", "-26"});
        std::ifstream in(raw, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Rounds down to whole frames so the loops never read past the end: 100,000 bytes are
        // 50,000 samples, or 312 full frames, and 49,920 samples are kept.
        std::vector<int16_t> s(bytes.size() / 2 / kFrame * kFrame);
        std::memcpy(s.data(), bytes.data(), s.size() * 2);
        return s;
    }();
    return samples;
}

size_t frameCount() { return speechFrames().size() / kFrame; }

void agcOurs(benchmark::State& state) {
    LumAgcInst* agc = LumAgc_Create();
    LumAgc_Init(agc, 0, 255, kLumAgcModeAdaptiveDigital, kRate);
    // The same 0, 20 and limiter-on values that agcWebRtc sets, so both do comparable work.
    LumAgc_SetConfig(agc, LumAgcConfig{0, 20, 1});
    std::vector<int16_t> work;
    for (auto _ : state) {
        // Processing overwrites the samples, so each pass needs the untouched speech again. The
        // copy is timed, but all three benchmarks pay it.
        work = speechFrames();
        for (size_t f = 0; f < frameCount(); ++f) {
            // The one band serves as input and output, which makes the call work in place.
            int16_t* band = &work[f * kFrame];
            int32_t level = 0;
            uint8_t saturated = 0;
            LumAgc_Process(agc, &band, 1, kFrame, &band, 0, &level, 0, &saturated);
        }
        benchmark::DoNotOptimize(work.data());
    }
    LumAgc_Free(agc);
}

void agcSpeex(benchmark::State& state) {
    SpeexPreprocessState* st = speex_preprocess_state_init(kFrame, kRate);
    int on = 1;
    int off = 0;
    // Denoising is on by default in speexdsp and would add its cost to the anchor. The ctl call
    // takes its value through a pointer, hence the two int variables.
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_DENOISE, &off);
    speex_preprocess_ctl(st, SPEEX_PREPROCESS_SET_AGC, &on);
    std::vector<int16_t> work;
    for (auto _ : state) {
        work = speechFrames();
        for (size_t f = 0; f < frameCount(); ++f) speex_preprocess_run(st, &work[f * kFrame]);
        benchmark::DoNotOptimize(work.data());
    }
    speex_preprocess_state_destroy(st);
}

void agcWebRtc(benchmark::State& state) {
    webrtc::Config config;
    // The config takes ownership of the object passed to Set.
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create(config));
    // Owned by apm, so it is not freed here and is valid only while apm lives.
    webrtc::GainControl* gc = apm->gain_control();
    gc->set_mode(webrtc::GainControl::kAdaptiveDigital);
    gc->set_target_level_dbfs(0);
    gc->set_compression_gain_db(20);
    gc->enable_limiter(true);
    gc->set_analog_level_limits(0, 255);
    gc->Enable(true);
    webrtc::AudioFrame frame;
    std::vector<int16_t> work;
    for (auto _ : state) {
        work = speechFrames();
        for (size_t f = 0; f < frameCount(); ++f) {
            // AudioFrame holds its own sample buffer, so each frame is copied in here and back out
            // after ProcessStream; both copies count towards this side's time.
            frame.UpdateFrame(0, 0, &work[f * kFrame], kFrame, kRate, webrtc::AudioFrame::kNormalSpeech,
                              webrtc::AudioFrame::kVadUnknown, 1);
            apm->ProcessStream(&frame);
            std::memcpy(&work[f * kFrame], frame.data_, kFrame * sizeof(int16_t));
        }
        benchmark::DoNotOptimize(work.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    // This first call also generates the speech, ahead of all timing.
    if (speechFrames().empty()) {
        std::fprintf(stderr, "espeak-ng and sox are needed for the speech file\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"agc/ours", &agcOurs}, {"agc/anchor", &agcSpeex}, {"agc/webrtc", &agcWebRtc}};
    for (const auto& [name, fn] : all) {
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    // One iteration covers the whole speech, so a pass of 1,560 us over 312 frames prints as 5.00
    // us per frame.
    const double frames = static_cast<double>(frameCount());
    std::printf("us per 10 ms frame at 16 kHz: ours %.2f, speexdsp AGC %.2f, WebRTC gain control %.2f (ours/WebRTC %.2f)\n",
                reporter.fastest("agc/ours") / frames, reporter.fastest("agc/anchor") / frames,
                reporter.fastest("agc/webrtc") / frames,
                reporter.fastest("agc/ours") / std::max(1e-9, reporter.fastest("agc/webrtc")));
    // Only the speexdsp pair enters the ratio and decides the exit code; the WebRTC figure is just
    // printed above.
    return halvo::bench::printRatios(reporter, {{"LumAgc_Process vs speexdsp AGC", "agc/ours", "agc/anchor"}}) > 0 ? 0
                                                                                                                 : 1;
}
