/*
 * Runs a capture source with three parties on one audio queue: the source's recorder fills it, a
 * consumer thread empties it, and the test's thread calls process() in the engine's place. An
 * error reported from a fourth thread makes the source restart while blocks are still being
 * consumed. The test then waits for fresh blocks before it stops the source, and only afterwards
 * ends the consumer.
 */
#include "media/player/data_source_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/media/player/capture_support.h"

namespace {

using namespace halvo::test::capture;
using halvo::test::PulseServer;
using kmedia::player::AudioRecord;
using kmedia::player::DataSourceAudio;

// The capture thread fills the queue while another thread empties it, and
// the engine's thread replaces the recorder underneath (a restart) and
// finally stops the source.
struct Kind {
    const char* name;
    int32_t kind;
    kmedia::player::AudioCaptureParam param;
    int32_t error;  // the report that restarts it
};

class CaptureSourceConcurrency : public ::testing::TestWithParam<Kind> {};

TEST_P(CaptureSourceConcurrency, ProducerConsumerAndRestartShareTheQueueSafely) {
    const Kind& k = GetParam();
    PulseServer server;
    ASSERT_TRUE(server.start(captureLayout())) << server.failure();
    PulseClientEnv env(server.serverAddress());
    DataSourceAudio source(k.param, k.kind);
    auto wake = kutil::threads::Semaphore::create();
    auto queue = kmedia::player::DataOutProgram().rawAudioQueue();
    source.setWakeEvent(std::shared_ptr<kutil::threads::Semaphore>(std::move(wake)));
    source.setFrameQueues(nullptr, queue);
    CaptureListener listener;
    source.setStatusListener(&listener);

    std::atomic<int> consumed{0};
    std::atomic<bool> done{false};
    // The consumer counts bad blocks instead of asserting on its own thread; the count is checked
    // after the join, when it can no longer change.
    std::atomic<int64_t> badBlocks{0};
    std::thread consumer([&] {
        std::mutex m;
        std::condition_variable cv;
        while (!done.load()) {
            if (kmedia::FrameQueue::Slot* slot = queue->front()) {
                const int bytes = slot->lineSize(0);
                // Bytes of one sample across the channels: 1 * 16 / 8 = 2 for the microphone, 2 *
                // 32 / 8 = 8 for loopback. A full block of 2048 bytes is thus 1024 or 256 samples.
                const int frameBytes = k.param.channels * k.param.bitsPerSample / 8;
                if (bytes <= 0 || bytes > 2048 || slot->avFrame()->nb_samples != bytes / frameBytes) ++badBlocks;
                // The slot is read completely before this call, because popping hands it back to
                // the filling side, which may overwrite it.
                queue->pop();
                ++consumed;
                continue;
            }
            // Frames come every 64 ms; a short bounded wait between looks.
            std::unique_lock<std::mutex> lock(m);
            cv.wait_for(lock, std::chrono::milliseconds(5));
        }
    });

    // Each wait ends after 20 ms at the latest, so a condition that changes without a wake signal
    // is still noticed. The condition is tested once more on return, so one met just at the
    // deadline counts.
    auto runUntil = [&](const std::function<bool()>& cond) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!cond() && std::chrono::steady_clock::now() < deadline) {
            source.process();
            std::unique_lock<std::mutex> lock(source.wakeEvent()->mutex);
            source.wakeEvent()->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        return cond();
    };
    ASSERT_EQ(source.play(nullptr), 0);
    // Five blocks must have passed through before the error is sent, so that it hits a capture
    // that is really running.
    ASSERT_TRUE(runUntil([&] { return consumed.load() >= 5; }));
    // A report from a thread other than the engine's, as the recorder sends it.
    std::thread reporter([&] { source.onError(k.error); });
    reporter.join();
    ASSERT_TRUE(runUntil([&] { return source.restarts() == 1; }));
    // Counting starts anew once the restart has been seen, so blocks consumed before it cannot
    // satisfy the next wait.
    const int before = consumed.load();
    ASSERT_TRUE(runUntil([&] { return consumed.load() >= before + 5; }));
    EXPECT_EQ(source.stop(), 0);
    done.store(true);
    consumer.join();
    EXPECT_EQ(badBlocks.load(), 0);
    // A restart is the source's own affair: the error that caused it must not reach the listener
    // as a status.
    EXPECT_TRUE(listener.statuses.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, CaptureSourceConcurrency,
                         ::testing::Values(Kind{"microphone", DataSourceAudio::kMicrophone, {211, 16000, 1, 16},
                                                AudioRecord::kErrorNoData},
                                           Kind{"loopback", DataSourceAudio::kLoopback, {209, 48000, 2, 32},
                                                AudioRecord::kErrorRead}),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

}  // namespace
