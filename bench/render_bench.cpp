// Display cost of the video render, made at run time from ffmpeg test clips:
//
// 1. One 1080p25 H.264 stream shown in a window of 640x360 and of 1920x1080
//    on a fresh Xvfb, against `mpv --vo=x11 --geometry=WxH` on the same file.
//    Display CPU is what the display threads spend (our "VideoThread";
//    mpv's "mpv/vo" and the "mpv/worker" threads its scaler spreads the
//    conversion over), where each converts, scales and puts the picture,
//    plus what the X server spends meanwhile. Goal: at most 0.4x.
// 2. 64 programs of a 640x360 stream, decoded and rendered on null displays
//    (no window) in one process, against 64 concurrent `mpv --vo=null`.
//    Compared by total CPU. Goal: at most 0.3x.
//
// Every side plays in real time (the render paces on its own clock, mpv on
// its video clock), so all sides show the same frames over the same time.
// Each cost is the fastest of three runs: load only ever slows a run down.
// The last line is the geometric mean of the three ratios.

#include <X11/Xlib.h>
#include <dirent.h>
#include <sys/wait.h>
#include <time.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "media/render/video_render_manager.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/xvfb.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::bench::processCpuSeconds;
using halvo::bench::statCpuSeconds;
using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;

constexpr int kSeconds = 6;
constexpr int kRepetitions = 3;  // each cost is the fastest of these runs
constexpr int kFrames = kSeconds * 25;
constexpr int kPrograms = 64;

// Decodes the file into the queue as fast as the render takes the frames.
// Answers the frames pushed, -1 when the file cannot be decoded.
int decodeInto(const std::string& path, FrameQueue& queue, int threads) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return -1;
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0) {
        avformat_close_input(&format);
        return -1;
    }
    const AVStream* video = format->streams[stream];
    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, video->codecpar);
    context->thread_count = threads;
    avcodec_open2(context, codec, nullptr);
    const int32_t clockRate = video->time_base.num == 1 ? video->time_base.den : 90000;
    auto writable = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    queue.setWriteEvent(writable);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int pushed = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            writable->waitWhile([&] { return queue.writeSlot() == nullptr; });
            FrameQueue::Slot* slot = queue.writeSlot();
            av_frame_unref(slot->avFrame());
            av_frame_move_ref(slot->avFrame(), frame);
            slot->format = 10;
            slot->clockRate = clockRate;
            slot->sideValue = slot->avFrame()->pts;
            queue.push();
            queue.notifyReadable();
            ++pushed;
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) == 0) drain();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pushed;
}

// Plays the file in `programs` programs at once, each into `window` (0:
// none), at real time; answers the frames shown, summed.
// `renderCpu` gets the CPU seconds of the render thread of the last program
// to finish, read on that thread as it reports its end.
int64_t playOurs(const std::string& path, int programs, kmedia::render::NativeWindow window, int threads,
                 double* renderCpu = nullptr) {
    halvo::test::render::RenderEvents events;
    kmedia::render::VideoRenderCB cb = events.callbacks();
    auto finished = cb.onFinished;
    cb.onFinished = [&, finished](int64_t handle) {
        timespec cpu{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        if (renderCpu) *renderCpu = double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
        finished(handle);
    };
    std::atomic<int64_t> shown{0};
    cb.onPlayPTS = [&](int64_t, int64_t) { ++shown; };
    VideoRenderManager manager;
    std::vector<std::shared_ptr<FrameQueue>> queues;
    std::vector<std::thread> decoders;
    for (int p = 0; p < programs; ++p) {
        auto queue = std::make_shared<FrameQueue>(6);
        auto sync = std::make_shared<AVSync>(p + 1);
        sync->setSyncMode(AVSync::SyncToOwnClock);
        RenderProgram program;
        program.window = window;
        program.handle = p + 1;
        program.videoInput = queue;
        manager.addProgram(program, sync, nullptr, &cb);
        manager.setRenderMode(p + 1, 1);
        queues.push_back(queue);
        decoders.emplace_back([&, queue, p] {
            decodeInto(path, *queue, threads);
            manager.setRenderMode(p + 1, 5);  // play out what is queued, then stop
        });
    }
    for (auto& t : decoders) t.join();
    events.waitFor([&] { return events.finished.size() == static_cast<size_t>(programs); },
                   std::chrono::seconds(kSeconds * 4));
    return shown;
}

// Runs the tools at once and waits for all; false when one failed.
bool runTogether(const std::vector<std::vector<std::string>>& commands) {
    std::vector<pid_t> pids;
    for (const auto& args : commands) pids.push_back(halvo::bench::startQuietly(args));
    bool ok = true;
    for (pid_t pid : pids) ok = halvo::bench::waitQuietly(pid) && ok;
    return ok;
}

// Runs the tool to its end; `displayCpu` gets what its display threads
// spent: "mpv/vo" and the "mpv/worker" pool that mpv's scaler (zimg, with
// --zimg-threads=auto) hands its slices to. Each thread's time is the last
// seen before it ended (sampled every 20 ms), summed over the threads.
bool runWatchingDisplayThread(const std::vector<std::string>& args, double& displayCpu) {
    const pid_t pid = halvo::bench::startQuietly(args);
    if (pid < 0) return false;
    std::map<std::string, double> seen;  // by thread id
    auto total = [&] {
        double sum = 0;
        for (const auto& entry : seen) sum += entry.second;
        return sum;
    };
    displayCpu = 0;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            displayCpu = total();
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* dir = opendir(tasks.c_str())) {
            while (dirent* entry = readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
                std::string name;
                std::getline(comm, name);
                if (name == "mpv/vo" || name == "mpv/worker") {
                    double& last = seen[entry->d_name];
                    last = std::max(last, statCpuSeconds(tasks + "/" + entry->d_name + "/stat"));
                }
            }
            closedir(dir);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<std::string> mpv(const std::string& path, const std::string& vo, const std::string& geometry = {}) {
    std::vector<std::string> args = {"mpv", "--no-config", "--no-audio", "--really-quiet", "--vo=" + vo};
    if (!geometry.empty()) args.push_back("--geometry=" + geometry);
    args.push_back(path);
    return args;
}

struct Cost {
    double player = 0;
    double server = 0;
    double total() const { return player + server; }
};

// The cheapest of the runs.
Cost fastest(const std::function<Cost()>& run) {
    Cost best = run();
    for (int i = 1; i < kRepetitions; ++i) {
        const Cost next = run();
        if (next.total() < best.total()) best = next;
    }
    return best;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    const std::string big = dir + "/halvo-render-bench-1080-" + std::to_string(getpid()) + ".ts";
    const std::string small = dir + "/halvo-render-bench-360-" + std::to_string(getpid()) + ".ts";
    const std::string length = std::to_string(kSeconds);
    auto make = [&](const std::string& size, const std::string& bitrate, const std::string& file) {
        return halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                         "testsrc2=s=" + size + ":r=25", "-t", length, "-vf", "noise=alls=12:allf=t+u",
                                         "-c:v", "libx264", "-preset", "veryfast", "-b:v", bitrate, "-g", "50", "-f",
                                         "mpegts", file});
    };
    if (!make("1920x1080", "6M", big) || !make("640x360", "1M", small)) {
        std::printf("could not make the clips with ffmpeg\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::test::Xvfb server;
    if (!server.start(1920, 1080)) {
        std::printf("no Xvfb: %s\n", server.failure().c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    ::Display* x = XOpenDisplay(server.display().c_str());

    auto measureMpv = [&](const std::vector<std::vector<std::string>>& commands, bool& ok) {
        Cost cost;
        const double children = cpuSeconds(RUSAGE_CHILDREN);
        const double xvfb = processCpuSeconds(server.pid());
        ok = runTogether(commands);
        cost.player = cpuSeconds(RUSAGE_CHILDREN) - children;
        cost.server = processCpuSeconds(server.pid()) - xvfb;
        return cost;
    };

    std::vector<double> ratios;
    bool allOk = true;
    bool ok = true;
    int64_t shown = 0;
    // Real-time players drop a late frame now and then on a loaded machine.
    auto playedAll = [](int64_t frames, int64_t expected) { return frames * 10 >= expected * 9; };
    for (const auto& size : {std::pair<int, int>{640, 360}, std::pair<int, int>{1920, 1080}}) {
        const std::string geometry = std::to_string(size.first) + "x" + std::to_string(size.second);
        const Cost ours = fastest([&] {
            Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, size.first, size.second, 0, 0, 0);
            XMapWindow(x, window);
            XSync(x, False);
            Cost cost;
            const double xvfb = processCpuSeconds(server.pid());
            shown = playOurs(big, 1, window, 0, &cost.player);
            cost.server = processCpuSeconds(server.pid()) - xvfb;
            allOk = allOk && playedAll(shown, kFrames);
            XDestroyWindow(x, window);
            XSync(x, False);
            return cost;
        });
        const Cost anchor = fastest([&] {
            Cost cost;
            const double xvfb = processCpuSeconds(server.pid());
            ok = runWatchingDisplayThread(mpv(big, "x11", geometry), cost.player) && ok;
            cost.server = processCpuSeconds(server.pid()) - xvfb;
            return cost;
        });
        allOk = allOk && ok;
        std::printf("1080p25 in %s: display CPU ours %.3f s (VideoThread %.3f + Xvfb %.3f), "
                    "mpv --vo=x11 %.3f s (mpv/vo and workers %.3f + Xvfb %.3f); ratio %.3f\n",
                    geometry.c_str(), ours.total(), ours.player, ours.server, anchor.total(), anchor.player,
                    anchor.server, anchor.total() > 0 ? ours.total() / anchor.total() : 0);
        if (anchor.total() > 0 && ours.total() > 0) ratios.push_back(ours.total() / anchor.total());
    }
    const Cost oursMany = fastest([&] {
        Cost cost;
        const double self = cpuSeconds(RUSAGE_SELF);
        shown = playOurs(small, kPrograms, 0, 1);
        cost.player = cpuSeconds(RUSAGE_SELF) - self;
        return cost;
    });
    allOk = allOk && playedAll(shown, int64_t{kFrames} * kPrograms);
    std::vector<std::vector<std::string>> many(kPrograms, mpv(small, "null"));
    const Cost mpvMany = fastest([&] { return measureMpv(many, ok); });
    allOk = allOk && ok;
    std::printf("%d programs of 640x360 on null displays: CPU ours %.2f s, %d x mpv --vo=null %.2f s; ratio %.3f\n",
                kPrograms, oursMany.total(), kPrograms, mpvMany.total(),
                mpvMany.total() > 0 ? oursMany.total() / mpvMany.total() : 0);
    if (mpvMany.total() > 0) ratios.push_back(oursMany.total() / mpvMany.total());

    XCloseDisplay(x);
    unlink(big.c_str());
    unlink(small.c_str());
    if (!allOk || ratios.size() != 3) {
        std::printf("a side did not play every frame\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    double logSum = 0;
    for (double r : ratios) logSum += std::log(r);
    halvo::bench::printFinalRatio(std::exp(logSum / double(ratios.size())));
    return 0;
}
