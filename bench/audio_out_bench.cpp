// CPU cost of playing audio, made at run time:
//
// 1. 8 s of a 48 kHz stereo tone played by one program's audio render to a
//    PulseAudio null sink, against `pacat` playing the same PCM file to the
//    same server. Both play in real time; compared by the CPU the client
//    spends per second of audio (ours: this process, which does nothing
//    else meanwhile; pacat: the child's own time). Goal: at most 1.5x.
// 2. The 1.2x speed path: 60 s of the same PCM through the output's sonic
//    stream, against `ffmpeg -af atempo=1.2 -f null -` on the same file.
//    Goal: at most 1.0x.
//
// Each cost is the fastest of its runs: load only ever slows a run down.
// The last line is the geometric mean of the two ratios.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "media/render/audio_render_thread.h"
#include "platform/audio_out/speed_changer.h"
#include "tests/media/render/audio_test_support.h"
#include "tests/support/pulse_server.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;

constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kPlaySeconds = 8;
constexpr int kSpeedSeconds = 60;
constexpr int kRuns = 3;

std::vector<int16_t> tone(int seconds) {
    std::vector<int16_t> pcm(static_cast<size_t>(kRate) * seconds * kChannels);
    for (size_t i = 0; i < pcm.size() / kChannels; ++i) {
        const auto v = static_cast<int16_t>(std::lround(16000 * std::sin(2 * M_PI * 1000.0 * i / kRate)));
        for (int c = 0; c < kChannels; ++c) pcm[i * kChannels + c] = v;
    }
    return pcm;
}

// What the playback run waits for. The render reports every frame, as it
// does to a program's echo canceller; these callbacks only count, and wake
// the waiting thread when a count it waits for is reached, so the run's CPU
// is the render's and the output's, not a recorder keeping every sample
// and waking the main thread at every frame.
struct PlayCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int frames = 0;  // guarded by mutex, as is finished
    int finished = 0;
    int wantedFrames = 0;

    kmedia::render::AudioRenderCB callbacks() {
        kmedia::render::AudioRenderCB cb;
        cb.onAudioFrame = [this](int64_t, const kmedia::Frame*) {
            std::lock_guard<std::mutex> lock(mutex);
            if (++frames == wantedFrames) changed.notify_all();
        };
        cb.onFinished = [this](int64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            ++finished;
            changed.notify_all();
        };
        return cb;
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate, int seconds) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(seconds), predicate);
    }
};

// CPU seconds this process spent while one program played kPlaySeconds.
double playOurs() {
    using namespace kmedia::render;
    const int frames = kPlaySeconds * 50;
    auto queue = std::make_shared<kmedia::FrameQueue>(frames + 2);
    for (int i = 0; i < frames; ++i) halvo::test::audio::pushTone(*queue, kRate, kChannels, kRate / 50, i * kRate / 50);
    PlayCounter events;
    events.wantedFrames = frames;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    RenderProgram program;
    program.window = 1;
    program.handle = 1;
    program.audioInput = queue;
    const double before = cpuSeconds(RUSAGE_SELF);
    manager.addProgram(program, std::make_shared<AVSync>(1), &cb);
    // Played as a live program plays (mode 1); the drain at the end (mode 5)
    // only waits out the output's buffer.
    manager.setRenderMode(1, 1);
    if (!events.waitFor([&] { return events.frames == frames; }, kPlaySeconds * 4)) return -1;
    manager.setRenderMode(1, 5);
    if (!events.waitFor([&] { return events.finished == 1; }, kPlaySeconds * 4)) return -1;
    return cpuSeconds(RUSAGE_SELF) - before;
}

double playPacat(const std::string& server, const std::string& file) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (!halvo::bench::runQuietly({"pacat", "--server=" + server, "--raw", "--format=s16le",
                                   "--rate=" + std::to_string(kRate), "--channels=" + std::to_string(kChannels),
                                   "--latency-msec=200", file}))
        return -1;
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

double speedOurs(const std::vector<int16_t>& pcm, size_t* outBytes) {
    const double before = cpuSeconds(RUSAGE_SELF);
    platform::SpeedChanger sonic(kRate, kChannels);
    sonic.setSpeed(1.2f);
    std::vector<uint8_t> out;
    const int frame = kRate / 50;
    *outBytes = 0;
    for (size_t off = 0; off + static_cast<size_t>(frame) * kChannels <= pcm.size(); off += frame * kChannels) {
        sonic.process16(pcm.data() + off, frame, &out);
        *outBytes += out.size();
    }
    return cpuSeconds(RUSAGE_SELF) - before;
}

double speedFfmpeg(const std::string& file) {
    const double before = cpuSeconds(RUSAGE_CHILDREN);
    if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-f", "s16le", "-ar",
                                   std::to_string(kRate), "-ac", std::to_string(kChannels), "-i", file, "-af",
                                   "atempo=1.2", "-f", "null", "-"}))
        return -1;
    return cpuSeconds(RUSAGE_CHILDREN) - before;
}

bool writeFile(const std::string& path, const std::vector<int16_t>& pcm) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size() * 2));
    return static_cast<bool>(out);
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string playFile = dir + "/halvo-audio-bench-play-" + std::to_string(getpid()) + ".raw";
    const std::string speedFile = dir + "/halvo-audio-bench-speed-" + std::to_string(getpid()) + ".raw";
    const auto speedPcm = tone(kSpeedSeconds);
    if (!writeFile(playFile, tone(kPlaySeconds)) || !writeFile(speedFile, speedPcm)) {
        std::printf("could not write the PCM files\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::PulseServer server;
    if (!server.start()) {
        std::printf("no PulseAudio server: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);

    double ours = 1e9, pacat = 1e9, sonic = 1e9, atempo = 1e9;
    size_t sonicBytes = 0;
    for (int run = 0; run < kRuns; ++run) {
        const double o = playOurs(), p = playPacat(server.serverAddress(), playFile);
        const double s = speedOurs(speedPcm, &sonicBytes), a = speedFfmpeg(speedFile);
        if (o >= 0) ours = std::min(ours, o);
        if (p >= 0) pacat = std::min(pacat, p);
        if (s >= 0) sonic = std::min(sonic, s);
        if (a >= 0) atempo = std::min(atempo, a);
    }
    std::remove(playFile.c_str());
    std::remove(speedFile.c_str());
    if (ours >= 1e9 || pacat >= 1e9 || sonic >= 1e9 || atempo >= 1e9) {
        std::printf("a side did not run\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    // A side that spent less than a clock tick counts as one tick.
    const double tick = 1.0 / sysconf(_SC_CLK_TCK);
    const double playRatio = std::max(ours, tick) / std::max(pacat, tick);
    const double speedRatio = std::max(sonic, tick) / std::max(atempo, tick);
    std::printf("playback: ours %.4f s CPU per s of audio, pacat %.4f; ratio ours/anchor: %.3f\n",
                ours / kPlaySeconds, pacat / kPlaySeconds, playRatio);
    std::printf("1.2x speed: ours %.3f s CPU for %d s (%.1f s out), ffmpeg atempo %.3f s; ratio ours/anchor: %.3f\n",
                sonic, kSpeedSeconds, sonicBytes / (2.0 * kChannels * kRate), atempo, speedRatio);
    halvo::bench::printFinalRatio(std::sqrt(playRatio * speedRatio));
    return 0;
}
