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
//    Compared by total CPU. Goal: at most 0.3x. With --programs-only only
//    this part runs and the last line is its ratio.
//
// Every side plays in real time (the render paces on its own clock, mpv on
// its video clock), so all sides show the same frames over the same time.
// Each cost is the fastest of three runs: load only ever slows a run down.
// Otherwise the last line is the geometric mean of the three ratios.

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
#include <cstring>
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
// The 64 programs' decoders share a few threads, as the client's live
// players share the media master thread; one thread per stream spent about
// a tenth more CPU on the same decoding (more of them running at once).
constexpr int kDecodingThreads = 4;

// One stream decoded into a render's queue, a frame at a time as the queue
// has room; driven by whichever thread decodes it.
class StreamDecoder {
public:
    StreamDecoder(FrameQueue& queue, std::shared_ptr<kutil::threads::Semaphore> writable)
        : queue_(queue), writable_(std::move(writable)) {
        queue_.setWriteEvent(writable_);
    }
    ~StreamDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
        avformat_close_input(&format_);
    }
    StreamDecoder(const StreamDecoder&) = delete;
    StreamDecoder& operator=(const StreamDecoder&) = delete;

    // False when the file cannot be decoded; the stream has ended then.
    bool open(const std::string& path, int threads) {
        done_ = !openDecoder(path, threads);
        return !done_;
    }

    // Decodes while the queue has room; answers whether a frame was pushed.
    bool decodeWhileRoom() {
        bool pushed = false;
        while (!done_ && queue_.writeSlot() != nullptr) {
            const int received = avcodec_receive_frame(context_, frame_);
            if (received == 0) {
                FrameQueue::Slot* slot = queue_.writeSlot();
                av_frame_unref(slot->avFrame());
                av_frame_move_ref(slot->avFrame(), frame_);
                slot->format = 10;
                slot->clockRate = clockRate_;
                slot->sideValue = slot->avFrame()->pts;
                queue_.push();
                queue_.notifyReadable();
                pushed = true;
            } else if (received == AVERROR(EAGAIN)) {
                feed();
            } else {
                done_ = true;
            }
        }
        return pushed;
    }

    bool done() const { return done_; }

private:
    bool openDecoder(const std::string& path, int threads) {
        if (avformat_open_input(&format_, path.c_str(), nullptr, nullptr) < 0) return false;
        avformat_find_stream_info(format_, nullptr);
        stream_ = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream_ < 0) return false;
        const AVStream* video = format_->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
        context_ = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(context_, video->codecpar);
        context_->thread_count = threads;
        if (avcodec_open2(context_, codec, nullptr) < 0) return false;
        clockRate_ = video->time_base.num == 1 ? video->time_base.den : 90000;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        return packet_ && frame_;
    }

    // Sends the next packet of the stream, or the end of it.
    void feed() {
        while (!flushed_) {
            if (av_read_frame(format_, packet_) < 0) {
                avcodec_send_packet(context_, nullptr);
                flushed_ = true;
                return;
            }
            const bool ours = packet_->stream_index == stream_;
            if (ours) avcodec_send_packet(context_, packet_);
            av_packet_unref(packet_);
            if (ours) return;
        }
        done_ = true;  // flushed and drained: the decoder asked for more
    }

    FrameQueue& queue_;
    std::shared_ptr<kutil::threads::Semaphore> writable_;
    AVFormatContext* format_ = nullptr;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int32_t clockRate_ = 90000;
    bool flushed_ = false;
    bool done_ = false;
};

// Decodes the streams on this thread until all have ended, sleeping on
// `writable` (every stream's write event) while no queue has room.
void decodeAll(const std::vector<StreamDecoder*>& streams,
               const std::shared_ptr<kutil::threads::Semaphore>& writable,
               const std::function<void(size_t)>& ended) {
    std::vector<bool> reported(streams.size(), false);
    size_t left = streams.size();
    while (left > 0) {
        const uint64_t seen = writable->signalCount();
        bool progress = false;
        for (size_t i = 0; i < streams.size(); ++i) {
            if (reported[i]) continue;
            progress = streams[i]->decodeWhileRoom() || progress;
            if (streams[i]->done()) {
                reported[i] = true;
                --left;
                progress = true;
                ended(i);
            }
        }
        if (!progress) writable->waitForSignalAfter(seen, std::chrono::steady_clock::now() + std::chrono::seconds(1));
    }
}

// Plays the file in `programs` programs at once, each into `window` (0:
// none), at real time, their streams decoded on `decodingThreads` threads
// (each decoder with `threads` of its own); answers the frames shown,
// summed, or -1 when the file could not be decoded.
// `renderCpu` gets the CPU seconds of the render thread of the last program
// to finish, read on that thread as it reports its end.
int64_t playOurs(const std::string& path, int programs, kmedia::render::NativeWindow window, int threads,
                 int decodingThreads, double* renderCpu = nullptr) {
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
    const int pool = std::max(1, std::min(programs, decodingThreads));
    std::vector<std::shared_ptr<kutil::threads::Semaphore>> wakes;
    for (int k = 0; k < pool; ++k) wakes.emplace_back(kutil::threads::Semaphore::create());
    std::vector<std::shared_ptr<FrameQueue>> queues;
    std::vector<std::unique_ptr<StreamDecoder>> streams;
    bool opened = true;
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
        streams.push_back(std::make_unique<StreamDecoder>(*queue, wakes[p % pool]));
        opened = streams.back()->open(path, threads) && opened;
    }
    std::vector<std::thread> decoders;
    for (int k = 0; k < pool; ++k) {
        decoders.emplace_back([&, k] {
            std::vector<StreamDecoder*> mine;
            std::vector<int> handles;
            for (int p = k; p < programs; p += pool) {
                mine.push_back(streams[p].get());
                handles.push_back(p + 1);
            }
            // play out what is queued, then stop
            decodeAll(mine, wakes[k], [&](size_t i) { manager.setRenderMode(handles[i], 5); });
        });
    }
    for (auto& t : decoders) t.join();
    events.waitFor([&] { return events.finished.size() == static_cast<size_t>(programs); },
                   std::chrono::seconds(kSeconds * 4));
    return opened ? shown.load() : -1;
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

int main(int argc, char** argv) {
    const bool programsOnly = argc > 1 && std::strcmp(argv[1], "--programs-only") == 0;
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
        if (programsOnly) break;
        const std::string geometry = std::to_string(size.first) + "x" + std::to_string(size.second);
        const Cost ours = fastest([&] {
            Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, size.first, size.second, 0, 0, 0);
            XMapWindow(x, window);
            XSync(x, False);
            Cost cost;
            const double xvfb = processCpuSeconds(server.pid());
            shown = playOurs(big, 1, window, 0, 1, &cost.player);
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
        shown = playOurs(small, kPrograms, 0, 1, kDecodingThreads);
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
    if (!allOk || ratios.size() != (programsOnly ? 1u : 3u)) {
        std::printf("a side did not play every frame\n");
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    double logSum = 0;
    for (double r : ratios) logSum += std::log(r);
    halvo::bench::printFinalRatio(std::exp(logSum / double(ratios.size())));
    return 0;
}
