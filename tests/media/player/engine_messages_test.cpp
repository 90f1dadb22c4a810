#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/avprocess/audio_ns.h"
#include "media/player/data_out_file.h"
#include "media/player/engine.h"
#include "media/player/mux.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/media/player/engine_snapshot_support.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/support/log_capture.h"

namespace {

using halvo::test::media::FakeSource;
using halvo::test::media::holdFrames;
using halvo::test::media::NotingRenderManager;
using halvo::test::media::putPicture;
using halvo::test::media::ReportLog;
using halvo::test::media::TestEngine;
using kmedia::player::Engine;
using kmedia::player::MediaID;
using kmedia::player::MediaInstance;
using kmedia::player::MediaProgram;
using kmedia::player::PlayOptions;
using kmedia::player::PlayParams;
using kmedia::player::ProcessContext;
using Strings = std::vector<std::string>;

// The engine with its own flush, which the shared test engine only records.
struct FlushingEngine : TestEngine {
    using TestEngine::TestEngine;
    void flushInstance(MediaInstance& instance) override { Engine::flushInstance(instance); }
};

// An output without a multiplexer (raw frames) that does nothing.
struct FakeDataOut : kmedia::player::DataOut {
    FakeDataOut() : DataOut("file:///tmp/r.mp4", kFormatRawFrames) {}
    void applyMediaInfo(const kmedia::player::MediaInfo&) override {}
    int32_t start() override { return 0; }
    void process() override {}
    bool isIdle() override { return true; }
    int32_t stop(bool) override { return 0; }
};

class EngineMessages : public ::testing::Test {
protected:
    // Outlives the engine, which may still call it as it goes.
    NotingRenderManager quietRender;
    ReportLog reports;
    std::shared_ptr<TestEngine> engine = std::make_shared<TestEngine>(&reports);

    // A playing instance (mode 1) with a source and bound programs.
    std::shared_ptr<FakeSource> playing(int32_t dataId, MediaInstance::Bindings bindings = {}) {
        MediaInstance* instance = engine->getInstance(dataId);
        instance->renderBindings = bindings;
        auto source = std::make_shared<FakeSource>();
        engine->handleSetDataSource(source, kmedia::player::kModePlay, dataId);
        for (const auto& [programId, handle] : bindings) instance->getProgram(programId, true);
        reports.take();
        return source;
    }
    MediaInstance& instance(int32_t dataId) { return *engine->findInstance(dataId); }
    // A stopping instance whose source has yet to report its stop stays
    // over a pass of the engine; then the source reports it.
    void stayUntilTheSourceStops(int32_t dataId) {
        engine->runOnce();
        ASSERT_NE(engine->findInstance(dataId), nullptr) << "ended before its source stopped";
        engine->onSourceStopped(dataId);
    }
};

// Every message that addresses an instance waits while it is stopping, and
// changes nothing then.
TEST_F(EngineMessages, DeferringMessagesWaitWhileTheirInstanceStops) {
    auto source = playing(1, {{1, 11}});
    source->stopResult = -1;
    engine->handleStop(1, true);
    ASSERT_TRUE(instance(1).stopping);
    source->calls.clear();
    reports.take();
    engine->takeStages();
    const MediaID key{1, 1, 11};
    const std::vector<std::pair<int, std::function<Engine::Error()>>> rows = {
        {0, [&] { return engine->handleSetDataSource(std::make_shared<FakeSource>(), 1, 1); }},
        {1, [&] { return engine->handleSetDataSourceUri("file://x", -1, 1, 1); }},
        {2, [&] { return engine->handleSetDataOut(std::make_shared<FakeDataOut>(), 0, key); }},
        {4, [&] { return engine->handleSetRepeat(1, 1); }},
        {5, [&] { return engine->handleSetPlayMode(1, 1); }},
        {7, [&] { return engine->handleSetRenderBindings(1, {{5, 55}}); }},
        {8, [&] { return engine->handleSetSyncMode(3, 1); }},
        {9, [&] { return engine->handleSetReadyRule(2, 1); }},
        {10, [&] { return engine->handleSetPlayRateRule(true, nullptr, 1); }},
        {12, [&] { return engine->handleSetEncodeTarget({}, 1); }},
        {13, [&] { return engine->handleSetPanorama({}, key); }},
        {15, [&] { return engine->handleSetAllowPlay(false, 1); }},
        {16, [&] { return engine->handleSetAudioProcess(true, 1, nullptr, key); }},
        {16, [&] { return engine->handleSetAudioProcessParams(1, 2, key); }},
        {18, [&] { return engine->handlePause(11, 1); }},
        {19, [&] { return engine->handleResume(11, 1); }},
        {20, [&] { return engine->handleSetVolume(0.5f, 11, 1); }},
        {21, [&] { return engine->handleSetRenderVolume(0.5f, 11, 1); }},
        {22, [&] { return engine->handleSetAudioExcluded(true, 1); }},
        {23, [&] { return engine->handleStopRecord(11, 1); }},
        {24, [&] { return engine->handleSnapshot(nullptr, 11, 1); }},
        {25, [&] { return engine->handleCaptureFrame(nullptr, 0, 11, 1); }},
        {26, [&] { return engine->handleChangePlayOptions(PlayOptions{}, 1); }},
        {27, [&] { return engine->handleChangeResolution(1, 1); }},
        {28, [&] { return engine->handleChangeChannel({1}, {2}, 1); }},
        {29, [&] { return engine->handleSetFakeSlice(true, 1); }},
        {30, [&] { return engine->handleSwitchConnection(11); }},
        {32, [&] { return engine->handleSetPlayRange({}, 1); }},
        {33, [&] { return engine->handleSetFrameQueueSize(4, 1); }},
        {34, [&] { return engine->handleStartMultiSnapshot(nullptr, 1); }},
        {35, [&] { return engine->handleStopMultiSnapshot(1); }},
        {36, [&] { return engine->handleSetEncodeFrameQueueSize(4, 1); }},
        {37, [&] { return engine->handleSetAuxRenderBindings(1, {{5, 55}}); }},
        {38, [&] { return engine->handleUpdateLifeTime(1); }},
        {39, [&] { return engine->handleSetAudioDataCallback(nullptr, {1, 1}); }},
    };
    for (const auto& [id, call] : rows) {
        SCOPED_TRACE(id);
        EXPECT_EQ(call(), Engine::kDefer);
        EXPECT_TRUE(source->calls.empty());
        EXPECT_TRUE(reports.take().empty());
        EXPECT_TRUE(engine->takeStages().empty());
    }
    EXPECT_EQ(instance(1).playMode, 0);
    EXPECT_FALSE(instance(1).hasPlayRange);
    EXPECT_EQ(instance(1).renderBindings, (MediaInstance::Bindings{{1, 11}}));
    EXPECT_EQ(instance(1).videoQueueSize, 5);
}

TEST_F(EngineMessages, SourceAndOutputSetUp) {
    // 0: without a source the instance stops.
    {
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleSetDataSource(nullptr, 1, 1), Engine::kFailed);
        EXPECT_NE(log.take().find("Setup datasource failed, with empty datasource"), std::string::npos);
        EXPECT_TRUE(instance(1).stopping);
    }
    // 2: no data out; a playing instance only hears of the failed record.
    playing(2, {{1, 21}});
    EXPECT_EQ(engine->handleSetDataOut(nullptr, 0, {2, 1, 21}), Engine::kFailed);
    EXPECT_EQ(reports.take(), (Strings{"record 0/-600801/ {2,1,21}"}));
    EXPECT_FALSE(instance(2).stopping);
    engine->getInstance(3);
    EXPECT_EQ(engine->handleSetDataOut(nullptr, 0, {3, -1, 0}), Engine::kFailed);
    EXPECT_TRUE(instance(3).stopping);
    EXPECT_EQ(instance(3).errorCode, 0);
    // 2 with an output: attached to the program of the handle, or to every data id.
    EXPECT_EQ(engine->handleSetDataOut(std::make_shared<FakeDataOut>(), 0, {2, 1, 21}), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"record 1/0/file:///tmp/r.mp4 {2,1,21}"}));
    {
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleSetDataOut(std::make_shared<FakeDataOut>(), 0, {2, 1, 21}), Engine::kFailed);
        EXPECT_NE(log.take().find("already set dataout dataID:2, programID:1"), std::string::npos);
    }
    EXPECT_EQ(engine->handleSetDataOut(std::make_shared<FakeDataOut>(), 0, {-2, -1, 0}), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"record 1/0/file:///tmp/r.mp4 {-2,-1,0}"}));
    EXPECT_EQ(engine->handleSetDataOut(std::make_shared<FakeDataOut>(), 0, {-2, -1, 0}), Engine::kFailed);
    // 3: a URI no output is made from, and a file URI.
    {
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleSetDataOutUri("rtsp://h/x", -1, 0, {2, 1, 21}), Engine::kFailed);
        const std::string text = log.take();
        EXPECT_NE(text.find("unsupport dataout uri:rtsp://h/x"), std::string::npos) << text;
        EXPECT_NE(text.find("Setup dataout failed:rtsp://h/x"), std::string::npos) << text;
        EXPECT_EQ(reports.take(), (Strings{"record 0/-600828/ {2,1,21}"}));
    }
    engine->handleStopRecord(0, -2);
    reports.take();
    playing(5, {{1, 51}});
    EXPECT_EQ(engine->handleSetDataOutUri("file:///tmp/x.mp4", -1, 0, {5, 1, 51}), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"record 1/0/file:///tmp/x.mp4 {5,1,51}"}));
    engine->getInstance(4);
    EXPECT_EQ(engine->handleSetDataOutUri("x.mp4", -1, 0, {4, -1, 0}), Engine::kFailed);
    EXPECT_EQ(instance(4).errorCode, -600828);
    EXPECT_TRUE(instance(4).stopping);
}

TEST_F(EngineMessages, SettingsMessages) {
    auto source = playing(1, {{1, 11}, {2, 12}});
    // 4
    EXPECT_EQ(engine->handleSetRepeat(1, 1), Engine::kContinue);
    EXPECT_EQ(source->calls, (Strings{"repeat 1"}));
    // 5
    EXPECT_EQ(engine->handleSetPlayMode(1, 1), Engine::kContinue);
    EXPECT_EQ((std::vector<int>{instance(1).shortageMs, instance(1).normalMs, instance(1).overflowMs}),
              (std::vector<int>{30, 500, 1000}));
    engine->handleSetPlayMode(2, 1);
    EXPECT_EQ((std::vector<int>{instance(1).playMode, instance(1).shortageMs, instance(1).normalMs,
                                instance(1).overflowMs}),
              (std::vector<int>{2, 30, 500, 2147483647}));
    // 6 and 11 are engine-wide: no instance.
    EXPECT_EQ(engine->handleSetDecodeMode(1), Engine::kContinue);
    EXPECT_EQ(engine->decodeMode(), 1);
    EXPECT_EQ(engine->handleSetAudioHandle({-1, -1, 77}), Engine::kContinue);
    EXPECT_TRUE(engine->audioFocusSet());
    EXPECT_EQ(engine->audioFocus().pRenderHandle, 77);
    EXPECT_EQ(engine->instances().size(), 1u);
    // 7, 37
    engine->handleSetRenderBindings(1, {{9, 99}});
    EXPECT_EQ(instance(1).renderBindings, (MediaInstance::Bindings{{9, 99}}));
    engine->handleSetRenderBindings(1, instance(1).renderBindings);  // the same map: unchanged
    EXPECT_EQ(instance(1).renderBindings, (MediaInstance::Bindings{{9, 99}}));
    engine->handleSetAuxRenderBindings(1, {{3, 33}});
    EXPECT_EQ(instance(1).auxBindings, (MediaInstance::Bindings{{3, 33}}));
    engine->handleSetRenderBindings(1, {{1, 11}, {2, 12}});
    // 8, 9, 22, 33, 36
    engine->handleSetSyncMode(4, 1);
    engine->handleSetReadyRule(2, 1);
    engine->handleSetAudioExcluded(true, 1);
    engine->handleSetFrameQueueSize(3, 1);
    engine->handleSetEncodeFrameQueueSize(3, 1);
    EXPECT_EQ(instance(1).avSyncMode, 4);
    EXPECT_EQ(instance(1).startRule, 2);
    EXPECT_EQ(instance(1).programFlag, 1);
    EXPECT_EQ(instance(1).videoQueueSize, 8);
    EXPECT_EQ(instance(1).sequenceTaskLimit, 4);
    // 10
    engine->takeStages();
    auto rule = std::make_shared<kmedia::player::PlayRateRule>();
    rule->intervalMs = 3000;
    EXPECT_EQ(engine->handleSetPlayRateRule(true, rule, 1), Engine::kContinue);
    EXPECT_EQ(instance(1).renderParams.intervalMs, 3000);
    Strings stages = engine->takeStages();
    std::sort(stages.begin(), stages.end());
    EXPECT_EQ(stages, (Strings{"avSyncParams 11 3000", "avSyncParams 12 3000", "enableAvSync 11 1",
                               "enableAvSync 12 1"}));
    engine->handleSetPlayRateRule(false, nullptr, 1);
    stages = engine->takeStages();
    std::sort(stages.begin(), stages.end());
    EXPECT_EQ(stages, (Strings{"enableAvSync 11 0", "enableAvSync 12 0"}));
    EXPECT_FALSE(instance(1).renderParamsOn);
    // 12, 14
    kmedia::player::SpliceConfig target;
    target.values[0] = 100;
    target.values[5] = 200;
    target.values[2] = 720;
    engine->handleSetEncodeTarget(target, 1);
    EXPECT_EQ(engine->spliceConfig().values[2], 720);
    // 15
    instance(1).getProgram(1, false)->ready = true;
    EXPECT_EQ(engine->handleSetAllowPlay(true, 1), Engine::kContinue);
    EXPECT_EQ(engine->takeStages(), (Strings{"startRender 1"}));
    engine->handleSetAllowPlay(false, 1);
    EXPECT_EQ(instance(1).allowPlay, 0);
    engine->getInstance(5)->mode = kmedia::player::kModeDecodeOnly;
    engine->handleSetAllowPlay(false, 5);
    EXPECT_EQ(instance(5).allowPlay, 1);  // only a playing instance
    // 28, 38, 30
    source->calls.clear();
    EXPECT_EQ(engine->handleChangeChannel({1, 2}, {3}, 1), Engine::kContinue);
    EXPECT_EQ(engine->handleUpdateLifeTime(1), Engine::kContinue);
    EXPECT_EQ(engine->handleSwitchConnection(12), Engine::kContinue);
    EXPECT_EQ(source->calls, (Strings{"channels 2,1", "lifetime", "relay"}));
    EXPECT_EQ(engine->handleSwitchConnection(4040), Engine::kContinue);
    EXPECT_NE(engine->findInstance(-1), nullptr);  // an unbound handle reaches data id -1
    // 29, 39: no encode stage.
    halvo::test::LogCapture log;
    EXPECT_EQ(engine->handleSetFakeSlice(true, 1), Engine::kContinue);
    EXPECT_EQ(engine->handleSetAudioDataCallback(nullptr, {1, 1}), Engine::kContinue);
    const std::string text = log.take();
    EXPECT_NE(text.find("set encode fake slice failed, no Encode"), std::string::npos);
    EXPECT_NE(text.find("set audio frequency DataCb failed, no Encode"), std::string::npos);
    // 14 builds its splice processor and 13 its panorama processor.
    kmedia::player::SpliceConfig splice;
    splice.values[0] = 101;
    splice.values[5] = 201;
    splice.values[2] = 1080;
    source->calls.clear();
    EXPECT_EQ(engine->handleSetVideoSplice(2, splice), Engine::kContinue);
    EXPECT_EQ(engine->spliceConfig().values[0], 101);
    EXPECT_EQ(engine->spliceConfig().values[5], 201);
    EXPECT_EQ(engine->spliceConfig().values[2], 720);  // the rest stays
    EXPECT_EQ(source->calls, (Strings{"splice 1"}));
    EXPECT_EQ(instance(1).errorCode, 0);
    EXPECT_EQ(engine->handleSetPanorama({}, {1, 1, 0}), Engine::kContinue);
    EXPECT_EQ(instance(1).errorCode, 0);
}

TEST_F(EngineMessages, PlayStartsMatchingInstancesOnly) {
    EXPECT_EQ(engine->handlePlay(PlayParams{}, 3), Engine::kContinue);
    EXPECT_TRUE(engine->instances().empty());
    EXPECT_TRUE(engine->timers().empty());
    auto a = playing(1);
    auto b = playing(2);
    b->stopResult = -1;
    engine->handleStop(2, true);  // stopping instances start too
    reports.take();
    PlayParams params;
    params.flag = 1;
    params.speedNum = 2;
    params.speedDen = 1;
    EXPECT_EQ(engine->handlePlay(params, -2), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"media 2/0 {1,-1,0}", "media 2/0 {2,-1,0}"}));
    EXPECT_EQ(a->calls, (Strings{"play 1"}));
    EXPECT_EQ(b->calls, (Strings{"stop", "play 1"}));
    EXPECT_EQ(instance(1).playFlag, 1);
    EXPECT_EQ(instance(1).playState, 2);
    EXPECT_EQ(instance(1).speedNum, 2);
    ASSERT_EQ(engine->timers().size(), 1u);
    EXPECT_EQ(engine->timers()[0].id, 1);
    const int64_t armed = engine->timers()[0].lastFireMs;
    engine->clockMs += 500;
    engine->handlePlay(PlayParams{}, 1);  // the timer is not restarted
    EXPECT_EQ(engine->timers()[0].lastFireMs, armed);
    EXPECT_EQ(instance(1).playFlag, 0);
    EXPECT_EQ(engine->takeStages(), (Strings{"speed 2/1", "speed 2/1"}));
}

// A range given before the play is what a play without times of its own
// hands the source; a play that names times keeps them.
TEST_F(EngineMessages, APlayRangeIsPlayedByAPlayWithoutTimes) {
    struct Case {
        const char* name;
        bool setRange;
        int64_t rangeStart, rangeEnd;
        int64_t playStart, playEnd;
        int64_t playedStart, playedEnd;
    } cases[] = {
        {"no range", false, 0, 0, -1, -1, -1, -1},
        {"from 4 s", true, 4000, -1, -1, -1, 4000, -1},
        {"4 s to 9 s", true, 4000, 9000, -1, -1, 4000, 9000},
        {"the play's own start", true, 4000, 9000, 1000, -1, 1000, -1},
        {"the play's own end", true, 4000, 9000, -1, 2000, -1, 2000},
    };
    int32_t dataId = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto source = playing(++dataId);
        if (c.setRange) {
            kmedia::player::PlayRange range;
            range.startTime = c.rangeStart;
            range.endTime = c.rangeEnd;
            EXPECT_EQ(engine->handleSetPlayRange(range, dataId), Engine::kContinue);
            EXPECT_EQ(instance(dataId).playRange.kind, 3);
        }
        PlayParams params;
        params.startTime = c.playStart;
        params.endTime = c.playEnd;
        engine->handlePlay(params, dataId);
        EXPECT_EQ(source->playParams.startTime, c.playedStart);
        EXPECT_EQ(source->playParams.endTime, c.playedEnd);
    }
}

TEST_F(EngineMessages, PauseAndResumeOfOneProgramOrTheWholeInstance) {
    auto source = playing(1, {{1, 11}, {2, 12}});
    for (auto& [id, program] : instance(1).programs) program->state = 2;
    engine->takeStages();
    // An unbound handle changes nothing.
    EXPECT_EQ(engine->handlePause(99, 1), Engine::kContinue);
    EXPECT_TRUE(reports.take().empty());
    // One of two playing programs: only its render pauses.
    EXPECT_EQ(engine->handlePause(11, 1), Engine::kContinue);
    EXPECT_EQ(engine->takeStages(), (Strings{"setMode 11 3"}));
    EXPECT_EQ(reports.take(), (Strings{"program 3/0 {1,1,11}"}));
    EXPECT_TRUE(source->calls.empty());
    EXPECT_EQ(instance(1).getProgram(1, false)->state, 3);
    // Resuming it: the other still played, so the source was never paused.
    EXPECT_EQ(engine->handleResume(11, 1), Engine::kContinue);
    EXPECT_EQ(engine->takeStages(), (Strings{"resetAvSync 11", "setMode 11 1"}));
    EXPECT_EQ(reports.take(), (Strings{"program 2/0 {1,1,11}"}));
    EXPECT_TRUE(source->calls.empty());
    // Both paused: the second pause pauses the instance.
    engine->handlePause(11, 1);
    engine->handlePause(12, 1);
    EXPECT_EQ(source->calls, (Strings{"pause"}));
    EXPECT_EQ(instance(1).playState, 3);
    EXPECT_EQ(reports.take(), (Strings{"program 3/0 {1,1,11}", "program 3/0 {1,2,12}", "media 3/0 {1,-1,0}"}));
    EXPECT_EQ(engine->takeStages(), (Strings{"setMode 11 3", "resetAvSync 12", "setMode 12 2"}));
    engine->handleResume(12, 1);
    EXPECT_EQ(source->calls, (Strings{"pause", "resume"}));
    EXPECT_EQ(reports.take(), (Strings{"program 2/0 {1,2,12}", "media 2/0 {1,-1,0}"}));
    // Live play never pauses the source.
    engine->handleSetPlayMode(1, 1);
    engine->handlePause(11, 1);
    engine->handlePause(12, 1);
    EXPECT_EQ(source->calls, (Strings{"pause", "resume"}));
}

// A program paused before it was ready stays paused when its buffers fill,
// found ready by the buffering or by play being allowed; its resume plays it.
TEST_F(EngineMessages, APausedProgramStaysPausedWhenItsBuffersFill) {
    struct Row {
        const char* name;
        int32_t state;   // before the pause
        bool ready;      // its buffers held enough already
        bool allowPlay;  // false: play is allowed only after the pause
        bool bySource;   // paused and resumed by its source (status 5 and 4)
    };
    const Row rows[] = {
        {"loading", 1, false, true, false},
        {"after a shortage pause", 2, false, true, false},
        {"ready while play was held back", 1, true, false, false},
        {"paused by its source while loading", 1, false, true, true},
    };
    auto plays = [](const Strings& stages) {
        return std::count(stages.begin(), stages.end(), "startRender 1") +
                   std::count(stages.begin(), stages.end(), "setMode 11 1") > 0;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<TestEngine>(&reports);
        playing(1, {{1, 11}});
        MediaProgram& program = *instance(1).getProgram(1, false);
        program.mediaInfo.videoCodec = 100;
        program.state = row.state;
        program.ready = row.ready;
        instance(1).allowPlay = row.allowPlay;
        if (row.bySource) {
            engine->onSourceStatus(1, 1, 5, 0);
        } else {
            engine->handlePause(11, 1);
        }
        const int32_t paused = row.bySource ? 4 : 3;
        engine->takeStages();
        // Frames already on their way arrive: the program is ready.
        ASSERT_TRUE(putPicture(*program.frameQueue(false, true), 10, AV_PIX_FMT_YUV420P, 32, 16));
        engine->runOnce();
        if (!row.allowPlay) engine->handleSetAllowPlay(true, 1);
        EXPECT_FALSE(plays(engine->takeStages()));
        EXPECT_EQ(program.state, paused);
        if (row.bySource) {
            engine->onSourceStatus(1, 1, 4, 0);
        } else {
            engine->handleResume(11, 1);
        }
        EXPECT_EQ(program.state, 2);
        engine->runOnce();
        const Strings stages = engine->takeStages();
        EXPECT_NE(std::find(stages.begin(), stages.end(), "startRender 1"), stages.end());
        EXPECT_EQ(program.state, 2);
    }
}

// A program its source reports failed no longer plays: a pause of the other
// one pauses the source, and the end of a seek's flush resumes it.
TEST_F(EngineMessages, AFailedProgramNoLongerCountsAsPlaying) {
    struct Row {
        int32_t status;
        const char* report;
    };
    const Row rows[] = {{6, "program 0/-600712 {1,2,12}"}, {7, "program 0/-600715 {1,2,12}"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        engine = std::make_shared<TestEngine>(&reports);
        auto source = playing(1, {{1, 11}, {2, 12}});
        for (auto& [id, program] : instance(1).programs) program->state = 2;
        engine->onSourceStatus(1, 2, row.status, 0);
        EXPECT_EQ(reports.take(), (Strings{row.report}));
        EXPECT_EQ(instance(1).getProgram(2, false)->state, 0);
        engine->handlePause(11, 1);
        EXPECT_EQ(source->calls, (Strings{"pause"}));
        EXPECT_EQ(reports.take(), (Strings{"program 3/0 {1,1,11}", "media 3/0 {1,-1,0}"}));
        // A seek while paused: every other stage has flushed already.
        instance(1).renderFlushing = true;
        instance(1).stateFlags = kmedia::player::kStageAll & ~kmedia::player::kStageSource;
        source->calls.clear();
        engine->handleChangePlayOptions(PlayOptions{}, 1);
        EXPECT_EQ(source->calls, (Strings{"options", "resume"}));
        EXPECT_EQ(reports.take(), (Strings{"program 2/0 {1,1,11}", "media 2/0 {1,-1,0}"}));
    }
}

// A source may report on a program before the engine has set it up (its
// media not yet known): the owner still hears of it, with the window bound
// to that program, and only a program that exists changes its state.
TEST_F(EngineMessages, ProgramStatusesReachTheOwnerBeforeTheProgramIsSetUp) {
    struct Row {
        int32_t status;
        int32_t programId;
        const char* report;
        int32_t stateAfter;  // of the program 1 that exists; -1: it is not addressed
    };
    const Row rows[] = {
        {4, 2, "program 2/0 {1,2,12}", -1},      {5, 2, "program 4/0 {1,2,12}", -1},
        {6, 2, "program 0/-600712 {1,2,12}", -1}, {7, 2, "program 0/-600715 {1,2,12}", -1},
        {5, 3, "program 4/0 {1,3,0}", -1},        {5, 1, "program 4/0 {1,1,11}", 4},
        {4, 1, "program 2/0 {1,1,11}", 2},        {7, 1, "program 0/-600715 {1,1,11}", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.status) + " for program " + std::to_string(row.programId));
        engine = std::make_shared<TestEngine>(&reports);
        playing(1, {{1, 11}});
        instance(1).renderBindings[2] = 12;  // bound, but its media not announced yet
        instance(1).getProgram(1, false)->state = 1;
        engine->onSourceStatus(1, row.programId, row.status, 0);
        EXPECT_EQ(reports.take(), (Strings{row.report}));
        EXPECT_EQ(instance(1).getProgram(2, false), nullptr) << "a report makes no program";
        EXPECT_EQ(instance(1).getProgram(3, false), nullptr);
        EXPECT_EQ(instance(1).getProgram(1, false)->state, row.stateAfter < 0 ? 1 : row.stateAfter);
    }

    // A window waiting for the stream's first program hears of a program
    // not set up yet, and stays waiting: the report takes no binding.
    engine = std::make_shared<TestEngine>(&reports);
    playing(1, {{1, 11}});
    instance(1).renderBindings[-1] = 13;
    engine->onSourceStatus(1, 4, 5, 0);
    EXPECT_EQ(reports.take(), (Strings{"program 4/0 {1,4,13}"}));
    EXPECT_EQ(instance(1).renderBindings.count(4), 0u);
    ASSERT_EQ(instance(1).renderBindings.count(-1), 1u);
    EXPECT_EQ(instance(1).renderBindings.at(-1), 13);
}

// The parameter form of the audio-processing message reaches the running
// suppressor of the window's program: the motor's status switches its
// automatic schedule.
TEST_F(EngineMessages, ProcessorParametersReachTheProcessorOfTheProgram) {
    playing(1, {{1, 11}});
    ASSERT_EQ(engine->handleSetAudioProcess(true, kmedia::avprocess::Processor::kAudioNS, nullptr, {1, 1, 11}),
              Engine::kContinue);
    ProcessContext* context = engine->findProcessContext({1, 1});
    ASSERT_NE(context, nullptr);
    auto suppressor = [&]() -> kmedia::avprocess::AudioNS* {
        for (const auto& p : context->pending(ProcessContext::kAudio)) {
            if (p->type() == kmedia::avprocess::Processor::kAudioNS) {
                return dynamic_cast<kmedia::avprocess::AudioNS*>(p.get());
            }
        }
        const auto& manager = context->manager(ProcessContext::kAudio);
        auto running = manager ? manager->findProcessor(kmedia::avprocess::Processor::kAudioNS) : nullptr;
        return dynamic_cast<kmedia::avprocess::AudioNS*>(running.get());
    };
    ASSERT_NE(suppressor(), nullptr);
    ASSERT_EQ(suppressor()->autoSchedule(), -1);
    struct Row {
        const char* name;
        int64_t type, value;
        MediaID key;
        int32_t schedule;  // the suppressor's afterwards
    };
    const Row rows[] = {
        {"motor idle, by window", 1, 1, {1, -1, 11}, 1},
        {"motor moving, by window", 1, 0, {1, -1, 11}, 0},
        {"motor idle, by program", 1, 1, {1, 1, 0}, 1},
        {"an unbound window has no processing", 1, 0, {1, -1, 99}, 1},
        {"another data id has no processing", 1, 0, {2, -1, 11}, 1},
        {"a processor the program does not run", 6, 0, {1, -1, 11}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(engine->handleSetAudioProcessParams(row.type, row.value, row.key), Engine::kContinue);
        EXPECT_EQ(suppressor()->autoSchedule(), row.schedule);
    }
}

// A seek or a stream switch flushes the processing chains too: the frames
// of before still queued in a chain are dropped, and the flush ends only
// once the chain has reported its own flush.
TEST_F(EngineMessages, AFlushEmptiesTheProcessingChainsAndWaitsForThem) {
    struct Row {
        const char* name;
        std::function<Engine::Error(Engine&)> flush;
    };
    const Row rows[] = {
        {"play options", [](Engine& e) { return e.handleChangePlayOptions(PlayOptions{}, 1); }},
        {"stream switch", [](Engine& e) { return e.handleChangeResolution(1, 1); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<FlushingEngine>(&reports);
        auto source = playing(1);
        instance(1).getProgram(1, true);  // no window, no decoder: those stages flush at once
        ProcessContext* context = engine->setupProcessContext({1, 1});
        ASSERT_NE(context, nullptr);
        halvo::test::avprocess::Journal journal;
        // It takes no frame while the test runs: what is queued stays queued.
        const std::vector<int32_t> holds(1000, kmedia::avprocess::Processor::kNeedsInput);
        ASSERT_EQ(context->addProcessor(std::make_shared<halvo::test::avprocess::ScriptedVideo>(10, &journal, holds)),
                  0);
        auto decoded = std::make_shared<kmedia::FrameQueue>(8);
        context->setInputs(ProcessContext::kVideo, {decoded});
        context->activatePending(ProcessContext::kVideo);
        ASSERT_TRUE(context->isRunning(ProcessContext::kVideo));
        for (int64_t pts = 0; pts < 3; ++pts) {
            ASSERT_TRUE(halvo::test::avprocess::pushPicture(*decoded, 32, 16, pts * 3600));
        }
        source->calls.clear();
        EXPECT_EQ(row.flush(*engine), Engine::kEndPass);
        EXPECT_TRUE(instance(1).renderFlushing) << "finished before the chain flushed";
        EXPECT_FALSE(instance(1).stateFlags & kmedia::player::kStageProcess);
        halvo::test::LogCapture log;
        ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
            engine->runOnce();
            return !instance(1).renderFlushing;
        }));
        const std::string lines = log.take();
        const size_t flushed = lines.find("process[1][1] flushed:");
        EXPECT_NE(flushed, std::string::npos) << lines;
        EXPECT_LT(flushed, lines.find("Flush[1] finished")) << lines;
        EXPECT_EQ(decoded->size(), 0) << "frames of before the flush still queued";
        const Strings notes = journal.take();
        EXPECT_NE(std::find(notes.begin(), notes.end(), "10 flush"), notes.end());
        EXPECT_EQ(source->calls.back(), "resume");
        EXPECT_FALSE(context->audioDone || context->videoDone) << "a later drain must wait for the chain again";
    }
}

// The splice context is shared by every instance. One instance draining
// and another flushing: the splice goes on for the flushing one, whose
// decoders only emptied and decode again after the seek, and the drain
// ends only once the splice itself has answered its stop. Rows: the
// drain asked again while the other flushes; the other's flush beginning
// only after the splice's stop was asked.
TEST_F(EngineMessages, AFlushLeavesTheSpliceThatAnotherInstanceDrains) {
    using kmedia::player::kStageProcess;
    struct Row {
        const char* name;
        bool flushFirst;  // else the flushing instance has no program until the stop was asked
    };
    const Row rows[] = {
        {"drain asked again during the flush", true},
        {"flush after the stop was asked", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<FlushingEngine>(&reports);
        playing(1);
        playing(2);
        // No window, no decoder: those stages flush and drain at once.
        if (row.flushFirst) instance(1).getProgram(1, true);
        instance(2).getProgram(1, true);
        ProcessContext* splice = engine->setupProcessContext({kmedia::player::kAllDataIds, 0});
        ASSERT_NE(splice, nullptr);
        splice->spliceMode = 1;
        halvo::test::avprocess::Journal journal;
        auto video = std::make_shared<halvo::test::avprocess::ScriptedVideo>(10, &journal);
        auto stopAsked = [&] {
            std::lock_guard<std::mutex> lock(journal.mutex);
            return std::find(journal.lines.begin(), journal.lines.end(), "10 finishInput") != journal.lines.end();
        };
        // The splice holds its stop until the test lets it end.
        std::atomic<bool> release{false};
        video->onProcess = [&] {
            if (stopAsked()) halvo::test::avprocess::waitUntil([&] { return release.load(); });
        };
        ASSERT_EQ(splice->addProcessor(video), 0);
        auto decoded = std::make_shared<kmedia::FrameQueue>(8);
        splice->setInputs(ProcessContext::kVideo, {decoded});
        splice->activatePending(ProcessContext::kVideo);
        ASSERT_TRUE(splice->isRunning(ProcessContext::kVideo));

        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleStop(2, false), Engine::kEndPass);
        ASSERT_TRUE(instance(2).draining);
        if (row.flushFirst) {
            EXPECT_FALSE(instance(2).stateFlags & kStageProcess) << "the splice still serves instance 1";
            EXPECT_EQ(engine->handleChangePlayOptions(PlayOptions{}, 1), Engine::kEndPass);
            // Instance 1's decoding is flushed, not finished.
            EXPECT_EQ(engine->handleStop(2, false), Engine::kEndPass);
            ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
                engine->runOnce();
                return !instance(1).renderFlushing;
            })) << "the flush did not finish";
            EXPECT_FALSE(stopAsked()) << "the splice was stopped while instance 1 flushed";
            EXPECT_FALSE(splice->stopping);
            EXPECT_FALSE(instance(2).stateFlags & kStageProcess) << "drain ended before the splice stopped";
            // Instance 1 ends too: the last one to finish decoding stops the splice.
            EXPECT_EQ(engine->handleStop(1, false), Engine::kEndPass);
        } else {
            ASSERT_TRUE(splice->stopping);
            instance(1).getProgram(1, true);
            EXPECT_EQ(engine->handleChangePlayOptions(PlayOptions{}, 1), Engine::kEndPass);
            ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
                engine->runOnce();
                return !instance(1).renderFlushing;
            })) << "the flush did not finish";
            EXPECT_TRUE(splice->stopping) << "the flush called off the other instance's drain";
        }
        EXPECT_FALSE(instance(2).stateFlags & kStageProcess) << "drain ended before the splice stopped";
        EXPECT_TRUE(instance(2).draining);
        release = true;
        ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
            engine->runOnce();
            return engine->findInstance(2) == nullptr;
        })) << "the drain never ended: " << log.take();
        const std::string lines = log.take();
        const size_t finished = lines.find("MediaProcessFinish[-2]");
        EXPECT_NE(finished, std::string::npos) << lines;
        EXPECT_LT(finished, lines.find("av process ready[2]")) << lines;
        EXPECT_TRUE(stopAsked());
        engine->handleStop(1, true);
        engine->runOnce();
    }
}

TEST_F(EngineMessages, VolumeRecordStopAndPictureRequests) {
    playing(1, {{1, 11}});
    engine->takeStages();
    EXPECT_EQ(engine->handleSetVolume(0.25f, 11, 1), Engine::kContinue);
    EXPECT_FLOAT_EQ(instance(1).getProgram(1, false)->volume, 0.25f);
    EXPECT_EQ(engine->takeStages(), (Strings{"setVolume 11 25"}));
    EXPECT_EQ(reports.take(), (Strings{"volume 25 {1,1,11}"}));
    EXPECT_EQ(engine->handleSetRenderVolume(0.5f, 11, 1), Engine::kContinue);
    EXPECT_EQ(engine->takeStages(), (Strings{"setVolume 11 50"}));
    EXPECT_TRUE(reports.take().empty());
    {
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleStopRecord(11, 1), Engine::kContinue);
        EXPECT_NE(log.take().find("RecordStop failed, not found target dataout"), std::string::npos);
    }
    // Nothing shown yet: the snapshot fails at once, the capture is only logged.
    auto request = std::make_shared<kmedia::player::SnapshotRequest>();
    request->path = "/nonexistent/picture.jpg";
    EXPECT_EQ(engine->handleSnapshot(request, 11, 1), Engine::kContinue);
    EXPECT_EQ(engine->handleCaptureFrame(nullptr, 0, 11, 1), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/-600801 {1,1,11}"}));
    EXPECT_EQ(engine->handleStartMultiSnapshot(nullptr, 1), Engine::kContinue);
    EXPECT_EQ(engine->handleStopMultiSnapshot(1), Engine::kContinue);
    EXPECT_EQ(reports.take(), (Strings{"sequence 0 {1,-1,0}"}));
}

// A played window's recording that fails is stopped on the next pass. A
// stop of that window asked for in the pass of the failure comes first and
// reports the failure, not what stopping the ended output again answers; the
// failure's stop then reports nothing more, and leaves a new recording of
// the window asked for meanwhile.
TEST_F(EngineMessages, AFailedRecordingsStopEndsThatRecordingOnly) {
    struct Case {
        const char* name;
        bool stopped;   // the user stopped the recording in the failure's pass
        bool replaced;  // and recorded the window again
    };
    const Case cases[] = {{"nothing asked meanwhile", false, false},
                          {"stopped meanwhile", true, false},
                          {"stopped and recorded again meanwhile", true, true}};
    const int32_t failures[] = {kmedia::player::Mux::kErrorWrite, kmedia::player::DataOutFile::kErrorRawDiskFull};
    for (const Case& c : cases) {
        for (const int32_t failure : failures) {
            SCOPED_TRACE(std::string(c.name) + ", failure " + std::to_string(failure));
            engine = std::make_shared<TestEngine>(&reports);
            playing(1, {{1, 11}});
            auto failing = std::make_shared<FakeDataOut>();
            ASSERT_EQ(engine->handleSetDataOut(failing, 0, {1, -1, 11}), Engine::kContinue);
            reports.take();
            engine->onDataOutFinished(1, 1, failure);
            const Strings failed{"record 0/" + std::to_string(failure) + "/file:///tmp/r.mp4 {1,1,11}"};
            auto next = std::make_shared<FakeDataOut>();
            if (c.stopped) {
                EXPECT_EQ(engine->handleStopRecord(11, 1), Engine::kContinue);
                EXPECT_EQ(reports.take(), failed);
            }
            if (c.replaced) {
                ASSERT_EQ(engine->handleSetDataOut(next, 0, {1, -1, 11}), Engine::kContinue);
                reports.take();
            }
            engine->runOnce();
            kmedia::player::DataOutProgram* output = engine->findDataOutProgram({1, 1});
            if (c.replaced) {
                ASSERT_NE(output, nullptr) << "the new recording was stopped";
                EXPECT_EQ(output->dataOut, next);
            } else {
                EXPECT_TRUE(output == nullptr || !output->dataOut);
            }
            EXPECT_EQ(reports.take(), c.stopped ? Strings{} : failed);
        }
    }
}

TEST_F(EngineMessages, ChangePlayOptionsAndResolutionEndThePass) {
    auto source = playing(1, {{1, 11}});
    engine->takeStages();
    PlayOptions options;
    options.speedNum = 4;
    options.speedDen = 1;
    EXPECT_EQ(engine->handleChangePlayOptions(options, 1), Engine::kEndPass);
    EXPECT_EQ(engine->takeStages(), (Strings{"speed 4/1", "flush"}));
    EXPECT_EQ(source->calls, (Strings{"options"}));
    EXPECT_EQ(instance(1).stateFlags, kmedia::player::kStageSource);  // the source took the new options
    EXPECT_EQ(engine->handleChangeResolution(2, 1), Engine::kEndPass);
    EXPECT_EQ(source->calls, (Strings{"options", "resolution 2"}));

    // While draining with a program whose decoding finished: dropped.
    source->stopResult = -1;
    engine->handleStop(1, false);
    instance(1).getProgram(1, false)->flags = kmedia::player::kStageDecode;
    source->calls.clear();
    engine->takeStages();
    halvo::test::LogCapture log;
    EXPECT_EQ(engine->handleChangePlayOptions(options, 1), Engine::kEndPass);
    EXPECT_NE(log.take().find("play finish soon ignore play options"), std::string::npos);
    EXPECT_TRUE(source->calls.empty());
    EXPECT_TRUE(engine->takeStages().empty());
    EXPECT_TRUE(instance(1).draining);
    // Without such a program the drain is called off.
    instance(1).getProgram(1, false)->flags = 0;
    EXPECT_EQ(engine->handleChangePlayOptions(options, 1), Engine::kEndPass);
    EXPECT_FALSE(instance(1).draining);
}

// Away from normal speed the render has no audio queue and the decoder
// skips audio, so what the queue held then is older than the picture by the
// time normal speed comes back: the render gets the queue back empty. A
// source that plays faster itself leaves the render at normal speed. While
// the render that last read the queue is still held (speed came back before
// it was let go), it is the queue's reader: the engine leaves the queue to
// it rather than read it from a second thread.
TEST_F(EngineMessages, NormalSpeedGivesTheRenderItsAudioQueueBackEmpty) {
    struct Row {
        const char* name;
        bool renderHeld;
        const char* update;
        int32_t left;
    };
    const Row rows[] = {
        {"the render was let go", false, "update 11 audio 0", 0},
        {"the render is still held", true, "update 11 audio 3", 3},
    };
    engine->setRenderManager(&quietRender);
    playing(1, {{1, 11}})->takesSpeed = true;
    MediaProgram* program = instance(1).getProgram(1, false);
    program->mediaInfo.videoCodec = 100;
    program->mediaInfo.audioCodec = 200;
    const auto audio = program->frameQueue(true, true);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(holdFrames(*audio, 3));
        quietRender.audioHeld = row.renderHeld;
        engine->takeStages();
        PlayOptions options;
        options.speedNum = 4;
        options.speedDen = 1;
        engine->handleChangePlayOptions(options, 1);
        options.speedNum = 1;
        engine->handleChangePlayOptions(options, 1);
        EXPECT_EQ(quietRender.take(),
                  (Strings{"update 11 audio none", "speed 11 1.000000", row.update, "speed 11 1.000000"}));
        EXPECT_EQ(audio->size(), row.left);
        const Strings stages = engine->takeStages();
        EXPECT_NE(std::find(stages.begin(), stages.end(), "setVolume 11 100"), stages.end())
            << "the volume comes back";
    }
}

TEST_F(EngineMessages, StopDrainsOrStopsAtOnce) {
    auto a = playing(1);
    auto b = playing(2);
    instance(1).errorCode = -5;
    EXPECT_EQ(engine->handleStop(1, false), Engine::kEndPass);
    EXPECT_TRUE(instance(1).draining);
    EXPECT_EQ(instance(1).errorCode, 0);
    EXPECT_EQ(instance(1).stateFlags, kmedia::player::kStageAll);
    EXPECT_EQ(engine->handleStop(2, true), Engine::kEndPass);
    EXPECT_FALSE(instance(2).draining);  // an immediate stop never drains
    EXPECT_TRUE(instance(2).stopping);
    engine->runOnce();
    EXPECT_TRUE(engine->instances().empty());
    Strings lines = reports.take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "media 0/0 {1,-1,0}"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "media 0/0 {2,-1,0}"), 1);
    EXPECT_EQ(engine->handleStop(-2, false), Engine::kEndPass);  // no instance made
    EXPECT_TRUE(engine->instances().empty());
}

// A decoder that ends on its own while its instance plays normally is a
// fault of the play: the instance stops and ends with the decoder's end as
// its reason. During a drain the same call is only a drain step.
TEST_F(EngineMessages, ADecoderEndingWhileThePlayRunsStopsItWithThatReason) {
    struct Row {
        const char* name;
        bool draining;
        const char* endReport;
    };
    const Row rows[] = {
        {"plays normally", false, "media 0/-600829 {1,-1,0}"},
        {"drains", true, "media 0/0 {1,-1,0}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<TestEngine>(&reports);
        playing(1, {{1, 11}});
        if (row.draining) {
            EXPECT_EQ(engine->handleStop(1, false), Engine::kEndPass);
        }
        engine->onDecodeFinished(1, 1, 0);
        EXPECT_TRUE(instance(1).stopping || instance(1).draining);
        engine->runOnce();
        EXPECT_EQ(engine->findInstance(1), nullptr);
        const Strings reported = reports.take();
        EXPECT_EQ(std::count(reported.begin(), reported.end(), row.endReport), 1) << ::testing::PrintToString(reported);
    }
}

// A drain plays out what is queued whether the source stops at once or
// reports its stop later: the render, the processing and the outputs are
// asked at once, and the play ends as asked (0) once the source has
// stopped too.
TEST_F(EngineMessages, ADrainPlaysOutWhileItsSourceStops) {
    struct Row {
        const char* name;
        int32_t stopAnswer;
    };
    const Row rows[] = {
        {"source stops at once", 0},
        {"source reports its stop later", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<TestEngine>(&reports);
        auto source = playing(1, {{1, 11}});
        source->stopResult = row.stopAnswer;
        ASSERT_NE(engine->setupProcessContext({1, 1}), nullptr);
        engine->takeStages();
        halvo::test::LogCapture log;
        EXPECT_EQ(engine->handleStop(1, false), Engine::kEndPass);
        EXPECT_EQ(engine->takeStages(), (Strings{"setMode 11 5"}));
        const std::string lines = log.take();
        EXPECT_NE(lines.find("[1] send stop to DataSource"), std::string::npos) << lines;
        EXPECT_NE(lines.find("send stop until finish to process [1][-1]"), std::string::npos) << lines;
        EXPECT_NE(lines.find("Data out ready[1][-1]"), std::string::npos) << lines;
        if (row.stopAnswer == -1) {
            ASSERT_NO_FATAL_FAILURE(stayUntilTheSourceStops(1));
        }
        engine->runOnce();
        EXPECT_EQ(engine->findInstance(1), nullptr);
        const Strings reported = reports.take();
        EXPECT_EQ(std::count(reported.begin(), reported.end(), "media 0/0 {1,-1,0}"), 1);
    }
}

}  // namespace

namespace {

// An instance that a failure is stopping ends with that failure whatever
// stop its owner asks for meanwhile (a window closed as its device drops):
// one end report, carrying the failure, once the source has stopped.
TEST_F(EngineMessages, AStopAskedWhileAFailureStopsTheInstanceKeepsTheFailure) {
    constexpr int32_t kFailure = -600815;
    struct Row {
        const char* name;
        int32_t dataId;
        bool immediately;
    };
    const Row rows[] = {
        {"drain of the instance", 1, false},
        {"drain of every instance", -2, false},
        {"immediate stop", 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<TestEngine>(&reports);
        auto source = playing(1, {{1, 11}});
        source->stopResult = -1;  // its stop ends later
        engine->onSourceStatus(1, -1, 3, kFailure);
        ASSERT_TRUE(instance(1).stopping);
        EXPECT_EQ(engine->handleStop(row.dataId, row.immediately), Engine::kEndPass);
        ASSERT_NO_FATAL_FAILURE(stayUntilTheSourceStops(1));
        engine->runOnce();
        EXPECT_EQ(engine->findInstance(1), nullptr);
        const Strings reported = reports.take();
        EXPECT_EQ(std::count_if(reported.begin(), reported.end(),
                                [](const std::string& line) { return line.rfind("media 0/", 0) == 0; }),
                  1);
        EXPECT_EQ(std::count(reported.begin(), reported.end(), "media 0/-600815 {1,-1,0}"), 1);
    }
}

}  // namespace

namespace {

// A processing chain that fails ends the play with the processing error:
// while it plays, while it drains as asked, and also while it is already
// stopping, whatever that stop was for. A chain that ends without a fault
// changes nothing.
TEST_F(EngineMessages, AFailedProcessingChainEndsThePlayWithTheProcessingError) {
    enum Before { kNothing, kDrain, kStopNow, kSourceFailure };
    struct Row {
        const char* name;
        Before before;
        int32_t reason;
        const char* endReport;
    };
    const Row rows[] = {
        {"while it plays", kNothing, -5, "media 0/-600822 {1,-1,0}"},
        {"while it drains", kDrain, -5, "media 0/-600822 {1,-1,0}"},
        {"while it stops at once", kStopNow, -5, "media 0/-600822 {1,-1,0}"},
        {"while a source failure stops it", kSourceFailure, -5, "media 0/-600822 {1,-1,0}"},
        {"ends without a fault while it stops", kStopNow, 0, "media 0/0 {1,-1,0}"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        engine = std::make_shared<TestEngine>(&reports);
        auto source = playing(1, {{1, 11}});
        source->stopResult = -1;  // its stop ends later
        switch (row.before) {
            case kNothing:
                break;
            case kDrain:
                EXPECT_EQ(engine->handleStop(1, false), Engine::kEndPass);
                break;
            case kStopNow:
                EXPECT_EQ(engine->handleStop(1, true), Engine::kEndPass);
                break;
            case kSourceFailure:
                engine->onSourceStatus(1, -1, 3, -600815);
                break;
        }
        engine->onMediaProcessFinish(1, 1, row.reason);
        ASSERT_TRUE(instance(1).stopping || instance(1).draining);
        ASSERT_NO_FATAL_FAILURE(stayUntilTheSourceStops(1));
        engine->runOnce();
        EXPECT_EQ(engine->findInstance(1), nullptr);
        const Strings reported = reports.take();
        EXPECT_EQ(std::count_if(reported.begin(), reported.end(),
                                [](const std::string& line) { return line.rfind("media 0/", 0) == 0; }),
                  1);
        EXPECT_EQ(std::count(reported.begin(), reported.end(), row.endReport), 1) << ::testing::PrintToString(reported);
    }
}

}  // namespace

namespace {

// A played program of uncompressed pictures recorded with a new codec: the
// render keeps every picture its converter makes, and the encoder gets
// copies of them, stamped evenly at the recording's frame rate from one
// second on, whatever the source's own stamps. A copy the encoder has no
// room for is dropped; the picture on screen is not.
TEST_F(EngineMessages, APlayedRawProgramRecordedWithANewCodecKeepsEveryPictureOnScreen) {
    using kmedia::player::DataOutProgram;
    namespace codec = kmedia::player::codec;
    halvo::test::TempDir dir;
    kmedia::player::SpliceConfig target;
    target.values[0] = codec::kH264;
    target.values[3] = 25;
    ASSERT_EQ(engine->handleSetEncodeTarget(target, 1), Engine::kContinue);
    playing(1, {{1, 11}});
    kmedia::player::MediaInfo info;
    info.videoCodec = codec::kRawVideo;
    info.width = 64;
    info.height = 48;
    info.frameRate = 25;
    engine->onMediaChanged(1, 1, 1, &info);
    ProcessContext* context = engine->findProcessContext({1, 1});
    ASSERT_NE(context, nullptr);
    const std::shared_ptr<kmedia::FrameQueue> shown = context->outputQueue(ProcessContext::kVideo, false);
    ASSERT_NE(shown, nullptr);
    auto out = std::make_shared<kmedia::player::DataOutFile>("file://" + dir.file("played.mp4"), -1);
    engine->handleSetDataOut(out, 1, {1, 1, 0});
    DataOutProgram* output = engine->findDataOutProgram({1, 1});
    ASSERT_NE(output, nullptr);
    ASSERT_NE(output->videoFrameQueue, nullptr);
    const std::shared_ptr<kmedia::FrameQueue> toEncoder = output->videoFrameQueue;
    const std::shared_ptr<kmedia::FrameQueue> decoded = instance(1).getProgram(1, false)->frameQueue(false, false);
    ASSERT_NE(decoded, nullptr);

    halvo::test::LogCapture log;
    const int pictures = toEncoder->capacity() + 3;
    int onScreen = 0;
    for (int i = 0; i < pictures; ++i) {
        SCOPED_TRACE(i);
        // Stamps at no steady rate, on a 90 kHz clock.
        ASSERT_NE(putPicture(*decoded, kmedia::format::kNV12, AV_PIX_FMT_NV12, 64, 48, 0, 90000, 500 + 7777 * i * i),
                  nullptr);
        decoded->notifyReadable();
        context->wake(ProcessContext::kVideo);
        // The render takes each picture as it comes.
        ASSERT_TRUE(halvo::test::avprocess::waitUntil([&] {
            if (shown->size() == 0) return false;
            shown->pop();
            ++onScreen;
            return true;
        })) << "the picture did not reach the render";
    }
    EXPECT_EQ(onScreen, pictures);
    std::vector<int64_t> stamps;
    while (toEncoder->size() > 0) {
        stamps.push_back(toEncoder->front()->avFrame()->pts);
        toEncoder->pop();
    }
    ASSERT_FALSE(stamps.empty()) << "the encoder got no copy";
    EXPECT_LT(stamps.size(), static_cast<size_t>(pictures));
    for (size_t k = 0; k < stamps.size(); ++k) EXPECT_EQ(stamps[k], 90000 + 3600 * static_cast<int64_t>(k)) << k;
    EXPECT_NE(log.take().find("record queue full drop one frame!"), std::string::npos);
}

}  // namespace
