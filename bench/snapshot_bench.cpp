// Snapshots by CPU time (every thread of each side), the fastest of three
// runs each; the goal is at most 1.1x for both:
// - 100 JPEGs of 1080p NV12 pictures written through SnapshotTasks on the
//   media pool (quality level 2), against `ffmpeg -threads 1 -f rawvideo
//   -pix_fmt nv12 -s 1920x1080 -i f.nv12 -vf scale=out_range=full,
//   format=yuvj420p -c:v mjpeg -q:v 2 %03d.jpg`;
// - convertPixelFormat of a 1080p NV12 picture into BGR24, against
//   sws_scale with a cached context and the same flags (SWS_POINT).
// The raw pictures are made at run time and read once before timing, so
// both sides read them from the page cache.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/cpu_seconds.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/codec/image_writer.h"
#include "media/common/frame.h"
#include "media/player/media_thread_pool.h"
#include "media/player/snapshot_task.h"
#include "util/log/log.h"

extern char** environ;

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 100;
constexpr int kConversions = 50;
constexpr int kInFlight = 16;  // pictures held at once by the tasks
constexpr size_t kPictureBytes = size_t(kWidth) * kHeight * 3 / 2;

using halvo::bench::cpuSeconds;
using halvo::bench::readAll;
using halvo::bench::threadCpuSeconds;

// An NV12 picture of the benchmark's size.
std::shared_ptr<kmedia::Frame> newPicture() {
    auto frame = std::make_shared<kmedia::Frame>();
    AVFrame* f = frame->avFrame();
    f->width = kWidth;
    f->height = kHeight;
    f->format = AV_PIX_FMT_NV12;
    if (av_frame_get_buffer(f, 0) < 0) return nullptr;
    frame->format = kmedia::format::kNV12;
    return frame;
}

// The next picture of the file into the frame.
bool readPicture(int fd, kmedia::Frame& frame) {
    AVFrame* f = frame.avFrame();
    for (int plane = 0; plane < 2; ++plane) {
        const int rows = plane ? kHeight / 2 : kHeight;
        // Unpadded planes in one read, as ffmpeg's rawvideo reader takes them.
        if (f->linesize[plane] == kWidth) {
            if (!readAll(fd, f->data[plane], size_t(kWidth) * rows)) return false;
            continue;
        }
        for (int y = 0; y < rows; ++y) {
            if (!readAll(fd, f->data[plane] + y * f->linesize[plane], kWidth)) return false;
        }
    }
    return true;
}

// The pictures a decoder would hand on from its pool: a finished task's
// picture is filled again with the next one.
struct PicturePool {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<kmedia::Frame>> frames;
    std::vector<size_t> free;
    int done = 0;
    int failed = 0;

    bool make() {
        for (int i = 0; i < kInFlight; ++i) {
            frames.push_back(newPicture());
            if (!frames.back()) return false;
            free.push_back(static_cast<size_t>(i));
        }
        return true;
    }
    size_t take() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return !free.empty(); });
        const size_t index = free.back();
        free.pop_back();
        return index;
    }
    // Called once the task has written its file.
    void giveBack(size_t index, int32_t code) {
        std::lock_guard<std::mutex> lock(mutex);
        free.push_back(index);
        ++done;
        if (code != 0) ++failed;
        changed.notify_all();
    }
    void waitFor(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return done >= count; });
    }
};

// Our JPEGs: 0 on success.
int writeThroughTasks(const std::string& raw, const std::string& folder) {
    const int fd = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    PicturePool pictures;
    int submitted = 0;
    const bool made = pictures.make();
    for (int i = 0; made && i < kPictures; ++i) {
        const size_t index = pictures.take();
        if (!readPicture(fd, *pictures.frames[index])) break;
        char name[32];
        std::snprintf(name, sizeof(name), "/%03d.jpg", i + 1);
        auto task = std::make_shared<kmedia::player::SnapshotTask>(
            [&pictures, index](const kmedia::player::SnapshotStatus& result, uint32_t) {
                pictures.giveBack(index, result.error);
            },
            kmedia::player::SnapshotRequest{0, 0, 2, folder + name});
        task->frame = pictures.frames[index];
        if (kmedia::player::mediaThreadPool()->addTask(task) != kutil::threads::ThreadPool::kQueued) break;
        ++submitted;
    }
    close(fd);
    pictures.waitFor(submitted);
    return submitted == kPictures && pictures.failed == 0 ? 0 : -1;
}

double jpegRatio(const std::string& raw, const std::string& folder) {
    double ours = 1e9;
    double anchor = 1e9;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    for (int run = 0; run < 3; ++run) {
        const double before = cpuSeconds(RUSAGE_SELF);
        if (writeThroughTasks(raw, folder + "/ours") != 0) return 0;
        ours = std::min(ours, cpuSeconds(RUSAGE_SELF) - before);
        const double childBefore = cpuSeconds(RUSAGE_CHILDREN);
        if (!halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-threads", "1", "-f", "rawvideo", "-pix_fmt",
                                       "nv12", "-s", size, "-i", raw, "-vf", "scale=out_range=full,format=yuvj420p",
                                       "-c:v", "mjpeg", "-q:v", "2", folder + "/ffmpeg/%03d.jpg"})) {
            return 0;
        }
        anchor = std::min(anchor, cpuSeconds(RUSAGE_CHILDREN) - childBefore);
    }
    std::printf("100 JPEGs of 1080p NV12: CPU ours %.3f s, ffmpeg %.3f s; ratio ours/anchor: %.3f\n", ours, anchor,
                ours / anchor);
    return ours / anchor;
}

double convertRatio(const std::string& raw) {
    const int fd = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    std::shared_ptr<kmedia::Frame> source = newPicture();
    const bool read = fd >= 0 && source && readPicture(fd, *source);
    if (fd >= 0) close(fd);
    if (!read) return 0;
    const AVFrame* in = source->avFrame();
    double ours = 1e9;
    double anchor = 1e9;
    SwsContext* cached = nullptr;
    for (int run = 0; run < 3; ++run) {
        double start = threadCpuSeconds();
        for (int i = 0; i < kConversions; ++i) {
            kmedia::Frame target;
            target.setFormat(17);  // BGR24
            if (kmedia::codec::convertPixelFormat(source.get(), &target) != 0) return 0;
        }
        ours = std::min(ours, threadCpuSeconds() - start);
        start = threadCpuSeconds();
        for (int i = 0; i < kConversions; ++i) {
            // A fresh picture per conversion, as ours hands out.
            AVFrame* out = av_frame_alloc();
            out->format = AV_PIX_FMT_BGR24;
            out->width = kWidth;
            out->height = kHeight;
            cached = sws_getCachedContext(cached, kWidth, kHeight, AV_PIX_FMT_NV12, kWidth, kHeight, AV_PIX_FMT_BGR24,
                                          SWS_POINT, nullptr, nullptr, nullptr);
            const bool ok = av_frame_get_buffer(out, 0) >= 0 && cached &&
                            sws_scale(cached, in->data, in->linesize, 0, kHeight, out->data, out->linesize) == kHeight;
            av_frame_free(&out);
            if (!ok) return 0;
        }
        anchor = std::min(anchor, threadCpuSeconds() - start);
    }
    sws_freeContext(cached);
    std::printf("convertPixelFormat NV12 to BGR24 at 1080p, %d times: CPU ours %.3f s, cached sws_scale %.3f s; "
                "ratio ours/anchor: %.3f\n",
                kConversions, ours, anchor, ours / anchor);
    return ours / anchor;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const std::string dir = halvo::bench::scratchFolderWithRoom(int64_t(kPictureBytes) * kPictures * 4 / 3);
    if (dir.empty()) return 0;
    const std::string folder = dir + "/halvo-snapshot-bench-" + std::to_string(getpid());
    const std::string raw = folder + "/f.nv12";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const bool made =
        halvo::bench::runQuietly({"mkdir", "-p", folder + "/ours", folder + "/ffmpeg"}) &&
        halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":r=25",
                                  "-frames:v", std::to_string(kPictures), "-vf", "noise=alls=12:allf=t", "-pix_fmt",
                                  "nv12", "-f", "rawvideo", raw});
    double ratio = 0;
    if (made) {
        halvo::bench::readOnce(raw);
        const double jpeg = jpegRatio(raw, folder);
        const double convert = convertRatio(raw);
        if (jpeg > 0 && convert > 0) ratio = std::sqrt(jpeg * convert);
    } else {
        std::printf("could not make the raw pictures with ffmpeg\n");
    }
    halvo::bench::runQuietly({"rm", "-rf", "--", folder});
    halvo::bench::printFinalRatio(ratio);
    return ratio > 0 ? 0 : 1;
}
