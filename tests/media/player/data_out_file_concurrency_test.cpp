#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "media/codec/media_codec_type.h"
#include "media/player/data_out_file.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

struct Ends : DataOut::StatusListener {
    void onDataOutFinished(int32_t, int32_t, int32_t code) override { codes.push_back(code); }
    std::vector<int32_t> codes;
};

// A TS lists its streams once more under its program: the first line counts.
std::string packetCount(const std::string& path) {
    const std::string out = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0",
                                                     "-count_packets", "-show_entries", "stream=nb_read_packets", "-of",
                                                     "csv=p=0", path})
                                .out;
    return out.substr(0, out.find('\n'));
}

// A producer thread fills the queues while the engine's thread packs and
// the file writer drains a small ring: every picture reaches the file.
TEST(DataOutFileConcurrency, TheWriterDrainsTheRingWhileFramesArrive) {
    halvo::test::TempDir dir;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "3", "-c:v", "libx264",
                                     "-g", "25", "-bf", "0", "-f", "mpegts", dir.file("in.ts")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto frames = halvo::test::runTsDemux(halvo::test::readWholeFile(dir.file("in.ts")), 1 << 16).video;
    for (const char* name : {"out.ts", "out.mp4"}) {
        auto out = std::make_shared<DataOutFile>("file://" + dir.file(name), -1);
        std::shared_ptr<kutil::threads::Semaphore> wake(kutil::threads::Semaphore::create());
        std::shared_ptr<kutil::container::ESBufferQueue> video(halvo::test::makeEsQueue(8192, 16u << 20));
        Ends ends;
        out->setListener(&ends);
        out->setWakeEvent(wake);
        auto ring = std::make_shared<kutil::container::SystemBuffer>();
        ring->allocate(4096);
        out->setOutputBuffer(ring);
        out->setInputQueues(-1, video, nullptr);
        MediaInfo info;
        info.videoCodec = kCodecH264;
        out->applyMediaInfo(info);
        ASSERT_EQ(out->start(), 0);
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
        ASSERT_EQ(ends.codes, std::vector<int32_t>{1}) << name;
        out.reset();
        EXPECT_EQ(packetCount(dir.file(name)), packetCount(dir.file("in.ts"))) << name;
    }
}

}  // namespace
}  // namespace kmedia::player
