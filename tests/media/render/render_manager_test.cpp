#include "media/render/render_manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "tests/media/render/audio_test_support.h"
#include "tests/media/render/render_test_support.h"

namespace {

using kmedia::FrameQueue;
using kmedia::player::AudioDataCallbacks;
using kmedia::player::RenderPosition;
using kmedia::player::RenderStatusCallbacks;
using kmedia::render::RenderManagerWindows;
using kmedia::render::RenderProgram;

// Programs without a window take their frames without drawing; sound goes
// to the clock-paced null device.
struct NoSound {
    NoSound() { ::setenv("PULSE_SERVER", "unix:/nonexistent/halvo-no-server", 1); }
    ~NoSound() { ::unsetenv("PULSE_SERVER"); }
};

// What the status callbacks of the handles reported.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    int flushed = 0;
    int finished = 0;
    int snapshots = 0;
    int shown = 0;  // pictures
    int heard = 0;  // sound frames played
    bool snapshotOk = true;

    RenderStatusCallbacks callbacks() {
        RenderStatusCallbacks cb;
        cb.onFlushed = [this](int64_t) { bump(flushed); };
        cb.onFinished = [this](int64_t) { bump(finished); };
        cb.onPlayPTS = [this](int64_t, int64_t) { bump(shown); };
        cb.onSnapshotFinished = [this](int64_t, bool ok, const std::string&, int32_t) {
            std::lock_guard<std::mutex> lock(mutex);
            snapshotOk = ok;
            ++snapshots;
            changed.notify_all();
        };
        return cb;
    }
    AudioDataCallbacks audioCallbacks() {
        AudioDataCallbacks cb;
        cb.onAudioFrame = [this](int64_t, const kmedia::Frame*) { bump(heard); };
        return cb;
    }
    void bump(int& counter) {
        std::lock_guard<std::mutex> lock(mutex);
        ++counter;
        changed.notify_all();
    }
    bool waitFor(int& counter, int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return counter >= n; });
    }
};

RenderProgram program(int64_t handle, bool video, bool audio) {
    RenderProgram p;
    p.handle = handle;
    if (video) p.videoInput = std::make_shared<FrameQueue>(8);
    if (audio) p.audioInput = std::make_shared<FrameQueue>(10);
    return p;
}

TEST(RenderManager, AnswersForHandlesWithoutProgram) {
    RenderManagerWindows manager;
    Reports reports;
    manager.registerStatusCallback(7, reports.callbacks());
    EXPECT_EQ(manager.setRenderMode(7, 4), 0);
    EXPECT_EQ(manager.setRenderMode(7, 1), 0);
    EXPECT_EQ(manager.getFrameRate(7), -1.0f);
    EXPECT_EQ(manager.getAudioStartTime(7), -1);
    EXPECT_EQ(manager.getAudioLatency(7), -1);
    EXPECT_EQ(manager.getRenderState(7, 0), -1);
    EXPECT_EQ(manager.zoom(7, {}), 1);
    EXPECT_EQ(manager.mouseEvent(7, {}), 1);
    EXPECT_EQ(manager.windowToVideoPoint(7, 5), 0);
    EXPECT_FALSE(manager.setDrawRectsInfo(7, {}));
    EXPECT_EQ(manager.getDisplay(7), nullptr);
    EXPECT_FALSE(manager.holdsRenders(7));
    EXPECT_FALSE(manager.holdsAudioRender(7));
    RenderPosition position;
    position.lastVideoPTS = 123;
    manager.getRenderPosition(7, position);
    EXPECT_EQ(position.lastVideoPTS, 123) << "left untouched";
    // A flush of nothing is still reported done, once: whoever waits goes on.
    EXPECT_EQ(manager.flush(7), -2);
    EXPECT_TRUE(reports.waitFor(reports.flushed, 1));
    // A snapshot is answered, as failed.
    manager.snapshot(7, "/tmp/x.jpg", 3);
    EXPECT_TRUE(reports.waitFor(reports.snapshots, 1));
    EXPECT_FALSE(reports.snapshotOk);
    EXPECT_EQ(reports.flushed, 1);
    manager.unregisterStatusCallback(7);
}

TEST(RenderManager, KeepsDisplaySettingsUntilTheVideoRenderExists) {
    NoSound noSound;
    RenderManagerWindows manager;
    // Before the program: stored.
    manager.setScaleMode(11, 2, 1.5);
    EXPECT_TRUE(manager.hasPrepareInfo(11));
    // A program without video leaves them waiting and makes no video manager.
    manager.addProgram(program(11, false, true));
    EXPECT_TRUE(manager.hasPrepareInfo(11));
    EXPECT_EQ(manager.videoManager(), nullptr);
    EXPECT_NE(manager.audioManager(), nullptr);
    // The update that brings video takes them.
    manager.updateProgram(program(11, true, true));
    EXPECT_FALSE(manager.hasPrepareInfo(11));
    ASSERT_NE(manager.videoManager(), nullptr);
    // With the render there, a setting goes to it and nothing is stored;
    // the display type is kept for the next render only.
    manager.setScaleMode(11, 1, 1.0);
    manager.setTransformType(11, 2);
    EXPECT_FALSE(manager.hasPrepareInfo(11));
    manager.setDisplayType(11, 4);
    EXPECT_TRUE(manager.hasPrepareInfo(11));
    // Dropped with the program, and with its status callbacks.
    manager.removeProgram(11);
    EXPECT_FALSE(manager.hasPrepareInfo(11));
    manager.setDisplayType(12, 4);
    manager.unregisterStatusCallback(12);
    EXPECT_FALSE(manager.hasPrepareInfo(12));
}

// A display setting sent when the handle's render has finished, before the
// finished render is taken away (the stream of a window reopened from its
// end report), is kept for the handle's next render: the finished render
// would never run it.
TEST(RenderManager, ASettingForAFinishedRenderIsKeptForTheNextRender) {
    NoSound noSound;
    RenderManagerWindows manager;
    struct Row {
        const char* name;
        int64_t handle;
        std::function<void(RenderManagerWindows&, int64_t)> set;
    };
    const Row rows[] = {
        {"display parameters", 71,
         [](RenderManagerWindows& m, int64_t h) {
             auto param = std::make_shared<kmedia::render::DisplayParam>();
             param->displayMode = 8;
             m.setDisplayParam(h, param);
         }},
        {"display information", 72,
         [](RenderManagerWindows& m, int64_t h) {
             m.setDisplayInfo(h, std::make_shared<kmedia::render::DisplayInfo>());
         }},
        {"scale mode", 73, [](RenderManagerWindows& m, int64_t h) { m.setScaleMode(h, 1, 0.0); }},
        {"transform", 74, [](RenderManagerWindows& m, int64_t h) { m.setTransformType(h, 2); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reports reports;
        int keptAtEnd = -1;  // under reports.mutex
        RenderStatusCallbacks status = reports.callbacks();
        // On the render thread, before the remover hears of the end.
        status.onFinished = [&](int64_t h) {
            row.set(manager, h);
            const bool kept = manager.hasPrepareInfo(h);
            std::lock_guard<std::mutex> lock(reports.mutex);
            if (keptAtEnd == -1) keptAtEnd = kept ? 1 : 0;
            ++reports.finished;
            reports.changed.notify_all();
        };
        manager.registerStatusCallback(row.handle, status);
        manager.addProgram(program(row.handle, true, false));
        ASSERT_EQ(manager.setRenderMode(row.handle, 1), 0);
        ASSERT_EQ(manager.setRenderMode(row.handle, 4), -2);
        ASSERT_TRUE(reports.waitFor(reports.finished, 1));
        {
            std::lock_guard<std::mutex> lock(reports.mutex);
            EXPECT_EQ(keptAtEnd, 1) << "the setting went to the finished render and was lost";
        }
        // The next program of the handle takes it.
        manager.addProgram(program(row.handle, true, false));
        EXPECT_FALSE(manager.hasPrepareInfo(row.handle));
        ASSERT_EQ(manager.setRenderMode(row.handle, 4), -2);
        ASSERT_TRUE(reports.waitFor(reports.finished, 2));
        manager.unregisterStatusCallback(row.handle);
    }
}

TEST(RenderManager, StopReportsTheProgramFinishedOnceAndForgetsIt) {
    NoSound noSound;
    RenderManagerWindows manager;
    struct Row {
        const char* name;
        int64_t handle;
        bool video, audio;
        int32_t mode;
    };
    const Row rows[] = {
        {"video, stop now", 21, true, false, 4},
        {"audio, stop now", 22, false, true, 4},
        {"both, play out then stop", 23, true, true, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reports reports;
        manager.registerStatusCallback(row.handle, reports.callbacks());
        manager.addProgram(program(row.handle, row.video, row.audio));
        EXPECT_TRUE(manager.hasProgram(row.handle));
        EXPECT_TRUE(manager.holdsRenders(row.handle));
        EXPECT_EQ(manager.holdsAudioRender(row.handle), row.audio);
        EXPECT_EQ(manager.setRenderMode(row.handle, 1), 0);
        EXPECT_EQ(manager.setRenderMode(row.handle, row.mode), -2);
        ASSERT_TRUE(reports.waitFor(reports.finished, 1));
        // Erased once every render finished; a second report may not follow.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (manager.hasProgram(row.handle) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(manager.hasProgram(row.handle));
        // The finished renders are let go after their end was reported.
        while (manager.holdsRenders(row.handle) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_FALSE(manager.holdsRenders(row.handle));
        EXPECT_FALSE(manager.holdsAudioRender(row.handle));
        manager.unregisterStatusCallback(row.handle);
    }
}

// A stop reaches a program's picture and sound renders at once, and they end
// on their own threads, often at the same moment. Whatever their order, the
// engine hears each program's end once: a second end would be taken for the
// next program played into the handle.
TEST(RenderManager, ProgramsStoppedTogetherReportTheirEndsOnce) {
    NoSound noSound;
    RenderManagerWindows manager;
    constexpr int64_t kFirst = 1001;
    constexpr int64_t kPrograms = 200;
    std::mutex mutex;
    std::map<int64_t, int> ends;
    for (int64_t h = kFirst; h < kFirst + kPrograms; ++h) {
        RenderStatusCallbacks callbacks;
        callbacks.onFinished = [&](int64_t handle) {
            std::lock_guard<std::mutex> lock(mutex);
            ++ends[handle];
        };
        manager.registerStatusCallback(h, callbacks);
        manager.addProgram(program(h, true, true));
        ASSERT_EQ(manager.setRenderMode(h, 1), 0);
    }
    for (int64_t h = kFirst; h < kFirst + kPrograms; ++h) ASSERT_EQ(manager.setRenderMode(h, 4), -2);
    // A render is let go only after its end ran the rule: once none is
    // held, every report that will come has come.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (int64_t h = kFirst; h < kFirst + kPrograms; ++h) {
        while (manager.holdsRenders(h) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_FALSE(manager.holdsRenders(h)) << h;
    }
    std::lock_guard<std::mutex> lock(mutex);
    for (int64_t h = kFirst; h < kFirst + kPrograms; ++h) EXPECT_EQ(ends[h], 1) << "handle " << h;
    for (int64_t h = kFirst; h < kFirst + kPrograms; ++h) manager.unregisterStatusCallback(h);
}

// A window whose program ended is played into again at once by whoever
// heard the end (a grid's cell reused): the new program's sound or
// pictures come out, and the new program is the handle's, also before the
// finished renders were taken away. Several rounds per row, as the end and
// the removal of the finished renders race with the new program.
TEST(RenderManager, ANewProgramOnAHandleWhoseProgramEndedPlays) {
    NoSound noSound;
    RenderManagerWindows manager;
    struct Row {
        const char* name;
        int64_t handle;
        bool video;
        int32_t endMode;
    };
    const Row rows[] = {
        {"sound, stopped", 41, false, 4},
        {"sound, played out", 42, false, 5},
        {"pictures, stopped", 43, true, 4},
        {"pictures, played out", 44, true, 5},
    };
    constexpr int kRounds = 8;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int round = 0; round < kRounds; ++round) {
            SCOPED_TRACE(round);
            Reports reports;
            manager.registerStatusCallback(row.handle, reports.callbacks());
            manager.registerAudioDataCallback(row.handle, reports.audioCallbacks());
            int& played = row.video ? reports.shown : reports.heard;
            // The sound output needs a window; pictures without one are
            // taken and reported without drawing.
            RenderProgram p = program(row.handle, row.video, !row.video);
            p.window = row.video ? 0 : row.handle;
            const auto feed = [&](const RenderProgram& into) {
                for (int i = 0; i < 3; ++i) {
                    if (row.video) {
                        ASSERT_TRUE(halvo::test::render::pushPattern(*into.videoInput, 64, 48, i, i * 3600));
                    } else {
                        ASSERT_TRUE(halvo::test::audio::pushTone(*into.audioInput, 8000, 1, 800, i * 800));
                    }
                }
            };
            manager.addProgram(p);
            ASSERT_EQ(manager.setRenderMode(row.handle, 1), 0);
            ASSERT_NO_FATAL_FAILURE(feed(p));
            ASSERT_TRUE(reports.waitFor(played, 1)) << "the first program";
            ASSERT_EQ(manager.setRenderMode(row.handle, row.endMode), -2);
            ASSERT_TRUE(reports.waitFor(reports.finished, 1));

            const int before = [&] {
                std::lock_guard<std::mutex> lock(reports.mutex);
                return played;
            }();
            RenderProgram next = program(row.handle, row.video, !row.video);
            next.window = p.window;
            manager.addProgram(next);
            EXPECT_TRUE(manager.hasProgram(row.handle));
            ASSERT_EQ(manager.setRenderMode(row.handle, 1), 0);
            ASSERT_NO_FATAL_FAILURE(feed(next));
            ASSERT_TRUE(reports.waitFor(played, before + 1)) << "the program played into the handle again";
            ASSERT_EQ(manager.setRenderMode(row.handle, 4), -2) << "the handle's renders are the new program's";
            ASSERT_TRUE(reports.waitFor(reports.finished, 2));
            manager.unregisterAudioDataCallback(row.handle);
            manager.unregisterStatusCallback(row.handle);
        }
    }
}

// A flush of a program is reported once, when the slower of its renders has
// flushed. With the sound playing that is the sound, whose queue is empty by
// then: reported at the pictures' flush, the engine went on while the sound
// of before the seek still played, and the sound's own report came later and
// could end the next flush early. A sound render without an output, or whose
// output is not playing, ends its flush at once and still reports it.
TEST(RenderManager, AFlushIsReportedOnceWhenTheSlowerRenderHasFlushed) {
    NoSound noSound;
    RenderManagerWindows manager;
    struct Row {
        const char* name;
        int64_t handle;
        bool video;
        bool output;         // the program has a window, so its sound an output
        bool play;           // played before the flush, which drops its sound; else the output stays stopped
    };
    constexpr int kTones = 9;  // 100 ms each, as many as the queue holds
    const Row rows[] = {
        {"pictures and sound, playing", 61, true, true, true},
        {"sound, playing", 62, false, true, true},
        {"pictures and sound, output stopped", 63, true, true, false},
        {"pictures and sound, no output", 64, true, false, false},
        {"sound, no output", 65, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Reports reports;
        RenderProgram p = program(row.handle, row.video, true);
        p.window = row.output ? row.handle : 0;
        std::atomic<int> queuedAtFirstReport{-1};
        RenderStatusCallbacks status = reports.callbacks();
        status.onFlushed = [&](int64_t) {
            int none = -1;
            queuedAtFirstReport.compare_exchange_strong(none, p.audioInput->size());
            reports.bump(reports.flushed);
        };
        manager.registerStatusCallback(row.handle, status);
        manager.registerAudioDataCallback(row.handle, reports.audioCallbacks());
        manager.addProgram(p);
        for (int i = 0; i < kTones; ++i) {
            ASSERT_TRUE(halvo::test::audio::pushTone(*p.audioInput, 8000, 1, 800, i * 800));
        }
        for (int i = 0; row.video && i < 3; ++i) {
            ASSERT_TRUE(halvo::test::render::pushPattern(*p.videoInput, 64, 48, i, i * 3600));
        }
        if (row.play) {
            ASSERT_EQ(manager.setRenderMode(row.handle, 1), 0);
            ASSERT_TRUE(reports.waitFor(reports.heard, 1));
        }
        ASSERT_EQ(manager.flush(row.handle), -2);
        // Each render stops after its flush has ended (the sound render takes
        // no command while its output still flushes), so the end of the
        // program is reported after every report of the flush.
        ASSERT_EQ(manager.setRenderMode(row.handle, 4), -2);
        ASSERT_TRUE(reports.waitFor(reports.finished, 1));
        {
            std::lock_guard<std::mutex> lock(reports.mutex);
            EXPECT_EQ(reports.flushed, 1);
        }
        if (row.play) {
            EXPECT_EQ(queuedAtFirstReport.load(), 0) << "sound frames still queued at the report";
        }
        manager.unregisterAudioDataCallback(row.handle);
        manager.unregisterStatusCallback(row.handle);
    }
}

// The displayed frame rate counts the pictures shown with a new PTS, with
// statistics on or off. The programs' clock is the test's, moved one
// picture interval before each picture, so the rate is the stream's and not
// the machine's.
TEST(RenderManager, FrameRateCountsThePicturesShownWithANewPts) {
    NoSound noSound;
    struct Row {
        const char* name;
        int64_t handle;
        bool statistics;
        int showsPerPts;
    };
    const Row rows[] = {
        {"25 pictures a second, statistics off", 51, false, 1},
        {"each picture twice, statistics on", 52, true, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::atomic<int64_t> nowMs{1000000};
        RenderManagerWindows manager([&nowMs] { return nowMs.load(); });
        Reports reports;
        manager.registerStatusCallback(row.handle, reports.callbacks());
        const RenderProgram p = program(row.handle, true, false);
        manager.addProgram(p);
        if (row.statistics) manager.enableStatistics(row.handle, true);
        ASSERT_EQ(manager.setRenderMode(row.handle, 1), 0);
        EXPECT_EQ(manager.getFrameRate(row.handle), 0.0f);
        // 2.4 s of the stream at 25 PTS a second: two ticks of the rate.
        const int pictures = 60 * row.showsPerPts;
        for (int i = 0; i < pictures; ++i) {
            nowMs += 40 / row.showsPerPts;
            ASSERT_TRUE(halvo::test::render::pushPattern(*p.videoInput, 64, 48, i, (i / row.showsPerPts) * 3600));
            ASSERT_TRUE(reports.waitFor(reports.shown, i + 1)) << "picture " << i;
        }
        EXPECT_NEAR(manager.getFrameRate(row.handle), 25.0f, 2.0f);
        manager.reportStatistics(row.handle);
        EXPECT_EQ(manager.getFrameRate(row.handle), 0.0f) << "restarted with the statistics";
        ASSERT_EQ(manager.setRenderMode(row.handle, 4), -2);
        ASSERT_TRUE(reports.waitFor(reports.finished, 1));
        manager.unregisterStatusCallback(row.handle);
    }
}

TEST(RenderManager, BufferStatesReachTheProgramsAVSync) {
    NoSound noSound;
    RenderManagerWindows manager;
    manager.addProgram(program(31, true, true));
    manager.setBufferState(31, 2, 2);
    manager.setSpeed(31, 0.0f);  // ignored
    manager.setSyncMode(31, 3, 999);  // no such master: the link is cleared
    manager.resetBufferState(31);
    RenderPosition position;
    position.lastVideoPTS = 123;
    manager.getRenderPosition(31, position);
    EXPECT_EQ(position.lastVideoPTS, -1) << "nothing rendered yet";
    manager.removeProgram(31);
}

}  // namespace
