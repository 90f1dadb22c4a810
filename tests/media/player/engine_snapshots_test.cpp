/*
 * Sends snapshot, capture and sequence requests to a PictureEngine and checks the report lines,
 * log text and image files that come out. Each test builds an instance with program(), puts
 * pictures of known size in its queues or hands frames straight to the engine's callbacks, then
 * pumps the engine until the expected reports have arrived. The size of a written image shows
 * which queue it came from. Tests that need to fix the order of work hold the tasks and finish
 * them by hand; timer tests also move the engine's clock themselves. A report ends in data id,
 * program and render handle, so {1,1,11} is program 1 of instance 1 on handle 11, and -1 with 0
 * stands for no program and no handle.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "media/player/engine.h"
#include "tests/media/player/engine_snapshot_support.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::media {
namespace {

using kmedia::FrameQueue;
using kmedia::player::MediaInstance;
using kmedia::player::MediaProgram;
using kmedia::player::SnapshotRequest;
using kmedia::player::SnapshotSequenceParams;
using Strings = std::vector<std::string>;

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// identify's format and size of an image file.
std::string imageOf(const std::string& path) {
    // The format string ends without a newline, so the output can be compared whole, for instance
    // with "JPEG 32x16".
    return runCommand({"identify", "-format", "%m %wx%h", path}).out;
}

class EngineSnapshots : public ::testing::Test {
protected:
    // Table tests call this again for each row: the engine, its instances, timers and held tasks
    // start afresh, while the directory, the report log and the semaphore carry over. Reports must
    // therefore be taken before a row ends.
    void SetUp() override {
        engine = std::make_shared<PictureEngine>(&reports);
        engine->setWakeSemaphore(wake);
    }

    // Instance `dataId` with program 1 on handle 11; a decoder-side and a
    // separate render-side video queue.
    MediaProgram& program(int32_t dataId = 1) {
        MediaInstance* instance = engine->getInstance(dataId);
        instance->renderBindings[1] = 11;
        MediaProgram* p = instance->getProgram(1, true);
        p->mediaInfo.videoCodec = 100;
        // Called for its effect, not its result: tests dereference videoFrameQueue straight after
        // program() returns.
        p->frameQueue(false, false);
        // The two sides may share one queue, and then a picture put on one would show on the
        // other. A render queue that is already separate is kept, so a later program() call still
        // finds the pictures put there before.
        if (!p->videoRenderQueue || p->videoRenderQueue == p->videoFrameQueue) {
            p->videoRenderQueue = std::make_shared<FrameQueue>(5);
        }
        return *p;
    }
    // getInstance makes an instance that does not exist yet, as program() relies on with a new
    // engine. A check that an instance is gone has to use findInstance instead.
    MediaInstance& instance(int32_t dataId = 1) { return *engine->getInstance(dataId); }

    // The mode decides when the picture is taken: 0 and 4 at once, 1 when the instance ends, 2
    // from the next decoded frame that may play, 8 by the renderer. Reports repeat it as their
    // third number.
    std::shared_ptr<SnapshotRequest> request(int32_t mode, int32_t imageFormat, const std::string& name) {
        auto r = std::make_shared<SnapshotRequest>();
        r->type = mode;
        r->imageFormat = imageFormat;
        r->quality = 1;
        r->path = name.empty() ? std::string() : dir.file(name);
        return r;
    }

    // Runs the engine until `count` reports have arrived.
    bool pumpReports(size_t count) {
        // The condition itself runs the engine, so results posted by pool workers become reports
        // on the test's own thread. The count covers all lines since the last take(), including
        // those already there before the call.
        return pumpUntil(wake, [&] {
            engine->runOnce();
            return reports.lines.size() >= count;
        });
    }

    TempDir dir;
    PictureReports reports;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    // Declared last so that the fixture lets go of the engine first; the engine holds a plain
    // pointer to the report log.
    std::shared_ptr<PictureEngine> engine;
};

TEST_F(EngineSnapshots, SnapshotNowTakesTheSideItsImageTypeNeeds) {
    struct Row {
        const char* name;
        int32_t mode;
        int32_t imageFormat;
        int32_t decoderCode;  // the decoder side's picture: 48x24; the render side's is 32x16
        AVPixelFormat decoderPixels;
        const char* image;
    };
    // Both sides hold a picture in every row. Only the BMP request with grey code 23 yields 48x24,
    // the decoder side's size; the same request with code 11 falls back to the render side's
    // 32x16.
    const Row rows[] = {
        {"jpeg", 0, 0, 11, AV_PIX_FMT_NV12, "JPEG 32x16"},
        {"mode 4 is a snapshot now too", 4, 0, 11, AV_PIX_FMT_NV12, "JPEG 32x16"},
        {"type 7 writes JPEG", 0, 7, 11, AV_PIX_FMT_NV12, "JPEG 32x16"},
        {"grey bmp from the decoder side", 0, 2, 23, AV_PIX_FMT_GRAY8, "BMP3 48x24"},
        {"other bmp from the render side", 0, 2, 11, AV_PIX_FMT_NV12, "BMP3 32x16"},
        {"png", 0, 3, 11, AV_PIX_FMT_NV12, "PNG 32x16"},
        {"tiff", 0, 4, 11, AV_PIX_FMT_NV12, "TIFF 32x16"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        MediaProgram& p = program();
        ASSERT_TRUE(putPicture(*p.videoFrameQueue, row.decoderCode, row.decoderPixels, 48, 24));
        ASSERT_TRUE(putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 32, 16));
        // The index keeps the rows' files apart in the shared directory: the third row writes
        // shot2.img. As the suffix is the same throughout, the file type can only come from
        // imageFormat.
        const std::string file = std::string("shot") + std::to_string(&row - rows) + ".img";
        EXPECT_EQ(engine->handleSnapshot(request(row.mode, row.imageFormat, file), 11, 1), Engine::kContinue);
        ASSERT_TRUE(pumpReports(2));
        const std::string mode = std::to_string(row.mode);
        // A snapshot taken now reports twice: 1/0 when its task is accepted, then 0/0 when the
        // file is written.
        EXPECT_EQ(reports.take(), (Strings{"snapshot 1/0/" + mode + " " + file + " {1,1,11}",
                                           "snapshot 0/0/" + mode + " " + file + " {1,1,11}"}));
        EXPECT_EQ(imageOf(dir.file(file)), row.image);
        // A finished task must leave the instance's list as well, or later stops would still count
        // it as running.
        EXPECT_TRUE(instance().tasks.empty());
    }
}

TEST_F(EngineSnapshots, SnapshotNowOfAHardwareFrameReportsTheCopyFailure) {
    // With AV_PIX_FMT_NONE putPicture allocates no buffer, so the slot has a size but no pixels to
    // copy out.
    ASSERT_TRUE(putPicture(*program().videoRenderQueue, kmedia::format::kHardware, AV_PIX_FMT_NONE, 32, 16));
    engine->handleSnapshot(request(0, 0, "surface.jpg"), 11, 1);
    ASSERT_TRUE(pumpReports(2));
    // The copy is made by the task, after the request was accepted, so the failure comes as a
    // second report and not in place of the first.
    EXPECT_EQ(reports.take(), (Strings{"snapshot 1/0/0 surface.jpg {1,1,11}", "snapshot 0/-600823/0 surface.jpg {1,1,11}"}));
    EXPECT_FALSE(exists(dir.file("surface.jpg")));
}

TEST_F(EngineSnapshots, RefusedRequestsWriteNothing) {
    program();
    {
        // Nothing shown yet.
        LogCapture log;
        // Handle 0 belongs to no program, hence {1,-1,0} in the report. The render queue is still
        // empty as well.
        engine->handleSnapshot(request(0, 0, "none.jpg"), 0, 1);
        EXPECT_EQ(reports.take(), (Strings{"snapshot 0/-600801/0 none.jpg {1,-1,0}"}));
        EXPECT_NE(log.take().find("no frame snapshot failed, uri:"), std::string::npos);
        // A capture that finds no frame is only logged; unlike the snapshot it sends no report.
        engine->handleCaptureFrame(std::make_shared<kmedia::Frame>(), 0, 11, 1);
        EXPECT_NE(log.take().find("no frame capture frame task failed"), std::string::npos);
        EXPECT_TRUE(reports.take().empty());
    }
    // The pool refuses: the snapshot fails at once, the capture and the
    // first-frame task are logged, the latter stays armed.
    ASSERT_TRUE(putPicture(*program().videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 32, 16));
    engine->pool = PictureEngine::Pool::refuse;
    LogCapture log;
    engine->handleSnapshot(request(0, 0, "refused.jpg"), 11, 1);
    // A refused task gives the failure alone, with no 1/0 line before it.
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/-600801/0 refused.jpg {1,1,11}"}));
    EXPECT_NE(log.take().find("enqueue snapshot task failed, uri:"), std::string::npos);
    engine->handleCaptureFrame(std::make_shared<kmedia::Frame>(), 0, 11, 1);
    EXPECT_NE(log.take().find("enqueue capture frame task failed"), std::string::npos);
    // Mode 2 only arms the instance's pending task. Nothing is submitted until a decoded frame
    // arrives, so the refusal shows up in the next call.
    engine->handleSnapshot(request(2, 0, "first.jpg"), 11, 1);
    // Nothing has popped the render queue, so its front is still the 32x16 picture and can serve
    // as the decoded frame.
    engine->onFrameDecoded(1, 1, 0, program().videoRenderQueue->front());
    EXPECT_NE(log.take().find("enqueue first frame task failed"), std::string::npos);
    // The pending task survives the refusal, so a later frame can try again, yet it must not be
    // listed among the running tasks.
    EXPECT_TRUE(instance().pendingTask);
    EXPECT_TRUE(instance().tasks.empty());
    EXPECT_TRUE(reports.take().empty());
    EXPECT_FALSE(exists(dir.file("none.jpg")) || exists(dir.file("refused.jpg")));
}

TEST_F(EngineSnapshots, FirstFrameTasksWaitForAFrameThatMayPlay) {
    MediaProgram& p = program();
    // Plays the decoder's part. The frames used below are slots of this queue, so it has to live
    // as long as they are passed to the engine.
    kmedia::FrameQueue decoded(4);
    kmedia::Frame* frame = putPicture(decoded, 11, AV_PIX_FMT_NV12, 64, 32);
    kmedia::Frame* hardware = putPicture(decoded, kmedia::format::kHardware, AV_PIX_FMT_NONE, 64, 32);
    ASSERT_TRUE(frame && hardware);
    engine->handleSnapshot(request(2, 0, "first.jpg"), 11, 1);
    EXPECT_TRUE(reports.take().empty());
    {
        LogCapture log;
        // No frame, a picture left in a hardware surface, and a frame while
        // play is not allowed all leave the task armed.
        engine->runFirstFrameTask(instance(), nullptr);
        EXPECT_NE(log.take().find("there are no valid avframe, thumbnail failed"), std::string::npos);
        engine->onFrameDecoded(1, 1, 0, hardware);
        // From here on even the usable frame is turned away, which separates the play check from
        // the checks on the frame itself.
        instance().allowPlay = 0;
        engine->onFrameDecoded(1, 1, 0, frame);
        engine->onFrameDecoded(1, 1, 1, frame);  // audio never runs it
        EXPECT_TRUE(instance().pendingTask);
        EXPECT_TRUE(instance().tasks.empty());
    }
    instance().allowPlay = 1;
    engine->onFrameDecoded(1, 1, 0, frame);
    EXPECT_FALSE(instance().pendingTask);
    // One report only: a first-frame snapshot sends no 1/0 line, neither when armed nor when its
    // task is submitted.
    ASSERT_TRUE(pumpReports(1));
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/0/2 first.jpg {1,1,11}"}));
    EXPECT_EQ(imageOf(dir.file("first.jpg")), "JPEG 64x32");

    // A capture from the first frame converts into the caller's target.
    auto target = std::make_shared<kmedia::Frame>();
    // The format set on the target chooses the conversion: 13 comes out as AV_PIX_FMT_RGB24, while
    // the size follows the decoded frame.
    target->setFormat(13);
    engine->handleCaptureFrame(target, 2, 11, 1);
    {
        LogCapture log;
        // The same call as for the snapshot, but the log text follows the kind of task that is
        // pending. The capture stays armed and takes the next frame.
        engine->runFirstFrameTask(instance(), nullptr);
        EXPECT_NE(log.take().find("there are no valid avframe, capture image failed"), std::string::npos);
    }
    engine->onFrameDecoded(1, 1, 0, frame);
    ASSERT_TRUE(pumpReports(1));
    EXPECT_EQ(reports.take(), (Strings{"capture 0 {1,1,11}"}));
    EXPECT_EQ(target->avFrame()->format, AV_PIX_FMT_RGB24);
    EXPECT_EQ(target->avFrame()->width, 64);
    (void)p;
}

TEST_F(EngineSnapshots, CaptureNowConvertsTheRenderedFrame) {
    ASSERT_TRUE(putPicture(*program().videoRenderQueue, 11, AV_PIX_FMT_NV12, 32, 16));
    auto target = std::make_shared<kmedia::Frame>();
    target->setFormat(17);
    engine->handleCaptureFrame(target, 0, 11, 1);
    // Without a target the capture still ends in a report, with an error, so two reports are due.
    engine->handleCaptureFrame(nullptr, 0, 11, 1);  // no target
    ASSERT_TRUE(pumpReports(2));
    Strings got = reports.take();
    // The two captures run on pool threads and may finish in either order. Sorting fixes it: '-'
    // comes before '0', so the failed one is first.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Strings{"capture -600801 {1,1,11}", "capture 0 {1,1,11}"}));
    EXPECT_EQ(target->avFrame()->format, AV_PIX_FMT_BGR24);
    EXPECT_EQ(target->avFrame()->height, 16);
}

TEST_F(EngineSnapshots, ThumbnailInstanceStopsAfterItsPicture) {
    const int32_t id = kmedia::player::kThumbnailDataId;
    program(id);
    instance(id).source = std::make_shared<FakeSource>();
    kmedia::FrameQueue decoded(4);
    kmedia::Frame* frame = putPicture(decoded, 10, AV_PIX_FMT_YUV420P, 64, 32);
    // Asked for with handle 0, so all reports carry {917506,-1,0} although program 1 is bound to
    // handle 11.
    engine->handleSnapshot(request(2, 0, "thumb.jpg"), 0, id);
    engine->onFrameDecoded(id, 1, 0, frame);
    // No stop is requested here. The traffic and media lines come from the engine ending this
    // instance by itself once the picture is reported.
    ASSERT_TRUE(pumpReports(3));
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/0/2 thumb.jpg {917506,-1,0}", "traffic 0/0/0 {917506,-1,0}",
                                       "media 0/0 {917506,-1,0}"}));
    // findInstance does not create, so null proves that the instance was removed.
    EXPECT_EQ(engine->findInstance(id), nullptr);
    EXPECT_EQ(imageOf(dir.file("thumb.jpg")), "JPEG 64x32");
}

TEST_F(EngineSnapshots, EndSnapshotIsWrittenByTheDrainFromTheLastFrame) {
    struct Row {
        const char* name;
        bool allowPlay;
        bool immediately;
        int32_t lastFrameCode;
        Strings reports;
    };
    const Row rows[] = {
        {"drain", true, false, 10,
         {"snapshot 0/0/1 end.jpg {1,1,11}", "traffic 0/0/0 {1,-1,0}", "media 0/0 {1,-1,0}"}},
        {"immediate stop", true, true, 10,
         {"snapshot 0/0/1 end.jpg {1,1,11}", "traffic 0/0/0 {1,-1,0}", "media 0/0 {1,-1,0}"}},
        {"play not allowed: dropped", false, false, 10, {"traffic 0/0/0 {1,-1,0}", "media 0/0 {1,-1,0}"}},
        // Its picture stays in a hardware surface that cannot be copied here.
        {"hardware frame: dropped", true, false, kmedia::format::kHardware,
         {"traffic 0/0/0 {1,-1,0}", "media 0/0 {1,-1,0}"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        ::unlink(dir.file("end.jpg").c_str());
        MediaProgram& p = program();
        instance().source = std::make_shared<FakeSource>();
        // Mode 1 reports nothing when requested; the request waits for the stop.
        engine->handleSnapshot(request(1, 0, "end.jpg"), 11, 1);
        EXPECT_TRUE(reports.take().empty());
        // The last frame at the end, not the one shown at the request.
        const bool hardware = row.lastFrameCode == kmedia::format::kHardware;
        // Put in after the request, so a 40x20 image proves that the frame was chosen at the stop
        // and not when the request came.
        ASSERT_TRUE(putPicture(*p.videoRenderQueue, row.lastFrameCode, hardware ? AV_PIX_FMT_NONE : AV_PIX_FMT_YUV420P,
                               40, 20));
        instance().allowPlay = row.allowPlay ? 1 : 0;
        engine->handleStop(1, row.immediately);
        // A dropped picture sends no failure line, so those rows expect two reports where the
        // others expect three.
        ASSERT_TRUE(pumpReports(row.reports.size()));
        EXPECT_EQ(reports.take(), row.reports);
        const bool written = row.allowPlay && !hardware;
        EXPECT_EQ(exists(dir.file("end.jpg")), written);
        if (written) { EXPECT_EQ(imageOf(dir.file("end.jpg")), "JPEG 40x20"); }
    }
}

TEST_F(EngineSnapshots, ImmediateStopCancelsQueuedTasks) {
    ASSERT_TRUE(putPicture(*program().videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 32, 16));
    instance().source = std::make_shared<FakeSource>();
    // Held tasks have not started, so the stop meets both of them while they can still be
    // cancelled.
    engine->pool = PictureEngine::Pool::hold;
    engine->handleSnapshot(request(0, 0, "cancelled.jpg"), 11, 1);
    engine->handleCaptureFrame(std::make_shared<kmedia::Frame>(), 0, 11, 1);
    ASSERT_EQ(engine->held.size(), 2u);
    EXPECT_EQ(reports.take(), (Strings{"snapshot 1/0/0 cancelled.jpg {1,1,11}"}));
    engine->handleStop(1, true);
    // The instance drops its tasks at the stop; the engine's held list keeps them alive for the
    // two calls below.
    EXPECT_TRUE(instance().tasks.empty());
    // The stop has set the cancelled flag, so finishHeld skips run() and calls onFinished alone.
    // That still posts a result, which is how the snapshot gets its closing report.
    engine->finishHeld(0);
    engine->finishHeld(1);
    // The snapshot reports that no picture was saved; the capture nothing.
    ASSERT_TRUE(pumpReports(3));
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/-600801/0 cancelled.jpg {1,1,11}", "traffic 0/0/0 {1,-1,0}",
                                       "media 0/0 {1,-1,0}"}));
    EXPECT_FALSE(exists(dir.file("cancelled.jpg")));
}

TEST_F(EngineSnapshots, RenderSnapshotReportsAtOnceAndOnItsCompletion) {
    program();
    // No picture is queued and no task is awaited: for mode 8 the engine reports the start and
    // leaves the image to the renderer.
    engine->handleSnapshot(request(8, 0, "render.png"), 11, 1);
    EXPECT_EQ(reports.take(), (Strings{"snapshot 1/0/8 render.png {1,1,11}"}));
    // The renderer's callback carries handle, outcome, path and mode, which is all the closing
    // report needs: true gives 0, false gives -600801.
    engine->onRenderSnapshotFinished(11, true, dir.file("render.png"), 8);
    engine->onRenderSnapshotFinished(11, false, dir.file("render.png"), 8);
    EXPECT_EQ(reports.take(), (Strings{"snapshot 0/0/8 render.png {1,1,11}", "snapshot 0/-600801/8 render.png {1,1,11}"}));
}

// Counted sequences.

std::shared_ptr<SnapshotSequenceParams> sequenceParams(int32_t mode, int32_t interval, int32_t limit,
                                                       const std::string& folder) {
    // Mode 1 counts frames: interval is a step in frames and limit a number of images. Mode 0 runs
    // on a timer, with both in milliseconds. A limit of -1 sets no end, and for a timer neither
    // does 0. The image format keeps its default, which writes JPEG.
    auto params = std::make_shared<SnapshotSequenceParams>();
    params->mode = mode;
    params->interval = interval;
    params->limit = limit;
    params->naming = 1;
    params->directory = folder + "/";
    return params;
}

TEST_F(EngineSnapshots, CountedSequenceTakesEveryStepthRenderedFrame) {
    struct Row {
        const char* name;
        int32_t step;
        int32_t refusedFrame;  // the in-flight limit is reached for this frame only; 0 none
        std::vector<int64_t> taken;
    };
    // The step is counted from the last image taken. When frame 3 is refused the image stays due,
    // so frame 4 takes it and the next follows three later, at 7; frame 10 would be past the loop.
    const Row rows[] = {
        {"step 3", 3, 0, {3, 6, 9}},
        {"frame 3 refused", 3, 3, {4, 7}},
        {"step 1", 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"step 0 never", 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        MediaProgram& p = program();
        engine->pool = PictureEngine::Pool::hold;
        // Held tasks stay in flight until finished, so step 1 piles up nine. The limit has to be
        // above that, or images would be refused in rows that expect none.
        instance().sequenceTaskLimit = 100;
        engine->handleStartMultiSnapshot(sequenceParams(1, row.step, -1, dir.path()), 1);
        EXPECT_EQ(reports.take(), (Strings{"sequence 1/0  {1,-1,0}"}));
        kmedia::FrameQueue::Slot* shown = putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 16, 16);
        ASSERT_TRUE(shown);
        for (int64_t frame = 1; frame <= 9; ++frame) {
            // One slot is shown for all nine frames, and its time is rewritten to number them.
            // Reading the times back after the loop works because each task keeps its own; a
            // shared frame would give 9 everywhere.
            shown->time = frame;
            // A limit of 0 refuses an image even with nothing in flight. It applies to this one
            // frame and is raised again for the next.
            instance().sequenceTaskLimit = frame == row.refusedFrame ? 0 : 100;
            engine->onRenderedFrame(11, frame);
        }
        std::vector<int64_t> taken;
        for (const auto& task : engine->held) {
            taken.push_back(std::static_pointer_cast<kmedia::player::SnapshotTask>(task)->frame->time);
        }
        EXPECT_EQ(taken, row.taken);
    }
}

TEST_F(EngineSnapshots, CountedSequenceEndsAfterItsLastImage) {
    MediaProgram& p = program();
    ASSERT_TRUE(putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 16, 16));
    engine->pool = PictureEngine::Pool::hold;
    engine->handleStartMultiSnapshot(sequenceParams(1, 1, 3, dir.path()), 1);
    // A second start changes nothing.
    engine->handleStartMultiSnapshot(sequenceParams(0, 1, 3, dir.path()), 1);
    EXPECT_EQ(reports.take(), (Strings{"sequence 1/0  {1,-1,0}"}));
    for (int frame = 0; frame < 6; ++frame) engine->onRenderedFrame(11, frame);
    ASSERT_EQ(engine->held.size(), 3u);  // finished after three
    // Finished in the order they were taken, so that report i belongs to held task i.
    for (size_t i = 0; i < 3; ++i) engine->finishHeld(i);
    // Three image reports and the end. The sequence stops taking images after the third but closes
    // only when their results are in.
    ASSERT_TRUE(pumpReports(4));
    const Strings got = reports.take();
    for (size_t i = 0; i < 3; ++i) {
        const std::string& path = std::static_pointer_cast<kmedia::player::SnapshotTask>(engine->held[i])->result.path;
        EXPECT_EQ(got[i], "sequence 1/0 " + PictureReports::name(path) + " {1,1,11}");
        EXPECT_EQ(imageOf(path), "JPEG 16x16");
    }
    // The end names the last image written.
    const std::string last = std::static_pointer_cast<kmedia::player::SnapshotTask>(engine->held[2])->result.path;
    EXPECT_EQ(got[3], "sequence 0/0 " + PictureReports::name(last) + " {1,1,11}");
    EXPECT_FALSE(instance().snapshotSequence);
}

TEST_F(EngineSnapshots, RawFramesFeedDecoderSideSequences) {
    program();
    engine->pool = PictureEngine::Pool::hold;
    auto params = sequenceParams(1, 2, -1, dir.path());
    params->imageFormat = 2;  // BMP: from the raw frames while they are grey
    engine->handleStartMultiSnapshot(params, 1);
    kmedia::FrameQueue raw(4);
    kmedia::Frame* grey = putPicture(raw, 23, AV_PIX_FMT_GRAY8, 8, 8, 1);
    // With interval 2 the first frame counts one, the flagged one is skipped and the third call
    // makes two, so exactly one task is held.
    engine->onRawFrame(1, 1, 0, grey);  // records the format; due every second frame
    engine->onRawFrame(1, 1, 1, grey);  // a flagged frame is not counted
    engine->onRawFrame(1, 1, 0, grey);
    engine->onRenderedFrame(11, 0);  // the render side does not feed it
    ASSERT_EQ(engine->held.size(), 1u);
    auto task = std::static_pointer_cast<kmedia::player::SnapshotTask>(engine->held[0]);
    // An image from the raw frames belongs to no render handle, which also shows that it did not
    // come from the render side.
    EXPECT_EQ(task->ids.pRenderHandle, 0);
    EXPECT_EQ(task->frame->format, 23);
}

// Timer sequences.

TEST_F(EngineSnapshots, TimerSequenceEndsOnlyWithNothingInFlight) {
    MediaProgram& p = program();
    ASSERT_TRUE(putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 16, 16));
    engine->pool = PictureEngine::Pool::hold;
    // An image every 100 ms and an end at 150 ms. The clock moves only by hand, so the ticks fall
    // at 100 and 200.
    engine->handleStartMultiSnapshot(sequenceParams(0, 100, 150, dir.path()), 1);
    reports.take();
    engine->clockMs += 100;
    engine->runOnce();
    engine->clockMs += 100;  // past the end: the timer takes an image all the same
    engine->runOnce();
    ASSERT_EQ(engine->held.size(), 2u);
    engine->finishHeld(0);
    ASSERT_TRUE(pumpReports(1));
    EXPECT_EQ(reports.lines.size(), 1u);  // the second is still in flight
    engine->finishHeld(1);
    // The first image's report was not taken and still counts: two images and the end make three.
    ASSERT_TRUE(pumpReports(3));
    const Strings got = reports.take();
    const std::string last = std::static_pointer_cast<kmedia::player::SnapshotTask>(engine->held[1])->result.path;
    EXPECT_EQ(got[2], "sequence 0/0 " + PictureReports::name(last) + " {1,1,11}");
    EXPECT_TRUE(engine->timers().empty());
}

TEST_F(EngineSnapshots, TimerSequenceWithoutLimitEndsOnAFailedImage) {
    MediaProgram& p = program();
    ASSERT_TRUE(putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 16, 16));
    engine->pool = PictureEngine::Pool::hold;
    engine->handleStartMultiSnapshot(sequenceParams(0, 100, 0, dir.path()), 1);
    reports.take();
    for (int i = 0; i < 3; ++i) {
        // With limit 0 no elapsed time ends the sequence: after three rounds 3,000,000 ms have
        // passed and each image still reports 1/0.
        engine->clockMs += 1000000;
        engine->runOnce();
        engine->finishHeld(engine->held.size() - 1);
        ASSERT_TRUE(pumpReports(1));
        EXPECT_EQ(reports.take().at(0).rfind("sequence 1/0 ", 0), 0u);
    }
    // Changes the running sequence's own parameters, so the next image goes to a directory that
    // does not exist and cannot be written.
    instance().snapshotSequence->params.directory = dir.file("missing") + "/";
    engine->clockMs += 100;
    engine->runOnce();
    engine->finishHeld(engine->held.size() - 1);
    ASSERT_TRUE(pumpReports(1));
    // The failed image has no report of its own. The end carries its error, and the name is empty.
    EXPECT_EQ(reports.take(), (Strings{"sequence 0/-600868  {1,1,11}"}));
    EXPECT_TRUE(engine->timers().empty());
}

// An image of a sequence whose result was already on its way to the engine
// when the sequence was stopped and a new one started: it is the old
// series', so it neither counts as the new one's image nor, failed, ends it.
TEST_F(EngineSnapshots, AnImageOfAStoppedSequenceLeavesTheNextSequenceAlone) {
    struct Row {
        const char* name;
        bool fails;
    };
    const Row rows[] = {{"written", false}, {"failed", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        MediaProgram& p = program();
        ASSERT_TRUE(putPicture(*p.videoRenderQueue, 10, AV_PIX_FMT_YUV420P, 16, 16));
        engine->pool = PictureEngine::Pool::hold;
        engine->handleStartMultiSnapshot(sequenceParams(1, 1, -1, dir.path()), 1);
        // Has to come before the frame is rendered, since the task takes its path from the
        // sequence that creates it.
        if (row.fails) instance().snapshotSequence->params.directory = dir.file("missing") + "/";
        engine->onRenderedFrame(11, 0);
        ASSERT_EQ(engine->held.size(), 1u);
        // Done on its worker, its result posted, before the stop and the new
        // start are read.
        engine->finishHeld(0);
        engine->handleStopMultiSnapshot(1);
        engine->handleStartMultiSnapshot(sequenceParams(1, 1, -1, dir.path()), 1);
        // Drops the lines of both starts and the stop, so whatever appears after the next run can
        // only come from the old image's result.
        reports.take();
        engine->runOnce();
        EXPECT_EQ(reports.take(), Strings{});
        // The new sequence has no limit, so only a failure wrongly taken as its own could have
        // ended it.
        EXPECT_TRUE(instance().snapshotSequence) << "the new sequence was ended";
    }
}

TEST_F(EngineSnapshots, TimerStaysWhileAnotherInstanceHasASequence) {
    program(1);
    program(2);
    engine->handleStartMultiSnapshot(sequenceParams(0, 100, -1, dir.path()), 1);
    engine->handleStartMultiSnapshot(sequenceParams(0, 100, -1, dir.path()), 2);
    engine->handleStopMultiSnapshot(1);
    // Both sequences share one engine timer. Stopping the first must leave it for the second, and
    // it goes only with the last one.
    ASSERT_EQ(engine->timers().size(), 1u);
    EXPECT_EQ(engine->timers()[0].id, Engine::kSnapshotTimer);
    engine->handleStopMultiSnapshot(2);
    EXPECT_TRUE(engine->timers().empty());
    EXPECT_EQ(reports.take(), (Strings{"sequence 1/0  {1,-1,0}", "sequence 1/0  {2,-1,0}", "sequence 0/0  {1,-1,0}",
                                       "sequence 0/0  {2,-1,0}"}));
    // No frame: logged, nothing taken.
    LogCapture log;
    // program() made the queues but no picture was put in, so the tick finds no frame to take.
    engine->handleStartMultiSnapshot(sequenceParams(0, 100, -1, dir.path()), 1);
    engine->clockMs += 100;
    engine->runOnce();
    EXPECT_NE(log.take().find("no valid frame, when multi snapshot timer mode"), std::string::npos);
}

}  // namespace
}  // namespace halvo::test::media
