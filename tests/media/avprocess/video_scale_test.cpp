/*
 * Checks VideoScale against ffmpeg's nearest-neighbour scaling, then holds it and
 * VideoPixelFormatConvert to the same rules for bad pictures, draining and stopping. Each test
 * queues pictures, attaches the input and output queues and calls process(), comparing the
 * returned codes, the state and what was written. The main difference pinned down is that a bad
 * picture ends the scaler, while the converter skips it and carries on.
 */
#include "media/avprocess/video_scale.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "media/avprocess/video_pixel_format_convert.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::avprocess::ffmpegPictures;
using halvo::test::avprocess::packed;
using halvo::test::avprocess::pictureBytes;
using halvo::test::avprocess::psnr;
using halvo::test::avprocess::pushPicture;
using halvo::test::avprocess::pushRawPicture;
using kmedia::FrameQueue;
using kmedia::avprocess::Processor;
using kmedia::avprocess::VideoPixelFormatConvert;
using kmedia::avprocess::VideoScale;

constexpr int kPictures = 3;

// Runs the processor until it asks for input; the pictures it wrote, packed.
std::vector<std::string> drain(Processor& p, FrameQueue& out, int* frameCallbacks = nullptr) {
    // Output is collected before the result is looked at, so a picture written by the last pass is
    // kept. Any result other than kProgress ends the loop, a failure included, so callers have to
    // check the number of pictures.
    std::vector<std::string> pictures;
    if (frameCallbacks) p.setFrameCallback([frameCallbacks](kmedia::Frame*) { ++*frameCallbacks; });
    // Bounds the loop in case the processor reports progress forever.
    for (int guard = 0; guard < 100; ++guard) {
        const int32_t rc = p.process();
        while (kmedia::Frame* f = out.front()) {
            pictures.push_back(packed(f->avFrame()));
            out.pop();
        }
        if (rc != Processor::kProgress) break;
    }
    return pictures;
}

TEST(VideoScaleTest, DownscaleMatchesFfmpegNeighbour) {
    TempDir dir;
    const std::string src = ffmpegPictures(dir.file("src.yuv"), 1920, 1080, "yuv420p", kPictures);
    // The reference is scaled from the same raw file the test feeds in, with the neighbor flag so
    // that both sides pick samples rather than blend them.
    const auto ref = halvo::test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-i",
                                          dir.file("src.yuv"), "-vf", "scale=1280:720:flags=neighbor", "-f",
                                          "rawvideo", "-pix_fmt", "yuv420p", dir.file("ref.yuv")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    const std::string expected = halvo::test::readWholeFile(dir.file("ref.yuv"));
    auto in = std::make_shared<FrameQueue>(8);
    auto out = std::make_shared<FrameQueue>(8);
    for (int i = 0; i < kPictures; ++i) {
        ASSERT_TRUE(pushRawPicture(*in, src, i, 1920, 1080, AV_PIX_FMT_YUV420P, i * 3600));
    }
    VideoScale scale(1280, 720);
    EXPECT_TRUE(scale.isAsync());
    scale.setInputs({in});
    scale.setOutput(out);
    int callbacks = 0;
    const auto pictures = drain(scale, *out, &callbacks);
    // Has to stop the test on a mismatch, as the loop below indexes the pictures by number.
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kPictures));
    EXPECT_EQ(callbacks, kPictures);
    const size_t size = static_cast<size_t>(pictureBytes(AV_PIX_FMT_YUV420P, 1280, 720));
    for (int i = 0; i < kPictures; ++i) {
        // The reference file holds the pictures back to back, 1382400 bytes each, so picture 2
        // starts at byte 2764800. 40 dB allows a mean squared error of about 6.5.
        const double db = psnr(pictures[static_cast<size_t>(i)], expected.substr(i * size, size));
        EXPECT_GE(db, 40.0) << "picture " << i;
    }
}

// A picture the converter cannot take is dropped and the next one goes on;
// the scaler ends instead.
TEST(VideoProcessorsTest, UnconvertibleFramesAndDraining) {
    struct Row {
        const char* name;
        std::shared_ptr<Processor> processor;
        std::vector<int32_t> codes;  // process() results for: bad picture, good picture, empty input
        size_t produced;
        int32_t state;   // state() and resultCode() afterwards
        int32_t result;
    };
    // The converter returns 0 for the bad picture as well as for the good one, then -2 on the
    // empty queue, leaving one picture written. The scaler returns -1 at once and -2 from then on,
    // so the good picture behind the bad one is never written.
    const Row rows[] = {
        {"convert drops and goes on", std::make_shared<VideoPixelFormatConvert>(kmedia::format::kYUV420P),
         {0, 0, -2}, 1, Processor::kStateRunning, 0},
        {"scale ends", std::make_shared<VideoScale>(32, 16), {-1, -2, -2}, 0, Processor::kStateStopped, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        halvo::test::LogCapture log;
        auto in = std::make_shared<FrameQueue>(8);
        auto out = std::make_shared<FrameQueue>(8);
        pushPicture(*in, 64, 32, 0);
        // front() is the picture pushed first, so the bad one is met before the good one.
        in->front()->avFrame()->data[0] = nullptr;  // a picture without pixels
        pushPicture(*in, 64, 32, 3600);
        row.processor->setInputs({in});
        row.processor->setOutput(out);
        std::vector<int32_t> codes;
        // One call for each expected code, so the sequence is compared whole, including the calls
        // made after a failure.
        for (size_t i = 0; i < row.codes.size(); ++i) codes.push_back(row.processor->process());
        EXPECT_EQ(codes, row.codes);
        EXPECT_EQ(static_cast<size_t>(out->size()), row.produced);
        EXPECT_EQ(row.processor->state(), row.state);
        EXPECT_EQ(row.processor->resultCode(), row.result);
        // Both processors log this same message, whether they go on or end.
        EXPECT_NE(log.take().find("convert pixel format failed"), std::string::npos);
    }
    // Draining: every queued picture first, then 2.
    const std::pair<const char*, std::shared_ptr<Processor>> draining[] = {
        {"scale", std::make_shared<VideoScale>(32, 16)},
        {"convert", std::make_shared<VideoPixelFormatConvert>(kmedia::format::kNV12)},
    };
    for (const auto& [name, p] : draining) {
        SCOPED_TRACE(name);
        auto in = std::make_shared<FrameQueue>(8);
        auto out = std::make_shared<FrameQueue>(8);
        p->setInputs({in});
        p->setOutput(out);
        pushPicture(*in, 64, 32, 0);
        pushPicture(*in, 64, 32, 1);
        // Ending the input does not discard the queue: with two pictures waiting, the next two
        // passes return 0 and write one each. Only the third returns 2, which also becomes the
        // result code, and later passes fall back to -2.
        EXPECT_EQ(p->finishInput(), -2);
        EXPECT_EQ(p->process(), 0);
        EXPECT_EQ(p->process(), 0);
        EXPECT_EQ(p->process(), 2);
        EXPECT_EQ(p->resultCode(), 2);
        EXPECT_EQ(p->process(), -2) << "finished: nothing more";
        ASSERT_EQ(out->size(), 2);
        // The loop serves both processors: type 10 must give the 32 columns the scaler was built
        // for, while the converter keeps the source width of 64.
        EXPECT_EQ(out->front()->avFrame()->width, p->type() == 10 ? 32 : 64);
    }
}

// A stop ends the processor at once: pictures still queued are not written,
// and later passes ask for input.
TEST(VideoProcessorsTest, AStoppedProcessorWritesNothing) {
    const std::pair<const char*, std::shared_ptr<Processor>> rows[] = {
        {"scale", std::make_shared<VideoScale>(32, 16)},
        {"convert", std::make_shared<VideoPixelFormatConvert>(kmedia::format::kNV12)},
    };
    for (const auto& [name, p] : rows) {
        // Stopping is tried with and without the end of input signalled first, because draining
        // would otherwise write out the queued pictures.
        for (const bool draining : {false, true}) {
            SCOPED_TRACE(std::string(name) + (draining ? ", draining" : ", running"));
            auto in = std::make_shared<FrameQueue>(8);
            auto out = std::make_shared<FrameQueue>(8);
            p->setInputs({in});
            p->setOutput(out);
            pushPicture(*in, 64, 32, 0);
            pushPicture(*in, 64, 32, 1);
            if (draining) p->finishInput();
            EXPECT_EQ(p->stop(), 0);
            EXPECT_EQ(p->state(), Processor::kStateStopped);
            EXPECT_EQ(p->process(), -2);
            // Asked twice to show that the answer stays the same on later passes.
            EXPECT_EQ(p->process(), -2);
            EXPECT_EQ(out->size(), 0);
            // Both pictures must still be in the input queue, which shows that they were left
            // alone rather than taken and thrown away.
            EXPECT_EQ(in->size(), 2) << "a stopped processor takes nothing";
        }
    }
}

}  // namespace
