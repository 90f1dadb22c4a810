/*
 * Puts 60 pictures through the encode stage with an input and an output queue far too small to
 * hold them, so feeding, encoding and reading must overlap. Each pump pass runs the stage, tops up
 * the input, asks for the drain once after the last picture and empties the output. The timestamps
 * gathered on the way then show whether a picture was lost, repeated or moved.
 */
#include "media/player/encode.h"

#include <gtest/gtest.h>

#include "media/codec/media_codec_type.h"
#include "tests/media/player/encode_support.h"

namespace kmedia::player {
namespace {

// The video branch's encoder runs on the media pool while the stage, on
// this thread, sends frames, takes packets, changes the picture size and
// drains: every picture leaves once, in order.
TEST(EncodeConcurrencyTest, PicturesCrossThePoolOnceInOrderThroughASizeChangeAndADrain) {
    halvo::test::EncoderJournal journal;
    halvo::test::EncodeEvents events;
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    auto input = std::make_shared<FrameQueue>(6);
    std::shared_ptr<kutil::container::ESBufferQueue> output = halvo::test::makeEsQueue(16);
    Encode encode(&events);
    EncodeParams params;
    params.videoCodec = kCodecH264;
    encode.setParams(params);
    encode.setInputQueues(input, nullptr);
    encode.setOutputQueues(output, nullptr);
    encode.setWakeEvent(wake);
    int made = 0;
    // Called once for each encoder the stage needs, so `made` ends at 2: one encoder for width 64,
    // one for width 128.
    encode.setVideoEncoderFactory([&](const kmedia::codec::VideoEncodeParam&, int32_t, int32_t) {
        return std::make_shared<halvo::test::ScriptedVideoEncoder>(std::string(1, static_cast<char>('A' + made++)),
                                                                   &journal);
    });
    constexpr int kPictures = 60;
    int next = 0;
    bool drainAsked = false;
    std::vector<int64_t> pts;
    ASSERT_TRUE(halvo::test::pumpEncode(encode, wake, [&] {
        while (next < kPictures) {
            const int width = next < kPictures / 2 ? 64 : 128;
            // A full queue leaves `next` unchanged, so the same picture is tried again on the next
            // pass.
            if (!halvo::test::pushPicture(*input, width, 48, next * 3600, next)) break;
            ++next;
        }
        if (next == kPictures && !drainAsked) {
            drainAsked = true;
            encode.requestDrain();
        }
        for (auto& f : halvo::test::takeFrames(*output)) {
            // Parameter sets travel as frames of type 1 with their key picture's pts; counting
            // them would look like repeated pictures.
            if (f.header.frameType() == 0) pts.push_back(f.header.pts);
        }
        return events.finished > 0;
    }));
    for (auto& f : halvo::test::takeFrames(*output)) {
        if (f.header.frameType() == 0) pts.push_back(f.header.pts);
    }
    ASSERT_EQ(pts.size(), static_cast<size_t>(kPictures));
    for (int i = 0; i < kPictures; ++i) EXPECT_EQ(pts[static_cast<size_t>(i)], i * 3600) << i;
    EXPECT_EQ(made, 2);
    EXPECT_EQ(events.finished, 1);
}

}  // namespace
}  // namespace kmedia::player
