/*
 * Drives AudioRenderManager through its public calls with the sound server pointed at a path that
 * does not exist. A test hands a program a FrameQueue, sets a render mode or flushes, and learns
 * the outcome from callbacks that can arrive on another thread and count into AudioEvents. Those
 * counters change under a mutex with a signal, so a test waits with waitFor before it judges them;
 * the log and a free queue slot give no signal to the test and are polled up to a deadline. The
 * manager is declared after the events and callbacks it reports into, so it is destroyed before
 * them.
 */
#include "media/render/audio_render_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "tests/media/render/audio_test_support.h"
#include "tests/media/render/flushing_producer.h"
#include "tests/support/log_capture.h"
#include "util/log/log.h"
#include "util/threads/thread_name.h"

namespace {

using namespace kmedia;
using namespace kmedia::render;
using halvo::test::audio::AudioEvents;
using halvo::test::audio::fillTone;
using halvo::test::audio::NoSoundServer;
using halvo::test::audio::pushTone;

// A null queue is allowed and makes a program without audio input, which is how the update test
// ends a render.
RenderProgram programFor(int64_t handle, std::shared_ptr<FrameQueue> queue) {
    RenderProgram p;
    p.window = 1;
    p.handle = handle;
    p.audioInput = std::move(queue);
    return p;
}

// Each frame is 80 samples at 8000 Hz, so 10 ms, and its PTS counts samples: frame 3 starts at
// 240. Capacity 0 means two slots more than the frames; an explicit capacity must have room for
// all of them, since the result of pushTone is not looked at.
std::shared_ptr<FrameQueue> toneQueue(int frames, int capacity = 0) {
    auto queue = std::make_shared<FrameQueue>(capacity ? capacity : frames + 2);
    for (int i = 0; i < frames; ++i) pushTone(*queue, 8000, 1, 80, i * 80);
    return queue;
}

// Waits until the log has shown `text`; the log gives no signal, so it is
// read again every few milliseconds up to a 20 s deadline.
bool logShows(halvo::test::LogCapture& log, std::string& seen, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The caller keeps `seen` between calls, so a line that was taken while waiting for one text
    // still counts when the next text is looked for.
    for (seen += log.take(); seen.find(text) == std::string::npos; seen += log.take()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Waits until the condition holds, for at most 20 s; false at the deadline.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The condition runs on the calling thread with no lock held, so it should read only what may
    // be read while the output runs.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A manager whose renders report through the real callback registry, as a
// player wires them: the flushing and finished rules ask the manager itself.
// Members go in reverse order, the manager first.
struct RegistryStage {
    // The body runs once all members exist, the manager included, though cb was already made from
    // the address of state. Both lambdas hold `this`, so a stage has to stay where it was built.
    RegistryStage() {
        state.audioFlushing = [this](int64_t h) { return manager.isFlushing(h); };
        state.audioFinished = [this](int64_t h) { return manager.isFinished(h); };
    }
    NoSoundServer noServer;
    AudioEvents events;
    player::RenderCallbackRegistry registry;
    ProgramRenderState state;
    const AudioRenderCB cb = makeAudioRenderCB(&registry, &state);
    AudioRenderManager manager;
};

TEST(AudioRenderManagerTest, AbsentValuesWithoutThreadOrRender) {
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    const struct {
        const char* what;
        std::function<int(AudioRenderManager&)> call;
    } ops[] = {
        {"setRenderMode", [](AudioRenderManager& m) { return m.setRenderMode(9, 1); }},
        {"setVolume", [](AudioRenderManager& m) { return m.setVolume(9, 0.5f); }},
        {"flush", [](AudioRenderManager& m) { return m.flush(9); }},
        {"setSpeed", [](AudioRenderManager& m) { return m.setSpeed(9, 1.2f); }},
        {"setAudioShortage", [](AudioRenderManager& m) { return m.setAudioShortage(9, 1); }},
        {"wakeProgram", [](AudioRenderManager& m) { return m.wakeProgram(9); }},
        {"bufferedDuration", [](AudioRenderManager& m) { return m.bufferedDuration(9); }},
    };
    // The table runs twice: here before any program was added, and below with program 1 present
    // while handle 9 is still absent.
    for (const auto& op : ops) EXPECT_EQ(op.call(manager), -1) << op.what << " without a thread";
    EXPECT_FALSE(manager.isFlushing(9));
    EXPECT_TRUE(manager.isFinished(9));

    // Has to come before addProgram, which is the first call here that can start an output.
    NoSoundServer noServer;
    manager.addProgram(programFor(1, toneQueue(4)), std::make_shared<AVSync>(1), &cb);
    for (const auto& op : ops) EXPECT_EQ(op.call(manager), -1) << op.what << " for another handle";
    EXPECT_FALSE(manager.isFlushing(9));
    EXPECT_TRUE(manager.isFinished(9));
    // The counterpart to the -1 above: for the handle that was added, the same call gives 0 and
    // isFinished turns false.
    EXPECT_EQ(manager.setVolume(1, 0.5f), 0);
    EXPECT_FALSE(manager.isFinished(1));
}

TEST(AudioRenderManagerTest, ProgramsShareOneThreadThatStopsWithTheLast) {
    NoSoundServer noServer;
    halvo::test::LogCapture log;
    std::string seen;
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    manager.addProgram(programFor(1, toneQueue(10)), std::make_shared<AVSync>(1), &cb);
    const auto thread = manager.thread();
    ASSERT_TRUE(thread);
    manager.addProgram(programFor(2, toneQueue(10)), std::make_shared<AVSync>(2), &cb);
    EXPECT_EQ(manager.thread(), thread) << "a second program adds no thread";
    EXPECT_EQ(thread->renderCount(), 2);
    ASSERT_TRUE(logShows(log, seen, "AudioThread already running"));

    for (int64_t h : {1, 2}) EXPECT_EQ(manager.setRenderMode(h, 5), 0);
    ASSERT_TRUE(events.waitFor([&] { return events.finished == 2; }));
    // A finish report says nothing about the thread itself, so renderCount and isRunning are read
    // only after the log shows the stop; otherwise the checks would race with it.
    ASSERT_TRUE(logShows(log, seen, "AudioThread stopped"));
    EXPECT_EQ(thread->renderCount(), 0);
    EXPECT_FALSE(thread->isRunning());
    // waitFor returned as soon as the count was 2, so a third report made before the stop would
    // show here.
    EXPECT_EQ(events.finished, 2) << "each program finishes once";

    // The next program starts the same thread again.
    manager.addProgram(programFor(3, toneQueue(2)), std::make_shared<AVSync>(3), &cb);
    EXPECT_EQ(manager.thread(), thread);
    EXPECT_TRUE(thread->isRunning());
    EXPECT_EQ(manager.setRenderMode(3, 4), 0);
    // The count runs on through the test: two finishes from before the restart plus this one.
    ASSERT_TRUE(events.waitFor([&] { return events.finished == 3; }));
}

TEST(AudioRenderManagerTest, FlushWhilePlayingReportsOnceWithTheQueueCleared) {
    RegistryStage stage;
    AudioEvents& events = stage.events;
    player::RenderCallbackRegistry& registry = stage.registry;
    const AudioRenderCB& cb = stage.cb;
    AudioRenderManager& manager = stage.manager;
    player::RenderStatusCallbacks status;
    status.onFlushed = [&](int64_t) { events.note([&] { ++events.flushed; }); };
    status.onFinished = [&](int64_t) { events.note([&] { ++events.finished; }); };
    // Both registrations come before addProgram, so no frame or report can pass unheard.
    registry.registerStatusCallback(1, status);
    player::AudioDataCallbacks data;
    data.onAudioFrame = [&](int64_t, const Frame*) { events.note([&] { ++events.frames; }); };
    registry.registerAudioDataCallback(1, data);

    // The length matters: playback alone cannot empty the queue in the short time before the
    // flush, so a size of 0 afterwards is the work of the flush.
    auto queue = toneQueue(200, 202);  // 2 s of audio
    manager.addProgram(programFor(1, queue), std::make_shared<AVSync>(1), &cb);
    manager.setRenderMode(1, 1);
    // A frame heard proves that the output plays. A flush sent earlier could meet an idle output,
    // which reports but keeps its queue.
    ASSERT_TRUE(events.waitFor([&] { return events.frames > 0; }));
    EXPECT_EQ(manager.flush(1), 0);
    // Accepts more than one report, so a duplicate does not stall this wait but fails the exact
    // count at the end.
    ASSERT_TRUE(events.waitFor([&] { return events.flushed >= 1; }));
    EXPECT_EQ(queue->size(), 0);
    EXPECT_FALSE(manager.isFlushing(1));
    manager.setRenderMode(1, 4);
    ASSERT_TRUE(events.waitFor([&] { return events.finished == 1; }));
    // Checked after the finish, so a second flush report had the rest of the play to turn up.
    EXPECT_EQ(events.flushed, 1);
}

TEST(AudioRenderManagerTest, FlushOfAnIdleOutputReportsAtOnce) {
    NoSoundServer noServer;
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    auto queue = toneQueue(3);
    manager.addProgram(programFor(1, queue), std::make_shared<AVSync>(1), &cb);
    // No render mode was set, so the output is idle. The report must come all the same, or a
    // caller waiting for it would hang, while the three frames stay queued.
    manager.flush(1);
    ASSERT_TRUE(events.waitFor([&] { return events.flushed == 1; }));
    EXPECT_EQ(queue->size(), 3) << "a stopped output leaves the queue alone";
    manager.setRenderMode(1, 4);
    ASSERT_TRUE(events.waitFor([&] { return events.finished == 1; }));
}

// Flushes while a producer thread fills the queue as fast as the output
// takes it, as the decoder does while a seek's flush runs: every flush is
// reported, the slot the producer fills is never released or moved under it
// (the frames played keep their order, and one pushed after the last flush
// is played), and a flush wakes a producer that waits for room.
TEST(AudioRenderManagerTest, FlushesWhileTheProducerFillsTheQueue) {
    NoSoundServer noServer;
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    // Sixteen frames are only 160 ms of sound, so a producer faster than playback soon finds the
    // queue full and has to wait for room.
    auto queue = std::make_shared<FrameQueue>(16);
    manager.addProgram(programFor(1, queue), std::make_shared<AVSync>(1), &cb);
    ASSERT_EQ(manager.setRenderMode(1, 1), 0);
    constexpr int kRate = 8000;
    constexpr int kSamples = 80;  // 10 ms
    // Frame n carries PTS n * 80, so frame 5 has 400. Flushes leave gaps in what is played, but
    // the stamps can only rise, which the order check at the end relies on.
    halvo::test::render::FlushingProducer producer(
        *queue, [](FrameQueue::Slot* slot, int64_t n) { return fillTone(slot, kRate, 1, kSamples, n * kSamples); });
    constexpr int kFlushes = 40;
    // The second function wants the exact count i, so a surplus report already counted keeps it
    // waiting until its deadline instead of passing.
    const int reported = producer.flushWhileFilling(
        kFlushes, [&] { return manager.flush(1) == 0; },
        [&](int i) { return events.waitFor([&] { return events.flushed == i; }); });
    // Must precede the test's own push, or two threads would fill the same write slot.
    producer.stop();
    EXPECT_EQ(reported, kFlushes);
    // At 80 samples a frame the producer would need over 13 billion frames to reach 2^40, so this
    // stamp is unique and still in rising order.
    const int64_t lastPts = int64_t(1) << 40;
    // The producer may have left the queue full, and pushTone fails then. With the test now the
    // only writer, a slot found free stays free until the push.
    ASSERT_TRUE(eventually([&] { return queue->writeSlot() != nullptr; }));
    ASSERT_TRUE(pushTone(*queue, kRate, 1, kSamples, lastPts));
    ASSERT_TRUE(events.waitFor([&] { return !events.framePts.empty() && events.framePts.back() == lastPts; }))
        << "a frame pushed after the flushes is not played";
    // The output may still append to framePts. Declared last, the lock is released before the
    // manager is destroyed, so a late callback can still get the mutex.
    std::lock_guard<std::mutex> lock(events.mutex);
    // Finds the first neighbours where the earlier stamp is not smaller: 240, 160 fails and so
    // does a repeated 160, 160, while 160, 400 passes as a gap left by a flush.
    EXPECT_TRUE(std::adjacent_find(events.framePts.begin(), events.framePts.end(), std::greater_equal<int64_t>()) ==
                events.framePts.end())
        << "frames played out of their order";
}

TEST(AudioRenderManagerTest, UpdateProgramAddsOrEndsTheRender) {
    NoSoundServer noServer;
    AudioEvents events;
    const AudioRenderCB cb = events.callbacks();
    AudioRenderManager manager;
    // Gaining a queue adds the render and plays it.
    manager.updateProgram(programFor(1, toneQueue(5)), std::make_shared<AVSync>(1), &cb);
    // Frames arrive without a setRenderMode call, whereas a program given to addProgram stays idle
    // until a mode is set.
    ASSERT_TRUE(events.waitFor([&] { return events.frames > 0; }));
    // Losing it ends the render.
    manager.updateProgram(programFor(1, nullptr), nullptr, &cb);
    ASSERT_TRUE(events.waitFor([&] { return events.finished == 1; }));
}

// Players register and unregister their callbacks while the program plays
// and the output's thread dispatches into the same registry.
TEST(AudioRenderManagerTest, RegistrationsChangeDuringPlay) {
    RegistryStage stage;
    AudioEvents& events = stage.events;
    player::RenderCallbackRegistry& registry = stage.registry;
    const AudioRenderCB& cb = stage.cb;
    AudioRenderManager& manager = stage.manager;
    player::RenderStatusCallbacks status;
    status.onFinished = [&](int64_t) { events.note([&] { ++events.finished; }); };
    // Registered once and left alone; the loop below swaps only the data and statistics callbacks,
    // so the finish report cannot get lost in a gap between two registrations.
    registry.registerStatusCallback(1, status);
    // Sixty frames give about 600 ms of play for the registrations to collide with.
    manager.addProgram(programFor(1, toneQueue(60)), std::make_shared<AVSync>(1), &cb);
    manager.setRenderMode(1, 5);

    // The registrations log every change; at full speed the log would be
    // the test's bottleneck.
    const int savedLevel = kutil::Log::level();
    kutil::Log::setLevel(kutil::Log::Error);
    std::atomic<bool> done{false};
    std::atomic<int> heard{0};
    std::thread player([&] {
        while (!done) {
            player::AudioDataCallbacks data;
            data.onAudioFrame = [&](int64_t, const Frame* f) { heard += f->avFrame()->nb_samples > 0; };
            data.onSilence = [&](int64_t, const player::AudioFrameInfo*) { ++heard; };
            registry.registerAudioDataCallback(1, data);
            player::StatisticsCallbacks stats;
            registry.registerStatisticsCallback(1, stats);
            // Each round ends unregistered, so after the join no callback that refers to `heard`
            // is left in the registry.
            registry.unregisterAudioDataCallback(1);
            registry.unregisterStatisticsCallback(1);
            std::this_thread::yield();  // lets the dispatching threads take the registry too
        }
    });
    // Waits up to 60 s instead of the usual 20, as the render competes with the loop for the
    // registry.
    const bool finished = events.waitFor([&] { return events.finished == 1; }, 60);
    // Stopping, joining and restoring the level come before the ASSERT, which leaves the test on
    // failure: a thread still joinable at its destruction would end the process, and later tests
    // would run with the log at Error.
    done = true;
    player.join();
    kutil::Log::setLevel(savedLevel);
    ASSERT_TRUE(finished);
    EXPECT_EQ(events.finished, 1);
}

}  // namespace
