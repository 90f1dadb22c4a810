/*
 * Drives VideoSplice through small luma-coded pictures and checks which pictures it pairs, how it
 * stacks them and when it stops. Frames enter through two input queues, process() joins one pair
 * per successful call, and the joined picture is read from the output queue. Return codes carry
 * the control flow: 0 means a picture was made, -2 nothing to do now, -1 failure and 2 the end of
 * draining. A last group of tests puts the splice into failed and stopped states and checks that
 * it makes no more output.
 */
#include "media/avprocess/video_splice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/avprocess/process_chain.h"
#include "tests/media/avprocess/processing_support.h"
#include "tests/media/avprocess/video_frames.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::TempDir;
using halvo::test::avprocess::ffmpegPictures;
using halvo::test::avprocess::packed;
using halvo::test::avprocess::psnr;
using halvo::test::avprocess::pushPicture;
using halvo::test::avprocess::pushRawPicture;
using kmedia::FrameQueue;
using kmedia::avprocess::Processor;
using kmedia::avprocess::VideoSplice;

// Two inputs of small pictures whose luma names them, and the splice output.
struct Rig {
    // The height limit comes before the width limit here, the same order as in VideoSplice's
    // constructor, while fitSize() takes width first. The defaults of 0 mean no limit.
    explicit Rig(int32_t maxHeight = 0, int32_t maxWidth = 0) : splice(2, maxHeight, maxWidth) {
        splice.setInputs({a, b});
        splice.setOutput(out);
    }
    // Luma of the top and of the bottom half of the next output picture, and its pts.
    std::string take() {
        // Reads one luma byte from the first row and one from the last, so a flat top of 10 over a
        // flat bottom of 20 at pts 90 gives "10/20@90". The last row is found through linesize,
        // which may be larger than the width. The picture is removed from the queue, so a second
        // call sees the next one or "none".
        kmedia::Frame* f = out->front();
        if (!f) return "none";
        const AVFrame* p = f->avFrame();
        const std::string s = std::to_string(p->data[0][0]) + "/" +
                              std::to_string(p->data[0][static_cast<size_t>(p->linesize[0]) * (p->height - 1)]) + "@" +
                              std::to_string(p->pts);
        out->pop();
        return s;
    }
    std::shared_ptr<FrameQueue> a = std::make_shared<FrameQueue>(16);
    std::shared_ptr<FrameQueue> b = std::make_shared<FrameQueue>(16);
    std::shared_ptr<FrameQueue> out = std::make_shared<FrameQueue>(16);
    // Declared after the queues so that they exist before the constructor body hands them over,
    // and outlive the splice on destruction.
    VideoSplice splice;
};

// Each row is a script: one event, then one process() call whose code and picture are compared.
// The case "input 1 is waited for" shows the rule: with input 0 at 40 and input 1 last seen at 0,
// a nearer frame could still arrive, so the answer is -2. Once input 1 is reported finished, its
// old frame 20 is used again.
TEST(VideoSpliceTest, PairsFramesByTime) {
    struct Step {
        char input;    // 'a', 'b', 'E' (input 1 ended), 'F' (finishInput), or 0 for none
        int64_t pts;   // of the pushed frame
        uint8_t luma;
        int32_t code;  // process() after the step
        const char* picture;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
    };
    // In the third row the frame at 40 lies 40 from input 1's picture at 0 and 60 from the one at
    // 100, so luma 20 is taken. The frame at 90 lies 90 and 10 away, so luma 21 is taken.
    const Row rows[] = {
        {"first pair takes the smaller pts",
         {{'a', 100, 10, -2, "none"}, {'b', 90, 20, 0, "10/20@90"}}},
        {"input 1 is waited for until it ends",
         {{'a', 0, 10, -2, "none"},
          {'b', 0, 20, 0, "10/20@0"},
          {'a', 40, 11, -2, "none"},
          {'E', 0, 0, 0, "11/20@40"},
          {'a', 80, 12, 0, "12/20@80"}}},
        {"the nearer frame of the other input",
         {{'a', 0, 10, -2, "none"},
          {'b', 0, 20, 0, "10/20@0"},
          {'b', 100, 21, -2, "none"},
          {'a', 40, 11, 0, "11/20@40"},
          {'a', 90, 12, 0, "12/21@90"}}},
        {"ties pair the two new frames",
         {{'a', 0, 10, -2, "none"},
          {'b', 1000, 20, 0, "10/20@0"},
          {'a', 40, 11, -2, "none"},
          {'b', 1040, 21, 0, "11/21@1040"}}},  // a tie takes input 1's pts
        {"draining ends once no pair can be chosen",
         {{'a', 0, 10, -2, "none"},
          {'b', 0, 20, 0, "10/20@0"},
          {'a', 40, 11, -2, "none"},
          {'F', 0, 0, 2, "none"}}},  // input 1 has not ended: the queued frame of input 0 waits in vain
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig;
        for (size_t i = 0; i < row.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = row.steps[i];
            if (s.input == 'a') pushPicture(*rig.a, 16, 8, s.pts, AV_PIX_FMT_YUV420P, s.luma);
            if (s.input == 'b') pushPicture(*rig.b, 16, 8, s.pts, AV_PIX_FMT_YUV420P, s.luma);
            // This ends input 1 alone, whereas finishInput() below starts draining the splice
            // without marking either queue as ended.
            if (s.input == 'E') rig.splice.onInputFinished(rig.b);
            if (s.input == 'F') rig.splice.finishInput();
            // A wrong code stops the test here, because the later steps build on the frames left
            // queued by this one.
            ASSERT_EQ(rig.splice.process(), s.code);
            EXPECT_EQ(rig.take(), s.picture);
            if (s.code == 0) {
                // Used frames stay in their queues, so a second call without a new push must not
                // join the same pair again.
                EXPECT_EQ(rig.splice.process(), -2) << "one picture per new frame";
                EXPECT_EQ(rig.take(), "none");
            }
        }
    }
}

TEST(VideoSpliceTest, OutputsAreStackedAndFitted) {
    struct Row {
        int32_t maxHeight, maxWidth;
        int topW, topH, bottomW, bottomH;
        AVPixelFormat bottomFormat;
        int outW, outH;
    };
    // In the second row the 32x32 bottom is scaled to the top's width of 64 and becomes 64x64, so
    // the height is 32 + 64 = 96. In the last row the 1920x2160 stack exceeds the height limit of
    // 1080 and is halved in both directions to 960x1080.
    const Row rows[] = {
        {0, 0, 64, 32, 64, 32, AV_PIX_FMT_YUV420P, 64, 64},
        {0, 0, 64, 32, 32, 32, AV_PIX_FMT_YUV420P, 64, 96},  // the narrower picture keeps its aspect
        {0, 0, 64, 32, 64, 32, AV_PIX_FMT_NV12, 64, 64},     // converted to the top's format
        {1080, 1920, 1920, 1080, 1920, 1080, AV_PIX_FMT_YUV420P, 960, 1080},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.bottomW) + "x" + std::to_string(row.bottomH));
        Rig rig(row.maxHeight, row.maxWidth);
        pushPicture(*rig.a, row.topW, row.topH, 0, AV_PIX_FMT_YUV420P, 50);
        pushPicture(*rig.b, row.bottomW, row.bottomH, 0, row.bottomFormat, 200);
        ASSERT_EQ(rig.splice.process(), 0);
        const AVFrame* p = rig.out->front()->avFrame();
        EXPECT_EQ(p->width, row.outW);
        EXPECT_EQ(p->height, row.outH);
        EXPECT_EQ(p->format, AV_PIX_FMT_YUV420P);
        EXPECT_EQ(rig.out->front()->format, kmedia::format::kYUV420P);
        EXPECT_EQ(rig.splice.outputFormat(), kmedia::format::kYUV420P);
        // The mark on the input frame must not travel to the output picture, which starts
        // unmarked.
        EXPECT_EQ(rig.out->front()->mark, 0);
        EXPECT_EQ(rig.a->front()->mark, 1) << "the used frame stays queued, marked";
    }
    int32_t w = 0, h = 0;
    // Arguments are width, height, then the width and height limits. The width would fit as it is,
    // but the height needs a factor of 1080/2160, and the smaller factor is applied to both sides:
    // 1920 becomes 960.
    VideoSplice::fitSize(1920, 2160, 1920, 1080, &w, &h);
    EXPECT_EQ(w, 960);
    EXPECT_EQ(h, 1080);
}

// The output keeps the inputs' colour description, fitted or not: a
// full-range picture left unlabelled is recorded as video range and shown
// with its blacks crushed and its whites clipped.
TEST(VideoSpliceTest, OutputsKeepTheColourRange) {
    struct Row {
        const char* name;
        int32_t maxHeight, maxWidth;
        AVPixelFormat bottomFormat;
        int outW, outH;
    };
    // The second row limits height to 64 and width to 32: the 64x64 stack is halved to 32x32, so
    // the labels must also survive the scaling path.
    const Row rows[] = {
        {"no size limit", 0, 0, AV_PIX_FMT_YUV420P, 64, 64},
        {"fitted to a smaller width", 64, 32, AV_PIX_FMT_YUV420P, 32, 32},
        {"lower picture converted", 0, 0, AV_PIX_FMT_NV12, 64, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.maxHeight, row.maxWidth);
        // Levels a video-range reading would clip: black and white of full range.
        ASSERT_TRUE(pushPicture(*rig.a, 64, 32, 0, AV_PIX_FMT_YUV420P, 0));
        ASSERT_TRUE(pushPicture(*rig.b, 64, 32, 0, row.bottomFormat, 255));
        // The labels are set on the queued frames before process() runs, since the splice copies
        // them from its inputs.
        for (FrameQueue* q : {rig.a.get(), rig.b.get()}) {
            AVFrame* f = q->back()->avFrame();
            f->color_range = AVCOL_RANGE_JPEG;
            f->colorspace = AVCOL_SPC_BT709;
            f->color_primaries = AVCOL_PRI_BT709;
            f->color_trc = AVCOL_TRC_BT709;
        }
        ASSERT_EQ(rig.splice.process(), 0);
        const AVFrame* p = rig.out->front()->avFrame();
        EXPECT_EQ(p->width, row.outW);
        EXPECT_EQ(p->height, row.outH);
        EXPECT_EQ(p->color_range, AVCOL_RANGE_JPEG);
        EXPECT_EQ(p->colorspace, AVCOL_SPC_BT709);
        EXPECT_EQ(p->color_primaries, AVCOL_PRI_BT709);
        EXPECT_EQ(p->color_trc, AVCOL_TRC_BT709);
        // Called last because take() pops the frame that p points into. A range conversion on the
        // way would move the samples off 0 and 255.
        EXPECT_EQ(rig.take(), "0/255@0") << "the samples keep their levels";
    }
}

TEST(VideoSpliceTest, TallOverShortMatchesFfmpegVstack) {
    TempDir dir;
    const std::string top = ffmpegPictures(dir.file("top.yuv"), 1920, 1080, "yuv420p", 1);
    const std::string bottom = ffmpegPictures(dir.file("bottom.yuv"), 1280, 720, "yuv420p", 1, "smptehdbars");
    // ffmpeg builds the reference the same way: the 1280x720 bottom is scaled to 1920 wide, where
    // -2 keeps the aspect with an even height of 1080, and is stacked below the 1080 rows of the
    // top, giving 2160.
    const auto ref = halvo::test::ffmpeg(
        {"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1920x1080", "-i", dir.file("top.yuv"), "-f", "rawvideo",
         "-pix_fmt", "yuv420p", "-s", "1280x720", "-i", dir.file("bottom.yuv"), "-filter_complex",
         "[1]scale=1920:-2[b];[0][b]vstack", "-f", "rawvideo", "-pix_fmt", "yuv420p", dir.file("ref.yuv")});
    ASSERT_EQ(ref.exitCode, 0) << ref.err;
    Rig rig;
    ASSERT_TRUE(pushRawPicture(*rig.a, top, 0, 1920, 1080, AV_PIX_FMT_YUV420P, 0));
    ASSERT_TRUE(pushRawPicture(*rig.b, bottom, 0, 1280, 720, AV_PIX_FMT_YUV420P, 0));
    ASSERT_EQ(rig.splice.process(), 0);
    const AVFrame* p = rig.out->front()->avFrame();
    ASSERT_EQ(p->width, 1920);
    ASSERT_EQ(p->height, 2160);
    // Compared by PSNR and not byte for byte, since two scalers may round samples differently.
    EXPECT_GE(psnr(packed(p), halvo::test::readWholeFile(dir.file("ref.yuv"))), 35.0);
    EXPECT_EQ(rig.b->front()->avFrame()->width, 1280) << "the queued picture is not rescaled";
}

// A failed splice ends the processor: later calls answer -2, so a chain
// does not spin on it; outside running and draining it never answers 0.
TEST(VideoSpliceTest, AFailureEndsItWithinBoundedPasses) {
    halvo::test::LogCapture log;
    kmedia::avprocess::ProcessChain chain;
    chain.kind = kmedia::avprocess::ProcessChain::kVideo;
    auto a = std::make_shared<FrameQueue>(4);
    auto b = std::make_shared<FrameQueue>(4);
    chain.inputs = {a, b};
    chain.output = std::make_shared<FrameQueue>(4);
    auto splice = std::make_shared<VideoSplice>(2, 0, 0);
    ASSERT_EQ(chain.add(splice), 0);
    pushPicture(*a, 64, 32, 0, AV_PIX_FMT_YUV420P);
    // NV12 differs from the top's format, which forces the conversion that the missing plane below
    // then makes fail.
    pushPicture(*b, 64, 32, 0, AV_PIX_FMT_NV12);
    b->front()->avFrame()->data[0] = nullptr;  // cannot be converted
    EXPECT_EQ(chain.runOnce(), -1);
    EXPECT_NE(log.take().find("convert pixel format fail 11 -> 10"), std::string::npos);
    EXPECT_EQ(splice->resultCode(), -1);
    for (int pass = 0; pass < 3; ++pass) EXPECT_EQ(chain.runOnce(), -2);
    // The processor gives the same answer when called directly, so the -2 is its own and not
    // something the chain puts in its place.
    EXPECT_EQ(splice->process(), -2);

    // Three inputs are not supported.
    VideoSplice three(3, 0, 0);
    auto c = std::make_shared<FrameQueue>(4);
    three.setInputs({a, b, c});
    three.setOutput(std::make_shared<FrameQueue>(4));
    // The third input gets a picture too, so the -1 is a refusal of the input count and not a wait
    // for an empty queue.
    pushPicture(*c, 64, 32, 0);
    EXPECT_EQ(three.process(), -1);
    EXPECT_NE(log.take().find("not support 3 video split now"), std::string::npos);
}

// A stop ends the splice at once: a ready pair is not joined any more.
TEST(VideoSpliceTest, AStoppedSpliceJoinsNothing) {
    Rig rig;
    // Both pictures have pts 0, a pair that process() would join at once if the splice were still
    // running.
    pushPicture(*rig.a, 64, 32, 0);
    pushPicture(*rig.b, 64, 32, 0);
    EXPECT_EQ(rig.splice.stop(), 0);
    EXPECT_EQ(rig.splice.state(), Processor::kStateStopped);
    EXPECT_EQ(rig.splice.process(), -2);
    EXPECT_EQ(rig.take(), "none");
    EXPECT_EQ(rig.a->size(), 1);
    EXPECT_EQ(rig.b->size(), 1);
}

}  // namespace
