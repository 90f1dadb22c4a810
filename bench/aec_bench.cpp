// The echo canceller against speexdsp's, the canceller a developer would
// otherwise reach for: per 10 ms frame at 16 kHz of a 30 s speech scene with
// a 300 ms echo path, ours in the AudioAEC processor's configuration, the
// anchor as speex_echo_cancellation with a 8192-sample tail (what it needs
// to reach that delay) followed by speex_preprocess_run on its echo state.
// Both see the same frames in the same run; the ERLE of each is printed.
//
// bench_aec --scene DIR [--rate R] instead runs ours, speexdsp and the WebRTC
// audio processing module (extended filter, delay-agnostic, high
// suppression, 170 ms reported) over a scene made by aec_scene.py and writes
// out_ours.f32, out_speex.f32 and out_apm.f32 there for aec_quality.py.

#include <benchmark/benchmark.h>
#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/quiet_tool.h"
#include "bench/support/ratio_main.h"
#include "media/avprocess/audio_process_utility/lum_aec.h"
#include "tests/media/avprocess/audio_process_utility/aec_scene.h"
#include "tests/support/test_paths.h"

namespace {

using halvo::test::dsp::loadF32;
using halvo::test::dsp::runAudioAec;
using halvo::test::dsp::saveF32;

std::string scriptDir() {
    return halvo::test::sourceDir() + "/tests/media/avprocess/audio_process_utility";
}

std::vector<float> gFar, gNear;
int gRate = 16000;

std::vector<float> runSpeex(const std::vector<float>& far, const std::vector<float>& near, int rate) {
    const int n = rate / 100;
    SpeexEchoState* echo = speex_echo_state_init(n, 8192);
    SpeexPreprocessState* pre = speex_preprocess_state_init(n, rate);
    speex_echo_ctl(echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    speex_preprocess_ctl(pre, SPEEX_PREPROCESS_SET_ECHO_STATE, echo);
    std::vector<float> out(near.size(), 0.0f);
    std::vector<spx_int16_t> f(static_cast<size_t>(n)), m(static_cast<size_t>(n)), e(static_cast<size_t>(n));
    auto to16 = [](float v) { return static_cast<spx_int16_t>(std::min(32767.0f, std::max(-32768.0f, v))); };
    for (size_t i = 0; i + static_cast<size_t>(n) <= near.size(); i += static_cast<size_t>(n)) {
        for (int k = 0; k < n; ++k) {
            f[static_cast<size_t>(k)] = to16(far[i + static_cast<size_t>(k)]);
            m[static_cast<size_t>(k)] = to16(near[i + static_cast<size_t>(k)]);
        }
        speex_echo_cancellation(echo, m.data(), f.data(), e.data());
        speex_preprocess_run(pre, e.data());
        for (int k = 0; k < n; ++k) out[i + static_cast<size_t>(k)] = e[static_cast<size_t>(k)];
    }
    speex_preprocess_state_destroy(pre);
    speex_echo_state_destroy(echo);
    return out;
}

std::vector<float> runApm(const std::vector<float>& far, const std::vector<float>& near, int rate) {
    webrtc::Config config;
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    webrtc::AudioProcessing* apm = webrtc::AudioProcessing::Create(config);
    apm->echo_cancellation()->enable_drift_compensation(false);
    apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
    apm->echo_cancellation()->Enable(true);
    const size_t n = static_cast<size_t>(rate / 100);
    std::vector<float> out(near.size(), 0.0f), f(n), m(n), o(n);
    for (size_t i = 0; i + n <= near.size(); i += n) {
        for (size_t k = 0; k < n; ++k) {
            f[k] = far[i + k] / 32768.0f;
            m[k] = near[i + k] / 32768.0f;
        }
        const float* fp[1] = {f.data()};
        apm->AnalyzeReverseStream(fp, n, rate, webrtc::AudioProcessing::kMono);
        apm->set_stream_delay_ms(170);
        const float* mp[1] = {m.data()};
        float* op[1] = {o.data()};
        apm->ProcessStream(mp, n, rate, webrtc::AudioProcessing::kMono, rate, webrtc::AudioProcessing::kMono, op);
        for (size_t k = 0; k < n; ++k) out[i + k] = o[k] * 32768.0f;
    }
    delete apm;
    return out;
}

void aecOurs(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runAudioAec(gFar, gNear, gRate).data());
}

void aecSpeex(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(runSpeex(gFar, gNear, gRate).data());
}

// Runs a tool with our standard output, so what it prints joins the report.
bool runAloud(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int sceneMode(const std::string& dir, int rate) {
    const std::vector<float> far = loadF32(dir + "/far.f32"), near = loadF32(dir + "/near.f32");
    if (far.empty() || far.size() != near.size()) {
        std::fprintf(stderr, "no scene in %s\n", dir.c_str());
        return 1;
    }
    const bool ok = saveF32(dir + "/out_ours.f32", runAudioAec(far, near, rate)) &&
                    saveF32(dir + "/out_speex.f32", runSpeex(far, near, rate)) &&
                    saveF32(dir + "/out_apm.f32", runApm(far, near, rate));
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--scene") == 0) {
            int rate = 16000;
            for (int j = 1; j + 1 < argc; ++j) {
                if (std::strcmp(argv[j], "--rate") == 0) rate = std::atoi(argv[j + 1]);
            }
            return sceneMode(argv[i + 1], rate);
        }
    }
    char dirTemplate[] = "/tmp/aec-bench-XXXXXX";
    const char* dir = mkdtemp(dirTemplate);
    if (!dir || !halvo::bench::runQuietly({"/usr/bin/python3", scriptDir() + "/aec_scene.py", dir, "--delay-ms", "300"})) {
        std::printf("scene could not be made\n");
        halvo::bench::printFinalRatio(-1);
        return 1;
    }
    const std::string scene = dir;
    gFar = loadF32(scene + "/far.f32");
    gNear = loadF32(scene + "/near.f32");
    const double frames = static_cast<double>(gNear.size() / 160);
    halvo::bench::repeatForFastest(benchmark::RegisterBenchmark("aec_ours", aecOurs), 5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    halvo::bench::repeatForFastest(benchmark::RegisterBenchmark("aec_speexdsp", aecSpeex), 5)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    const int rc = halvo::bench::runRatioMain(
        argc, argv, {{"echo canceller, 10 ms frames at 16 kHz, 300 ms echo", "aec_ours", "aec_speexdsp"}},
        [&](double ours, double anchor) {
            std::printf("per 10 ms frame: ours %.1f us, speexdsp %.1f us\n", ours * 1000.0 / frames,
                        anchor * 1000.0 / frames);
            saveF32(scene + "/out_ours.f32", runAudioAec(gFar, gNear, gRate));
            saveF32(scene + "/out_speex.f32", runSpeex(gFar, gNear, gRate));
            for (const char* side : {"ours", "speex"}) {
                std::printf("ERLE over the last 10 s, %s: ", side);
                runAloud({"/usr/bin/python3", scriptDir() + "/aec_metric.py", scene,
                          scene + "/out_" + side + ".f32", "--from", "20"});
            }
        });
    for (const char* name : {"far", "near", "echo", "voice", "out_ours", "out_speex"}) {
        std::remove((scene + "/" + name + ".f32").c_str());
    }
    rmdir(dir);
    return rc;
}
