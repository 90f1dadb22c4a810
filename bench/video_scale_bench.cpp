// VideoScale from 1080p to 720p on one thread, against what a user would
// otherwise run: ffmpeg's neighbour scaler on one thread over the same raw
// pictures, writing nowhere. Both read the pictures from the page cache;
// the fastest of three passes counts on each side.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "bench/support/bench_ratio.h"
#include "bench/support/quiet_tool.h"
#include "bench/support/scratch_file.h"
#include "media/avprocess/video_scale.h"
#include "media/common/frame_queue.h"
#include "util/log/log.h"

namespace {

// Both sides depend on these values: the generated clip has kPictures frames of kWidth x kHeight,
// and oursOnce must scale exactly that many for a pass to count.
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kPictures = 120;
constexpr int kPasses = 3;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One pass: every picture read into a queued frame, scaled, taken out.
bool oursOnce(const std::string& raw) {
    // Alignment 1 means no padding between lines or planes, which is how rawvideo lays out the
    // file: 1920 * 1080 * 3 / 2 = 3,110,400 bytes per picture.
    const int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
    std::vector<uint8_t> picture(static_cast<size_t>(size));
    const int fd = open(raw.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    auto in = std::make_shared<kmedia::FrameQueue>(4);
    auto out = std::make_shared<kmedia::FrameQueue>(4);
    kmedia::avprocess::VideoScale scale(1280, 720);
    scale.setInputs({in});
    scale.setOutput(out);
    int scaled = 0;
    // A short read or a failed step ends the loop early; the count checked at the end then turns
    // that into a failed pass.
    for (int i = 0; i < kPictures && halvo::bench::readAll(fd, picture.data(), picture.size()); ++i) {
        kmedia::FrameQueue::Slot* slot = in->writeSlot();
        AVFrame* f = slot->avFrame();
        f->width = kWidth;
        f->height = kHeight;
        f->format = AV_PIX_FMT_YUV420P;
        // FFmpeg sizes the buffers from width, height and format, so these must be set first.
        // Lines may be padded here, hence the copy by line size below instead of one block copy.
        if (av_frame_get_buffer(f, 32) < 0) break;
        uint8_t* planes[4] = {};
        int lines[4] = {};
        // Copies nothing: it points planes into picture, with Y at 0, U at 2,073,600 and V at
        // 2,592,000.
        av_image_fill_arrays(planes, lines, picture.data(), AV_PIX_FMT_YUV420P, kWidth, kHeight, 1);
        av_image_copy(f->data, f->linesize, const_cast<const uint8_t**>(planes), lines, AV_PIX_FMT_YUV420P, kWidth,
                      kHeight);
        slot->format = kmedia::format::kYUV420P;
        in->push();
        // Each picture is scaled and its result popped before the next is read, so results never
        // pile up in the output queue.
        if (scale.process() != 0) break;
        out->pop();
        ++scaled;
    }
    close(fd);
    return scaled == kPictures;
}

}  // namespace

int main() {
    kutil::Log::setLevel(kutil::Log::Error);
    const int64_t bytes = int64_t{kWidth} * kHeight * 3 / 2 * kPictures;
    const std::string dir = halvo::bench::scratchFolderWithRoom(bytes);
    if (dir.empty()) return 0;
    // The process id keeps runs going on at the same time from sharing a file.
    const std::string raw = dir + "/halvo-video-scale-bench-" + std::to_string(getpid()) + ".yuv";
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const bool made = halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                "testsrc2=s=" + size + ":r=25", "-frames:v",
                                                std::to_string(kPictures), "-vf", "noise=alls=12:allf=t", "-pix_fmt",
                                                "yuv420p", "-f", "rawvideo", raw});
    // Stays 0 unless the clip was made and every pass succeeded; the exit status relies on this.
    double ratio = 0;
    if (made) {
        // Ours goes first in each pass, so a cold cache would count against it alone.
        halvo::bench::readOnce(raw);
        // Larger than any real pass, so the first measured time replaces it.
        double ours = 1e9;
        double anchor = 1e9;
        bool ok = true;
        for (int pass = 0; pass < kPasses && ok; ++pass) {
            auto t0 = std::chrono::steady_clock::now();
            ok = oursOnce(raw);
            ours = std::min(ours, seconds(std::chrono::steady_clock::now() - t0));
            t0 = std::chrono::steady_clock::now();
            // Skipped if our side failed; the times of a failed pass are never used, as the ratio
            // needs ok. The anchor's time includes starting the ffmpeg process.
            ok = ok && halvo::bench::runQuietly({"ffmpeg", "-v", "error", "-nostdin", "-threads", "1",
                                                 "-filter_threads", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                                 "-s", size, "-i", raw, "-vf", "scale=1280:720:flags=neighbor", "-f",
                                                 "null", "-"});
            anchor = std::min(anchor, seconds(std::chrono::steady_clock::now() - t0));
        }
        if (ok) {
            ratio = ours / anchor;
            std::printf("VideoScale 1080p to 720p, %d pictures, one thread: ours %.3f s, ffmpeg %.3f s\n", kPictures,
                        ours, anchor);
        } else {
            std::printf("a pass failed\n");
        }
    } else {
        std::printf("could not make the raw pictures with ffmpeg\n");
    }
    // Reached on failure too, so a partly written clip is also removed.
    unlink(raw.c_str());
    halvo::bench::printFinalRatio(ratio);
    return ratio > 0 ? 0 : 1;
}
