/*
 * Drives the callback registry, and the functions built on it, with lambdas that count into a
 * local struct, then compares the counts with what each call should have caused. The registry
 * tests register under one handle and dispatch to it and to others, so both delivery and dropping
 * show up in the same counters. The rule tests give a ProgramRenderState fixed answers and call
 * reportFlushDone or reportFinished directly, without any render. Counts are plain ints read right
 * after the call, so callables have to run on the calling thread before the dispatch returns.
 */
#include "media/render/render_callbacks.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/log_capture.h"

namespace {

using namespace kmedia;
using namespace kmedia::render;
using player::RenderCallbackRegistry;
using player::RenderStatusCallbacks;

struct Counts {
    int playTime = 0, playPts = 0, flushed = 0, finished = 0, snapshot = 0;
    int status = 0, frameRate = 0, ratio = 0, frames = 0, silences = 0;
    // Written only by the callables of statusInto; the statistics and audio data lambdas below
    // leave it alone.
    int64_t lastHandle = 0;
};

// The callables hold a reference to `c`, so it must stay alive for as long as anything is
// dispatched to the registration.
RenderStatusCallbacks statusInto(Counts& c) {
    RenderStatusCallbacks s;
    s.onPlayTime = [&c](int64_t h, int64_t, int64_t) { ++c.playTime, c.lastHandle = h; };
    s.onPlayPTS = [&c](int64_t h, int64_t) { ++c.playPts, c.lastHandle = h; };
    s.onFlushed = [&c](int64_t h) { ++c.flushed, c.lastHandle = h; };
    s.onSnapshotFinished = [&c](int64_t h, bool, const std::string&, int32_t) { ++c.snapshot, c.lastHandle = h; };
    s.onFinished = [&c](int64_t h) { ++c.finished, c.lastHandle = h; };
    return s;
}

TEST(RenderCallbackRegistryTest, RegistrationsAreKeptPerHandleAndLogged) {
    halvo::test::LogCapture log;
    RenderCallbackRegistry registry;
    Counts first, second;
    registry.registerStatusCallback(7, statusInto(first));
    registry.registerStatusCallback(7, statusInto(second));
    // Handle 8 has no entry: the call is logged all the same, and the size stays 1 because handle
    // 7 keeps its own.
    registry.unregisterStatusCallback(8);
    const std::string text = log.take();
    EXPECT_NE(text.find("[7]register status callback, size:1"), std::string::npos) << text;
    EXPECT_EQ(text.find("size:2"), std::string::npos) << "a second registration replaces the first";
    EXPECT_NE(text.find("[8]uregister status callback, size:1"), std::string::npos) << text;

    registry.dispatchPlayTime(7, 1, 2);
    registry.dispatchPlayTime(9, 1, 2);  // no entry: dropped
    EXPECT_EQ(first.playTime, 0);
    EXPECT_EQ(second.playTime, 1);
    EXPECT_EQ(second.lastHandle, 7);

    registry.unregisterStatusCallback(7);
    // The dispatch that raised the count above now finds no entry, so the count stays at 1.
    registry.dispatchPlayTime(7, 1, 2);
    EXPECT_EQ(second.playTime, 1);

    // Neither registry has seen handle 3, and unregistering it must still log a line, with size 0.
    const struct {
        void (RenderCallbackRegistry::*reg)(int64_t);
        const char* text;
    } unregisters[] = {
        {&RenderCallbackRegistry::unregisterStatisticsCallback, "[3]unregister statistics callback, size:0"},
        {&RenderCallbackRegistry::unregisterAudioDataCallback, "[3]unregister audio data callback, size:0"},
    };
    for (const auto& u : unregisters) {
        (registry.*u.reg)(3);
        EXPECT_NE(log.take().find(u.text), std::string::npos) << u.text;
    }
}

TEST(RenderCallbackRegistryTest, BundlesForwardEveryEventAndSkipEmptyCallables) {
    RenderCallbackRegistry registry;
    // Passed by address to the bundles below, as the registry is, so both are declared first and
    // outlive them.
    ProgramRenderState state;  // no render managers: every flush and finish reports at once
    const VideoRenderCB video = makeVideoRenderCB(&registry, &state);
    const AudioRenderCB audio = makeAudioRenderCB(&registry, &state);
    const StatisticsCB stats = makeStatisticsCB(&registry);
    Counts c;
    auto status = statusInto(c);
    status.onPlayPTS = nullptr;  // an empty callable is skipped
    registry.registerStatusCallback(5, status);
    StatisticsCB s;
    s.onStatus = [&c](int64_t, int32_t) { ++c.status; };
    s.onFrameRate = [&c](int64_t, int32_t) { ++c.frameRate; };
    s.onAbnormalRatio = [&c](int64_t, double) { ++c.ratio; };
    registry.registerStatisticsCallback(5, s);
    player::AudioDataCallbacks data;
    data.onAudioFrame = [&c](int64_t, const Frame*) { ++c.frames; };
    data.onSilence = [&c](int64_t, const player::AudioFrameInfo*) { ++c.silences; };
    registry.registerAudioDataCallback(5, data);

    Frame frame;
    player::AudioFrameInfo info;
    // Handle 5 is registered for all three kinds and 6 for none, so the second pass must add
    // nothing to the counts.
    for (int64_t h : {5, 6}) {
        video.onPlayTime(h, 1, 2);
        video.onPlayPTS(h, 3);
        video.onFlushed(h);
        video.onFinished(h);
        video.onSnapshotFinished(h, true, "x", 1);
        audio.onFlushed(h);
        audio.onFinished(h);
        audio.onAudioFrame(h, &frame);
        audio.onSilence(h, &info);
        stats.onStatus(h, 2);
        stats.onFrameRate(h, 25);
        stats.onAbnormalRatio(h, 0.5);
    }
    EXPECT_EQ(c.playTime, 1);
    EXPECT_EQ(c.playPts, 0);
    // Two, as the video and the audio bundle each report for handle 5 and the empty state holds
    // neither back. The same goes for the finish count.
    EXPECT_EQ(c.flushed, 2);
    EXPECT_EQ(c.finished, 2);
    EXPECT_EQ(c.snapshot, 1);
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.frameRate, 1);
    EXPECT_EQ(c.ratio, 1);
    EXPECT_EQ(c.frames, 1);
    EXPECT_EQ(c.silences, 1);
}

TEST(RenderCallbackRulesTest, FlushIsReportedByTheLastRenderToFlush) {
    const struct {
        bool videoFlushing;
        bool audioFlushing;
        int reported;
    } cases[] = {{false, false, 1}, {true, false, 0}, {false, true, 0}, {true, true, 0}};
    for (const auto& c : cases) {
        // A new registry and new counts for each row, so that no report carries over into the next
        // case.
        RenderCallbackRegistry registry;
        Counts counts;
        registry.registerStatusCallback(1, statusInto(counts));
        ProgramRenderState state;
        state.videoFlushing = [&](int64_t) { return c.videoFlushing; };
        state.audioFlushing = [&](int64_t) { return c.audioFlushing; };
        reportFlushDone(registry, state, 1);
        EXPECT_EQ(counts.flushed, c.reported) << c.videoFlushing << c.audioFlushing;
    }
}

TEST(RenderCallbackRulesTest, ErasedThenFinishedOnceEveryRenderFinished) {
    // `reported` is also the number of erasures expected: a program with a render still running
    // must stay in place.
    const struct {
        bool videoFinished;
        bool audioFinished;
        int reported;
    } cases[] = {{true, true, 1}, {false, true, 0}, {true, false, 0}, {false, false, 0}};
    for (const auto& c : cases) {
        RenderCallbackRegistry registry;
        Counts counts;
        registry.registerStatusCallback(1, statusInto(counts));
        int erased = 0;
        bool erasedBeforeReport = false;
        ProgramRenderState state;
        state.videoFinished = [&](int64_t) { return c.videoFinished; };
        state.audioFinished = [&](int64_t) { return c.audioFinished; };
        state.eraseProgram = [&](int64_t) {
            // Samples the report count inside the erasure: 0 means the listener has not been told
            // yet, while a report sent first would make it 1 and the flag false.
            ++erased, erasedBeforeReport = counts.finished == 0;
            return true;
        };
        reportFinished(registry, state, 1);
        EXPECT_EQ(counts.finished, c.reported);
        EXPECT_EQ(erased, c.reported);
        // Whoever hears the end may play a new program into the handle at
        // once: the finished one's entry is gone by then.
        if (c.reported) { EXPECT_TRUE(erasedBeforeReport); }
    }
}

// A stop reaches the picture and the sound renders at once, on their own
// threads: each may find the other already finished and run the rule. The
// end of that program is still reported once, and a program played into the
// handle afterwards has its own end reported.
TEST(RenderCallbackRulesTest, RendersFinishingTogetherReportTheEndOnce) {
    RenderCallbackRegistry registry;
    Counts counts;
    registry.registerStatusCallback(1, statusInto(counts));
    // The set plays the program table: erase gives true for the call that removes the handle and
    // false for a later one.
    std::set<int64_t> programs = {1};
    ProgramRenderState state;
    // Both answers are true from the start, the case in which each render finds the other finished
    // and neither holds back.
    state.videoFinished = [](int64_t) { return true; };
    state.audioFinished = [](int64_t) { return true; };
    state.eraseProgram = [&](int64_t h) { return programs.erase(h) != 0; };
    reportFinished(registry, state, 1);  // the picture render's report
    // The handle is already out of the set, so eraseProgram returns false and this call must
    // report nothing: the count stays 1.
    reportFinished(registry, state, 1);  // the sound render's
    EXPECT_EQ(counts.finished, 1);
    // With the handle back in the set the next erase succeeds, taking the count from 1 to 2. The
    // end is reported once per program, not once per handle.
    programs.insert(1);
    reportFinished(registry, state, 1);
    EXPECT_EQ(counts.finished, 2);
}

}  // namespace
