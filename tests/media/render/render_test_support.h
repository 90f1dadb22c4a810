#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/render/video_render_cb.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace halvo::test::render {

// The test picture: four colour quadrants (red top-left, green top-right,
// blue bottom-left, grey bottom-right) and, over the bottom eighth, a stripe
// of 16 blocks that spells the frame number in binary (block 0 the lowest
// bit, white for 1, black for 0).
constexpr std::array<std::array<uint8_t, 3>, 4> kQuadrants = {{{220, 40, 40}, {40, 200, 60}, {40, 60, 210},
                                                                {200, 200, 200}}};
constexpr int kStripeBits = 16;

// Fills a slot with one planar 4:2:0 picture of the pattern, as a producer
// does before it pushes; false when no picture could be made.
inline bool fillPattern(kmedia::FrameQueue::Slot* slot, int width, int height, int frameNumber, int64_t pts,
                        int32_t clockRate = 90000) {
    if (!slot) return false;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::array<uint8_t, 3> c = kQuadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
            if (y >= height * 7 / 8) {
                const int bit = x * kStripeBits / width;
                const uint8_t v = (frameNumber >> bit) & 1 ? 255 : 0;
                c = {v, v, v};
            }
            std::copy(c.begin(), c.end(), rgb.begin() + (static_cast<size_t>(y) * width + x) * 3);
        }
    }
    AVFrame* av = slot->avFrame();
    av_frame_unref(av);
    av->width = width;
    av->height = height;
    av->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(av, 0) < 0) return false;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_RGB24, width, height, AV_PIX_FMT_YUV420P,
                                     SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {rgb.data()};
    const int srcStride[1] = {width * 3};
    sws_scale(sws, src, srcStride, 0, height, av->data, av->linesize);
    sws_freeContext(sws);
    av->pts = pts;
    slot->format = 10;
    slot->clockRate = clockRate;
    slot->sideValue = clockRate > 0 ? pts * 1000 / clockRate : 0;
    return true;
}

// Pushes one picture of the pattern into the queue; false when full.
inline bool pushPattern(kmedia::FrameQueue& queue, int width, int height, int frameNumber, int64_t pts,
                        int32_t clockRate = 90000) {
    if (!fillPattern(queue.writeSlot(), width, height, frameNumber, pts, clockRate)) return false;
    queue.push();
    queue.notifyReadable();
    return true;
}

// What a video render reported, with waits on it that have deadlines.
struct RenderEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int64_t> shownPts;
    std::vector<std::pair<int64_t, int64_t>> playTimes;
    int flushed = 0;
    std::vector<int64_t> finished;
    // (written, path, value) of every snapshot report, in order.
    std::vector<std::tuple<bool, std::string, int32_t>> snapshots;

    kmedia::render::VideoRenderCB callbacks() {
        kmedia::render::VideoRenderCB cb;
        cb.onPlayPTS = [this](int64_t, int64_t pts) { note([&] { shownPts.push_back(pts); }); };
        cb.onPlayTime = [this](int64_t, int64_t ts, int64_t elapsed) { note([&] { playTimes.emplace_back(ts, elapsed); }); };
        cb.onFlushed = [this](int64_t) { note([&] { ++flushed; }); };
        cb.onFinished = [this](int64_t h) { note([&] { finished.push_back(h); }); };
        cb.onSnapshotFinished = [this](int64_t, bool written, const std::string& path, int32_t value) {
            note([&] { snapshots.emplace_back(written, path, value); });
        };
        return cb;
    }

    void note(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            change();
        }
        changed.notify_all();
    }

    // True once the predicate (run under the mutex) holds; false at the deadline.
    bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, deadline, predicate);
    }
};

}  // namespace halvo::test::render
