// The voice engines against the tools a user would otherwise run on the same
// audio, in CPU time: the voice changer at 16 kHz on 60 s against
// `sox pitch 700`, the voice activity detector against the WebRTC voice
// detector (libwebrtc-audio-processing, loaded at run time) on the same
// 30 ms frames, and the howling suppressor at 16 kHz (its share of one core
// for real time) against `sox equalizer 1000 1q -20` on the same file. The
// fastest of three runs counts on each side; the last line is the geometric
// mean of the three ratios.

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "media/avprocess/audio_process_utility/lum_howling.h"
#include "media/avprocess/audio_process_utility/lum_vad.h"
#include "media/avprocess/audio_process_utility/lum_voice_changer.h"

namespace {

using halvo::bench::cpuSeconds;

// Both the test signal and the sox command line use this rate, so the raw file is read back at the
// speed it was made for.
constexpr int kRate = 16000;
constexpr int kSeconds = 60;
constexpr int kRuns = 3;

// A voiced, speech-like signal: a gliding 90-220 Hz pulse train through two
// formant-like resonances, in syllables with pauses and a little noise.
std::vector<int16_t> voice(int rate, int seconds) {
    // The fixed seed gives repeated runs of one build the same samples, so their times and speech
    // counts can be compared.
    std::mt19937 rng(20261220u);
    std::normal_distribution<double> noise(0, 60);
    std::vector<int16_t> v(static_cast<size_t>(rate) * seconds);
    double phase = 0, y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / rate;
        const double f0 = 155 + 65 * std::sin(2 * M_PI * 0.7 * t);
        // The phase counts pitch periods: at 155 Hz a sample adds 155 / 16000, about 0.0097, so a
        // pulse comes roughly every 103 samples. Taking 1 off at the pulse, not resetting to zero,
        // carries the fraction over and keeps the mean pulse rate at f0.
        phase += f0 / rate;
        const double pulse = phase >= 1 ? (phase -= 1, 8000.0) : 0.0;
        // In each 1.3 s cycle, pulses come for 0.9 s and stop for 0.4 s. The noise goes on through
        // the pause, and the resonances ring out by themselves.
        const bool talking = std::fmod(t, 1.3) < 0.9;
        const double x = talking ? pulse : 0;
        // Resonances near 700 Hz and 1800 Hz.
        const double r = 0.97, c1 = 2 * r * std::cos(2 * M_PI * 700 / rate), c2 = 2 * r * std::cos(2 * M_PI * 1800 / rate);
        // A two-pole resonance fed by its own last two outputs; the second one below filters the
        // output of the first. The pole radius r must stay below 1, or the ringing would grow
        // instead of dying away.
        const double y = x + c1 * y1 - r * r * y2;
        y2 = y1, y1 = y;
        const double z = y + c2 * z1 - r * r * z2;
        z2 = z1, z1 = z;
        const double s = 0.02 * z + noise(rng);
        // The clamp comes before the rounding, so the value handed to the 16-bit cast is in range
        // even when the resonances peak.
        v[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, s))));
    }
    return v;
}

// Writes headerless samples in the host's byte order, two bytes each. A failed open also ends as
// false, since the stream is then already in a failed state.
bool writeFile(const std::string& path, const std::vector<int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return static_cast<bool>(out);
}

// A negative time means failure: the first one ends the series and is passed on as -1. Inside the
// loop, -1 in best also means that no run has finished yet. Times of 0.30, 0.28 and 0.29 give
// 0.28.
double fastest(const std::function<double()>& run) {
    double best = -1;
    for (int i = 0; i < kRuns; ++i) {
        const double t = run();
        if (t < 0) return -1;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

// Gets the tool's time as the growth of the children's total, which counts a child only once it
// has been waited for. The figure therefore includes sox starting up and its reading and writing
// of files.
double soxCpu(const std::string& in, const std::string& out, const std::vector<std::string>& effect) {
    // Raw input has no header, so rate, encoding, width and channel count must match what
    // writeFile wrote. -D turns dithering off.
    std::vector<std::string> argv = {"sox", "-D", "-t", "raw", "-r", std::to_string(kRate), "-e", "signed", "-b", "16",
                                      "-c", "1", in, "-t", "raw", out};
    argv.insert(argv.end(), effect.begin(), effect.end());
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (!halvo::bench::runQuietly(argv)) return -1;
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

// Creation and release stay outside the timed span, so only the processing counts. The shift of 7
// semitones equals the 700 cents given to sox.
double changerCpu(const std::vector<int16_t>& pcm) {
    LumVoiceChangerInst* vc = LumVoiceChanger_Create(kRate, 7);
    if (!vc) return -1;
    std::vector<int16_t> out(160);
    const double before = cpuSeconds(RUSAGE_SELF);
    // Works in 10 ms blocks of 160 samples, 6000 for the minute. The bound leaves out a last
    // partial block, so no call reads past the end.
    for (size_t i = 0; i + 160 <= pcm.size(); i += 160) LumVoiceChanger_Process(vc, &pcm[i], out.data(), 160);
    const double t = cpuSeconds(RUSAGE_SELF) - before;
    LumVoiceChanger_Free(vc);
    return t;
}

double howlingCpu(const std::vector<int16_t>& pcm) {
    LumHowlingInst* hs = LumHowling_Create(768, kRate);
    if (!hs) return -1;
    // Set before the clock starts, so the whole timed loop runs with one set of parameters.
    LumHowling_SetParams(15, 500, 2, hs);
    std::vector<int16_t> out(768);
    const double before = cpuSeconds(RUSAGE_SELF);
    // A minute is 960000 samples, which is exactly 1250 frames of 768; with another length the
    // incomplete tail would be skipped.
    for (size_t i = 0; i + 768 <= pcm.size(); i += 768) LumHowling_Process(&pcm[i], out.data(), hs);
    const double t = cpuSeconds(RUSAGE_SELF) - before;
    LumHowling_Free(hs);
    return t;
}

// The WebRTC detector's C entry points, looked up at run time.
struct WebRtcVad {
    void* lib = nullptr;
    void* (*create)() = nullptr;
    int (*init)(void*) = nullptr;
    int (*setMode)(void*, int) = nullptr;
    int (*process)(void*, int, const int16_t*, size_t) = nullptr;
    void (*free)(void*) = nullptr;
    // Must return true before any of the pointers is called. A missing symbol leaves its pointer
    // null, so the final test accepts the library only when all five were found.
    bool load() {
        // RTLD_NOW binds the library's functions during loading, which keeps that cost out of the
        // timed loops.
        lib = dlopen("libwebrtc_audio_processing.so.1", RTLD_NOW);
        if (!lib) return false;
        create = reinterpret_cast<void* (*)()>(dlsym(lib, "WebRtcVad_Create"));
        init = reinterpret_cast<int (*)(void*)>(dlsym(lib, "WebRtcVad_Init"));
        setMode = reinterpret_cast<int (*)(void*, int)>(dlsym(lib, "WebRtcVad_set_mode"));
        process = reinterpret_cast<int (*)(void*, int, const int16_t*, size_t)>(dlsym(lib, "WebRtcVad_Process"));
        free = reinterpret_cast<void (*)(void*)>(dlsym(lib, "WebRtcVad_Free"));
        return create && init && setMode && process && free;
    }
};

constexpr int kVadPasses = 5;  // passes over the minute per timed run

// Counts the frames judged as speech while timing the loop. Detector state carries over from pass
// to pass, and the count is handed out only on success.
double vadOursCpu(const std::vector<int16_t>& pcm, int* speech) {
    LumVadInst* vad = LumVad_Create();
    if (!vad || LumVad_Init(vad) != 0 || LumVad_SetMode(vad, 3) != 0) return -1;
    // 16000 / 100 * 3 is 480 samples, or 30 ms. That makes 2000 frames a pass and 10000 decisions
    // a run; only a result of exactly 1 adds to the count.
    const int frame = kRate / 100 * 3;
    int count = 0;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int p = 0; p < kVadPasses; ++p)
        for (size_t i = 0; i + frame <= pcm.size(); i += frame) count += LumVad_Process(vad, kRate, &pcm[i], frame) == 1;
    const double t = cpuSeconds(RUSAGE_SELF) - before;
    LumVad_Free(vad);
    *speech = count;
    return t;
}

// Mirrors vadOursCpu in mode, frame length and number of passes. A change to one has to be made in
// the other, or the times and speech counts no longer compare.
double vadWebRtcCpu(const WebRtcVad& w, const std::vector<int16_t>& pcm, int* speech) {
    void* vad = w.create();
    if (!vad || w.init(vad) != 0 || w.setMode(vad, 3) != 0) return -1;
    const int frame = kRate / 100 * 3;
    int count = 0;
    const double before = cpuSeconds(RUSAGE_SELF);
    for (int p = 0; p < kVadPasses; ++p)
        for (size_t i = 0; i + frame <= pcm.size(); i += frame)
            count += w.process(vad, kRate, &pcm[i], static_cast<size_t>(frame)) == 1;
    const double t = cpuSeconds(RUSAGE_SELF) - before;
    w.free(vad);
    *speech = count;
    return t;
}

}  // namespace

int main() {
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp.
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    // The process id keeps the files of benchmarks running at the same time apart.
    const std::string in = dir + "/halvo-voice-bench-" + std::to_string(getpid()) + ".raw";
    const std::string out = dir + "/halvo-voice-bench-out-" + std::to_string(getpid()) + ".raw";
    const std::vector<int16_t> pcm = voice(kRate, kSeconds);
    if (!writeFile(in, pcm)) {
        std::printf("could not write %s\n", in.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    std::vector<double> ratios;

    const double vcOurs = fastest([&] { return changerCpu(pcm); });
    const double vcSox = fastest([&] { return soxCpu(in, out, {"pitch", "700"}); });
    // Both times must be above zero: this shuts out the -1 of a failed run and also a zero, which
    // would break the division or the logarithm taken later.
    if (vcOurs > 0 && vcSox > 0) {
        std::printf("voice changer, +7 semitones, %d s at 16 kHz: ours %.3f s, sox pitch 700 %.3f s; ratio %.3f (goal 0.5)\n",
                    kSeconds, vcOurs, vcSox, vcOurs / vcSox);
        ratios.push_back(vcOurs / vcSox);
    }

    WebRtcVad webrtc;
    // Without the library the other two comparisons still run and print, but the final ratio
    // becomes 0 and the exit code 1.
    if (webrtc.load()) {
        int ourSpeech = 0, theirSpeech = 0;
        // Each run overwrites the speech count, so the printed one comes from the last run, not
        // from the fastest.
        const double vadOurs = fastest([&] { return vadOursCpu(pcm, &ourSpeech); });
        const double vadWebRtc = fastest([&] { return vadWebRtcCpu(webrtc, pcm, &theirSpeech); });
        if (vadOurs > 0 && vadWebRtc > 0) {
            std::printf("voice activity, mode 3, 30 ms frames at 16 kHz: ours %.3f s, webrtc %.3f s (speech frames %d and %d); "
                        "ratio %.3f (goal 1.0)\n",
                        vadOurs, vadWebRtc, ourSpeech, theirSpeech, vadOurs / vadWebRtc);
            ratios.push_back(vadOurs / vadWebRtc);
        }
    } else {
        std::printf("voice activity: libwebrtc_audio_processing.so.1 not found (scripts/setup installs it)\n");
    }

    const double hsOurs = fastest([&] { return howlingCpu(pcm); });
    const double hsSox = fastest([&] { return soxCpu(in, out, {"equalizer", "1000", "1q", "-20"}); });
    if (hsOurs > 0 && hsSox > 0) {
        // CPU seconds over seconds of audio: 0.6 s for the 60 s file would print as 1.00 %.
        std::printf("howling suppressor at 16 kHz: %.2f %% of one core for real time (goal 2 %%); ours %.3f s, "
                    "sox equalizer %.3f s; ratio %.3f\n",
                    100 * hsOurs / kSeconds, hsOurs, hsSox, hsOurs / hsSox);
        ratios.push_back(hsOurs / hsSox);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    double logSum = 0;
    for (double r : ratios) logSum += std::log(r);
    // The mean is taken through logarithms: 0.5, 1.0 and 0.25 multiply to 0.125, whose cube root
    // is 0.5. With a comparison missing, 0 is reported instead of a mean over fewer ratios.
    halvo::bench::printFinalRatio(ratios.size() == 3 ? std::exp(logSum / 3) : 0);
    return ratios.size() == 3 ? 0 : 1;
}
