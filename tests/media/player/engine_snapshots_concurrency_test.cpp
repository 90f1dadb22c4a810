#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "media/player/media_thread_pool.h"
#include "tests/media/player/engine_snapshot_support.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace halvo::test::media {
namespace {

constexpr int kPoolThreads = 8;
constexpr int kImages = 40;

// A counted sequence of one image per rendered frame, its tasks on a pool
// of eight workers, and the frames shown before the test ends it.
struct RunningSequence {
    TempDir dir;
    PictureReports reports;
    std::shared_ptr<PictureEngine> engine = std::make_shared<PictureEngine>(&reports);

    RunningSequence() {
        engine->pool = PictureEngine::Pool::own;
        engine->ownPool = kmedia::player::createMediaThreadPool(kPoolThreads);
        kmedia::player::MediaInstance* instance = engine->getInstance(1);
        instance->renderBindings[1] = 11;
        instance->sequenceTaskLimit = kImages;
        kmedia::player::MediaProgram* program = instance->getProgram(1, true);
        program->mediaInfo.videoCodec = 100;
        putPicture(*program->frameQueue(false, true), 10, AV_PIX_FMT_YUV420P, 640, 360);
        auto params = std::make_shared<kmedia::player::SnapshotSequenceParams>();
        params->mode = 1;
        params->interval = 1;
        params->imageFormat = 3;  // PNG: slow enough to be mid-write when the sequence goes
        params->naming = 1;
        params->directory = dir.path() + "/";
        engine->handleStartMultiSnapshot(params, 1);
        reports.take();
        for (int frame = 0; frame < kImages; ++frame) engine->onRenderedFrame(11, frame);
    }
};

TEST(EngineSnapshotsConcurrencyTest, DeletedSequenceHearsNothingFromImagesStillBeingWritten) {
    RunningSequence run;
    run.engine->handleStopMultiSnapshot(1);
    EXPECT_EQ(run.reports.take(), (std::vector<std::string>{"sequence 0/0  {1,-1,0}"}));
    run.engine->ownPool.reset();  // joins the workers
    run.engine->runOnce();
    // Only images finished before the sequence went may still report, and
    // each of those names a complete file.
    const std::vector<std::string> late = run.reports.take();
    for (const std::string& line : late) {
        ASSERT_EQ(line.rfind("sequence 1/0 Image_", 0), 0u) << line;
        const std::string name = line.substr(13, line.find(' ', 13) - 13);
        EXPECT_EQ(runCommand({"pngcheck", "-q", run.dir.file(name)}).exitCode, 0) << name;
    }
    EXPECT_LT(late.size(), static_cast<size_t>(kImages));
    EXPECT_FALSE(run.engine->getInstance(1)->snapshotSequence);
}

TEST(EngineSnapshotsConcurrencyTest, EngineGoneWhileItsImagesAreWritten) {
    RunningSequence run;
    std::unique_ptr<kutil::threads::ThreadPool> pool = std::move(run.engine->ownPool);
    run.engine.reset();  // the tasks' results find no engine
    pool.reset();
    EXPECT_TRUE(run.reports.take().empty());
}

}  // namespace
}  // namespace halvo::test::media
