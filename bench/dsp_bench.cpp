// DSP library blocks against the libraries a developer would otherwise call:
// the 128-point float real FFT and the 256-point fixed-point real FFT against
// FFTW's r2c plans (FFTW_MEASURE), the 48 to 16 kHz chain against
// libswresample (s16 mono), and the sinc resampler object against raw
// speexdsp at quality 1. Each run transforms or converts the same seeded
// blocks on both sides.

#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <speex/speex_resampler.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <random>
#include <vector>

#include "bench/support/ratio_main.h"
#include "media/avprocess/audio_process_utility/lum_rdft128.h"
#include "media/avprocess/audio_process_utility/lum_resample.h"
#include "media/avprocess/audio_process_utility/lum_sinc_resampler.h"
#include "media/avprocess/audio_process_utility/lumcomplexfft.h"

namespace {

constexpr int kBlocks = 1000;  // blocks per timed run
constexpr int kFrames = 1000;  // 10 ms frames per timed run

std::vector<int16_t> seededSamples(size_t n) {
    std::mt19937 rng(20261219u);
    std::uniform_int_distribution<int> d(-20000, 20000);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = static_cast<int16_t>(d(rng));
    return v;
}

void rdft128Ours(benchmark::State& state) {
    LumRdft128_Init();
    const std::vector<int16_t> src = seededSamples(128 * kBlocks);
    std::vector<float> blocks(src.begin(), src.end());
    std::vector<float> work(blocks.size());
    for (auto _ : state) {
        work = blocks;
        for (int b = 0; b < kBlocks; ++b) LumRdft128_Forward(&work[128 * b]);
        benchmark::DoNotOptimize(work.data());
    }
}

void rdft128Fftw(benchmark::State& state) {
    const std::vector<int16_t> src = seededSamples(128 * kBlocks);
    std::vector<float> blocks(src.begin(), src.end());
    float* in = fftwf_alloc_real(128);
    fftwf_complex* out = fftwf_alloc_complex(65);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(128, in, out, FFTW_MEASURE);
    std::vector<float> work(blocks.size());
    for (auto _ : state) {
        work = blocks;  // the same copy as ours, so both sides pay it
        for (int b = 0; b < kBlocks; ++b) fftwf_execute_dft_r2c(plan, &work[128 * b], out);
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void realForward256Ours(benchmark::State& state) {
    const std::vector<int16_t> blocks = seededSamples(256 * kBlocks);
    std::vector<int16_t> spec(258);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) LumFft_RealForward(8, &blocks[256 * b], spec.data());
        benchmark::DoNotOptimize(spec.data());
    }
}

void realForward256Fftw(benchmark::State& state) {
    const std::vector<int16_t> src = seededSamples(256 * kBlocks);
    std::vector<float> blocks(src.begin(), src.end());
    float* in = fftwf_alloc_real(256);
    fftwf_complex* out = fftwf_alloc_complex(129);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(256, in, out, FFTW_MEASURE);
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) {
            std::copy(&blocks[256 * b], &blocks[256 * b] + 256, in);
            fftwf_execute(plan);
        }
        benchmark::DoNotOptimize(out);
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
}

void resample48To16Ours(benchmark::State& state) {
    const std::vector<int16_t> in = seededSamples(480 * kFrames);
    std::vector<int16_t> out(160 * kFrames);
    std::vector<int32_t> scratch(kLumResample48kTo16kScratch);
    LumResample48kTo16kState st;
    for (auto _ : state) {
        LumResample_Reset48kTo16k(&st);
        for (int f = 0; f < kFrames; ++f) LumResample_48kTo16k(&in[480 * f], &out[160 * f], &st, scratch.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void resample48To16Swr(benchmark::State& state) {
    const std::vector<int16_t> in = seededSamples(480 * kFrames);
    std::vector<int16_t> out(160 * kFrames + 480);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    for (auto _ : state) {
        SwrContext* swr = nullptr;
        swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, 16000, &mono, AV_SAMPLE_FMT_S16, 48000, 0, nullptr);
        swr_init(swr);
        for (int f = 0; f < kFrames; ++f) {
            const uint8_t* src = reinterpret_cast<const uint8_t*>(&in[480 * f]);
            uint8_t* dst = reinterpret_cast<uint8_t*>(&out[160 * f]);
            swr_convert(swr, &dst, 480, &src, 480);
        }
        swr_free(&swr);
        benchmark::DoNotOptimize(out.data());
    }
}

void sincOurs(benchmark::State& state) {
    const std::vector<int16_t> in = seededSamples(160 * kFrames);
    std::vector<int16_t> out(320);
    for (auto _ : state) {
        LumSincResampler* r = LumSinc_CreateSimple(1, 8000, 16000, 1, nullptr);
        for (int f = 0; f < kFrames; ++f) {
            uint32_t n = 160, m = 320;
            LumSinc_Process(r, 0, &in[160 * f], &n, out.data(), &m);
        }
        LumSinc_Destroy(r);
        benchmark::DoNotOptimize(out.data());
    }
}

void sincSpeex(benchmark::State& state) {
    const std::vector<int16_t> in = seededSamples(160 * kFrames);
    std::vector<int16_t> out(320);
    for (auto _ : state) {
        int err = 0;
        SpeexResamplerState* r = speex_resampler_init(1, 8000, 16000, 1, &err);
        for (int f = 0; f < kFrames; ++f) {
            spx_uint32_t n = 160, m = 320;
            speex_resampler_process_int(r, 0, &in[160 * f], &n, out.data(), &m);
        }
        speex_resampler_destroy(r);
        benchmark::DoNotOptimize(out.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::pair<const char*, void (*)(benchmark::State&)> all[] = {
        {"rdft128/ours", &rdft128Ours},           {"rdft128/anchor", &rdft128Fftw},
        {"real256/ours", &realForward256Ours},    {"real256/anchor", &realForward256Fftw},
        {"resample48to16/ours", &resample48To16Ours}, {"resample48to16/anchor", &resample48To16Swr},
        {"sinc/ours", &sincOurs},                 {"sinc/anchor", &sincSpeex},
    };
    for (const auto& [name, fn] : all) {
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn))->UseRealTime()->Unit(benchmark::kMicrosecond);
    }
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"LumRdft128_Forward vs FFTW r2c 128", "rdft128/ours", "rdft128/anchor"},
                                       {"LumFft_RealForward order 8 vs FFTW r2c 256", "real256/ours", "real256/anchor"},
                                       {"LumResample_48kTo16k vs swr_convert s16 mono", "resample48to16/ours", "resample48to16/anchor"},
                                       {"LumSinc_Process vs speexdsp quality 1", "sinc/ours", "sinc/anchor"}});
}
