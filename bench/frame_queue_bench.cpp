// Decoded pictures handed from one stage to the next by reference: our
// FrameQueue (slots made once, the producer references the picture into the
// slot at the write index, the consumer pops it) against what an FFmpeg
// user writes, an AVFifo of AVFrame pointers with av_frame_clone on the way
// in and av_frame_free on the way out (the pattern of FFmpeg's own tools).
// Both keep four frames in flight, as a decode-to-render queue does, and
// reference the same 1080p picture.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/fifo.h>
#include <libavutil/frame.h>
}

#include "bench/support/ratio_main.h"
#include "media/common/frame_queue.h"

namespace {

constexpr int kFrames = 100000;
constexpr int kInFlight = 4;

AVFrame* picture() {
    static AVFrame* frame = [] {
        AVFrame* f = av_frame_alloc();
        f->format = AV_PIX_FMT_YUV420P;
        f->width = 1920;
        f->height = 1080;
        av_frame_get_buffer(f, 0);
        return f;
    }();
    return frame;
}

void ours(benchmark::State& state) {
    kmedia::FrameQueue queue(kInFlight + 2);
    AVFrame* src = picture();
    int64_t checksum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            kmedia::FrameQueue::Slot* slot = queue.writeSlot();
            av_frame_unref(slot->avFrame());
            av_frame_ref(slot->avFrame(), src);
            slot->setFormat(10);
            slot->time = i;
            queue.push();
            if (queue.size() >= kInFlight) {
                checksum += queue.front()->time;
                queue.pop();
            }
        }
        while (queue.front()) {
            checksum += queue.front()->time;
            queue.pop();
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void anchor(benchmark::State& state) {
    AVFifo* fifo = av_fifo_alloc2(kInFlight + 2, sizeof(AVFrame*), 0);
    AVFrame* src = picture();
    int64_t checksum = 0;
    for (auto _ : state) {
        for (int i = 0; i < kFrames; ++i) {
            AVFrame* f = av_frame_clone(src);
            f->pts = i;
            av_fifo_write(fifo, &f, 1);
            if (av_fifo_can_read(fifo) >= kInFlight) {
                AVFrame* out = nullptr;
                av_fifo_read(fifo, &out, 1);
                checksum += out->pts;
                av_frame_free(&out);
            }
        }
        AVFrame* out = nullptr;
        while (av_fifo_read(fifo, &out, 1) >= 0) {
            checksum += out->pts;
            av_frame_free(&out);
        }
    }
    av_fifo_freep2(&fifo);
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * kFrames);
}

}  // namespace

int main(int argc, char** argv) {
    for (auto [name, fn] : {std::pair{"frames/ours", &ours}, std::pair{"frames/anchor", &anchor}}) {
        halvo::bench::repeatForFastest(benchmark::RegisterBenchmark(name, fn))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    return halvo::bench::runRatioMain(argc, argv,
                                      {{"frame references through a 4-deep queue", "frames/ours", "frames/anchor"}});
}
