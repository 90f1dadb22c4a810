/*
 * Cuts one wide picture into three overlapping crops, feeds them to VideoPanorama and checks that
 * the stitched frames give the wide picture back. Most tests go through runChain, which queues the
 * crops, steps a ProcessChain, collects each output frame and signals the end of input once the
 * processor asks for more. The failure and progress tests call process() directly, to see the
 * exact results it returns. Log text is captured as well, because some outcomes are told apart by
 * their messages.
 */
#include "media/avprocess/video_panorama.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "media/avprocess/process_chain.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/log_capture.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::LogCapture;
using halvo::test::TempDir;
using halvo::test::avprocess::packed;
using halvo::test::avprocess::psnr;
using halvo::test::avprocess::pushRawPicture;
using kmedia::FrameQueue;
using kmedia::avprocess::ProcessChain;
using kmedia::avprocess::Processor;
using kmedia::avprocess::VideoPanorama;

// The width follows from the crops: two steps of 1024 plus one crop of 1280 make 3328, so the
// third crop ends exactly at the right edge.
constexpr int kSourceWidth = 3328;
constexpr int kHeight = 720;
constexpr int kCrop = 1280;
constexpr int kStep = 1024;  // 1280 less the 256-pixel overlap of overlay 20 %

// The three 1280-wide crops at 0, 1024 and 2048 of one 3328-wide picture,
// each as raw bytes of pixFmt, and the whole picture.
struct Crops {
    // The reference for the stitched result, in the same pixel format as the crops.
    std::string whole;
    std::vector<std::string> crops;
};

// The file names are fixed, so each pixel format needs a directory of its own. The crops are cut
// from the same raw file that was read into `whole`, so neighbouring crops hold identical samples
// in their 256 shared columns.
Crops makeCrops(TempDir& dir, const char* pixFmt) {
    Crops c;
    c.whole = halvo::test::avprocess::ffmpegPictures(dir.file("whole.yuv"), kSourceWidth, kHeight, pixFmt, 1);
    for (int a = 0; a < 3; ++a) {
        const std::string name = dir.file("crop" + std::to_string(a) + ".yuv");
        const auto r = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", pixFmt, "-s", "3328x720", "-i",
                                            dir.file("whole.yuv"), "-vf",
                                            "crop=1280:720:" + std::to_string(a * kStep) + ":0", "-f", "rawvideo",
                                            "-pix_fmt", pixFmt, name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        c.crops.push_back(halvo::test::readWholeFile(name));
    }
    return c;
}

// What one run produced. The vectors grow together, one entry per output frame, so index k means
// the same frame in each of them.
struct ChainRun {
    std::vector<std::string> frames;  // packed, in order
    std::vector<int32_t> widths;
    std::vector<int32_t> formats;
    std::vector<AVColorRange> ranges;
    int32_t lastResult = 0;
    int32_t resultCode = 0;
    int callbacks = 0;
};

// Feeds `feed` crops through a video chain holding the panorama processor;
// the input ends after them, each labelled `range`. The chain runs until the
// processor has left it.
ChainRun runChain(const Crops& crops, int feed, AVPixelFormat format, int32_t imageCount, const std::string& savePath,
                  AVColorRange range = AVCOL_RANGE_UNSPECIFIED) {
    ProcessChain chain;
    chain.kind = ProcessChain::kVideo;
    chain.inputs = {std::make_shared<FrameQueue>(8)};
    chain.output = std::make_shared<FrameQueue>(8);
    auto panorama = std::make_shared<VideoPanorama>();
    // The 20 is the overlap in percent: 20 % of 1280 is 256 columns, which gives the step of 1024
    // used for cutting.
    panorama->setConfig(imageCount, 20, 0, 0, savePath);
    EXPECT_EQ(panorama->state(), Processor::kStateCreated);
    EXPECT_EQ(chain.add(panorama), 0);
    ChainRun run;
    chain.frameCallback = [&run](kmedia::Frame*) { ++run.callbacks; };
    // Called after both add() and the assignment, so that there is a processor in the chain and a
    // callback to pass on.
    chain.propagateFrameCallback();
    for (int i = 0; i < feed; ++i) {
        // Each crop is a string with a single picture, hence index 0. Timestamps advance by 3600
        // on the 90000 clock, which is 25 pictures a second.
        EXPECT_TRUE(pushRawPicture(*chain.inputs[0], crops.crops[static_cast<size_t>(i)], 0, kCrop, kHeight, format,
                                   i * 3600));
        // Set on the queued frame, because pushRawPicture unrefs the frame first and would wipe a
        // range set earlier.
        chain.inputs[0]->back()->avFrame()->color_range = range;
    }
    bool ended = false;
    // The guard turns a processor that never leaves the chain into a failed check below instead of
    // a hung test.
    for (int guard = 0; guard < 1000 && !chain.processors.empty(); ++guard) {
        run.lastResult = chain.runOnce();
        // Emptied after every pass, so the eight-slot output queue does not fill up. The samples
        // are packed into a string before pop() gives the slot back.
        while (kmedia::Frame* f = chain.output->front()) {
            run.frames.push_back(packed(f->avFrame()));
            run.widths.push_back(f->avFrame()->width);
            run.formats.push_back(f->format);
            run.ranges.push_back(f->avFrame()->color_range);
            chain.output->pop();
        }
        // All crops were queued before the loop, so the first request for input means they have
        // been used up. The flag keeps the end from being signalled twice.
        if (run.lastResult == Processor::kNeedsInput && !ended) {
            // Nothing more to read: the input ends.
            ended = true;
            chain.draining = true;
            panorama->finishInput();
        }
    }
    EXPECT_TRUE(chain.processors.empty());
    // The local shared pointer keeps the processor alive after the chain has dropped it, so its
    // result can still be read.
    run.resultCode = panorama->resultCode();
    return run;
}

TEST(VideoPanoramaTest, ThreeCropsBecomeTheWholePicture) {
    TempDir dir;
    const Crops crops = makeCrops(dir, "yuv420p");
    LogCapture log;
    const std::string jpeg = dir.file("panorama.jpg");
    const ChainRun run = runChain(crops, 3, AV_PIX_FMT_YUV420P, 3, jpeg);
    const std::string lines = log.take();
    EXPECT_NE(lines.find("Panorama generate success!!!"), std::string::npos) << lines;
    EXPECT_NE(lines.find("PanoramaProcess FINISHED"), std::string::npos);
    EXPECT_EQ(run.resultCode, 0);
    ASSERT_EQ(run.frames.size(), 3u);
    EXPECT_EQ(run.callbacks, 3);
    // Every frame is as wide as the canvas row; the part not yet stitched
    // shows the fill colour.
    for (size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(run.widths[k], kSourceWidth);
        EXPECT_EQ(run.formats[k], kmedia::format::kYUV420P);
        // The stitched part ends at column 1280, 2304 and 3328 for k = 0, 1 and 2. On the last
        // frame the fill loop therefore has nothing left to check.
        const int covered = kCrop + static_cast<int>(k) * kStep;
        // Luma comes first with one byte per sample, so row 360, halfway down, starts at byte 360
        // * 3328.
        const std::string row = run.frames[k].substr(360 * kSourceWidth, kSourceWidth);
        // ASSERT stops at the first wrong column; EXPECT could report up to 2048 of them.
        for (int x = covered; x < kSourceWidth; ++x) ASSERT_EQ(static_cast<uint8_t>(row[x]), 226) << x;
        EXPECT_EQ(row.substr(0, kCrop), crops.whole.substr(360 * kSourceWidth, kCrop));
    }
    // Overlapping columns are the same in both neighbours, so the result can be required to match
    // bit for bit, seams and chroma planes included.
    EXPECT_EQ(run.frames[2], crops.whole);
    // The JPEG holds the finished panorama.
    const auto decoded = halvo::test::ffmpeg({"-i", jpeg, "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.file("back.yuv")});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string back = halvo::test::readWholeFile(dir.file("back.yuv"));
    // JPEG is lossy, so closeness is checked rather than equality; 30 dB is a mean squared error
    // of about 65. A picture of another size would score 0.
    EXPECT_GE(psnr(back, crops.whole), 30.0);
}

// A full-range series gives a full-range panorama, shown and saved with the
// levels it was taken with: read as video range, it would be stretched.
TEST(VideoPanoramaTest, AFullRangeSeriesKeepsItsLevels) {
    TempDir dir;
    const Crops crops = makeCrops(dir, "yuv420p");
    const std::string jpeg = dir.file("panorama.jpg");
    // With a single crop and an image count of 1 there is nothing to join, so the output must
    // equal the crop itself.
    const ChainRun run = runChain(crops, 1, AV_PIX_FMT_YUV420P, 1, jpeg, AVCOL_RANGE_JPEG);
    EXPECT_EQ(run.resultCode, 0);
    ASSERT_EQ(run.frames.size(), 1u);
    EXPECT_EQ(run.ranges[0], AVCOL_RANGE_JPEG);
    EXPECT_EQ(run.frames[0], crops.crops[0]);
    // Decoded in the JPEG's own full range, so the samples come back as stored.
    const auto decoded =
        halvo::test::ffmpeg({"-i", jpeg, "-f", "rawvideo", "-pix_fmt", "yuvj420p", dir.file("back.yuv")});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::string back = halvo::test::readWholeFile(dir.file("back.yuv"));
    // The first 1280 * 720 = 921600 bytes are the luma plane; the comparison below leaves chroma
    // out.
    const size_t luma = static_cast<size_t>(kCrop) * kHeight;
    ASSERT_EQ(back.size(), crops.crops[0].size());
    EXPECT_GE(psnr(back.substr(0, luma), crops.crops[0].substr(0, luma)), 36.0);
}

TEST(VideoPanoramaTest, EndingsAndFormats) {
    struct Row {
        const char* name;
        const char* pixFmt;
        AVPixelFormat format;
        int feed;
        int32_t imageCount;
        int32_t resultCode;
        size_t frames;
        int32_t code;   // media format code of the output
        int32_t width;  // of the last output
    };
    // The last width is 1280 plus 1024 for each further crop used: two crops give 2304, three give
    // 3328. A count of 3 with only two crops fed still yields full-width frames, as the canvas is
    // sized by the count, but ends with -1. Crops beyond the count add no frames.
    const Row rows[] = {
        {"input ends after 2 of 3", "yuv420p", AV_PIX_FMT_YUV420P, 2, 3, -1, 2, 10, 3328},
        {"NV12 stays NV12", "nv12", AV_PIX_FMT_NV12, 3, 3, 0, 3, 11, 3328},
        {"one frame", "yuv420p", AV_PIX_FMT_YUV420P, 1, 1, 0, 1, 10, 1280},
        {"no frame at all", "yuv420p", AV_PIX_FMT_YUV420P, 0, 3, -1, 0, 0, 0},
        {"more frames than asked for", "nv12", AV_PIX_FMT_NV12, 3, 2, 0, 2, 11, 2304},
    };
    TempDir dir;
    const Crops i420 = makeCrops(dir, "yuv420p");
    TempDir dir2;
    const Crops nv12 = makeCrops(dir2, "nv12");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ChainRun run = runChain(std::string(row.pixFmt) == "nv12" ? nv12 : i420, row.feed, row.format,
                                 row.imageCount, "");
        EXPECT_EQ(run.resultCode, row.resultCode);
        ASSERT_EQ(run.frames.size(), row.frames);
        // Without frames there is no last entry, and back() on an empty vector is undefined.
        if (row.frames == 0) continue;
        EXPECT_EQ(run.formats.back(), row.code);
        EXPECT_EQ(run.widths.back(), row.width);
    }
}

TEST(VideoPanoramaTest, FailuresEndTheProcessor) {
    TempDir dir;
    const Crops crops = makeCrops(dir, "yuv420p");
    struct Row {
        const char* name;
        int32_t imageCount;
        AVPixelFormat format;
        const char* message;
    };
    const Row rows[] = {
        {"configuration refused", 0, AV_PIX_FMT_YUV420P, "PanoramaSetCfg failed"},
        {"unknown picture format", 3, AV_PIX_FMT_GRAY8, "PanoramaLoadSrcImgBuffer failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto in = std::make_shared<FrameQueue>(4);
        auto out = std::make_shared<FrameQueue>(4);
        // One byte per sample, so a grey picture of this size is exactly 1280 * 720 bytes and
        // pushRawPicture accepts it.
        const std::string gray(static_cast<size_t>(kCrop * kHeight), '\x40');
        ASSERT_TRUE(pushRawPicture(*in, row.format == AV_PIX_FMT_GRAY8 ? gray : crops.crops[0], 0, kCrop, kHeight,
                                   row.format, 0));
        VideoPanorama p;
        p.setConfig(row.imageCount, 20, 0, 0, "");
        p.setInputs({in});
        p.setOutput(out);
        LogCapture log;
        int32_t rc = 0;
        // Failure may take several passes to show, so process() is repeated, at most ten times,
        // until it reports it.
        for (int guard = 0; guard < 10 && rc != Processor::kFailed; ++guard) rc = p.process();
        EXPECT_EQ(rc, Processor::kFailed);
        EXPECT_NE(log.take().find(row.message), std::string::npos);
        EXPECT_EQ(p.resultCode(), Processor::kFailed);
        // The failure is returned first, then kFinished once, then kProgress. The result code read
        // above stays apart from these return values.
        EXPECT_EQ(p.process(), Processor::kFinished);
        EXPECT_EQ(p.process(), Processor::kProgress);
        EXPECT_EQ(out->size(), 0);
    }
}

// A panorama asked for as a file is finished only when the file is: a save
// that fails ends the processor as failed, with no partial file left.
TEST(VideoPanoramaTest, ASaveThatFailsEndsAsFailed) {
    TempDir dir;
    const Crops crops = makeCrops(dir, "yuv420p");
    auto exists = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    };
    // 0 when the run ended as a failed save; otherwise which check did not hold.
    auto failedSave = [&](const std::string& jpeg) {
        // Returns the number of the check that failed instead of asserting, so the same lambda can
        // also give the result of the mount namespace run.
        LogCapture log;
        const ChainRun run = runChain(crops, 3, AV_PIX_FMT_YUV420P, 3, jpeg);
        const std::string lines = log.take();
        if (run.resultCode != Processor::kFailed) return 1;
        if (lines.find("Fail to save panorama image") == std::string::npos) return 2;
        if (lines.find("Panorama generate success!!!") != std::string::npos) return 3;
        // Looked at only after the run is over, so a file that was started and then removed still
        // passes.
        if (exists(jpeg)) return 4;
        // What was stitched was still shown.
        if (run.frames.size() != 3u) return 5;
        return 0;
    };
    const char* const why = "1: not failed; 2: no log; 3: success logged; 4: a file stayed; 5: frames lost";

    EXPECT_EQ(failedSave(dir.file("no/such/folder/panorama.jpg")), 0) << "missing folder; " << why;

    // A 1 MB disk with 8 KiB free: the picture runs out part way.
    TempDir small;
    auto run = halvo::test::runInMountNamespace([&] {
        // Setup failures use 100 and 101, clear of the 1 to 5 that failedSave returns.
        if (!halvo::test::mountTmpfs(small.path(), 1 << 20)) return 100;
        // The filler takes 1048576 - 8192 = 1040384 bytes of the disk.
        if (!halvo::test::writeWholeFile(small.file("filler"), std::string((1 << 20) - 8192, 'f'))) return 101;
        return failedSave(small.file("panorama.jpg"));
    });
    // Where the namespace cannot be set up, the result says nothing about the save, so the test is
    // skipped before reading it.
    if (!run.available) GTEST_SKIP() << "no mount namespace: " << run.why;
    EXPECT_EQ(run.result, 0) << "full disk; " << why;
}

TEST(VideoPanoramaTest, ProgressReportsARiseOnce) {
    TempDir dir;
    const Crops crops = makeCrops(dir, "yuv420p");
    auto in = std::make_shared<FrameQueue>(4);
    auto out = std::make_shared<FrameQueue>(4);
    ASSERT_TRUE(pushRawPicture(*in, crops.crops[0], 0, kCrop, kHeight, AV_PIX_FMT_YUV420P, 0));
    VideoPanorama p;
    // Two images are expected but only one is queued, so the processor stops halfway and waits,
    // with progress strictly between 0 and 100.
    p.setConfig(2, 20, 0, 0, "");
    p.setInputs({in});
    p.setOutput(out);
    std::vector<int32_t> results;
    for (int guard = 0; guard < 20; ++guard) {
        const int32_t rc = p.process();
        // Every result is kept, because the reportable one comes before the request for input that
        // ends the loop.
        results.push_back(rc);
        if (rc == Processor::kNeedsInput) break;
    }
    EXPECT_EQ(results.back(), Processor::kNeedsInput);
    EXPECT_NE(std::find(results.begin(), results.end(), Processor::kReportable), results.end());
    EXPECT_EQ(out->size(), 1);
    const int32_t now = p.progress();
    EXPECT_GT(now, 0);
    EXPECT_LT(now, 100);
    // Reading the progress must not change it.
    EXPECT_EQ(p.progress(), now);
    EXPECT_EQ(p.type(), Processor::kVideoPanorama);
}

}  // namespace
