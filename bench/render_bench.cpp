// Display cost of the video render, made at run time from ffmpeg test clips:
//
// 1. One 1080p25 H.264 stream shown in a window of 640x360 and of 1920x1080
//    on a fresh Xvfb, against `mpv --vo=x11 --geometry=WxH` on the same file.
//    Display CPU is what showing costs on top of decoding, the X server's
//    share included: (player + Xvfb with the window) - (player with a null
//    output), for us and for mpv alike (mpv --vo=null). Goal: at most 0.4x.
// 2. 64 programs of a 640x360 stream, decoded and rendered on null displays
//    (no window) in one process, against 64 concurrent `mpv --vo=null`.
//    Compared by total CPU. Goal: at most 0.3x.
//
// Every side plays in real time (the render paces on its own clock, mpv on
// its video clock), so all sides show the same frames over the same time.
// The last line is the geometric mean of the three ratios.

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "media/render/video_render_manager.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/xvfb.h"
#include "util/log/log.h"

extern char** environ;

namespace {

using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::RenderProgram;
using kmedia::render::VideoRenderManager;

constexpr int kSeconds = 8;
constexpr int kFrames = kSeconds * 25;
constexpr int kPrograms = 64;

double cpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds a process has spent, from /proc/<pid>/stat.
double processCpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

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
int64_t playOurs(const std::string& path, int programs, kmedia::render::NativeWindow window, int threads) {
    halvo::test::render::RenderEvents events;
    kmedia::render::VideoRenderCB cb = events.callbacks();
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
    for (const auto& args : commands) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pids.push_back(pid);
        posix_spawn_file_actions_destroy(&actions);
    }
    bool ok = pids.size() == commands.size();
    for (pid_t pid : pids) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return ok;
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

    auto measureOurs = [&](const std::string& file, int programs, int width, int height, int threads,
                           int64_t& shown) {
        Window window = 0;
        if (width > 0) {
            window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, width, height, 0, 0, 0);
            XMapWindow(x, window);
            XSync(x, False);
        }
        Cost cost;
        const double self = cpuSeconds(RUSAGE_SELF);
        const double xvfb = processCpuSeconds(server.pid());
        shown = playOurs(file, programs, window, threads);
        cost.player = cpuSeconds(RUSAGE_SELF) - self;
        cost.server = processCpuSeconds(server.pid()) - xvfb;
        if (window) {
            XDestroyWindow(x, window);
            XSync(x, False);
        }
        return cost;
    };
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
    int64_t shown = 0;
    const Cost oursNull = measureOurs(big, 1, 0, 0, 0, shown);
    bool ok = true;
    const Cost mpvNull = measureMpv({mpv(big, "null")}, ok);
    allOk = allOk && ok && shown == kFrames;
    for (const auto& size : {std::pair<int, int>{640, 360}, std::pair<int, int>{1920, 1080}}) {
        const std::string geometry = std::to_string(size.first) + "x" + std::to_string(size.second);
        const Cost ours = measureOurs(big, 1, size.first, size.second, 0, shown);
        allOk = allOk && shown == kFrames;
        const Cost anchor = measureMpv({mpv(big, "x11", geometry)}, ok);
        allOk = allOk && ok;
        const double oursDisplay = ours.total() - oursNull.total();
        const double mpvDisplay = anchor.total() - mpvNull.total();
        std::printf("1080p25 in %s: display CPU ours %.2f s (render %.2f + Xvfb %.2f - null %.2f), "
                    "mpv --vo=x11 %.2f s (mpv %.2f + Xvfb %.2f - null %.2f); ratio %.3f\n",
                    geometry.c_str(), oursDisplay, ours.player, ours.server, oursNull.total(), mpvDisplay,
                    anchor.player, anchor.server, mpvNull.total(), mpvDisplay > 0 ? oursDisplay / mpvDisplay : 0);
        if (mpvDisplay > 0 && oursDisplay > 0) ratios.push_back(oursDisplay / mpvDisplay);
    }
    const Cost oursMany = measureOurs(small, kPrograms, 0, 0, 1, shown);
    allOk = allOk && shown == int64_t{kFrames} * kPrograms;
    std::vector<std::vector<std::string>> many(kPrograms, mpv(small, "null"));
    const Cost mpvMany = measureMpv(many, ok);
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
