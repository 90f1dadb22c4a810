#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/codec/media_codec_type.h"
#include "media/player/avi_stream_mux.h"
#include "media/player/data_out_file.h"
#include "media/player/mp4_stream_mux.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

struct Ends : DataOut::StatusListener {
    void onDataOutFinished(int32_t, int32_t, int32_t code) override { codes.push_back(code); }
    void onFileCompleted(int32_t, int32_t, const std::string&, const std::string&) override { ++completed; }
    std::vector<int32_t> codes;
    int completed = 0;
};

// A TS lists its streams once more under its program: the first line counts.
std::string packetCount(const std::string& path) {
    const std::string out = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                     "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                                                     "csv=p=0", path})
                                .out;
    return out.substr(0, out.find('\n'));
}

// Records `frames` into `path` as the engine does: a producer thread fills
// the queue while this thread packs and the file writer drains a ring of
// `ringBytes`. `limit` (when set) narrows the multiplexer's limits first.
Ends recordWhileFramesArrive(const std::string& path, const std::vector<halvo::test::QueuedFrame>& frames,
                             int32_t ringBytes, void (*limit)(Mux& mux)) {
    Ends ends;
    auto out = std::make_shared<DataOutFile>("file://" + path, -1);
    std::shared_ptr<kutil::threads::Semaphore> wake(kutil::threads::Semaphore::create());
    std::shared_ptr<kutil::container::ESBufferQueue> video(halvo::test::makeEsQueue(8192, 16u << 20));
    out->setListener(&ends);
    out->setWakeEvent(wake);
    auto ring = std::make_shared<kutil::container::SystemBuffer>();
    ring->allocate(ringBytes);
    out->setOutputBuffer(ring);
    out->setInputQueues(-1, video, nullptr);
    if (limit) limit(*out->mux());
    MediaInfo info;
    info.videoCodec = kCodecH264;
    out->applyMediaInfo(info);
    EXPECT_EQ(out->start(), 0);
    std::atomic<bool> fed{false};
    std::thread producer([&] {
        for (const auto& f : frames) halvo::test::putFrame(*video, f);
        fed = true;
        wake->notifyOne();
    });
    bool drained = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ends.codes.empty() && std::chrono::steady_clock::now() < deadline) {
        if (!drained && fed) {
            out->drain();
            drained = true;
        }
        out->process();
        std::unique_lock<std::mutex> lock(wake->mutex);
        wake->cond.wait_for(lock, std::chrono::milliseconds(20));
    }
    producer.join();
    return ends;
}

std::vector<halvo::test::QueuedFrame> h264Frames(const halvo::test::TempDir& dir) {
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "3", "-c:v", "libx264",
                                     "-g", "25", "-bf", "0", "-f", "mpegts", dir.file("in.ts")});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return halvo::test::runTsDemux(halvo::test::readWholeFile(dir.file("in.ts")), 1 << 16).video;
}

// A producer thread fills the queues while the engine's thread packs and
// the file writer drains a small ring: every picture reaches the file.
TEST(DataOutFileConcurrency, TheWriterDrainsTheRingWhileFramesArrive) {
    halvo::test::TempDir dir;
    const auto frames = h264Frames(dir);
    ASSERT_FALSE(frames.empty());
    for (const char* name : {"out.ts", "out.mp4"}) {
        const Ends ends = recordWhileFramesArrive(dir.file(name), frames, 4096, nullptr);
        ASSERT_EQ(ends.codes, std::vector<int32_t>{1}) << name;
        EXPECT_EQ(packetCount(dir.file(name)), packetCount(dir.file("in.ts"))) << name;
    }
}

// A split starts the next file's writer before the multiplexer writes that
// file's header into the ring: the header goes in under the writer's lock.
TEST(DataOutFileConcurrency, ASplitWritesTheNextHeaderWhileTheWriterDrains) {
    halvo::test::TempDir dir;
    const auto frames = h264Frames(dir);
    ASSERT_FALSE(frames.empty());
    const struct {
        const char* name;
        void (*limit)(Mux& mux);
    } cases[] = {
        {"split.mp4", [](Mux& m) { static_cast<MP4StreamMux&>(m).context().setFileSizeLimit(30000); }},
        {"split.avi", [](Mux& m) { static_cast<AVIStreamMux&>(m).writer().setLimits(0, 30000); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for an AVI header placeholder.
        const Ends ends = recordWhileFramesArrive(dir.file(c.name), frames, 16384, c.limit);
        EXPECT_EQ(ends.codes, std::vector<int32_t>{1});
        EXPECT_GE(ends.completed, 1);
    }
}

}  // namespace
}  // namespace kmedia::player
