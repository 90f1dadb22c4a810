/*
 * Drives VideoRender by hand: a test queues commands and frames, runs process() pass by pass on
 * its own thread, then reads back what was drawn, reported or logged. Displays come from makers
 * the fixture installs for types 1 to 4, and they record into one shared Script. Callbacks are
 * gathered in RenderEvents. Time is the fixture's `now`, which moves only when a test adds to it,
 * so pacing does not depend on the machine. A queued command takes effect in a later pass, so
 * tests run passes for the setup before they judge what happens to a frame.
 */
#include "media/render/video_render.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "media/render/display/display_factory.h"
#include "tests/media/render/render_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using kmedia::Frame;
using kmedia::FrameQueue;
using kmedia::render::AVSync;
using kmedia::render::Display;
using kmedia::render::DisplayParam;
using kmedia::render::VideoRender;
using halvo::test::render::RenderEvents;

// Any value but 0 counts as a window here; a render built with 0 never asks for a display, as the
// test without a window shows.
constexpr kmedia::render::NativeWindow kWindow = 0x1234;

// Displays of every type, scripted: which types fail init, what render answers.
struct Script {
    // A type listed here still shows up in `created`, because init records the attempt before it
    // fails.
    std::vector<int32_t> failingTypes;
    std::vector<int32_t> renderAnswers;  // taken in order, then 0
    std::vector<int32_t> created;        // types whose init ran, in order
    std::vector<std::pair<int32_t, int64_t>> drawn;  // (type, pts)
    std::vector<int32_t> uninits;
};

// Keeps a reference to the fixture's Script, not a copy. A test may therefore assign a new
// Script{} between rows, and displays made later write into the cleared one.
class ScriptedDisplay : public Display {
public:
    ScriptedDisplay(int32_t type, Script& script) : type_(type), script_(script) {}
    int32_t init(kmedia::render::NativeWindow window) override {
        Display::init(window);
        script_.created.push_back(type_);
        for (int32_t t : script_.failingTypes)
            if (t == type_) return -1;
        return 0;
    }
    void uninit() override { script_.uninits.push_back(type_); }
    int32_t render(Frame* frame) override {
        // Recorded before the answer is chosen, so a frame the display refuses is listed too. A
        // null frame is not listed but still uses up an answer.
        if (frame) script_.drawn.emplace_back(type_, frame->avFrame()->pts);
        if (script_.renderAnswers.empty()) return 0;
        const int32_t answer = script_.renderAnswers.front();
        script_.renderAnswers.erase(script_.renderAnswers.begin());
        return answer;
    }
    int32_t type() const override { return type_; }

private:
    const int32_t type_;
    Script& script_;
};

class VideoRenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The makers are set through a free function and outlast a single test. They capture
        // `this`, so TearDown must replace them with empty ones before the fixture goes.
        for (int32_t t = 1; t <= 4; ++t)
            kmedia::render::setDisplayMaker(t, [this, t] { return std::make_shared<ScriptedDisplay>(t, script); });
        avSync->setSyncMode(AVSync::SyncToVideo);  // every frame is due at once
        render.setWakeEvent(wake);
        cb = events.callbacks();
        render.setCallbacks(&cb);
    }
    void TearDown() override {
        for (int32_t t = 1; t <= 4; ++t) kmedia::render::setDisplayMaker(t, {});
    }
    // Runs passes until the command queue is empty.
    void runCommands() {
        // The bound keeps a render that never comes to rest from hanging the test; a full queue
        // needs no more passes than this at one command a pass.
        for (int i = 0; i < VideoRender::kCommandCapacity && !render.canWait(); ++i) render.process();
    }
    void push(int64_t pts, int32_t clockRate = 90000) {
        // A failed ASSERT leaves only this helper, not the test that called it. A clockRate of 0
        // makes a frame whose stamp cannot be turned into time.
        ASSERT_TRUE(halvo::test::render::pushPattern(*queue, 16, 16, 0, pts, clockRate));
    }
    // The elapsed times a render of its own reports while it shows frames
    // of `pts` (90 kHz), its first play stamp set unless `firstPts` is -1.
    std::vector<int64_t> reportedElapsed(int64_t firstPts, const std::vector<int64_t>& pts) {
        // Uses its own events, queue and render, so that reports from one row cannot leak into the
        // next; only the clock and the wake event are shared with the fixture.
        RenderEvents ev;
        auto callbacks = ev.callbacks();
        auto q = std::make_shared<FrameQueue>(16);
        // Window 0 keeps displays out of it: play times are reported whether or not anything is
        // drawn.
        VideoRender r{10, 0, avSync};
        r.setWakeEvent(wake);
        r.setCallbacks(&callbacks);
        r.setInputQueue(q);
        if (firstPts != -1) r.setFirstPlayPTS(firstPts);
        r.setRenderMode(1);
        // One pass for each of the up to three commands above: the queue, the first stamp and the
        // mode. No frame is queued yet, so none can be shown early.
        for (int i = 0; i < 3; ++i) r.process();
        std::vector<int64_t> elapsed;
        for (int64_t p : pts) {
            // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
            // added by hand and the times gathered so far, none, are returned.
            if (!halvo::test::render::pushPattern(*q, 16, 16, 0, p)) {
                ADD_FAILURE() << "frame " << p << " not queued";
                return elapsed;
            }
            r.process();
        }
        for (const auto& t : ev.playTimes) elapsed.push_back(t.second);
        return elapsed;
    }

    Script script;
    // In milliseconds, and declared before avSync, whose clock reads it through `this`.
    int64_t now = 1000;
    std::shared_ptr<AVSync> avSync = std::make_shared<AVSync>(5, [this] { return now; });
    // The 5 is the id that the finished callback hands back. The initialiser uses avSync, so
    // avSync has to be declared above it.
    VideoRender render{5, kWindow, avSync};
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    std::shared_ptr<FrameQueue> queue = std::make_shared<FrameQueue>(16);
    RenderEvents events;
    kmedia::render::VideoRenderCB cb;
};

TEST_F(VideoRenderTest, The33rdQueuedCommandIsRefusedAndLogged) {
    halvo::test::LogCapture log;
    // No pass runs in between, so nothing leaves the queue: kCommandCapacity commands fit, and the
    // next one is turned down by its return value and a log line.
    for (int i = 0; i < VideoRender::kCommandCapacity; ++i) ASSERT_TRUE(render.setCruise(i));
    EXPECT_FALSE(render.setCruise(99));
    EXPECT_NE(log.take().find("setCruise enqueue failed"), std::string::npos);
}

TEST_F(VideoRenderTest, DisplayOrder) {
    struct Row {
        const char* name;
        int32_t configured;
        int32_t displayMode;
        std::vector<int32_t> failing;
        std::vector<int32_t> tried;
        int32_t chosen;
    };
    // Without a configured type or a mode the order is 1, 2, 3, moving on each time an init fails.
    // A display mode puts 4 in front, and a configured type goes before everything. With mode 2
    // and type 4 failing, the render tries 4, then 1, and keeps 1.
    const Row rows[] = {
        {"XVideo first", 0, 0, {}, {1}, 1},
        {"no XVideo adaptor: shared memory", 0, 0, {1}, {1, 2}, 2},
        {"no shared memory either: plain X11", 0, 0, {1, 2}, {1, 2, 3}, 3},
        {"nothing works: no display", 0, 0, {1, 2, 3}, {1, 2, 3}, 0},
        {"configured type first", 3, 0, {}, {3}, 3},
        {"a display mode reaches GL before XVideo", 0, 2, {}, {4}, 4},
        {"configured type before GL", 2, 2, {}, {2}, 2},
        {"GL failing falls back to XVideo", 0, 2, {4}, {4, 1}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{};
        script.failingTypes = row.failing;
        VideoRender r{6, kWindow, avSync};
        r.setWakeEvent(wake);
        r.setDisplayType(row.configured);
        if (row.displayMode) {
            // The mode is taken in a pass before the queue arrives. The other way round, the
            // render would already have made a plain display and `created` would start with type
            // 1.
            auto param = std::make_shared<DisplayParam>();
            param->displayMode = row.displayMode;
            r.setDisplayParam(param);
            r.process();
        }
        r.setInputQueue(queue);
        r.process();
        EXPECT_EQ(script.created, row.tried);
        auto d = r.getDisplay();
        // 0 stands for no display; the installed makers start at type 1, so the two cannot be
        // confused.
        EXPECT_EQ(d ? d->type() : 0, row.chosen);
    }
}

TEST_F(VideoRenderTest, WithoutAWindowFramesAreStillTakenAndReported) {
    VideoRender r{7, 0, avSync};
    r.setWakeEvent(wake);
    r.setCallbacks(&cb);
    r.setInputQueue(queue);
    r.setRenderMode(1);
    // Two passes for the two commands; the third pass, after the push, is the one that takes the
    // frame.
    r.process();
    r.process();
    push(100);
    r.process();
    EXPECT_EQ(r.getDisplay(), nullptr);
    EXPECT_TRUE(script.created.empty());
    EXPECT_EQ(events.shownPts, std::vector<int64_t>{100});
    EXPECT_EQ(queue->size(), 0);
}

TEST_F(VideoRenderTest, NotSupportedSwitchesToGLAndOffersTheSameFrameAgain) {
    halvo::test::LogCapture log;
    // Only the first render call gets -2, which the render treats as not supported. The list is
    // then empty, so the type 4 display answers 0 to the same frame and the frame leaves the
    // queue.
    script.renderAnswers = {-2};
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    push(3600);
    render.process();
    EXPECT_EQ(render.getDisplay()->type(), 4);
    EXPECT_EQ(queue->size(), 1);  // the frame stays
    render.process();
    // Both entries carry stamp 3600: the switch neither loses the frame nor moves on to another.
    EXPECT_EQ(script.drawn, (std::vector<std::pair<int32_t, int64_t>>{{1, 3600}, {4, 3600}}));
    EXPECT_EQ(queue->size(), 0);
    const std::string text = log.take();
    EXPECT_NE(text.find("video display ret is NotSupport."), std::string::npos);
    EXPECT_NE(text.find("initDisplay AngleDisplay init success."), std::string::npos);
}

TEST_F(VideoRenderTest, DisplayModeZeroKeepsTheGLDisplay) {
    auto gl = std::make_shared<DisplayParam>();
    gl->displayMode = 3;
    render.setDisplayParam(gl);
    render.setInputQueue(queue);
    runCommands();
    ASSERT_EQ(render.getDisplay()->type(), 4);
    // A param with mode 0 asks for nothing that the type 4 display cannot do, so the display in
    // place is kept rather than rebuilt.
    render.setDisplayParam(std::make_shared<DisplayParam>());
    runCommands();
    EXPECT_EQ(render.getDisplay()->type(), 4);
    // A mode that needs GL replaces a plain display.
    VideoRender plain{8, kWindow, avSync};
    plain.setWakeEvent(wake);
    plain.setInputQueue(queue);
    plain.process();
    // Makes sure a plain display really is in place, or the switch to type 4 below would prove
    // nothing.
    ASSERT_EQ(plain.getDisplay()->type(), 1);
    plain.setDisplayParam(gl);
    plain.process();
    EXPECT_EQ(plain.getDisplay()->type(), 4);
}

// Which modes take frames, and which of those draw them: idle (never set)
// and pause leave the queue alone; mode 3 takes and reports but draws nothing.
TEST_F(VideoRenderTest, RenderModesDecideWhatIsTakenAndDrawn) {
    struct Row {
        const char* name;
        int32_t mode;  // -1: never set
        int taken;
        bool drawn;
    };
    const Row rows[] = {
        {"idle", -1, 0, false},
        {"play", 1, 2, true},
        {"pause", 2, 0, false},
        {"consume", 3, 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        script = Script{};
        RenderEvents ev;
        auto callbacks = ev.callbacks();
        auto q = std::make_shared<FrameQueue>(8);
        VideoRender r{11, kWindow, avSync};
        r.setWakeEvent(wake);
        r.setCallbacks(&callbacks);
        r.setInputQueue(q);
        if (row.mode != -1) r.setRenderMode(row.mode);
        // The commands are used up before any frame is queued, so the counts below come from the
        // mode alone.
        for (int i = 0; i < 3; ++i) r.process();
        // Even the idle render has a display by now, so an empty `drawn` is due to the mode and
        // not to a missing display.
        ASSERT_NE(r.getDisplay(), nullptr);
        ASSERT_TRUE(halvo::test::render::pushPattern(*q, 16, 16, 0, 3600));
        ASSERT_TRUE(halvo::test::render::pushPattern(*q, 16, 16, 1, 7200));
        // Two frames need two passes; the extra ones show that idle and pause still leave the
        // queue alone when given the chance.
        for (int i = 0; i < 6; ++i) r.process();
        EXPECT_EQ(q->size(), 2 - row.taken);
        EXPECT_EQ(ev.shownPts.size(), static_cast<size_t>(row.taken));
        EXPECT_EQ(script.drawn.size(), row.drawn ? 2u : 0u);
        // Running out of frames does not finish a render in these modes; mode 5 is the one that
        // ends on an empty queue.
        EXPECT_FALSE(r.isFinished());
        EXPECT_TRUE(ev.finished.empty());
    }
}

TEST_F(VideoRenderTest, AnEmptyInputQueueReleasesTheDisplayAndFinishes) {
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    ASSERT_NE(render.getDisplay(), nullptr);
    render.setInputQueue(nullptr);
    render.process();  // the command, then the play step that finds no queue
    EXPECT_EQ(render.getDisplay(), nullptr);
    EXPECT_EQ(script.uninits, std::vector<int32_t>{1});
    EXPECT_TRUE(render.isFinished());
    render.process();  // a finished render does nothing more
    // Finishing leaves the render in mode 4, the same mode a caller sets to stop it. The single 5
    // below shows that the extra pass sent no second report.
    EXPECT_EQ(render.renderMode(), 4);
    EXPECT_EQ(events.finished, std::vector<int64_t>{5});
}

TEST_F(VideoRenderTest, PlayOutFinishesAfterTheLastFrame) {
    struct Row {
        int frames;
        int passesToFinish;
    };
    // With no frames, the pass that takes mode 5 also finishes. With three, that first pass
    // already shows a frame, and the third pass shows the last one and finishes without a further
    // empty pass.
    for (const Row& row : {Row{0, 1}, Row{3, 3}}) {
        SCOPED_TRACE(row.frames);
        auto q = std::make_shared<FrameQueue>(8);
        for (int i = 0; i < row.frames; ++i) ASSERT_TRUE(halvo::test::render::pushPattern(*q, 16, 16, i, i * 3600));
        VideoRender r{9, kWindow, avSync};
        r.setWakeEvent(wake);
        r.setInputQueue(q);
        // Takes the queue in a pass of its own, so that the count below starts with the mode
        // command.
        r.process();
        r.setRenderMode(5);
        int passes = 0;
        // The limit of 10 turns a render that never finishes into a failed expectation instead of
        // a hang.
        while (!r.isFinished() && passes < 10) {
            r.process();
            ++passes;
        }
        EXPECT_EQ(passes, row.passesToFinish);
        EXPECT_EQ(q->size(), 0);
        EXPECT_EQ(r.getDisplay(), nullptr);
    }
}

TEST_F(VideoRenderTest, StopReleasesTheDisplayAndReportsFinishedOnce) {
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    render.setRenderMode(4);
    // One pass both takes the stop command and carries it out: display released, finish reported.
    render.process();
    EXPECT_TRUE(render.isFinished());
    EXPECT_EQ(render.getDisplay(), nullptr);
    EXPECT_EQ(events.finished.size(), 1u);
}

TEST_F(VideoRenderTest, PlayTimeReports) {
    struct Row {
        const char* name;
        int64_t firstPts;  // -1: not set
        std::vector<int64_t> framesMs;
        std::vector<int64_t> reportedElapsed;
    };
    // A report needs at least 500 ms since the last one or since the start. In the first row frame
    // 0 becomes the start, 499 is too near, 500 is reported, 900 is only 400 further on, and 1000
    // is reported again. In the second, 600 is already far enough from the set start 0, and 1100
    // is the next.
    const Row rows[] = {
        {"first frame is not reported", -1, {0, 100, 499, 500, 900, 1000}, {500, 1000}},
        {"first frame far enough from the set start", 0, {600, 700, 1100}, {600, 1100}},
        {"first frame too close to the set start", 0, {300, 800}, {800}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int64_t> pts;
        for (int64_t ms : row.framesMs) pts.push_back(ms * 90);
        // The -1 is passed on unscaled; multiplied by 90 it would become -90, which reads as a
        // real start stamp.
        EXPECT_EQ(reportedElapsed(row.firstPts < 0 ? -1 : row.firstPts * 90, pts), row.reportedElapsed);
    }
}

// Stamps from a stream can sit anywhere in the 64-bit range; the elapsed
// time is reckoned without wrapping, before the start as after it.
TEST_F(VideoRenderTest, PlayTimeReportsStampsAtTheEndsOfTheRange) {
    struct Row {
        const char* name;
        int64_t firstPts;
        std::vector<int64_t> pts;
        std::vector<int64_t> reportedElapsed;
    };
    constexpr int64_t kMax = INT64_MAX;
    // These rows hold 90 kHz ticks, since milliseconds times 90 would overflow here. In the first,
    // kMax is only 1000 ticks, about 11 ms, past the reported frame and stays silent. In the
    // second, 9000 ticks are 100 ms, again too near. In the third, the jump back to 90000 ticks is
    // reported as 1000 ms, so distance counts in either direction.
    const Row rows[] = {
        {"far past the start", 0, {kMax - 1000, kMax}, {(kMax - 1000) / 90}},
        {"far before the start", kMax - 10, {0, 9000}, {-((kMax - 10) / 90)}},
        {"back from the far end", 0, {kMax, 90000}, {kMax / 90, 1000}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(reportedElapsed(row.firstPts, row.pts), row.reportedElapsed);
    }
}

TEST_F(VideoRenderTest, FlushReportsEvenWhenTheQueueWasEmpty) {
    render.setInputQueue(queue);
    runCommands();
    EXPECT_TRUE(render.flush());
    // The flag is raised by the request itself and falls in the pass that carries out the flush.
    EXPECT_TRUE(render.isFlushing());
    render.process();
    EXPECT_FALSE(render.isFlushing());
    EXPECT_EQ(events.flushed, 1);
}

TEST_F(VideoRenderTest, ARefusedFlushStillEndsTheFlushing) {
    // onPaint serves only to fill the queue, so that the flush finds no room.
    for (int i = 0; i < VideoRender::kCommandCapacity; ++i) ASSERT_TRUE(render.onPaint());
    EXPECT_FALSE(render.flush());
    EXPECT_FALSE(render.isFlushing());
    // The report comes without any pass, so a caller waiting for the end of a flush is not left
    // waiting when the command was refused.
    EXPECT_EQ(events.flushed, 1);
}

// A flush drops what was queued and held, not the picture the decoder's
// side is writing into the next slot meanwhile (the engine fills it on its
// own thread while the render thread runs the flush): that slot keeps its
// picture, and once pushed it is the next one shown. Released under its
// writer, the picture was freed twice.
TEST_F(VideoRenderTest, AFlushLeavesTheSlotBeingWrittenToItsWriter) {
    queue->setHoldLast(true);  // as the decoder makes the render's queue
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    push(0);
    push(3600);
    push(7200);
    // Shows frame 0, which the queue now holds, and leaves 3600 and 7200 queued. The flush has to
    // drop all three.
    render.process();
    ASSERT_EQ(events.shownPts, std::vector<int64_t>{0});
    // The slot is filled but not pushed, which stands in for a writer caught halfway through while
    // the flush runs.
    FrameQueue::Slot* writing = queue->writeSlot();
    ASSERT_TRUE(halvo::test::render::fillPattern(writing, 16, 16, 3, 10800));
    ASSERT_TRUE(render.flush());
    render.process();
    ASSERT_EQ(events.flushed, 1);
    EXPECT_EQ(queue->size(), 0);
    EXPECT_EQ(queue->heldFrame(), nullptr) << "the shown picture is dropped with the queue";
    ASSERT_NE(writing->avFrame()->data[0], nullptr) << "the slot being written was released";
    EXPECT_EQ(writing->avFrame()->pts, 10800);
    // The writer's position must not move either: if writeSlot() gave another slot now, the push
    // below would publish the wrong one.
    EXPECT_EQ(queue->writeSlot(), writing);
    queue->push();
    render.process();
    EXPECT_EQ(events.shownPts, (std::vector<int64_t>{0, 10800}));
}

TEST_F(VideoRenderTest, AFrameWithoutAClockIsDroppedUnseen) {
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    // With no clock rate the render cannot tell when the frame is due. It takes the frame off the
    // queue, so that it cannot block later ones, but neither reports nor draws it.
    push(100, 0);
    render.process();
    EXPECT_EQ(queue->size(), 0);
    EXPECT_TRUE(events.shownPts.empty());
    EXPECT_TRUE(script.drawn.empty());
}

TEST_F(VideoRenderTest, LateFramesAreDroppedInOnePassButTheLastIsKept) {
    halvo::test::LogCapture log;
    avSync->setSyncMode(AVSync::SyncToOwnClock);
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    push(0);
    render.process();
    push(3600);
    // 3600 ticks at 90 kHz are 40 ms, so the second frame is exactly due.
    now += 40;
    render.process();  // 25 fps estimated
    for (int i = 2; i < 6; ++i) push(i * 3600);
    now += 1000;  // all four are far behind the clock
    render.process();
    // The four frames lie at 80 to 200 ms while the clock stands near 1040 ms. Three are dropped,
    // and the last is shown because nothing newer could replace it.
    EXPECT_EQ(events.shownPts, (std::vector<int64_t>{0, 3600, 5 * 3600}));
    EXPECT_EQ(queue->size(), 0);
    std::string text = log.take();
    int drops = 0;
    // Stepping `at` on by one past each match keeps find from returning the same line again.
    for (size_t at = 0; (at = text.find("video refresh delay too much", at)) != std::string::npos; ++at) ++drops;
    EXPECT_EQ(drops, 3);
}

// Asking whether the thread may sleep does not take the frame a second time.
TEST_F(VideoRenderTest, WaitingCountsEveryShownFrameOnce) {
    avSync->setSyncMode(AVSync::SyncToOwnClock);
    avSync->enableStatistics(true);
    render.setInputQueue(queue);
    render.setRenderMode(1);
    runCommands();
    render.process();  // the first statistics tick
    for (int i = 0; i < 25; ++i) {
        push(i * 3600);
        // False because a frame is due, and asking must leave it in place: if the question also
        // counted the frame, the rate measured below would come out too high.
        EXPECT_FALSE(render.canWait());
        render.process();
        EXPECT_TRUE(render.canWait());
        now += 40;
    }
    // The loop ends at 2000, one second after the first tick at 1000; the 2 ms carry the clock
    // past the full second, so that the next pass works out the rate.
    now += 2;
    render.process();
    EXPECT_EQ(avSync->measuredFrameRate(), 25);
    push(25 * 3600 + 3600);  // 40 ms ahead of the clock
    render.process();
    EXPECT_TRUE(render.canWait());
    // The frame lies at 93600 ticks, or 1040 ms, and the clock stands 1002 ms after frame 0 was
    // shown, which leaves 38 ms.
    EXPECT_EQ(render.nextWaitTime(), 38);
}

// The quadrant colours of a JPEG file as ffmpeg decodes it, sampled at the
// quadrants' centres; empty when ffmpeg cannot read it.
std::vector<std::array<int, 3>> quadrantsOf(const std::string& path, int width, int height) {
    auto decoded = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    std::vector<std::array<int, 3>> out;
    // rgb24 takes three bytes a pixel, so any other length means a failed decode or a picture of
    // the wrong size, and no sample is taken.
    if (decoded.exitCode != 0 || decoded.out.size() != static_cast<size_t>(width) * height * 3) return out;
    for (int q = 0; q < 4; ++q) {
        // For 64 x 32 the samples are (16, 4), (48, 4), (16, 20) and (48, 20): left to right, then
        // down, and off the borders where JPEG blends neighbouring colours.
        const int x = (q % 2) * width / 2 + width / 4;
        const int y = (q / 2) * height / 2 + height / 8;
        const auto* p = reinterpret_cast<const uint8_t*>(decoded.out.data()) + (static_cast<size_t>(y) * width + x) * 3;
        out.push_back({p[0], p[1], p[2]});
    }
    return out;
}

// The render's own snapshot: the picture shown last, written as a JPEG on
// the render thread, with one report for every request.
TEST_F(VideoRenderTest, SnapshotWritesTheLastShownPicture) {
    struct Row {
        const char* name;
        int framesShown;
        bool folderExists;
        bool written;
    };
    const Row rows[] = {
        {"a shown picture is written", 2, true, true},
        {"nothing shown yet", 0, true, false},
        {"a folder that does not exist", 1, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        RenderEvents e;
        const kmedia::render::VideoRenderCB callbacks = e.callbacks();
        auto q = std::make_shared<FrameQueue>(8);
        q->setHoldLast(true);  // as the decode stage gives it
        // No window is needed: the snapshot is made from the frame the queue holds, not read back
        // from a display.
        VideoRender r{10, 0, avSync};
        r.setWakeEvent(wake);
        r.setCallbacks(&callbacks);
        r.setInputQueue(q);
        r.setRenderMode(1);
        r.process();
        r.process();
        for (int i = 0; i < row.framesShown; ++i) {
            ASSERT_TRUE(halvo::test::render::pushPattern(*q, 64, 32, i, 3600 * (i + 1)));
            r.process();
        }
        ASSERT_EQ(e.shownPts.size(), static_cast<size_t>(row.framesShown));
        // The "missing" folder is never created, so opening the file fails although there is a
        // picture to write.
        const std::string path = row.folderExists ? dir.file("shot.jpg") : dir.file("missing/shot.jpg");
        r.snapshot(path, 8);
        EXPECT_FALSE(r.canWait()) << "a waiting snapshot keeps the thread awake";
        r.process();
        ASSERT_EQ(e.snapshots.size(), 1u);
        // The path and the 8 come back as they were given, which lets a caller match the report to
        // its request.
        EXPECT_EQ(e.snapshots[0], std::make_tuple(row.written, path, 8));
        EXPECT_TRUE(r.canWait());
        const auto quadrants = quadrantsOf(path, 64, 32);
        if (!row.written) {
            EXPECT_TRUE(quadrants.empty()) << "no file";
            continue;
        }
        ASSERT_EQ(quadrants.size(), 4u);
        for (int qd = 0; qd < 4; ++qd) {
            for (int c = 0; c < 3; ++c) {
                // JPEG is lossy and the colours also pass through a YUV conversion, so they are
                // compared within 12 steps and not for equality.
                EXPECT_NEAR(quadrants[qd][c], halvo::test::render::kQuadrants[qd][c], 12) << "quadrant " << qd;
            }
        }
    }
}

// A request is never left without its answer: one that comes after the
// render finished fails at once, one still waiting when the render finishes
// is served then, and one waiting when the render goes fails.
TEST_F(VideoRenderTest, EverySnapshotRequestIsAnswered) {
    halvo::test::TempDir dir;
    auto q = std::make_shared<FrameQueue>(8);
    q->setHoldLast(true);
    {
        VideoRender r{11, 0, avSync};
        r.setWakeEvent(wake);
        r.setCallbacks(&cb);
        r.setInputQueue(q);
        r.setRenderMode(1);
        r.process();
        r.process();
        ASSERT_TRUE(halvo::test::render::pushPattern(*q, 32, 32, 0, 3600));
        r.process();
        // Both requests wait for the same pass, so the snapshot has to be written before the stop
        // lets go of the held picture.
        r.snapshot(dir.file("at-stop.jpg"), 8);
        r.setRenderMode(4);
        r.process();
        ASSERT_TRUE(r.isFinished());
        // No pass follows this call: a finished render does nothing more in process(), so the
        // failure must be reported from within snapshot().
        r.snapshot(dir.file("after.jpg"), 8);
        RenderEvents& ev = events;
        ASSERT_EQ(ev.snapshots.size(), 2u);
        EXPECT_EQ(ev.snapshots[0], std::make_tuple(true, dir.file("at-stop.jpg"), 8));
        EXPECT_EQ(ev.snapshots[1], std::make_tuple(false, dir.file("after.jpg"), 8));
    }
    {
        VideoRender r{12, 0, avSync};
        r.setCallbacks(&cb);
        // No pass is ever run, so the answer can only come from the destructor at the closing
        // brace. `cb` belongs to the fixture and is still alive then.
        r.snapshot(dir.file("gone.jpg"), 3);
    }
    // `events` is shared by both blocks, so the third entry is the one from the destroyed render.
    ASSERT_EQ(events.snapshots.size(), 3u);
    EXPECT_EQ(events.snapshots[2], std::make_tuple(false, dir.file("gone.jpg"), 3));
}

}  // namespace
