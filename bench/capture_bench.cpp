// CPU cost of capturing audio, on a private PulseAudio server made at run
// time:
//
// 1. the microphone at 16 kHz mono 16-bit, through the capture source into
//    its engine queue, emptied as the encode path would;
// 2. the system's output (the default sink's monitor) at 48 kHz stereo
//    float, the same way;
//
// each against `parec` recording the same source in the same format to
// /dev/null, with the latency our stream asks for. Both run in real time and
// are compared by the CPU the client spends (ours: this process, which does
// nothing else meanwhile; parec: the child's own time). Goal: at most 1.2x.
// HALVO_CAPTURE_BENCH_SECONDS shortens the 60 s of each side.
// The last line is the geometric mean of the two ratios.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "media/player/audio_record_loopback.h"
#include "media/player/data_source_audio.h"
#include "tests/media/player/capture_support.h"
#include "util/log/log.h"

namespace {

using kmedia::player::AudioCaptureParam;
using kmedia::player::DataSourceAudio;

int captureSeconds() {
    const char* text = std::getenv("HALVO_CAPTURE_BENCH_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

// CPU seconds of this process while the source captured for `seconds`; -1
// when it did not start or delivered nothing.
double captureOurs(const AudioCaptureParam& param, int kind, int seconds) {
    DataSourceAudio source(param, kind);
    // The engine's part, as lean as the engine: run the messages, pop the
    // frames, sleep until the queue or the mailbox wakes it.
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto queue = kmedia::player::DataOutProgram().rawAudioQueue();
    source.setWakeEvent(wake);
    source.setFrameQueues(nullptr, queue);
    const double before = halvo::bench::cpuSeconds(RUSAGE_SELF);
    if (source.play(nullptr) != 0) return -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int64_t frames = 0;
    while (std::chrono::steady_clock::now() < end) {
        source.process();
        for (; queue->front(); ++frames) queue->pop();
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(200),
                            [&] { return queue->size() > 0 || source.messages().size() > 0; });
    }
    source.stop();
    const double spent = halvo::bench::cpuSeconds(RUSAGE_SELF) - before;
    return frames > 0 ? spent : -1;
}

double captureParec(const std::string& server, const std::string& device, const std::string& format, int rate,
                    int channels, int latencyMs, int seconds) {
    const double before = halvo::bench::cpuSeconds(RUSAGE_CHILDREN);
    const pid_t pid = halvo::bench::startQuietly(
        {"parec", "--server=" + server, "--device=" + device, "--raw", "--format=" + format,
         "--rate=" + std::to_string(rate), "--channels=" + std::to_string(channels),
         "--latency-msec=" + std::to_string(latencyMs)});
    if (pid < 0) return -1;
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    ::kill(pid, SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return halvo::bench::cpuSeconds(RUSAGE_CHILDREN) - before;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    halvo::test::PulseServer server;
    if (!server.start(halvo::test::capture::captureLayout())) {
        std::printf("no PulseAudio server: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    setenv("PULSE_SERVER", server.serverAddress().c_str(), 1);
    const int seconds = captureSeconds();
    AudioCaptureParam mix;
    if (kmedia::player::AudioRecordLoopback::queryMixFormat(&mix) != 0) {
        std::printf("the default sink is not float\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const double micOurs = captureOurs({211, 16000, 1, 16}, DataSourceAudio::kMicrophone, seconds);
    const double micParec = captureParec(server.serverAddress(), "mic", "s16le", 16000, 1, 64, seconds);
    const double loopOurs = captureOurs(mix, DataSourceAudio::kLoopback, seconds);
    const double loopParec = captureParec(server.serverAddress(), "t.monitor", "float32le", 48000, 2, 10, seconds);
    if (micOurs < 0 || micParec < 0 || loopOurs < 0 || loopParec < 0) {
        std::printf("a side did not run\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    // A side that spent less than a clock tick counts as one tick.
    const double tick = 1.0 / sysconf(_SC_CLK_TCK);
    const double micRatio = std::max(micOurs, tick) / std::max(micParec, tick);
    const double loopRatio = std::max(loopOurs, tick) / std::max(loopParec, tick);
    std::printf("microphone 16 kHz mono, %d s: ours %.3f s CPU, parec %.3f s; ratio ours/anchor: %.3f\n", seconds,
                micOurs, micParec, micRatio);
    std::printf("loopback 48 kHz stereo float, %d s: ours %.3f s CPU, parec %.3f s; ratio ours/anchor: %.3f\n",
                seconds, loopOurs, loopParec, loopRatio);
    halvo::bench::printFinalRatio(std::sqrt(micRatio * loopRatio));
    return 0;
}
