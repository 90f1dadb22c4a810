#include "media/player/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/player/data_out_file.h"
#include "media/player/process_context.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/support/log_capture.h"
#include "util/file/async_file.h"

namespace {

using halvo::test::media::FakeSource;
using halvo::test::media::holdFrames;
using halvo::test::media::NotingRenderManager;
using halvo::test::media::ReportLog;
using halvo::test::media::TestEngine;
using kmedia::player::Engine;
using kmedia::player::MediaID;
using kmedia::player::MediaInstance;
using kmedia::player::MediaProgram;
using Strings = std::vector<std::string>;

class EngineTest : public ::testing::Test {
protected:
    std::shared_ptr<TestEngine> engine = std::make_shared<TestEngine>(&reports);
    ReportLog reports;

    // Posts a message whose handler records its id and answers `result`.
    void post(int32_t id, Engine::Error result, Strings* ran) {
        engine->enqueue(Engine::PlayerMsg::create(id, [=] {
            ran->push_back(std::to_string(id));
            return result;
        }));
    }
    std::shared_ptr<FakeSource> attach(int32_t dataId, int32_t mode = kmedia::player::kModePlay) {
        auto source = std::make_shared<FakeSource>();
        EXPECT_EQ(engine->handleSetDataSource(source, mode, dataId), Engine::kContinue);
        return source;
    }
};

TEST_F(EngineTest, AnEmptyEngineIsIdleWithNoDeadline) {
    engine->runOnce();
    EXPECT_TRUE(engine->isIdle());
    EXPECT_EQ(engine->nextWakeTime(), 2147483647);
    EXPECT_TRUE(engine->instances().empty());
    EXPECT_TRUE(reports.lines.empty());
}

TEST_F(EngineTest, APassRunsMessagesUntilOneEndsIt) {
    Strings ran;
    post(5, Engine::kContinue, &ran);
    post(123456, Engine::kContinue, &ran);  // any id runs; it only names the message in the log
    post(26, Engine::kEndPass, &ran);
    post(7, Engine::kFailed, &ran);
    post(8, Engine::kContinue, &ran);
    EXPECT_FALSE(engine->isIdle());
    engine->runOnce();
    EXPECT_EQ(ran, (Strings{"5", "123456", "26"}));
    engine->runOnce();
    EXPECT_EQ(ran, (Strings{"5", "123456", "26", "7"}));
    engine->runOnce();
    EXPECT_EQ(ran.back(), "8");
    EXPECT_TRUE(engine->isIdle());

    // A message without handler is dropped with a warning and ends the pass.
    halvo::test::LogCapture log;
    engine->enqueue(Engine::PlayerMsg::create(77, nullptr));
    post(9, Engine::kContinue, &ran);
    engine->runOnce();
    EXPECT_NE(log.take().find("Unknown msg handle msg id:77"), std::string::npos);
    EXPECT_EQ(ran.back(), "8");
    engine->runOnce();
    EXPECT_EQ(ran.back(), "9");
    EXPECT_FALSE(engine->enqueue(nullptr));
}

TEST_F(EngineTest, AStoppingInstanceHoldsEveryLaterMessage) {
    auto source = attach(1);
    source->stopResult = -1;  // the stop ends later
    engine->handleStop(1, true);
    MediaInstance* stopping = engine->findInstance(1);
    ASSERT_TRUE(stopping->stopping);
    Strings ran;
    engine->enqueue(Engine::PlayerMsg::create(Engine::kSetPlayMode, [&] {
        ran.push_back("mode 1");
        return engine->handleSetPlayMode(1, 1);
    }));
    post(8, Engine::kContinue, &ran);  // another data id, behind it
    for (int i = 0; i < 3; ++i) engine->runOnce();
    EXPECT_EQ(ran, (Strings{"mode 1", "mode 1", "mode 1"}));  // tried once a pass
    EXPECT_EQ(std::count(ran.begin(), ran.end(), "8"), 0);
    EXPECT_FALSE(engine->isIdle());

    // The source finishes its stop: the instance goes, then the held
    // message runs against a fresh instance, and the one behind it too.
    reports.take();
    source->reportFinished(-1, 3, 0);
    engine->runOnce();
    EXPECT_EQ(reports.take(), (Strings{"traffic 0/0/0 {1,-1,0}", "media 0/0 {1,-1,0}"}));
    engine->runOnce();
    EXPECT_EQ(ran.back(), "8");
    ASSERT_NE(engine->findInstance(1), nullptr);
    EXPECT_EQ(engine->findInstance(1)->playMode, 1);
    EXPECT_FALSE(engine->findInstance(1)->stopping);
}

TEST_F(EngineTest, AStageThatNeverAnswersIsReleasedAtItsDeadline) {
    auto source = attach(2);
    source->stopResult = -1;  // and it never reports the stop
    engine->handleStop(2, true);
    Strings ran;
    post(3, Engine::kContinue, &ran);
    engine->runOnce();
    reports.take();
    engine->clockMs += Engine::kStageAnswerMs - 1;
    engine->runOnce();
    ASSERT_NE(engine->findInstance(2), nullptr);
    halvo::test::LogCapture log;
    engine->clockMs += 1;
    engine->runOnce();
    EXPECT_NE(log.take().find("[2] stages did not finish in time"), std::string::npos);
    EXPECT_EQ(engine->findInstance(2), nullptr);
    EXPECT_EQ(reports.take(), (Strings{"traffic 0/0/0 {2,-1,0}", "media 0/-600801 {2,-1,0}"}));
}

// A recording whose end never comes.
class StuckDataOut : public kmedia::player::DataOut {
public:
    StuckDataOut() : DataOut("file:///nowhere/stuck.ts", 0) {}
    void applyMediaInfo(const kmedia::player::MediaInfo&) override {}
    int32_t start() override { return 0; }
    int32_t stop(bool) override { return -1; }  // "completes later", and never does
    void process() override {}
};

TEST_F(EngineTest, ARecordingCutAtTheDeadlineIsReportedAsFailed) {
    attach(2);
    ASSERT_EQ(engine->handleSetDataOut(std::make_shared<StuckDataOut>(), 0, MediaID{2, 1, 0}), Engine::kContinue);
    engine->handleStop(2, true);
    engine->runOnce();
    reports.take();
    engine->clockMs += Engine::kStageAnswerMs;
    engine->runOnce();
    ASSERT_EQ(engine->findInstance(2), nullptr);
    const Strings lines = reports.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record 0/-600801/file:///nowhere/stuck.ts {2,1,0}"),
              lines.end())
        << ::testing::PrintToString(lines);
}

// The source reached its own end, but the recording's output never finished
// its file: cut at the deadline, it is a failure, not the source's success.
TEST_F(EngineTest, ARecordingWhoseOutputNeverFinishesAfterItsSourcesEndFailsAtTheDeadline) {
    auto source = attach(2, kmedia::player::kModeDecodeOnly);
    ASSERT_EQ(engine->handleSetDataOut(std::make_shared<StuckDataOut>(), 0, MediaID{2, 1, 0}), Engine::kContinue);
    engine->handlePlay(kmedia::player::PlayParams{}, 2);
    source->reportFinished(-1, 2, 0);
    engine->runOnce();
    ASSERT_NE(engine->findInstance(2), nullptr);
    ASSERT_TRUE(engine->findInstance(2)->draining);
    reports.take();
    engine->clockMs += Engine::kStageAnswerMs;
    engine->runOnce();
    ASSERT_EQ(engine->findInstance(2), nullptr);
    const Strings lines = reports.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "media 0/-600801 {2,-1,0}"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "record 0/-600801/file:///nowhere/stuck.ts {2,1,0}"),
              lines.end())
        << ::testing::PrintToString(lines);
}

// A recording that ends with `code` (0: a clean end) however it is ended:
// its stop answers as a file output's does, with the code as its status,
// and drained it stops and reports its end as the base output does.
class EndingDataOut : public kmedia::player::DataOut {
public:
    explicit EndingDataOut(int32_t code) : DataOut("file:///nowhere/ending.raw", kFormatRawFrames), code_(code) {}
    void applyMediaInfo(const kmedia::player::MediaInfo&) override {}
    int32_t start() override { return 0; }
    int32_t stop(bool) override {
        ++stops;
        muxStatus_ = code_;
        return code_ == 0 ? 0 : -2;
    }
    void process() override {
        if (!draining_ || ended_) return;
        ended_ = true;
        reportFinished(stop(true) == 0 ? 1 : muxStatus_);
    }
    int stops = 0;

private:
    int32_t code_;
};

struct EndingCase {
    const char* name;
    int32_t code;
};
const EndingCase kEndings[] = {
    {"a clean end", 0},
    {"too short, the file removed", kmedia::player::DataOutFile::kErrorTooShort},
    {"the disk full at the end", kmedia::player::DataOutFile::kErrorDiskFull},
    {"the writer failed", kutil::AsyncFile::WriteError},
};

// A recording that fails as its play ends, stopped at once or drained, is
// reported with its own failure: never as a success.
TEST_F(EngineTest, ARecordingThatFailsAsItsPlayEndsIsReportedWithItsFailure) {
    int32_t dataId = 30;
    for (const EndingCase& row : kEndings) {
        for (const bool immediately : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (immediately ? ", stopped" : ", drained"));
            attach(dataId);
            auto out = std::make_shared<EndingDataOut>(row.code);
            ASSERT_EQ(engine->handleSetDataOut(out, 0, MediaID{dataId, 1, 0}), Engine::kContinue);
            engine->handleStop(dataId, immediately);
            for (int pass = 0; pass < 5 && engine->findInstance(dataId); ++pass) engine->runOnce();
            ASSERT_EQ(engine->findInstance(dataId), nullptr);
            EXPECT_EQ(out->stops, 1);
            const Strings lines = reports.take();
            const std::string record = "record 0/" + std::to_string(row.code) + "/" + out->uri() + " {" +
                                       std::to_string(dataId) + ",1,0}";
            EXPECT_TRUE(std::find(lines.begin(), lines.end(), record) != lines.end())
                << record << " in " << ::testing::PrintToString(lines);
            ++dataId;
        }
    }
}

// One channel of a play removed while another plays on: its recording ends
// with it (stopped once, its end reported with its code, its entry gone),
// and the channel, back, is recorded anew.
TEST_F(EngineTest, ARemovedProgramEndsItsRecordingAndIsRecordedAnewWhenBack) {
    kmedia::player::MediaInfo info;
    info.videoCodec = kmedia::player::codec::kH264;
    int32_t dataId = 40;
    for (const EndingCase& row : kEndings) {
        SCOPED_TRACE(row.name);
        const int64_t handle = 4000 + dataId * 10;
        engine->getInstance(dataId)->renderBindings = {{1, handle + 1}, {2, handle + 2}};
        attach(dataId);
        engine->onMediaChanged(dataId, 1, 1, &info);
        engine->onMediaChanged(dataId, 2, 1, &info);
        auto out = std::make_shared<EndingDataOut>(row.code);
        ASSERT_EQ(engine->handleSetDataOut(out, 0, MediaID{dataId, 1, 0}), Engine::kContinue);
        reports.take();

        engine->onMediaChanged(dataId, 1, 3, nullptr);
        EXPECT_EQ(out->stops, 1);
        EXPECT_EQ(engine->findDataOutProgram({dataId, 1}), nullptr);
        const std::string ids = std::to_string(dataId) + ",1,";
        EXPECT_EQ(reports.take(), (Strings{"record 0/" + std::to_string(row.code) + "/" + out->uri() + " {" + ids +
                                           std::to_string(handle + 1) + "}"}));

        engine->onMediaChanged(dataId, 1, 1, &info);
        auto again = std::make_shared<EndingDataOut>(0);
        EXPECT_EQ(engine->handleSetDataOut(again, 0, MediaID{dataId, 1, 0}), Engine::kContinue);
        EXPECT_EQ(reports.take(), (Strings{"record 1/0/" + again->uri() + " {" + ids + "0}"}));
        kmedia::player::DataOutProgram* output = engine->findDataOutProgram({dataId, 1});
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->dataOut, again);
        EXPECT_FALSE(engine->findInstance(dataId)->stopping);
        ++dataId;
    }
}

// Its renders, told to stop, end at once or, when `rendersEndLater`, end
// later and report it, as real renders do.
class LateRenderEngine : public TestEngine {
public:
    using TestEngine::TestEngine;
    bool rendersEndLater = false;

protected:
    int32_t renderSetMode(int64_t h, int32_t m) override {
        const int32_t answer = TestEngine::renderSetMode(h, m);
        return rendersEndLater && (m == 4 || m == 5) ? -2 : answer;
    }
};

// One channel of a play removed while another plays on: its processing
// (a noise suppressor on its sound, a converter on its pictures) stops and
// goes with it, once its render no longer reads it, and the channel, back,
// is processed anew from its own decoded sound.
TEST_F(EngineTest, ARemovedProgramEndsItsProcessingAndIsProcessedAnewWhenBack) {
    using kmedia::player::ProcessContext;
    struct Row {
        const char* name;
        bool rendersEndLater;
    };
    const Row rows[] = {{"the render stops at once", false}, {"the render reports its end later", true}};
    kmedia::player::MediaInfo info;
    info.videoCodec = kmedia::player::codec::kRawVideo;
    info.audioCodec = kmedia::player::codec::kG711A;
    info.sampleRate = 16000;
    info.channels = 1;
    auto played = std::make_shared<LateRenderEngine>(&reports);
    // A failed check ends its own row only.
    auto removeAndAddAgain = [&](const Row& row, int32_t dataId) {
        played->rendersEndLater = row.rendersEndLater;
        const int64_t handle = 5000 + dataId * 10;
        played->getInstance(dataId)->renderBindings = {{1, handle + 1}, {2, handle + 2}};
        ASSERT_EQ(played->handleSetDataSource(std::make_shared<FakeSource>(), kmedia::player::kModePlay, dataId),
                  Engine::kContinue);
        played->onMediaChanged(dataId, 1, 1, &info);
        played->onMediaChanged(dataId, 2, 1, &info);
        played->handleSetAudioProcess(true, 1, nullptr, {dataId, 1, 0});
        ProcessContext* removed = played->findProcessContext({dataId, 1});
        ASSERT_NE(removed, nullptr);
        ASSERT_TRUE(removed->isRunning(ProcessContext::kAudio));
        std::weak_ptr<kmedia::avprocess::Processor> suppressor =
            removed->manager(ProcessContext::kAudio)->findProcessor(1);
        std::weak_ptr<kmedia::avprocess::Manager> converter = removed->manager(ProcessContext::kVideo);
        ASSERT_FALSE(suppressor.expired() || converter.expired());
        ProcessContext* other = played->findProcessContext({dataId, 2});

        played->onMediaChanged(dataId, 1, 3, nullptr);
        if (row.rendersEndLater) {
            // The stopping render may still read the chain's output.
            EXPECT_EQ(played->findProcessContext({dataId, 1}), removed);
            EXPECT_FALSE(suppressor.expired() || converter.expired());
            played->onRenderFinished(handle + 1);
        }
        EXPECT_EQ(played->findInstance(dataId)->getProgram(1, false), nullptr);
        EXPECT_EQ(played->findProcessContext({dataId, 1}), nullptr);
        EXPECT_TRUE(suppressor.expired()) << "the suppressor is still held";
        EXPECT_TRUE(converter.expired()) << "the picture converter is still held";
        EXPECT_EQ(played->findProcessContext({dataId, 2}), other) << "the other channel keeps its processing";

        played->onMediaChanged(dataId, 1, 1, &info);
        played->handleSetAudioProcess(true, 1, nullptr, {dataId, 1, 0});
        MediaProgram* program = played->findInstance(dataId)->getProgram(1, false);
        ASSERT_NE(program, nullptr);
        ProcessContext* context = played->findProcessContext({dataId, 1});
        ASSERT_NE(context, nullptr);
        const auto decoded = program->frameQueue(true, false);
        ASSERT_NE(decoded, nullptr);
        ASSERT_EQ(context->inputs(ProcessContext::kAudio).size(), 1u);
        ASSERT_EQ(context->inputs(ProcessContext::kAudio)[0].get(), decoded.get())
            << "the chain reads the sound of the program that is gone";
        EXPECT_EQ(program->frameQueue(true, true), context->outputQueue(ProcessContext::kAudio, false));
        auto ns = std::dynamic_pointer_cast<kmedia::avprocess::AudioProcessor>(
            context->manager(ProcessContext::kAudio)->findProcessor(1));
        ASSERT_NE(ns, nullptr);
        ASSERT_TRUE(decoded->sharedRing() || decoded->allocSharedRing(1 << 16));
        const auto tone = halvo::test::avprocess::soxTone(16000, 1600);
        ASSERT_TRUE(halvo::test::avprocess::pushPcm(*decoded, tone.data(), 1600, 16000));
        ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
            played->runOnce();
            return ns->processingRate() == 16000 && (ns->readOffset > 0 || decoded->size() == 0);
        }));
        EXPECT_EQ(played->findInstance(dataId)->errorCode, 0);
        EXPECT_FALSE(played->findInstance(dataId)->stopping);
    };
    int32_t dataId = 50;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        removeAndAddAgain(row, dataId++);
    }
}

// A recording asked for with the play, before the program knew its streams,
// found no pools of the program to share. Its queues take the played
// pictures' blocks by reference, so once the streams are known and it is
// linked it must count them in the program's own pools: in pools of its own
// it would free blocks the program never gets back, and the play's pool
// would fill for good.
TEST_F(EngineTest, ARecordingAskedForBeforeTheStreamsSharesTheProgramsPoolsOnceLinked) {
    attach(3);
    MediaInstance* playing = engine->findInstance(3);
    ASSERT_NE(playing, nullptr);
    MediaProgram* program = playing->getProgram(1, true);
    ASSERT_EQ(program->videoPool, nullptr);
    ASSERT_EQ(engine->handleSetDataOut(std::make_shared<StuckDataOut>(), 0, MediaID{3, 1, 0}), Engine::kContinue);
    auto* output = engine->findDataOutProgram({3, 1});
    ASSERT_NE(output, nullptr);
    EXPECT_TRUE(output->externalPool);
    EXPECT_EQ(output->memPool1, nullptr) << "the program has no pools yet";
    EXPECT_FALSE(output->linked);

    program->mediaInfo.videoCodec = kmedia::player::codec::kH264;
    program->mediaInfo.audioCodec = kmedia::player::codec::kG711A;
    program->mediaInfo.sampleRate = 8000;
    program->mediaInfo.channels = 1;
    engine->linkWaitingDataOut(*playing, *program);
    ASSERT_TRUE(output->linked);
    ASSERT_NE(program->videoPool, nullptr);
    ASSERT_NE(program->audioPool, nullptr);
    EXPECT_EQ(output->memPool1, program->videoPool);
    EXPECT_EQ(output->memPool2, program->audioPool);
    EXPECT_EQ(output->esQueue(false, false)->pool(), program->videoPool);
    EXPECT_EQ(output->esQueue(true, false)->pool(), program->audioPool);
    engine->handleStop(3, true);
}

TEST_F(EngineTest, ADrainSleepsUntilItsStagesAnswerOrTheirDeadline) {
    auto source = attach(2);
    engine->handlePlay(kmedia::player::PlayParams{}, 2);
    source->stopResult = -1;  // its stop is reported later, or never
    engine->handleStop(2, false);
    ASSERT_TRUE(engine->findInstance(2)->draining);
    engine->runOnce();
    // Waiting on a stage is not work: the driver sleeps until the deadline.
    EXPECT_TRUE(engine->isIdle());
    EXPECT_EQ(engine->nextWakeTime(), Engine::kStageAnswerMs);
    engine->clockMs += Engine::kStageAnswerMs - 1;
    EXPECT_EQ(engine->nextWakeTime(), 1);
    engine->clockMs += 5;
    EXPECT_EQ(engine->nextWakeTime(), 0);
    engine->runOnce();
    EXPECT_EQ(engine->findInstance(2), nullptr);
    EXPECT_EQ(engine->nextWakeTime(), 2147483647);
}

TEST_F(EngineTest, ADrainStillPlayingOutOutlivesTheDeadlineAndIsCutOnceItStalls) {
    auto source = attach(2);
    engine->handlePlay(kmedia::player::PlayParams{}, 2);
    source->stopResult = -1;  // the stages never report the drain's end
    engine->handleStop(2, false);
    MediaInstance* instance = engine->findInstance(2);
    ASSERT_TRUE(instance->draining);
    ASSERT_TRUE(instance->buffer);
    engine->runOnce();
    // A slow machine plays the queued tail out over three deadlines: each
    // pass that finds the data moved grants the drain another one.
    for (int i = 0; i < 3; ++i) {
        engine->clockMs += Engine::kStageAnswerMs - 1;
        ASSERT_FALSE(instance->buffer->write("x", 1));  // null: written
        ASSERT_FALSE(instance->buffer->consume(1));
        engine->runOnce();
        ASSERT_EQ(engine->findInstance(2), instance) << "cut while still moving, round " << i;
    }
    // Nothing moves any more: a deadline later it is released without them.
    engine->clockMs += Engine::kStageAnswerMs - 1;
    engine->runOnce();
    ASSERT_EQ(engine->findInstance(2), instance);
    halvo::test::LogCapture log;
    engine->clockMs += 1;
    engine->runOnce();
    EXPECT_NE(log.take().find("[2] stages did not finish in time"), std::string::npos);
    EXPECT_EQ(engine->findInstance(2), nullptr);
}

// The source's end reached while the user holds the picture: the drain
// waits for the user, however long the pause, and the render, resumed,
// plays out its last pictures and the play ends as its source did.
TEST_F(EngineTest, APausedDrainWaitsForTheUserAndPlaysOutOnceResumed) {
    struct Row {
        const char* name;
        bool pauseBeforeTheEnd;
    };
    const Row rows[] = {{"paused after the render was told to play out", false},
                        {"paused before the source's end", true}};
    auto played = std::make_shared<LateRenderEngine>(&reports);
    played->rendersEndLater = true;
    // A failed check ends its own row only.
    auto pauseThroughTheEnd = [&](const Row& row, int32_t dataId) {
        const int64_t handle = 20 + dataId;
        played->getInstance(dataId)->renderBindings = {{1, handle}};
        auto source = std::make_shared<FakeSource>();
        ASSERT_EQ(played->handleSetDataSource(source, kmedia::player::kModePlay, dataId), Engine::kContinue);
        played->handleSetPlayMode(2, dataId);
        played->findInstance(dataId)->getProgram(1, true)->state = 2;
        played->handlePlay(kmedia::player::PlayParams{}, dataId);
        if (row.pauseBeforeTheEnd) played->handlePause(handle, dataId);
        source->reportFinished(-1, 2, 0);
        if (!row.pauseBeforeTheEnd) played->handlePause(handle, dataId);
        played->runOnce();
        ASSERT_TRUE(played->findInstance(dataId)->draining);
        const Strings stages = played->takeStages();
        EXPECT_NE(std::find(stages.begin(), stages.end(), "setMode " + std::to_string(handle) + " 5"), stages.end())
            << ::testing::PrintToString(stages);
        reports.take();

        // Nothing moves while paused; that is no failed stage.
        played->clockMs += Engine::kStageAnswerMs;
        played->runOnce();
        ASSERT_NE(played->findInstance(dataId), nullptr) << ::testing::PrintToString(reports.lines);
        played->clockMs += Engine::kStageAnswerMs;
        played->runOnce();
        ASSERT_NE(played->findInstance(dataId), nullptr) << ::testing::PrintToString(reports.lines);

        played->handleResume(handle, dataId);
        EXPECT_EQ(played->takeStages(), (Strings{"resetAvSync " + std::to_string(handle),
                                                 "setMode " + std::to_string(handle) + " 5"}));
        played->onRenderFinished(handle);
        played->runOnce();
        EXPECT_EQ(played->findInstance(dataId), nullptr);
        const Strings lines = reports.take();
        const std::string ended = "media 0/1 {" + std::to_string(dataId) + ",-1,0}";
        EXPECT_NE(std::find(lines.begin(), lines.end(), ended), lines.end()) << ::testing::PrintToString(lines);
    };
    int32_t dataId = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        pauseThroughTheEnd(row, dataId++);
    }
}

// Held by the user, the drain is nothing to work on: the driver sleeps
// until a message comes, even with a file source that, paused after its
// end, calls itself busy until it is stopped.
TEST_F(EngineTest, APausedDrainLetsTheDriverSleep) {
    auto played = std::make_shared<LateRenderEngine>(&reports);
    played->rendersEndLater = true;
    played->getInstance(2)->renderBindings = {{1, 21}};
    auto source = std::make_shared<FakeSource>();
    ASSERT_EQ(played->handleSetDataSource(source, kmedia::player::kModePlay, 2), Engine::kContinue);
    played->handleSetPlayMode(2, 2);
    played->findInstance(2)->getProgram(1, true)->state = 2;
    played->handlePlay(kmedia::player::PlayParams{}, 2);
    source->reportFinished(-1, 2, 0);
    played->handlePause(21, 2);
    source->inputEnded = true;  // as the file source's end and pause leave it
    source->state = kmedia::player::DataSource::kPaused;
    played->runOnce();
    played->runOnce();
    ASSERT_TRUE(played->findInstance(2)->draining);
    EXPECT_TRUE(played->isIdle());
    EXPECT_EQ(played->nextWakeTime(), 2147483647);
    played->handleResume(21, 2);
    played->runOnce();
    played->runOnce();
    EXPECT_TRUE(played->isIdle());  // waits on the render, until its deadline
    EXPECT_EQ(played->nextWakeTime(), Engine::kStageAnswerMs);
}

// An output that works through what was queued for it before its source
// ended one unit per pass, as a slow re-encode or an upload over a relay
// does, and ends cleanly once all of it is out; after `stallAfter` units it
// takes nothing more, as a link that stopped answering.
class SlowDataOut : public kmedia::player::DataOut {
public:
    explicit SlowDataOut(int stallAfter) : DataOut("file:///nowhere/slow.ts", kFormatTS), stallAfter_(stallAfter) {}
    void applyMediaInfo(const kmedia::player::MediaInfo&) override {}
    int32_t start() override { return 0; }
    int32_t stop(bool) override { return 0; }
    void process() override {
        if (!draining_ || ended_ || taken >= stallAfter_) return;
        if (takeOne()) {
            ++taken;
            return;
        }
        ended_ = true;
        reportFinished(1);
    }
    std::function<bool()> takeOne;  // false once nothing is left
    int taken = 0;

private:
    int stallAfter_;
};

// Where an output holds what it still has to work through: every row holds
// it in one place only, so only that place can show the drain moving.
struct OutputTailCase {
    const char* name;
    std::function<void(kmedia::player::DataOutProgram&, int units)> queue;
    std::function<bool(kmedia::player::DataOutProgram&)> takeOne;
};

bool takeEsFrame(kutil::container::ESBufferQueue& queue) {
    if (queue.size() == 0) return false;
    queue.dropFront();
    return true;
}
void queueEsFrames(kutil::container::ESBufferQueue& queue, int units) {
    for (int i = 0; i < units; ++i) {
        kutil::container::ESBufferQueue::FrameBytes frame;
        frame.body = "x";
        frame.bodyLen = 1;
        ASSERT_TRUE(queue.writeFrames(&frame, 1));
    }
}

const OutputTailCase kOutputTails[] = {
    {"frames copied as they are",
     [](kmedia::player::DataOutProgram& out, int n) { queueEsFrames(*out.esQueue(false, false), n); },
     [](kmedia::player::DataOutProgram& out) { return takeEsFrame(*out.esQueue(false, false)); }},
    {"sound copied as it is",
     [](kmedia::player::DataOutProgram& out, int n) { queueEsFrames(*out.esQueue(true, false), n); },
     [](kmedia::player::DataOutProgram& out) { return takeEsFrame(*out.esQueue(true, false)); }},
    {"frames re-encoded",
     [](kmedia::player::DataOutProgram& out, int n) { queueEsFrames(*out.esQueue(false, true), n); },
     [](kmedia::player::DataOutProgram& out) { return takeEsFrame(*out.esQueue(false, true)); }},
    {"pictures on their way to the encoder",
     [](kmedia::player::DataOutProgram& out, int n) {
         kmedia::FrameQueue& queue = *out.frameQueue(false);
         for (int i = 0; i < n; ++i) {
             ASSERT_NE(queue.writeSlot(), nullptr);
             queue.push();
         }
     },
     [](kmedia::player::DataOutProgram& out) {
         kmedia::FrameQueue& queue = *out.frameQueue(false);
         if (queue.size() == 0) return false;
         queue.pop();
         return true;
     }},
    {"bytes packed for the upload",
     [](kmedia::player::DataOutProgram& out, int n) {
         ASSERT_FALSE(out.systemBuffer()->write("xxxxxxxx", n));  // null: written
     },
     [](kmedia::player::DataOutProgram& out) {
         if (out.buffer->readableSize() == 0) return false;
         return !out.buffer->consume(1);
     }},
};

// A download, conversion or upload whose source has ended drains through
// its output alone: while the output still works through its tail, over
// several deadlines, the instance lives and then ends with success; an
// output that stops moving is cut a deadline later.
TEST_F(EngineTest, AnOutputStillDrainingOutlivesTheDeadlineAndIsCutOnceItStalls) {
    constexpr int kUnits = 4;  // a pass apart, each just inside a deadline
    // One drain: a failed check ends this case, not the others.
    auto drain = [this](const OutputTailCase& row, bool stalls, int32_t dataId) {
        auto source = attach(dataId, kmedia::player::kModeDecodeOnly);
        auto out = std::make_shared<SlowDataOut>(stalls ? kUnits / 2 : kUnits + 1);
        ASSERT_EQ(engine->handleSetDataOut(out, 0, MediaID{dataId, 1, 0}), Engine::kContinue);
        kmedia::player::DataOutProgram* output = engine->findDataOutProgram({dataId, 1});
        ASSERT_NE(output, nullptr);
        row.queue(*output, kUnits);
        out->takeOne = [output, &row] { return row.takeOne(*output); };
        engine->handlePlay(kmedia::player::PlayParams{}, dataId);
        source->reportFinished(-1, 2, 0);
        engine->runOnce();
        ASSERT_NE(engine->findInstance(dataId), nullptr);
        ASSERT_TRUE(engine->findInstance(dataId)->draining);
        reports.take();
        const int moves = stalls ? kUnits / 2 : kUnits;
        while (out->taken < moves) {
            const int before = out->taken;
            engine->clockMs += Engine::kStageAnswerMs - 1;
            engine->runOnce();
            ASSERT_EQ(out->taken, before + 1);
            ASSERT_NE(engine->findInstance(dataId), nullptr) << "cut while still moving, unit " << out->taken;
        }
        if (stalls) {
            engine->clockMs += Engine::kStageAnswerMs - 1;
            engine->runOnce();
            ASSERT_NE(engine->findInstance(dataId), nullptr) << "cut before a whole deadline without progress";
            engine->clockMs += 1;
        }
        engine->runOnce();
        ASSERT_EQ(engine->findInstance(dataId), nullptr);
        const Strings lines = reports.take();
        const std::string record = std::string("record 0/") + (stalls ? "-600801" : "0") + "/" + out->uri() + " {" +
                                   std::to_string(dataId) + ",1,0}";
        // 1: the instance ended as its source did.
        const std::string media =
            std::string("media 0/") + (stalls ? "-600801" : "1") + " {" + std::to_string(dataId) + ",-1,0}";
        EXPECT_NE(std::find(lines.begin(), lines.end(), record), lines.end())
            << record << " in " << ::testing::PrintToString(lines);
        EXPECT_NE(std::find(lines.begin(), lines.end(), media), lines.end())
            << media << " in " << ::testing::PrintToString(lines);
    };
    int32_t dataId = 40;
    for (const OutputTailCase& row : kOutputTails) {
        for (const bool stalls : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (stalls ? ", stalling" : ", moving to the end"));
            drain(row, stalls, dataId++);
        }
    }
}

TEST_F(EngineTest, TimersFireByKindAtMostEveryTenMilliseconds) {
    std::vector<int> fired;
    attach(3)->bytes = 0;
    auto countTraffic = [&] {
        int n = 0;
        for (const auto& l : reports.take()) n += l.rfind("traffic", 0) == 0;
        return n;
    };
    engine->setTimer(Engine::kTrafficTimer, Engine::kTimerOnce, 50, false);
    engine->clockMs += 49;
    engine->runOnce();
    EXPECT_EQ(countTraffic(), 0);
    engine->clockMs += 1;
    engine->runOnce();  // due, but the last check was 1 ms ago
    EXPECT_EQ(countTraffic(), 0);
    engine->clockMs += 9;
    engine->runOnce();
    EXPECT_EQ(countTraffic(), 1);
    EXPECT_TRUE(engine->timers().empty());  // once: gone

    // Periodic at 1000 ms, the driver stepping 1 ms: once a second (each
    // firing may come up to one check interval late).
    engine->setTimer(Engine::kTrafficTimer, Engine::kTimerPeriodic, 1000, true);
    int total = 0;
    for (int ms = 0; ms < 3050; ++ms) {
        engine->clockMs += 1;
        engine->runOnce();
        total += countTraffic();
    }
    EXPECT_EQ(total, 3);
    ASSERT_EQ(engine->timers().size(), 1u);

    // Setting an existing timer replaces its kind and interval; the start
    // moves only when asked.
    const int64_t start = engine->timers()[0].lastFireMs;
    engine->setTimer(Engine::kTrafficTimer, 7, 20, false);
    EXPECT_EQ(engine->timers()[0].lastFireMs, start);
    EXPECT_EQ(engine->timers()[0].kind, 7);
    // Another kind fires at every check once due.
    for (int check = 0; check < 3; ++check) {
        engine->clockMs += 10;
        engine->runOnce();
        total += countTraffic();
    }
    EXPECT_EQ(total, 3 + 3);
    engine->removeTimer(Engine::kTrafficTimer);
    EXPECT_TRUE(engine->timers().empty());
    engine->setTimer(5, 0, 1, false);
    engine->clearTimers();
    EXPECT_TRUE(engine->timers().empty());
}

TEST_F(EngineTest, TheTrafficReportCountsBytesSinceTheLastOne) {
    auto source = attach(4, kmedia::player::kModeDecodeOnly);
    attach(5)->bytes = -1;  // does not know its count: no report
    reports.take();
    engine->handlePlay(kmedia::player::PlayParams{}, 4);
    ASSERT_EQ(engine->timers().size(), 1u);
    EXPECT_EQ(engine->timers()[0].intervalMs, 1000);
    reports.take();
    source->bytes = 5000;
    engine->clockMs += 1000;
    engine->runOnce();
    EXPECT_EQ(reports.take(), (Strings{"traffic 5000/5000/0 {4,-1,0}"}));  // no earlier report: no rate
    source->bytes = 7000;
    engine->clockMs += 1000;
    engine->runOnce();
    EXPECT_EQ(reports.take(), (Strings{"traffic 7000/2000/2000 {4,-1,0}"}));
}

TEST_F(EngineTest, SourceSetUpGivesTheSourceItsBufferIdsAndListener) {
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    engine->setWakeSemaphore(wake);
    MediaInstance* instance = engine->getInstance(9);
    instance->renderBindings = {{1, 100}, {2, 200}};
    instance->demuxEnabled = 0;
    auto source = attach(9);
    EXPECT_EQ(instance->mode, kmedia::player::kModePlay);
    EXPECT_EQ(instance->source, source);
    ASSERT_NE(instance->buffer, nullptr);
    EXPECT_EQ(instance->buffer->capacity(), 385024);
    EXPECT_EQ(source->dataBuffer(), instance->buffer);
    EXPECT_EQ(source->dataId, 9);
    EXPECT_FALSE(source->demuxEnabled);
    EXPECT_EQ(source->wakeEvent(), wake);
    EXPECT_EQ(source->listener(), engine.get());
    Strings lines = reports.take();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Strings{"program 1/0 {9,1,100}", "program 1/0 {9,2,200}"}));
    attach(10, kmedia::player::kModeDecodeOnly);
    EXPECT_EQ(reports.take(), (Strings{"program 1/0 {10,-1,0}"}));
}

TEST_F(EngineTest, SourcesFromUrisMatchTheSchemeAtTheStartOnly) {
    struct Row {
        std::string uri;
        std::string made;  // the maker asked, empty for none
        Engine::Error result;
    };
    const Row rows[] = {
        {"file:///tmp/a.mp4", "file file:///tmp/a.mp4", Engine::kContinue},
        {"rtsp://h/stream", "rtsp rtsp://h/stream", Engine::kFailed},  // no RTSP source yet
        {"rtsp://h/?file://x", "rtsp rtsp://h/?file://x", Engine::kFailed},
        {"http://h/file://x", "", Engine::kFailed},
        {" file://x", "", Engine::kFailed},
        {"", "", Engine::kFailed},
    };
    int dataId = 20;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.uri);
        engine->madeSources.clear();
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleSetDataSourceUri(row.uri, -1, 1, dataId), row.result);
        EXPECT_EQ(engine->madeSources, row.made.empty() ? Strings{} : Strings{row.made});
        MediaInstance* instance = engine->findInstance(dataId);
        if (row.result == Engine::kFailed) {
            const std::string text = log.take();
            EXPECT_NE(text.find("unsupport datasource uri:" + row.uri), std::string::npos) << text;
            EXPECT_NE(text.find("Setup datasource failed:" + row.uri), std::string::npos) << text;
            EXPECT_EQ(instance->errorCode, -600827);
            EXPECT_TRUE(instance->stopping);
        } else {
            EXPECT_NE(instance->source, nullptr);
        }
        ++dataId;
    }
}

TEST_F(EngineTest, ProgramsAndBindingsTakeOverPlaceholders) {
    MediaInstance* instance = engine->getInstance(1);
    instance->renderBindings = {{-1, 555}};
    EXPECT_EQ(instance->getProgram(-1, false), nullptr);
    MediaProgram* placeholder = instance->getProgram(-1, true);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->renderHandle, 555);
    auto queue = placeholder->frameQueue(false, false);  // no stream yet
    EXPECT_EQ(queue, nullptr);
    placeholder->mediaInfo.videoCodec = 100;
    auto videoQueue = placeholder->frameQueue(false, true);
    EXPECT_EQ(instance->getProgram(-1, false), placeholder);  // any program
    MediaProgram* real = instance->getProgram(3, false);      // takes over the placeholder
    EXPECT_EQ(real, placeholder);
    EXPECT_EQ(real->programId, 3);
    EXPECT_EQ(real->frameQueue(false, false), videoQueue);
    EXPECT_EQ(instance->renderBindings, (MediaInstance::Bindings{{3, 555}}));
    EXPECT_EQ(instance->programIdOfHandle(555), 3);
    EXPECT_EQ(instance->programIdOfHandle(0), -1);
    EXPECT_EQ(instance->programIdOfHandle(9), -2);
    halvo::test::LogCapture log;
    EXPECT_EQ(instance->programByHandle(9), nullptr);
    EXPECT_NE(log.take().find("Can't find program id by handle:9"), std::string::npos);
    EXPECT_EQ(instance->programByHandle(0), real);
    EXPECT_EQ(instance->programByHandle(555), real);

    // The engine-wide lookup: the last instance binding the handle wins.
    engine->getInstance(0)->renderBindings = {{1, 555}};
    EXPECT_EQ(engine->findMediaID(555), (MediaID{1, 3, 555}));
    EXPECT_EQ(engine->findMediaID(1), (MediaID{-1, -1, 0}));
}

TEST_F(EngineTest, EsQueuesAndPoolsOfAProgram) {
    MediaProgram live(1, true, 5, 0, false);
    EXPECT_EQ(live.esQueue(0), nullptr);  // no stream
    live.mediaInfo.videoCodec = 100;
    live.mediaInfo.audioCodec = 200;
    auto video = live.esQueue(0);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->capacity(), 128);
    EXPECT_EQ(live.videoPool->arenaSize(), 1048576u);
    EXPECT_EQ(live.esQueue(1)->pool()->arenaSize(), 262144u);
    MediaProgram playback(1, false, 5, 0, false);
    playback.mediaInfo.videoCodec = 101;
    playback.esQueue(0);
    EXPECT_EQ(playback.videoPool->arenaSize(), 4096000u);
    // Raw pictures need no ES queue; asking empties an existing one.
    ASSERT_TRUE(video->write("abc", 3, true));
    video->markEnd();
    live.mediaInfo.videoCodec = 103;
    EXPECT_EQ(live.esQueue(0), nullptr);
    EXPECT_EQ(video->size(), 0);
    EXPECT_EQ(live.videoEsQueue, video);
}

TEST_F(EngineTest, DataOutLookupsFindWildcardsAndPlaceholders) {
    EXPECT_EQ(engine->findDataOutProgram({1, 1}), nullptr);
    auto* placeholder = engine->getDataOutProgram({1, -1});
    EXPECT_EQ(engine->findDataOutProgram({1, -1}), placeholder);
    EXPECT_EQ(engine->findDataOutProgram({1, 4}), placeholder);  // re-keyed
    EXPECT_EQ(placeholder->programId, 4);
    EXPECT_EQ(engine->findDataOutProgram({1, -1}), placeholder);  // any record of data id 1
    EXPECT_EQ(engine->findDataOutProgram({2, 4}), nullptr);
    auto* wildcard = engine->getDataOutProgram({-2, 0});
    EXPECT_NE(engine->findInstance(-2), nullptr);  // made for the wildcard key too
    EXPECT_EQ(engine->findDataOutProgram({2, 4}), wildcard);
    EXPECT_EQ(engine->findDataOutProgram({7, 9}), wildcard);
    EXPECT_EQ(engine->findDataOutProgram({1, 4}), placeholder);  // exact match first

    // A playing program's output shares the program's pools.
    auto other = std::make_shared<TestEngine>(&reports);
    MediaInstance* playing = other->getInstance(3);
    playing->mode = kmedia::player::kModePlay;
    playing->sequenceTaskLimit = 9;
    MediaProgram* program = playing->getProgram(1, true);
    program->mediaInfo.videoCodec = 100;
    program->esQueue(0);
    auto* shared = other->getDataOutProgram({3, 1});
    EXPECT_TRUE(shared->externalPool);
    EXPECT_EQ(shared->memPool1, program->videoPool);
    EXPECT_EQ(shared->programValue, 9);
    EXPECT_EQ(shared->esQueue(false, false)->pool(), program->videoPool);
    EXPECT_NE(shared->esQueue(false, true)->pool(), program->videoPool);
    EXPECT_EQ(shared->systemBuffer()->capacity(), 385024);
    EXPECT_EQ(shared->rawAudioQueue()->capacity(), 20);
    EXPECT_EQ(shared->rawAudioQueue()->slotAt(0)->bufferSize, 2048);
}

// The engine's own posting operations queue their message; it runs, with the
// arguments given, only when the driving thread takes it, in posting order.
TEST_F(EngineTest, PostingOperationsRunTheirMessageOnTheNextPass) {
    auto source = std::make_shared<FakeSource>();
    Engine& e = *engine;
    auto instance = [&] { return engine->findInstance(4); };
    auto called = [&](const std::string& call) {
        return std::find(source->calls.begin(), source->calls.end(), call) != source->calls.end();
    };
    kmedia::player::SpliceConfig target;
    target.values[0] = 101;
    const struct {
        const char* name;
        std::function<bool()> post;
        std::function<bool()> done;
    } rows[] = {
        {"setDataSource", [&] { return e.setDataSource(source, kmedia::player::kModePlay, 4); },
         [&] { return instance() && instance()->source == source; }},
        {"setRepeat", [&] { return e.setRepeat(true, 4); }, [&] { return called("repeat 1"); }},
        {"setPlayMode", [&] { return e.setPlayMode(2, 4); }, [&] { return instance()->playMode == 2; }},
        {"setDecodeMode", [&] { return e.setDecodeMode(1); }, [&] { return engine->decodeMode() == 1; }},
        {"setRenderBindings", [&] { return e.setRenderBindings(4, {{1, 55}}); },
         [&] { return instance()->renderBindings == MediaInstance::Bindings{{1, 55}}; }},
        {"setAuxRenderBindings", [&] { return e.setAuxRenderBindings(4, {{1, 56}}); },
         [&] { return instance()->auxBindings == MediaInstance::Bindings{{1, 56}}; }},
        {"setSyncMode", [&] { return e.setSyncMode(0, 4); }, [&] { return instance()->avSyncMode == 0; }},
        {"setReadyRule", [&] { return e.setReadyRule(2, 4); }, [&] { return instance()->startRule == 2; }},
        {"setEncodeTarget", [&] { return e.setEncodeTarget(target, 4); },
         [&] { return engine->spliceConfig().values[0] == 101; }},
        {"setAudioHandle", [&] { return e.setAudioHandle({4, 1, 55}); },
         [&] { return engine->audioFocusSet() && engine->audioFocus() == MediaID{4, 1, 55}; }},
        {"setAllowPlay", [&] { return e.setAllowPlay(false, 4); }, [&] { return instance()->allowPlay == 0; }},
        {"setAudioExcluded", [&] { return e.setAudioExcluded(true, 4); },
         [&] { return instance()->programFlag == 1; }},
        {"setFrameQueueSize", [&] { return e.setFrameQueueSize(4, 3); },
         [&] { return instance()->videoQueueSize == 8; }},
        {"setEncodeFrameQueueSize", [&] { return e.setEncodeFrameQueueSize(4, 3); },
         [&] { return instance()->sequenceTaskLimit == 4; }},
        {"changeResolution", [&] { return e.changeResolution(2, 4); }, [&] { return called("resolution 2"); }},
        {"changeChannels", [&] { return e.changeChannels({1}, {}, 4); }, [&] { return called("channels 1,0"); }},
        {"updateLifeTime", [&] { return e.updateLifeTime(4); }, [&] { return called("lifetime"); }},
        {"play", [&] { return e.play(kmedia::player::PlayParams(), 4); },
         [&] { return called("play 0") && instance()->playState == 2; }},
        {"stop", [&] { return e.stop(4, true); }, [&] { return !instance() || instance()->stopping; }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.post());
        EXPECT_FALSE(engine->isIdle()) << "the message waits for the driving thread";
        engine->runOnce();
        EXPECT_TRUE(row.done());
    }
    // Two posts run in their order.
    ASSERT_TRUE(e.setPlayMode(1, 5));
    ASSERT_TRUE(e.setPlayMode(2, 5));
    engine->runOnce();
    EXPECT_EQ(engine->findInstance(5)->playMode, 2);
}

// Outputs made from URIs, and one output per target: a second one for the
// same program, or for every data id, is refused and leaves the first.
TEST_F(EngineTest, OutputsComeFromFileUrisAndEachTargetTakesOne) {
    auto file = engine->createDataOutByUri("file:///rec/clip.ts", -1);
    ASSERT_NE(std::dynamic_pointer_cast<kmedia::player::DataOutFile>(file), nullptr);
    EXPECT_EQ(file->format(), kmedia::player::DataOut::kFormatTS);
    EXPECT_EQ(engine->createDataOutByUri("rtsp://127.0.0.1/rec/clip.ts", -1), nullptr);

    const struct {
        const char* name;
        MediaID target;
    } rows[] = {{"one program", {3, 1, 0}}, {"every data id", {-2, 1, 0}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto first = std::make_shared<kmedia::player::DataOutFile>("file:///rec/first.ts", -1);
        auto second = std::make_shared<kmedia::player::DataOutFile>("file:///rec/second.ts", -1);
        const bool all = row.target.dataID == -2;
        auto setup = [&](std::shared_ptr<kmedia::player::DataOut> out) {
            return all ? engine->setupAllDataOut(out, row.target) : engine->setupDataOut(out, 0, row.target);
        };
        EXPECT_EQ(setup(first), Engine::kContinue);
        halvo::test::LogCapture log;
        EXPECT_EQ(setup(second), Engine::kFailed);
        EXPECT_NE(log.take().find("already set dataout dataID:" + std::to_string(row.target.dataID)),
                  std::string::npos);
        auto* output = engine->findDataOutProgram({row.target.dataID, row.target.programID});
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->dataOut, first);
    }
}

TEST_F(EngineTest, TheFirstFrameRuleStartsReadyPrograms) {
    attach(1);
    MediaInstance* instance = engine->findInstance(1);
    MediaProgram* program = instance->getProgram(2, true);
    program->renderHandle = 44;
    program->state = 1;
    reports.take();
    engine->runOnce();
    EXPECT_EQ(program->state, 1);  // not ready
    program->ready = true;
    instance->allowPlay = 0;
    engine->runOnce();
    EXPECT_EQ(program->state, 1);
    instance->allowPlay = 1;
    engine->runOnce();
    EXPECT_EQ(program->state, 2);
    EXPECT_EQ(reports.take(), (Strings{"program 2/0 {1,2,44}"}));
}

// The render tells where it is in its clock; the waiting frames are counted
// from there in the stream's clock. Stamps are the source's own, so they
// may lie anywhere in the 64-bit range.
TEST_F(EngineTest, WhereTheRenderIsTakesAnyStampIntoTheStreamsClock) {
    constexpr int64_t kFar = int64_t{1} << 62;
    struct Case {
        const char* name;
        int64_t renderPts;
        int32_t renderRate;
        int32_t streamRate;
        int64_t inStreamClock;
    };
    const Case cases[] = {
        {"same clock", 900000, 90000, 90000, 900000},
        {"same clock, far stamp", kFar, 90000, 90000, kFar},
        {"render in ms, stream at 90 kHz", 1000000000000, 1000, 90000, 90000000000000},
        {"past the range once changed", kFar, 1000, 90000, INT64_MAX},
        {"last stamp of the range, one tick a second", INT64_MAX, 1, 1, INT64_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MediaProgram program(1, true, 5, 44, false);
        program.mediaInfo.videoCodec = 100;
        program.esQueue(0)->setClockRate(c.streamRate);
        program.frameQueue(false, true);
        program.renderStats.videoPts = c.renderPts;
        program.renderStats.videoTimeBase = c.renderRate;
        engine->updateBufferDuration(program, false);
        EXPECT_EQ(program.firstDecodedPts[0], c.inStreamClock);
        // The newest frame is where the render is: one frame's length waits.
        EXPECT_EQ(program.videoBufferedMs, 30);
    }
}

// Live view: audio above 1000 ms buffered plays faster until it is back at
// or below 500 ms; audio that ran dry waits until 500 ms are buffered again;
// video above 1000 ms is an overflow until it is back at 500 ms. Each step
// of the table follows the one before it on the same program.
TEST_F(EngineTest, LiveFlowControlLevels) {
    NotingRenderManager render;
    auto live = std::make_shared<TestEngine>(&reports);
    live->setRenderManager(&render);
    live->handleSetPlayMode(1, 1);
    MediaInstance& instance = *live->findInstance(1);
    MediaProgram program(1, true, 5, 44, false);
    program.mediaInfo.videoCodec = 100;
    program.mediaInfo.audioCodec = 200;
    const auto audio = program.frameQueue(true, true);
    program.frameQueue(false, true);
    const struct {
        const char* name;
        int32_t audioMs, videoMs, backlogMs, audioFrames;
        Strings told;  // buffer states given to the render
        bool reset;    // A/V sync reset
        int32_t audioState, videoState;
    } steps[] = {
        {"video at 1000 is no overflow", 300, 1000, 100, 1, {}, false, 1, 1},
        {"audio above 1000 overflows", 1200, 100, 100, 1, {"bufferState 44 -1 2"}, false, 2, 1},
        {"audio at 501 still overflows", 501, 100, 100, 1, {}, false, 2, 1},
        {"audio at 500 is normal again", 500, 100, 100, 1, {}, true, 1, 1},
        {"a backlog of 30 with nothing queued is no shortage", 0, 100, 30, 0, {}, false, 1, 1},
        {"a backlog of 29 with nothing queued is a shortage", 0, 100, 29, 0, {"bufferState 44 -1 0"}, false, 0, 1},
        {"499 ms do not end the shortage", 499, 100, 100, 1, {}, false, 0, 1},
        {"500 ms end the shortage", 500, 100, 100, 1, {}, true, 1, 1},
        {"video above 1000 overflows", 300, 1001, 100, 1, {"bufferState 44 2 -1"}, false, 1, 2},
        {"video at 501 still overflows", 300, 501, 100, 1, {}, false, 1, 2},
        {"video at 500 is normal again", 300, 500, 100, 1, {}, true, 1, 1},
        {"video overflows while audio does", 1100, 1100, 100, 1, {"bufferState 44 -1 2", "bufferState 44 2 -1"},
         false, 2, 2},
        {"audio normal first: no reset while video overflows", 400, 1100, 100, 1, {}, false, 1, 2},
        {"video normal then: the reset", 400, 400, 100, 1, {}, true, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        program.audioBufferedMs = step.audioMs;
        program.videoBufferedMs = step.videoMs;
        program.renderStats.audioBacklogMs = step.backlogMs;
        ASSERT_TRUE(holdFrames(*audio, step.audioFrames));
        live->liveFlowControl(instance, program);
        EXPECT_EQ(render.take(), step.told);
        EXPECT_EQ(live->takeStages(), step.reset ? Strings{"resetAvSync 44"} : Strings{});
        EXPECT_EQ(program.audioBufferState, step.audioState);
        EXPECT_EQ(program.videoBufferState, step.videoState);
    }
}

// Playback: a stream that runs dry while the other still plays is only
// marked short; both dry (or video dry where no sound counts) pause the
// render, and the program has to pass the ready test again.
TEST_F(EngineTest, PlaybackFlowControlShortagesAndPause) {
    NotingRenderManager render;
    auto playback = std::make_shared<TestEngine>(&reports);
    playback->setRenderManager(&render);
    playback->handleSetPlayMode(2, 1);
    MediaInstance& instance = *playback->findInstance(1);
    instance.shortageMs = 1000;  // as once a program of the instance has started
    MediaProgram program(1, false, 5, 44, false);
    program.mediaInfo.videoCodec = 100;
    program.mediaInfo.audioCodec = 200;
    const auto audio = program.frameQueue(true, true);
    const auto video = program.frameQueue(false, true);
    const struct {
        const char* name;
        int32_t speedNum;
        int32_t audioFrames, backlogMs, videoFrames, videoMs;
        Strings told;
        Strings stages;
        bool ready;
        int32_t audioState, videoState;
    } steps[] = {
        {"both playing", 1, 1, 100, 1, 1200, {}, {}, true, 1, 1},
        {"nothing queued but 30 ms still to hear", 1, 0, 30, 1, 1200, {}, {}, true, 1, 1},
        {"an audio gap while video plays", 1, 0, 29, 1, 1200, {"bufferState 44 -1 0"}, {}, true, 0, 1},
        {"sound again", 1, 1, 29, 1, 1200, {}, {"resetAvSync 44"}, true, 1, 1},
        {"a video gap while audio plays", 1, 1, 100, 0, 999, {"bufferState 44 0 -1"}, {}, true, 1, 0},
        {"1000 ms of video again", 1, 1, 100, 0, 1000, {}, {"resetAvSync 44"}, true, 1, 1},
        {"both dry", 1, 0, 0, 0, 0, {}, {"setMode 44 2"}, false, 1, 1},
        {"away from 1:1 the sound does not count", 4, 0, 0, 1, 1200, {}, {}, true, 1, 1},
        {"and dry video pauses alone", 4, 1, 100, 0, 0, {}, {"setMode 44 2"}, false, 1, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        instance.speedNum = step.speedNum;
        program.ready = true;
        program.renderStats.audioBacklogMs = step.backlogMs;
        program.videoBufferedMs = step.videoMs;
        ASSERT_TRUE(holdFrames(*audio, step.audioFrames));
        ASSERT_TRUE(holdFrames(*video, step.videoFrames));
        playback->playbackFlowControl(instance, program);
        EXPECT_EQ(render.take(), step.told);
        EXPECT_EQ(playback->takeStages(), step.stages);
        EXPECT_EQ(program.ready, step.ready);
        EXPECT_EQ(program.audioBufferState, step.audioState);
        EXPECT_EQ(program.videoBufferState, step.videoState);
    }
}

TEST_F(EngineTest, IdleWhileNothingIsPending) {
    auto source = attach(1);
    engine->runOnce();
    EXPECT_TRUE(engine->isIdle());  // not playing: the source is not asked
    engine->handlePlay(kmedia::player::PlayParams{}, 1);
    EXPECT_TRUE(engine->isIdle());
    source->inputEnded = true;  // a playing source with input to drain
    EXPECT_FALSE(engine->isIdle());
    source->inputEnded = false;
    engine->findInstance(1)->renderFlushing = true;
    EXPECT_FALSE(engine->isIdle());
    engine->findInstance(1)->renderFlushing = false;
    ASSERT_TRUE(Engine::postCallback(engine, [] {}, "test"));
    EXPECT_FALSE(engine->isIdle());
    engine->runOnce();
    EXPECT_TRUE(engine->isIdle());
}

TEST_F(EngineTest, CallbacksRunOnTheDrivingThreadAndNeedTheEngine) {
    int ran = 0;
    std::weak_ptr<Engine> weak = engine;
    ASSERT_TRUE(Engine::postCallback(weak, [&] {
        ++ran;
        Engine::postCallback(weak, [&] { ++ran; }, "nested");  // runs in the same step
    }, "first"));
    engine->runOnce();
    EXPECT_EQ(ran, 2);
    engine.reset();
    EXPECT_FALSE(Engine::postCallback(weak, [&] { ++ran; }, "late"));
}

// Sources that feed the engine's one output fail together: when one of
// them fails, the others that only produce output end with its reason. A
// second output, or a played source, leaves the others running.
TEST_F(EngineTest, AFailedSourceStopsTheOthersFeedingTheOneOutput) {
    using kmedia::player::kModeDecodeOnly;
    using kmedia::player::kModePlay;
    struct Row {
        const char* name;
        int32_t mode;
        int32_t status;
        int outputs;
        bool othersStop;
    };
    const Row rows[] = {
        {"a failure stops the other", kModeDecodeOnly, -1, 1, true},
        {"status 3 stops the other", kModeDecodeOnly, 3, 1, true},
        {"a normal end drains only its own", kModeDecodeOnly, 2, 1, false},
        {"with two outputs the other goes on", kModeDecodeOnly, -1, 2, false},
        {"played sources go on", kModePlay, -1, 1, false},
    };
    constexpr int32_t kFailure = -600999;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto own = std::make_shared<TestEngine>(&reports);
        for (const int32_t dataId : {80, 81}) {
            ASSERT_EQ(own->handleSetDataSource(std::make_shared<FakeSource>(), row.mode, dataId), Engine::kContinue);
        }
        for (int i = 0; i < row.outputs; ++i) {
            ASSERT_NE(own->handleSetDataOut(std::make_shared<EndingDataOut>(0), 0, MediaID{80 + i, 1, 0}),
                      Engine::kFailed);
            ASSERT_NE(own->findDataOutProgram({80 + i, 1}), nullptr);
        }
        ASSERT_EQ(own->instances().size(), 2u);
        own->onSourceStatus(80, 1, row.status, kFailure);
        const MediaInstance* other = own->findInstance(81);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(other->stopping, row.othersStop);
        if (row.othersStop) {
            EXPECT_EQ(other->errorCode, kFailure);
        }
        reports.take();
    }
}

// A stream's end reaches the render once its last frame can: from the
// decoder where it feeds the render, from the processing chain where one
// sits between them. Each step follows the one before it on one program,
// whose sound goes through a noise suppressor and whose pictures do not.
TEST_F(EngineTest, AStreamEndReachesTheRenderBehindItsProcessing) {
    using kmedia::player::ProcessContext;
    NotingRenderManager render;
    auto played = std::make_shared<TestEngine>(&reports);
    played->setRenderManager(&render);
    const int32_t dataId = 70;
    const int64_t handle = 7001;
    played->getInstance(dataId)->renderBindings = {{1, handle}};
    ASSERT_EQ(played->handleSetDataSource(std::make_shared<FakeSource>(), kmedia::player::kModePlay, dataId),
              Engine::kContinue);
    kmedia::player::MediaInfo info;
    info.videoCodec = kmedia::player::codec::kH264;
    info.audioCodec = kmedia::player::codec::kG711A;
    info.sampleRate = 16000;
    info.channels = 1;
    played->onMediaChanged(dataId, 1, 1, &info);
    played->handleSetAudioProcess(true, 1, nullptr, {dataId, 1, 0});
    ProcessContext* context = played->findProcessContext({dataId, 1});
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->isRunning(ProcessContext::kAudio));
    ASSERT_FALSE(context->isRunning(ProcessContext::kVideo));
    render.take();
    const struct {
        const char* name;
        bool fromChain;  // else from the decoder
        int kind;        // 0 video, 1 audio
        Strings told;
    } steps[] = {
        {"the decoder's last sound waits in the chain", false, 1, {}},
        {"the decoder's last picture is the render's", false, 0, {"streamEnd 7001 video"}},
        {"the chain's last sound is the render's", true, ProcessContext::kAudio, {"streamEnd 7001 audio"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.fromChain) {
            played->onMediaProcessStopped(dataId, 1, step.kind);
        } else {
            played->onStreamEnd(dataId, 1, step.kind);
        }
        EXPECT_EQ(render.take(), step.told);
    }
    // Without its suppressor the chain still runs, empty, but the render
    // reads the decoder again: the decoder's end is the render's.
    played->handleSetAudioProcess(false, 1, nullptr, {dataId, 1, 0});
    ASSERT_TRUE(context->isRunning(ProcessContext::kAudio));
    render.take();
    played->onStreamEnd(dataId, 1, 1);
    EXPECT_EQ(render.take(), Strings{"streamEnd 7001 audio"});
}

// An announcement without a description builds nothing: neither a played
// program (which, with no streams to wait for, would count as ready and be
// reported playing) nor an output's program.
TEST_F(EngineTest, AnAnnouncementWithoutADescriptionSetsNothingUp) {
    struct Row {
        const char* name;
        int32_t mode;
        int32_t changeType;
    };
    const Row rows[] = {
        {"played, added", kmedia::player::kModePlay, 1},
        {"played, changed", kmedia::player::kModePlay, 2},
        {"output only, added", kmedia::player::kModeDecodeOnly, 1},
        {"output only, changed", kmedia::player::kModeDecodeOnly, 2},
    };
    int32_t dataId = 60;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MediaInstance* instance = engine->getInstance(dataId);
        instance->renderBindings = {{1, 6000 + dataId}};
        instance->startRule = 2;  // ready once every stream it has is buffered
        attach(dataId, row.mode);
        reports.take();
        halvo::test::LogCapture log;
        engine->onMediaChanged(dataId, 1, row.changeType, nullptr);
        engine->runOnce();
        EXPECT_NE(log.take().find("[" + std::to_string(dataId) + "][1]media change with null media info"),
                  std::string::npos);
        EXPECT_EQ(instance->getProgram(1, false), nullptr);
        EXPECT_EQ(engine->findDataOutProgram({dataId, 1}), nullptr);
        EXPECT_TRUE(reports.take().empty());
        EXPECT_FALSE(instance->stopping);
        ++dataId;
    }
}

TEST_F(EngineTest, OutputCacheIsMadeForPlayingInstancesOnTheFirstAnnouncement) {
    attach(1);
    MediaInstance* instance = engine->findInstance(1);
    kmedia::player::MediaInfo info;
    info.videoCodec = 100;
    info.audioCodec = 200;
    engine->onMediaChanged(1, 5, 1, &info);  // playFlag clear: no cache
    EXPECT_EQ(instance->getProgram(5, false)->outputCache, nullptr);
    instance->playFlag = 1;
    halvo::test::LogCapture log;
    engine->onMediaChanged(1, 6, 1, &info);
    MediaProgram* program = instance->getProgram(6, false);
    ASSERT_NE(program->outputCache, nullptr);
    EXPECT_NE(log.take().find("Setup MediaCache:"), std::string::npos);
    EXPECT_EQ(program->outputCache->videoCodec(), 100);
    ASSERT_NE(program->outputCache->videoCache(), nullptr);
    EXPECT_EQ(program->outputCache->videoCache()->clockRate(), 90000);
    engine->onMediaChanged(1, 6, 3, nullptr);  // removed
    EXPECT_EQ(instance->getProgram(6, false), nullptr);
    MediaInstance* thumbs = engine->getInstance(2);
    thumbs->mode = kmedia::player::kModeDecodeOnly;
    thumbs->playFlag = 1;
    engine->onMediaChanged(2, 1, 1, &info);
    EXPECT_EQ(thumbs->getProgram(1, false)->outputCache, nullptr);
}

}  // namespace
