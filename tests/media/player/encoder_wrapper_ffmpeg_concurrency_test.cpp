/*
 * Runs the wrapper's asynchronous mode over a real libx264 encoder, using pictures decoded from a
 * clip generated by ffmpeg. Sending and receiving alternate on the test thread, and after the
 * drain it receives until the end answer, then compares timestamps and key flags by index.
 */
#include <gtest/gtest.h>

#include "media/codec/encoder_ffmpeg.h"
#include "media/codec/media_codec_type.h"
#include "media/player/encoder_wrapper.h"
#include "tests/media/codec/decoded_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::pumpUntil;

// The wrapper's pool task driving libx264: every decoded picture comes
// back as one packet, in order, the first a key frame, then the end.
TEST(EncoderWrapperOverLibx264, PoolTaskEncodesEveryPictureThenFinishes) {
    halvo::test::TempDir dir;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "2", "-c:v", "libx264",
                                     "-g", "25", dir.file("clip.mkv")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto frames = halvo::test::decodeFile(dir.file("clip.mkv"), AVMEDIA_TYPE_VIDEO);
    // Two seconds at 25 pictures a second make 50. The check also guards frames[0], whose pixel
    // format sets up the encoder.
    ASSERT_EQ(frames.size(), 50u);

    auto encoder = std::make_shared<codec::EncoderFFMpeg>();
    ASSERT_EQ(encoder->InitVideo(codec::VideoEncodeParam{kCodecH264, 320, 240, 25}, frames[0]->format, 28), 0);
    auto wrapper = EncoderWrapper::create();
    auto wake = std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create());
    wrapper->init(encoder, true);
    wrapper->setWakeEvent(wake);

    std::vector<int64_t> pts;
    std::vector<bool> keys;
    auto take = [&] {
        Packet packet;
        const int r = wrapper->receive(&packet);
        if (r == 0) {
            pts.push_back(packet.packet->pts);
            keys.push_back(packet.keyFrame);
        }
        return r;
    };
    for (const auto& frame : frames) {
        // Tries the same picture again while the answer is -3, taking at most one packet per
        // attempt so that output keeps moving while input is refused. An error code ends the wait
        // too, but the EXPECT has then recorded it.
        ASSERT_TRUE(pumpUntil(wake, [&] {
            const int sent = wrapper->send(frame.get());
            EXPECT_TRUE(sent == 0 || sent == -3) << sent;
            take();
            return sent != -3;
        }));
    }
    ASSERT_EQ(wrapper->sendDrain(), 0);
    ASSERT_TRUE(pumpUntil(wake, [&] { return take() == 1; }));
    EXPECT_FALSE(wrapper->errorReported());
    // Fatal on purpose, as the loop and the key checks below index both lists up to the picture
    // count.
    ASSERT_EQ(pts.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(pts[i], frames[i]->avFrame()->pts) << i;
    EXPECT_TRUE(keys[0]);
    // Index 25 is the picture one second in, where a second key frame is expected.
    EXPECT_TRUE(keys[25]);
}

}  // namespace
}  // namespace kmedia::player
