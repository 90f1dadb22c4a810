// The echo reference of a full-duplex talk: what the window's render reports
// having written, sound or silence, becomes a frame of the reference in the
// order it was written, so the canceller lines it up with what the
// microphone hears.

#include <gtest/gtest.h>

#include <cstdint>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "business/media/talk_echo_feed.h"
#include "media/common/frame_queue.h"
#include "media/render/render_callbacks.h"

namespace {

using kbusiness::media::TalkEchoFeed;
using kmedia::player::AudioFrameInfo;

AudioFrameInfo silenceOf(int rate, int channels, int samples) {
    AudioFrameInfo info;
    info.sampleRate = rate;
    info.channels = channels;
    info.samples = samples;
    info.dataSize = samples * channels * 2;
    info.clockRate = 1;
    return info;
}

bool allZero(const AVFrame* av) {
    const auto* samples = reinterpret_cast<const int16_t*>(av->data[0]);
    for (int i = 0; i < av->nb_samples * av->ch_layout.nb_channels; ++i) {
        if (samples[i] != 0) return false;
    }
    return true;
}

TEST(TalkEchoFeed, WrittenSilenceBecomesAZeroedFrameOfItsLength) {
    const struct {
        int rate, channels, samples;
    } cases[] = {{16000, 1, 1600}, {48000, 2, 480}, {8000, 0, 80}, {44100, 2, 441}};
    for (const auto& c : cases) {
        TalkEchoFeed feed;
        const std::shared_ptr<kmedia::FrameQueue> reference = feed.start();
        const AudioFrameInfo info = silenceOf(c.rate, c.channels, c.samples);
        feed.onSilence(&info);
        ASSERT_EQ(reference->size(), 1) << c.rate;
        const AVFrame* av = reference->front()->avFrame();
        EXPECT_EQ(av->format, AV_SAMPLE_FMT_S16);
        EXPECT_EQ(av->sample_rate, c.rate);
        // A block of no stated channel count is taken as mono.
        EXPECT_EQ(av->ch_layout.nb_channels, c.channels > 0 ? c.channels : 1);
        EXPECT_EQ(av->nb_samples, c.samples);
        // Plane 0's line size is the payload the canceller reads: the
        // played length, not a padded one.
        EXPECT_EQ(av->linesize[0], c.samples * (c.channels > 0 ? c.channels : 1) * 2);
        EXPECT_TRUE(allZero(av));
        EXPECT_EQ(feed.blocksFed(), 1);
        EXPECT_EQ(feed.lastSampleRate(), c.rate);
    }
}

TEST(TalkEchoFeed, NothingIsFedOfAnEmptyBlockOrWithoutAReference) {
    TalkEchoFeed feed;
    const AudioFrameInfo block = silenceOf(16000, 1, 160);
    feed.onSilence(&block);  // not started
    const std::shared_ptr<kmedia::FrameQueue> reference = feed.start();
    const AudioFrameInfo empty = silenceOf(16000, 1, 0);
    feed.onSilence(&empty);
    feed.onSilence(nullptr);
    EXPECT_EQ(reference->size(), 0);
    feed.stop();
    feed.onSilence(&block);
    EXPECT_EQ(reference->size(), 0);
    EXPECT_EQ(feed.blocksFed(), 0);
}

}  // namespace
