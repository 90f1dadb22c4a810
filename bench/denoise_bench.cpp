// The fixed-point denoiser against speexdsp's preprocessor with only
// denoising on (what a developer would otherwise call), on the same 10 ms
// frames of espeak-ng speech in pink noise at 10 dB SNR, 16 kHz, policy 2.
// The WebRTC module's noise suppression (kHigh) is timed beside them.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/denoise_anchors.h"
#include "media/avprocess/audio_process_utility/lum_noise_suppressor.h"
#include "util/log/log.h"

namespace {

// Times three denoisers over the same noisy speech, which is loaded once before any benchmark runs
// and then only copied. Each iteration builds a new denoiser and runs it in place over a copy of
// the whole recording, block by block, so no pass inherits state from the one before. main finds
// the fastest times again by benchmark name and turns them into time per frame and the final
// ratio.
constexpr int kRate = 16000;
// 10 ms at 16000 samples a second.
constexpr size_t kBlock = 160;

std::vector<int16_t> g_noisy;  // whole frames only

bool loadMaterial() {
    char folder[] = "/tmp/denoise_bench.XXXXXX";
    // mkdtemp writes the real name over the X's, so `folder` has to be a writable array.
    if (!mkdtemp(folder)) return false;
    const std::string script = std::string(HALVO_SOURCE_DIR) + "/tests/media/avprocess/audio_process_utility/denoise_quality.py";
    const std::string cmd = "/usr/bin/python3 '" + script + "' make '" + folder + "' 16000 pink:10";
    const bool made = std::system(cmd.c_str()) == 0;
    // If the script left no file, this reads nothing, g_noisy stays empty and the function answers
    // false.
    std::ifstream f(std::string(folder) + "/pink_10.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Runs whether or not the script succeeded; the samples are already in memory.
    std::system(("rm -rf '" + std::string(folder) + "'").c_str());
    // Integer division drops an odd byte and a partial block: 1001 bytes give 500 samples, 3
    // blocks, 480 samples kept. eachFrame relies on this, as it hands out full blocks without
    // checking.
    g_noisy.resize(bytes.size() / 2 / kBlock * kBlock);
    std::memcpy(g_noisy.data(), bytes.data(), g_noisy.size() * 2);
    return made && !g_noisy.empty();
}

template <typename Process>
void eachFrame(std::vector<int16_t>& work, Process process) {
    // The copy falls inside the timed loop of all three benchmarks alike.
    work = g_noisy;
    for (size_t at = 0; at < work.size(); at += kBlock) process(&work[at]);
    benchmark::DoNotOptimize(work.data());
}

void ours(benchmark::State& state) {
    std::vector<int16_t> work;
    for (auto _ : state) {
        LumNsInst* ns = LumNs_Create();
        LumNs_Init(ns, kRate);
        LumNs_SetPolicy(ns, 2);
        eachFrame(work, [ns](int16_t* b) {
            // One band, with the same array as input and output, so the block is overwritten in
            // place.
            int16_t* bands[1] = {b};
            LumNs_Process(ns, bands, 1, bands);
        });
        LumNs_Free(ns);
    }
}

void speexdsp(benchmark::State& state) {
    std::vector<int16_t> work;
    for (auto _ : state) {
        halvo::bench::SpeexDenoiser speex(kRate);
        eachFrame(work, [&](int16_t* b) { speex.process(b); });
    }
}

void apm(benchmark::State& state) {
    std::vector<int16_t> work;
    for (auto _ : state) {
        halvo::bench::ApmDenoiser a(kRate, true);
        eachFrame(work, [&](int16_t* b) { a.process(b); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    kutil::Log::setLevel(kutil::Log::Error);
    if (!loadMaterial()) {
        std::fprintf(stderr, "could not make the speech-in-noise file\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    // These names are the keys for the lookups below and must match them.
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"denoise/ours", &ours}, {"denoise/anchor", &speexdsp}, {"denoise/apm", &apm}};
    for (const auto& [name, fn] : all)
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
    halvo::bench::RatioReporter reporter;
    if (!halvo::bench::runBenchmarks(argc, argv, reporter)) return 1;
    // An iteration covers the whole recording, so its time is divided by the frame count: 5000 us
    // over 1000 frames is 5 us each.
    const double frames = static_cast<double>(g_noisy.size() / kBlock);
    std::printf("us per 10 ms frame at 16 kHz: ours %.2f, speexdsp denoise %.2f, WebRTC module kHigh %.2f\n",
                reporter.fastest("denoise/ours") / frames, reporter.fastest("denoise/anchor") / frames,
                reporter.fastest("denoise/apm") / frames);
    // Only the speexdsp pair decides the exit status; the WebRTC time is just printed.
    return halvo::bench::printRatios(reporter, {{"LumNs_Process policy 2 vs speex_preprocess_run denoise",
                                                 "denoise/ours", "denoise/anchor"}}) > 0
               ? 0
               : 1;
}
