#include "media/player/mux.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "media/codec/media_codec_type.h"
#include "media/player/avi_stream_mux.h"
#include "media/player/es_stream_mux.h"
#include "media/player/rtp_stream_mux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/player/quiet_mux_listener.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {
namespace {

using Quiet = halvo::test::QuietMuxListener;

// The media time a multiplexer tells after writing one G.711 frame: stamps
// are what the source wrote (a stored file's may lie anywhere in the 64-bit
// range), so the time of any stamp is its exact quotient, or the end of the
// range where that is past it.
TEST(StreamMux, TheTimeOfAnyStampIsItsExactQuotient) {
    const struct {
        const char* name;
        int64_t pts;
        int rate;
        int64_t ms;
    } stamps[] = {
        {"an ordinary stamp", 80000, 8000, 10000},
        {"a stamp whose product passes 64 bits", 10000000000000000, 8000, 1250000000000000},
        {"a time past the range at one tick a second", 10000000000000000, 1, INT64_MAX},
    };
    const struct {
        const char* name;
        std::function<std::unique_ptr<Mux>(Mux::StatusListener*)> make;
    } muxes[] = {
        {"AVI", [](Mux::StatusListener* l) { return std::make_unique<AVIStreamMux>(l); }},
        {"ES", [](Mux::StatusListener* l) { return std::make_unique<ESStreamMux>(l); }},
        {"RTP", [](Mux::StatusListener* l) { return std::make_unique<RTPStreamMux>(l); }},
    };
    for (const auto& m : muxes) {
        for (const auto& s : stamps) {
            SCOPED_TRACE(std::string(m.name) + ": " + s.name);
            auto audio = halvo::test::makeEsQueue();
            audio->setClockRate(s.rate);
            halvo::test::QueuedFrame frame;
            frame.header.pts = frame.header.dts = s.pts;
            frame.data.assign(160, '\x55');
            ASSERT_TRUE(halvo::test::putFrame(*audio, frame));
            Quiet quiet;
            const std::unique_ptr<Mux> mux = m.make(&quiet);
            kutil::container::SystemBuffer output;
            output.allocate(1 << 16);
            mux->setOutput(&output);
            MediaInfo info;
            info.audioCodec = kCodecG711A;
            info.sampleRate = 8000;
            info.channels = 1;
            info.bitsPerSample = 8;
            mux->applyMediaInfo(info);
            mux->setInputQueues(nullptr, audio.get());
            mux->process();
            EXPECT_EQ(audio->size(), 0);
            EXPECT_EQ(mux->currentTimeMs(), s.ms);
        }
    }
}

}  // namespace
}  // namespace kmedia::player
