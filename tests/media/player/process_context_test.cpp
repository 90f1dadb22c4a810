/*
 * Drives a `ProcessContext` through adding processors and inputs, configuring, flushing, stopping
 * and failing, first on its own with scripted processors and then through the engine that owns
 * such contexts. The context reports to a listener that turns each callback into a string, so one
 * comparison checks content and order together. Notices from chains running on the thread pool
 * come through `process()`, which the tests call while they wait; `onStopped` called by hand
 * reports at once. The engine tests pump `runOnce()` in the same way and look at pending
 * processors, queue identity and the instance's error code.
 */
#include "media/player/process_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/avprocess/video_scale.h"
#include "media/player/engine.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::avprocess::Journal;
using halvo::test::avprocess::pcmQueue;
using halvo::test::avprocess::pushPicture;
using halvo::test::avprocess::ScriptedAudio;
using halvo::test::avprocess::ScriptedVideo;
using halvo::test::avprocess::waitUntil;
using kmedia::FrameQueue;
using kmedia::player::Engine;
using kmedia::player::MediaInstance;
using kmedia::player::ProcessContext;
using kmedia::player::ProcessorConfig;
using Strings = std::vector<std::string>;

// All three callbacks write to one list, so a "stopped" that has to come before its "finish" is
// checked by position. The numbers keep the order of the arguments: `onMediaProcessFinish(3, 4,
// -1)` becomes "finish 3/4/-1".
struct Listener : ProcessContext::StatusListener {
    Strings calls;
    void onMediaProcessFinish(int32_t d, int32_t p, int32_t r) override {
        calls.push_back("finish " + std::to_string(d) + "/" + std::to_string(p) + "/" + std::to_string(r));
    }
    void onMediaProcessStopped(int32_t d, int32_t p, int32_t k) override {
        calls.push_back("stopped " + std::to_string(d) + "/" + std::to_string(p) + "/" + std::to_string(k));
    }
    void onMediaProcessFlushed(int32_t d, int32_t p) override {
        calls.push_back("flushed " + std::to_string(d) + "/" + std::to_string(p));
    }
};

// Records the configuration values it is given.
struct Configurable : ScriptedAudio {
    explicit Configurable(int32_t type) : ScriptedAudio(type, nullptr) {}
    // Stored as index=value, so index 3 with value 1 reads "3=1".
    void configure(int32_t index, int32_t value) override {
        seen.push_back(std::to_string(index) + "=" + std::to_string(value));
    }
    Strings seen;
};

class ProcessContextTest : public ::testing::Test {
protected:
    // Two different numbers, so that swapped identifiers would show in the "3/4" of a notice or
    // the "[3][4]" of a log line.
    ProcessContextTest() {
        context.dataId = 3;
        context.programIndex = 4;
    }
    // Until `count` engine notices have arrived.
    bool deliver(size_t count) {
        // The predicate pumps the context itself, because a notice from a pool thread reaches the
        // listener through `process()`. The test is for at least `count`, since one pass may hand
        // over several notices.
        return waitUntil([&] {
            context.process();
            return listener.calls.size() >= count;
        });
    }
    // The context keeps pointers to the listener and the pool. Members are destroyed in reverse
    // order, so both must stay declared before it to outlive it.
    Listener listener;
    kutil::threads::ThreadPool pool{2, 100};
    ProcessContext context{&listener, &pool};
};

TEST_F(ProcessContextTest, ProcessorsJoinTheSideTheirIdentifierNames) {
    halvo::test::LogCapture log;
    EXPECT_EQ(context.addProcessor(nullptr), -1);
    EXPECT_NE(log.take().find("empty processor"), std::string::npos);
    auto neither = std::make_shared<ScriptedAudio>(7, nullptr);
    // `take()` also empties the capture. Draining it here makes the empty result below speak for
    // the `addProcessor` call alone.
    log.take();
    EXPECT_EQ(context.addProcessor(neither), 0);
    EXPECT_EQ(log.take(), "") << "7 is ignored without a word";
    EXPECT_EQ(context.manager(ProcessContext::kAudio), nullptr) << "7 belongs to neither side";
    EXPECT_EQ(context.manager(ProcessContext::kVideo), nullptr);

    // Two NS before the inputs are complete: only the first waits.
    auto first = std::make_shared<ScriptedAudio>(1, nullptr);
    EXPECT_EQ(context.addProcessor(first), 0);
    // The duplicate is dropped although the call returns 0, so the return value does not tell a
    // caller whether its processor was kept; the pending count of 1 does.
    EXPECT_EQ(context.addProcessor(std::make_shared<ScriptedAudio>(1, nullptr)), 0);
    EXPECT_EQ(context.pending(ProcessContext::kAudio).size(), 1u);
    EXPECT_FALSE(context.audioAsync());
    EXPECT_TRUE(context.needsInput(ProcessContext::kAudio));
    EXPECT_EQ(context.addInput(ProcessContext::kAudio, pcmQueue()), 0);
    // The expected number of inputs is a hard limit: the surplus queue is refused with -1 and the
    // side stays complete.
    EXPECT_EQ(context.addInput(ProcessContext::kAudio, pcmQueue()), -1) << "one audio input expected";
    EXPECT_FALSE(context.needsInput(ProcessContext::kAudio));
    EXPECT_TRUE(context.isRunning(ProcessContext::kAudio)) << "complete inputs connect the chain";
    // Moves the waiting processors into the chain that is already running: pending goes from 1 to
    // 0 and the chain holds 1. The processor found there is the first one added, not its
    // duplicate.
    context.activatePending(ProcessContext::kAudio);
    EXPECT_TRUE(context.pending(ProcessContext::kAudio).empty());
    EXPECT_EQ(context.manager(ProcessContext::kAudio)->findProcessor(1), first);
    EXPECT_EQ(context.manager(ProcessContext::kAudio)->chain().processors.size(), 1u);

    // A later processor of a complete side goes straight into the chain.
    EXPECT_EQ(context.addProcessor(std::make_shared<ScriptedAudio>(6, nullptr)), 0);
    // One activated processor plus this one makes 2, with no second `activatePending` call.
    EXPECT_EQ(context.manager(ProcessContext::kAudio)->chain().processors.size(), 2u);
}

TEST_F(ProcessContextTest, OutputQueuesAreMadeOnRequestOnce) {
    // With false the call is a plain lookup and leaves nothing behind; true creates the queue, and
    // later calls return that same object. Producer and consumer can therefore each ask for it and
    // still share one queue.
    EXPECT_EQ(context.outputQueue(ProcessContext::kAudio, false), nullptr);
    auto audio = context.outputQueue(ProcessContext::kAudio, true);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->capacity(), 10);
    EXPECT_EQ(audio->ringSize(), 20480);
    EXPECT_EQ(context.outputQueue(ProcessContext::kAudio, true), audio);
    auto video = context.outputQueue(ProcessContext::kVideo, true);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->capacity(), 5);
    // The video queue differs from the audio one in more than its size of 5 against 10: it is also
    // set to hold its last picture.
    EXPECT_TRUE(video->holdLast());
}

TEST_F(ProcessContextTest, OutputRateReachesWaitingAudioProcessors) {
    auto ns = std::make_shared<ScriptedAudio>(1, nullptr);
    context.addProcessor(ns);
    // Both orders have to work: `ns` is already waiting when the rate is set, while `hs` is added
    // afterwards and must pick up the stored 16000.
    context.setOutputSampleRate(16000);
    EXPECT_EQ(ns->outputSampleRate(), 16000);
    auto hs = std::make_shared<ScriptedAudio>(6, nullptr);
    context.addProcessor(hs);
    EXPECT_EQ(hs->outputSampleRate(), 16000);
}

// The stops that have nothing to wait for are done at once.
TEST(ProcessContextStop, CompletesAtOnceWhenNothingRuns) {
    struct Row {
        const char* name;
        std::function<void(ProcessContext&)> setup;
    };
    const Row rows[] = {
        {"no managers", [](ProcessContext&) {}},
        {"audio absent",
         [](ProcessContext& c) {
             c.audioAbsent = true;
             c.addProcessor(std::make_shared<ScriptedAudio>(1, nullptr));
             c.outputQueue(ProcessContext::kAudio, true);
             c.addInput(ProcessContext::kAudio, pcmQueue());
         }},
        {"audio chain emptied",
         [](ProcessContext& c) {
             c.outputQueue(ProcessContext::kAudio, true);
             c.addInput(ProcessContext::kAudio, pcmQueue());
             // With the input in place this processor goes straight into the chain, so removing it
             // leaves a manager whose chain is empty, which is a different case from having no
             // manager.
             c.addProcessor(std::make_shared<ScriptedAudio>(1, nullptr));
             c.removeProcessor(1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Listener listener;
        ProcessContext c(&listener);
        row.setup(c);
        // A result of 0 means the stop is already complete. The caller learns it from this value
        // alone, because no notice follows, not even after `process()`.
        EXPECT_EQ(c.stopUntilFinish(), 0);
        EXPECT_TRUE(c.stopping && c.audioDone && c.videoDone);
        c.process();
        EXPECT_TRUE(listener.calls.empty());
    }
}

// A stop marks the context stopping for good: a repeated stop keeps it, and
// a chain's end is then a stop notice. Only a flush makes the next end a
// fatal error again.
TEST(ProcessContextStop, StoppingLastsUntilAFlush) {
    halvo::test::LogCapture log;
    Listener listener;
    ProcessContext c(&listener);
    c.dataId = 3;
    c.programIndex = 4;
    EXPECT_EQ(c.stopUntilFinish(), 0);
    EXPECT_EQ(c.stopUntilFinish(), 0);
    EXPECT_TRUE(c.stopping);
    // Reported by hand while stopping, a failure gives two notices: "stopped" with 0 for the video
    // side, then "finish" with -1, as no other side is left to wait for. The fatal error stays 0
    // and nothing is logged as fatal.
    c.onStopped(ProcessContext::kVideo, kmedia::avprocess::Manager::Error::Failed);
    EXPECT_EQ(listener.calls, (Strings{"stopped 3/4/0", "finish 3/4/-1"}));
    EXPECT_EQ(c.fatalError(), 0);
    EXPECT_EQ(log.take().find("occur fatal error"), std::string::npos);

    // Cleared so that the next comparison covers what happens after the flush and nothing earlier.
    listener.calls.clear();
    EXPECT_EQ(c.flush(), 0);
    EXPECT_FALSE(c.stopping);
    c.onStopped(ProcessContext::kVideo, kmedia::avprocess::Manager::Error::Failed);
    // The same report as before the flush now gives no "stopped" notice, and the -1 is kept as the
    // fatal error.
    EXPECT_EQ(listener.calls, (Strings{"finish 3/4/-1"}));
    EXPECT_EQ(c.fatalError(), -1);
    EXPECT_NE(log.take().find("[3][4] occur fatal error"), std::string::npos);
}

TEST_F(ProcessContextTest, AnAsynchronousFlushIsReportedOnce) {
    context.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr));
    EXPECT_TRUE(context.videoAsync());
    // The single input completes the video side and starts the chain. A flush must find it
    // running, otherwise it would end at once with 0.
    context.setInputs(ProcessContext::kVideo, {std::make_shared<FrameQueue>(4)});
    ASSERT_TRUE(context.isRunning(ProcessContext::kVideo));
    context.onFlushed(ProcessContext::kVideo);
    EXPECT_FALSE(context.videoDone) << "not flushing: ignored";
    // -2 means the flush is still under way: the video chain has to answer first. The audio side
    // does not exist, so it counts as done immediately.
    EXPECT_EQ(context.flush(), -2);
    EXPECT_TRUE(context.audioDone);
    // The chain's answer arrives from the pool and is turned into one "flushed" notice, which also
    // clears `flushing`.
    ASSERT_TRUE(deliver(1));
    EXPECT_EQ(listener.calls, (Strings{"flushed 3/4"}));
    EXPECT_FALSE(context.flushing);
    EXPECT_EQ(context.flush(), 0) << "both sides done for good";
    context.process();
    EXPECT_EQ(listener.calls.size(), 1u);
}

// A chain still waiting for its inputs holds no frames and would never
// answer a flush: the seek must not wait for it.
TEST_F(ProcessContextTest, AFlushOfAChainThatHasNotStartedEndsAtOnce) {
    context.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr));
    // Both preconditions matter: the manager exists but its chain is not running. Without the
    // first check this would merely repeat the case of a context with no managers.
    ASSERT_NE(context.manager(ProcessContext::kVideo), nullptr);
    ASSERT_FALSE(context.isRunning(ProcessContext::kVideo));
    // The result is 0, not the -2 of a running chain, and both sides are marked done without any
    // call to `process()`.
    EXPECT_EQ(context.flush(), 0);
    EXPECT_TRUE(context.audioDone && context.videoDone);
    EXPECT_FALSE(context.flushing);
}

TEST_F(ProcessContextTest, AVideoFailureIsFatalUnlessStopping) {
    halvo::test::LogCapture log;
    // A running audio side, which the video failure leaves alone.
    context.outputQueue(ProcessContext::kAudio, true);
    context.addInput(ProcessContext::kAudio, pcmQueue());
    auto audio = std::make_shared<ScriptedAudio>(1, nullptr);
    context.addProcessor(audio);
    ASSERT_TRUE(context.isRunning(ProcessContext::kAudio));
    // The scripted -1 brings about the failure that the test waits for.
    context.addProcessor(std::make_shared<ScriptedVideo>(10, nullptr, std::vector<int32_t>{-1}));
    context.setInputs(ProcessContext::kVideo, {std::make_shared<FrameQueue>(4)});
    context.activatePending(ProcessContext::kVideo);
    // Must be an ASSERT: the next line reads `calls[0]`, which does not exist if no notice
    // arrived.
    ASSERT_TRUE(deliver(1));
    EXPECT_EQ(listener.calls[0], "finish 3/4/-1");
    EXPECT_EQ(context.fatalError(), -1);
    EXPECT_NE(log.take().find("[3][4] occur fatal error"), std::string::npos);
    EXPECT_TRUE(context.isRunning(ProcessContext::kAudio));
    EXPECT_EQ(context.manager(ProcessContext::kAudio)->findProcessor(1), audio);

    // The same report while stopping, the audio side still draining.
    Listener other;
    ProcessContext stopping(&other, &pool);
    stopping.dataId = 3;
    stopping.programIndex = 4;
    stopping.outputQueue(ProcessContext::kAudio, true);
    stopping.addInput(ProcessContext::kAudio, pcmQueue());
    stopping.addProcessor(std::make_shared<ScriptedAudio>(1, nullptr));
    // Set directly instead of calling `stopUntilFinish()`, so the test alone decides when each
    // side reports its end.
    stopping.stopping = true;
    stopping.onStopped(ProcessContext::kVideo, kmedia::avprocess::Manager::Error::Failed);
    // No "finish" yet, because the audio side has not ended. Compare the earlier stop without an
    // audio side, where it followed at once.
    EXPECT_EQ(other.calls, (Strings{"stopped 3/4/0"}));
    stopping.onStopped(ProcessContext::kAudio, kmedia::avprocess::Manager::Error::Finished);
    // The last field of "stopped" names the side, 0 for video and 1 for audio. "finish" comes
    // once, after both, and carries 2 from the audio side's normal end, not the -1 of the earlier
    // video failure.
    EXPECT_EQ(other.calls, (Strings{"stopped 3/4/0", "stopped 3/4/1", "finish 3/4/2"}));
}

TEST_F(ProcessContextTest, ConfigurationReachesTheAudioProcessors) {
    auto ns = std::make_shared<Configurable>(1);
    auto hs = std::make_shared<Configurable>(6);
    auto vad = std::make_shared<Configurable>(2);
    // No inputs are given, so all three are still waiting; configuration must reach them in that
    // state too.
    for (auto p : {ns, hs, vad}) context.addProcessor(p);
    halvo::test::LogCapture log;
    // The fields are processor, value, index: {1, 5, 0} arrives as "0=5" and {6, 1, 3} as "3=1".
    // {1, 6, 1} is dropped for its index, {2, 1, 0} ends in a log line because that processor
    // takes no configuration, and {4, 2, 0} finds no processor.
    const ProcessorConfig configs[] = {{1, 5, 0}, {1, 6, 1}, {6, 1, 3}, {2, 1, 0}, {4, 2, 0}};
    for (const auto& c : configs) context.configureProcessor(c);
    EXPECT_EQ(ns->seen, (Strings{"0=5"})) << "only index 0 of NS";
    EXPECT_EQ(hs->seen, (Strings{"3=1"}));
    EXPECT_TRUE(vad->seen.empty());
    const std::string lines = log.take();
    EXPECT_NE(lines.find("processor :2 config is not implement now"), std::string::npos);
    EXPECT_NE(lines.find("processor :4 is not running"), std::string::npos);
}

TEST_F(ProcessContextTest, OnlyAPendingVideoProcessorCanBeRemoved) {
    context.addProcessor(std::make_shared<kmedia::avprocess::VideoScale>(640, 360));
    // 10 is the identifier under which `VideoScale` is filed. Here it has no input yet, so it is
    // still pending and can be taken out.
    context.removeProcessor(10);
    EXPECT_TRUE(context.pending(ProcessContext::kVideo).empty());
    auto scale = std::make_shared<kmedia::avprocess::VideoScale>(640, 360);
    context.addProcessor(scale);
    context.setInputs(ProcessContext::kVideo, {std::make_shared<FrameQueue>(4)});
    context.activatePending(ProcessContext::kVideo);
    // The running video chain takes the processor over in its own time, so the test waits for it.
    // Removing it any earlier could still hit the pending list.
    ASSERT_TRUE(waitUntil([&] { return context.manager(ProcessContext::kVideo)->findProcessor(10) == scale; }));
    context.removeProcessor(10);
    // Waking the chain and then waiting until its task is idle gives a removal the chance to take
    // effect. Checking straight after the call would prove nothing.
    context.wake(ProcessContext::kVideo);
    ASSERT_TRUE(waitUntil([&] { return !context.manager(ProcessContext::kVideo)->task()->isScheduled(); }));
    EXPECT_EQ(context.manager(ProcessContext::kVideo)->findProcessor(10), scale);
}

// A request whose processor cannot be made ends the playing instance with
// the processing error; the audio processors of the factory and the video
// processors the engine builds itself (panorama, splice, pixel-format
// conversion) join their contexts; turning one off changes nothing.
TEST(EngineProcessing, RequestsEndThePlayOnlyWhenTheirProcessorIsMissing) {
    // `request` also holds the checks special to its row. An ASSERT inside it leaves just that
    // lambda, so the loop still goes on to compare the error code, where 0 means that the instance
    // keeps playing.
    struct Row {
        const char* name;
        std::function<void(Engine&)> request;
        int32_t errorCode;
    };
    const Row rows[] = {
        {"audio processor on",
         [](Engine& e) {
             e.handleSetAudioProcess(true, 1, nullptr, {1, -1, 0});
             // The context is found by the first two numbers of the media identifier, {1, -1} out
             // of {1, -1, 0}. It exists before any media is known, hence the processor is pending.
             ProcessContext* c = e.findProcessContext({1, -1});
             ASSERT_NE(c, nullptr);
             ASSERT_EQ(c->pending(ProcessContext::kAudio).size(), 1u);
             EXPECT_EQ(c->pending(ProcessContext::kAudio)[0]->type(), 1);
         },
         0},
        {"audio processor out of range", [](Engine& e) { e.handleSetAudioProcess(true, 7, nullptr, {1, -1, 0}); },
         -600822},
        {"panorama",
         [](Engine& e) {
             kmedia::player::PanoramaParams params;
             params.value0 = 3;
             params.value1 = 20;
             params.value2 = -1;
             params.value3 = 0;
             params.text = "/tmp/none.jpg";
             e.handleSetPanorama(params, {1, -1, 0});
             ProcessContext* c = e.findProcessContext({1, -1});
             ASSERT_NE(c, nullptr);
             ASSERT_EQ(c->pending(ProcessContext::kVideo).size(), 1u);
             EXPECT_EQ(c->pending(ProcessContext::kVideo)[0]->type(), 8);
         },
         0},
        {"splice",
         [](Engine& e) {
             e.handleSetVideoSplice(2, {});
             // The splice is filed under a key of its own, {-2, -1}, not under instance 1. It
             // expects two video inputs and has none, so its processor waits.
             ProcessContext* c = e.findProcessContext({-2, -1});
             ASSERT_NE(c, nullptr);
             EXPECT_EQ(c->spliceMode, 1);
             EXPECT_EQ(c->videoInputCount, 2);
             ASSERT_EQ(c->pending(ProcessContext::kVideo).size(), 1u);
             EXPECT_EQ(c->pending(ProcessContext::kVideo)[0]->type(), 9);
         },
         0},
        {"uncompressed pictures",
         [](Engine& e) {
             e.getInstance(1)->renderBindings = {{5, 55}};
             kmedia::player::MediaInfo info;
             info.videoCodec = 103;
             e.onMediaChanged(1, 5, 1, &info);
             // No decode stage is made for this codec, so the test can push pictures into the
             // program's queue itself.
             EXPECT_EQ(e.findInstance(1)->getProgram(5, false)->decodeStage, nullptr);
             ProcessContext* c = e.findProcessContext({1, 5});
             ASSERT_NE(c, nullptr);
             // Nothing is pending because the chain already runs: the conversion was connected as
             // soon as the media was announced.
             EXPECT_TRUE(c->pending(ProcessContext::kVideo).empty());
             EXPECT_TRUE(c->isRunning(ProcessContext::kVideo));
             // The source's NV12 pictures reach the render as I420.
             auto* program = e.findInstance(1)->getProgram(5, false);
             // The first flag selects audio (true) or video (false), the second the render's end
             // (true) or the decoder's (false). The two ends differ while a chain sits between
             // them.
             auto render = program->frameQueue(false, true);
             ASSERT_EQ(render, c->outputQueue(ProcessContext::kVideo, false));
             ASSERT_TRUE(pushPicture(*program->frameQueue(false, false), 64, 32, 0, AV_PIX_FMT_NV12));
             ASSERT_TRUE(waitUntil([&] {
                 e.runOnce();
                 return render->front() != nullptr;
             }));
             EXPECT_EQ(render->front()->avFrame()->format, AV_PIX_FMT_YUV420P);
             // The frame carries its format twice, in the `AVFrame` and in a field of its own, and
             // the conversion has to change both.
             EXPECT_EQ(render->front()->format, kmedia::format::kYUV420P);
         },
         0},
        {"audio processor off", [](Engine& e) { e.handleSetAudioProcess(false, 1, nullptr, {1, -1, 0}); }, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Declared before the engine, which holds a pointer to it, so that it is destroyed later.
        halvo::test::media::ReportLog reports;
        auto engine = std::make_shared<halvo::test::media::TestEngine>(&reports);
        MediaInstance* instance = engine->getInstance(1);
        // The source comes before the request, so there is a playing instance for a failed request
        // to end.
        engine->handleSetDataSource(std::make_shared<halvo::test::media::FakeSource>(), kmedia::player::kModePlay, 1);
        halvo::test::LogCapture log;
        row.request(*engine);
        EXPECT_EQ(instance->errorCode, row.errorCode);
        EXPECT_EQ(instance->stopping, row.errorCode != 0);
        if (row.errorCode != 0) {
            EXPECT_NE(log.take().find("empty processor"), std::string::npos);
            // Discards what was reported up to here, so the lines examined below come from the
            // `runOnce()` pass that announces the end.
            reports.take();
            engine->runOnce();
            const Strings lines = reports.take();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "media 0/-600822 {1,-1,0}"), lines.end());
        }
    }
}

// Noise suppression switched on for a playing program: the render reads
// the chain's output, the decoded audio runs through the suppressor on the
// engine's pass, and switching it off gives the render the decoder's queue
// again. Switched on before the program's media is known, it joins when the
// media arrives.
TEST(EngineProcessing, AudioProcessorsSitBetweenDecoderAndRender) {
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before ? "switched on before the media" : "switched on while playing");
        halvo::test::media::ReportLog reports;
        auto engine = std::make_shared<halvo::test::media::TestEngine>(&reports);
        Engine& e = *engine;
        e.getInstance(1)->renderBindings = {{5, 55}};
        e.handleSetDataSource(std::make_shared<halvo::test::media::FakeSource>(), kmedia::player::kModePlay, 1);
        kmedia::player::MediaInfo info;
        info.videoCodec = kmedia::player::codec::kRawVideo;
        info.audioCodec = kmedia::player::codec::kG711A;
        info.sampleRate = 16000;
        info.channels = 1;
        const kmedia::player::MediaID key{1, 5, 0};
        // The same request is made on one side of `onMediaChanged` or the other, and every check
        // below is shared, so both orders must lead to the same wiring.
        if (before) e.handleSetAudioProcess(true, 1, nullptr, key);
        e.onMediaChanged(1, 5, 1, &info);
        if (!before) e.handleSetAudioProcess(true, 1, nullptr, key);
        auto* program = e.findInstance(1)->getProgram(5, false);
        ASSERT_NE(program, nullptr);
        ProcessContext* c = e.findProcessContext({1, 5});
        ASSERT_NE(c, nullptr);
        const auto decoded = program->frameQueue(true, false);
        ASSERT_NE(decoded, nullptr);
        // The render's end must be the chain's output and not the decoder's queue. If both were
        // the same queue, the sound would bypass the suppressor.
        EXPECT_EQ(program->frameQueue(true, true), c->outputQueue(ProcessContext::kAudio, false));
        EXPECT_NE(program->frameQueue(true, true), decoded);
        ASSERT_TRUE(c->isRunning(ProcessContext::kAudio));
        // `processingRate()` and `readOffset`, needed below, are reached through the
        // `AudioProcessor` type, hence the cast.
        auto ns = std::dynamic_pointer_cast<kmedia::avprocess::AudioProcessor>(
            c->manager(ProcessContext::kAudio)->findProcessor(1));
        ASSERT_NE(ns, nullptr);
        // The test writes the decoded PCM into a byte ring of the queue.
        ASSERT_TRUE(decoded->sharedRing() || decoded->allocSharedRing(1 << 16));
        // 1600 samples at 16000 per second are 100 ms of sound.
        const auto tone = halvo::test::avprocess::soxTone(16000, 1600);
        ASSERT_TRUE(halvo::test::avprocess::pushPcm(*decoded, tone.data(), 1600, 16000));
        // The suppressor adopts the decoded rate and takes blocks of it.
        ASSERT_TRUE(waitUntil([&] {
            e.runOnce();
            // Two signs of consumption are accepted: an offset above 0 when a block took part of
            // the frame, or an empty queue when the frame has been used up. Waiting for one of
            // them alone could miss the other outcome.
            return ns->processingRate() == 16000 && (ns->readOffset > 0 || decoded->size() == 0);
        }));
        e.handleSetAudioProcess(false, 1, nullptr, key);
        // Compares the queue object itself: the render gets back the very queue the decoder fills,
        // not a new one.
        EXPECT_EQ(program->frameQueue(true, true), decoded) << "the render reads the decoder again";
        EXPECT_EQ(e.findInstance(1)->errorCode, 0);
    }
}

}  // namespace
