// Cost of the GL display on llvmpipe, against the tools a user would use:
//
// 1. Fisheye to a flat window view (display mode 7) from 3840x2160 I420
//    frames into a 1920x1080 surface, against
//    `ffmpeg -f rawvideo ... -vf v360=fisheye:flat:w=1920:h=1080 -f null -`
//    on the same frames. Compared by frames per second (wall); CPU per frame
//    is printed for both. Goal: at least 1.0x the anchor's frames per second,
//    that is at most 1.0x its time per frame.
// 2. Plain video (mode 0), 1920x1080 frames shown in a 1280x720 window on
//    Xvfb, against `mpv --vo=gpu --gpu-context=x11egl --untimed` on the same
//    raw frames. Compared by CPU per frame (player plus X server). Goal: at
//    most 1.0x.
//
// Each side is the fastest of three runs. The last line is the geometric
// mean of the two ratios, both "lower is better" (time per frame, CPU per
// frame).

#include <X11/Xlib.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "media/render/display/angle_display.h"
#include "media/render/gl/gl_program_i420.h"
#include "tests/media/render/gl/gl_test_support.h"
#include "tests/support/xvfb.h"
#include "util/log/log.h"

namespace {

using halvo::bench::cpuSeconds;
using halvo::bench::processCpuSeconds;

constexpr int kRepetitions = 3;
constexpr int kFisheyeFrames = 20;
constexpr int kPlainFrames = 60;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The raw I420 frames of a file, each in its own frame.
std::vector<kmedia::Frame> readFrames(const std::string& path, int width, int height) {
    std::ifstream in(path, std::ios::binary);
    std::vector<kmedia::Frame> frames;
    const size_t size = size_t(width) * height * 3 / 2;
    std::vector<char> buffer(size);
    while (in.read(buffer.data(), std::streamsize(size))) {
        kmedia::Frame frame;
        AVFrame* f = frame.avFrame();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = width;
        f->height = height;
        av_frame_get_buffer(f, 0);
        const char* p = buffer.data();
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? width / 2 : width, h = plane ? height / 2 : height;
            for (int row = 0; row < h; ++row, p += w) std::copy(p, p + w, f->data[plane] + row * f->linesize[plane]);
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

struct Cost {
    double wall = 0, cpu = 0;
};

Cost fastest(const std::function<Cost()>& run) {
    Cost best = run();
    for (int i = 1; i < kRepetitions; ++i) {
        const Cost next = run();
        if (next.wall + next.cpu < best.wall + best.cpu) best = next;
    }
    return best;
}

bool makeClip(const std::string& size, int frames, const std::string& path) {
    return halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
                                     "-frames:v", std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
}

// The fisheye measure: time per frame ours / ffmpeg's; 0 when it could not run.
double fisheye(const std::string& dir) {
    const std::string clip = dir + "/halvo-gl-bench-4k-" + std::to_string(getpid()) + ".yuv";
    if (!makeClip("3840x2160", kFisheyeFrames, clip)) return 0;
    std::vector<kmedia::Frame> frames = readFrames(clip, 3840, 2160);
    halvo::test::render::Offscreen gl(1920, 1080);
    double ratio = 0;
    if (gl.ok() && frames.size() == kFisheyeFrames) {
        kmedia::render::GLProgramI420 program;
        program.setViewport(0, 0, 1920, 1080);
        kmedia::render::DisplayOptions options{};
        options.displayMode = kmedia::render::WinPlaneTop;
        program.buildProgram(&options, nullptr, 0);
        const Cost ours = fastest([&] {
            const double wall = now(), cpu = cpuSeconds(RUSAGE_SELF);
            for (auto& f : frames) {
                program.uploadFrame(3840, 2160, f.lineSize(0), &f);
                program.draw();
            }
            return Cost{now() - wall, cpuSeconds(RUSAGE_SELF) - cpu};
        });
        bool ok = true;
        const Cost anchor = fastest([&] {
            const double wall = now(), cpu = cpuSeconds(RUSAGE_CHILDREN);
            ok = halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                           "3840x2160", "-i", clip, "-vf", "v360=fisheye:flat:w=1920:h=1080", "-f",
                                           "null", "-"}) && ok;
            return Cost{now() - wall, cpuSeconds(RUSAGE_CHILDREN) - cpu};
        });
        const double n = kFisheyeFrames;
        std::printf("mode 7, 3840x2160 into 1920x1080: ours %.1f frames/s (CPU %.1f ms/frame), "
                    "ffmpeg v360 %.1f frames/s (CPU %.1f ms/frame); frames/s ours/anchor %.3f\n",
                    n / ours.wall, ours.cpu * 1000 / n, n / anchor.wall, anchor.cpu * 1000 / n,
                    anchor.wall / ours.wall);
        if (ok) ratio = ours.wall / anchor.wall;
    }
    std::remove(clip.c_str());
    return ratio;
}

// The plain measure: CPU per frame ours / mpv's; 0 when it could not run.
double plain(const std::string& dir) {
    const std::string clip = dir + "/halvo-gl-bench-1080-" + std::to_string(getpid()) + ".yuv";
    if (!makeClip("1920x1080", kPlainFrames, clip)) return 0;
    std::vector<kmedia::Frame> frames = readFrames(clip, 1920, 1080);
    halvo::test::Xvfb server;
    double ratio = 0;
    if (server.start(1920, 1080) && frames.size() == kPlainFrames) {
        setenv("DISPLAY", server.display().c_str(), 1);
        ::Display* x = XOpenDisplay(server.display().c_str());
        const Cost ours = fastest([&] {
            Window window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 1280, 720, 0, 0, 0);
            XMapWindow(x, window);
            XSync(x, False);
            Cost cost;
            {
                kmedia::render::AngleDisplay display;
                if (display.init(window) == 0) {
                    const double xvfb = processCpuSeconds(server.pid()), cpu = cpuSeconds(RUSAGE_SELF);
                    for (auto& f : frames) display.render(&f);
                    cost.cpu = cpuSeconds(RUSAGE_SELF) - cpu + processCpuSeconds(server.pid()) - xvfb;
                }
            }
            XDestroyWindow(x, window);
            XSync(x, False);
            return cost;
        });
        bool ok = true;
        const Cost anchor = fastest([&] {
            const double xvfb = processCpuSeconds(server.pid()), cpu = cpuSeconds(RUSAGE_CHILDREN);
            ok = halvo::bench::runQuietly({"mpv", "--no-config", "--no-audio", "--really-quiet", "--untimed",
                                           "--vo=gpu", "--gpu-context=x11egl", "--geometry=1280x720",
                                           "--demuxer=rawvideo", "--demuxer-rawvideo-w=1920",
                                           "--demuxer-rawvideo-h=1080", "--demuxer-rawvideo-mp-format=yuv420p",
                                           "--demuxer-rawvideo-fps=25", clip}) && ok;
            return Cost{0, cpuSeconds(RUSAGE_CHILDREN) - cpu + processCpuSeconds(server.pid()) - xvfb};
        });
        XCloseDisplay(x);
        const double n = kPlainFrames;
        std::printf("mode 0, 1920x1080 into 1280x720: CPU ours %.1f ms/frame, mpv --vo=gpu x11egl %.1f ms/frame; "
                    "ratio %.3f\n",
                    ours.cpu * 1000 / n, anchor.cpu * 1000 / n, ours.cpu / anchor.cpu);
        if (ok && ours.cpu > 0) ratio = ours.cpu / anchor.cpu;
    }
    std::remove(clip.c_str());
    return ratio;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
    struct statvfs fs {};
    if (statvfs(dir.c_str(), &fs) == 0 && double(fs.f_bavail) * fs.f_frsize < 1e9) {
        std::printf("skipped: less than 1 GB free in %s for the raw clips\n", dir.c_str());
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    const double first = fisheye(dir);
    const double second = plain(dir);
    if (first <= 0 || second <= 0) {
        halvo::bench::printFinalRatio(0);
        return 1;
    }
    halvo::bench::printFinalRatio(std::sqrt(first * second));
    return 0;
}
