/*
 * Drives the stream multiplexers directly from the test's own thread: a test prepares elementary
 * stream queues, hands over an output buffer, a media description and the queues, then calls
 * process() itself. The checks look at the return value, the queue sizes, the codes given to the
 * listener, the current time, or the written bytes as a probe reads them back. Tables hold the
 * inputs and expected numbers, and a row gets its own multiplexer, queues and output, so no state
 * carries over. Where the input is over, endInput() comes before the single process() call.
 */
#include "media/player/mux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/player/avi_stream_mux.h"
#include "media/player/es_stream_mux.h"
#include "media/player/mp4_stream_mux.h"
#include "media/player/rtp_stream_mux.h"
#include "media/player/ts_stream_mux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/media/player/mp4_mux_harness.h"
#include "tests/media/player/quiet_mux_listener.h"
#include "tests/support/temp_dir.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {
namespace {

using Quiet = halvo::test::QuietMuxListener;

// The media time a multiplexer tells after writing one G.711 frame: stamps
// are what the source wrote (a stored file's may lie anywhere in the 64-bit
// range), so the time of any stamp is its exact quotient, or the end of the
// range where that is past it.
TEST(StreamMux, TheTimeOfAnyStampIsItsExactQuotient) {
    // Milliseconds are pts * 1000 / rate. The first row gives 80000 * 1000 / 8000 = 10000. In the
    // second the product is 10^19, above INT64_MAX (about 9.22 * 10^18), though the quotient, 1.25
    // * 10^15, fits. In the third the quotient itself is 10^19, so the end of the range is
    // expected.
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
            // The row's rate goes to the queue while the media description below stays at 8000 Hz.
            // The one-tick row therefore passes only if the time is worked out from the queue's
            // clock and not from the sample rate.
            audio->setClockRate(s.rate);
            halvo::test::QueuedFrame frame;
            frame.header.pts = frame.header.dts = s.pts;
            // 160 bytes are 20 ms of 8-bit mono sound at 8000 Hz. The expected times don't include
            // those 20 ms: the time told is that of the frame's stamp, not of its end.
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
            mux->applyMediaInfo(&info);
            mux->setInputQueues(nullptr, audio.get());
            mux->process();
            // An empty queue shows that the frame was really taken, so the time below comes from
            // it and not from a starting value.
            EXPECT_EQ(audio->size(), 0);
            EXPECT_EQ(mux->currentTimeMs(), s.ms);
        }
    }
}

// Keeps the finish codes in the order they arrive, so a comparison with a whole list also catches
// a missing or repeated report. An empty list means that no finish was reported.
struct FinishedCodes : Mux::StatusListener {
    void onMuxProgress(int64_t, int64_t) override {}
    void onMuxSplitRequest() override {}
    void onMuxFinished(int32_t code) override { codes.push_back(code); }
    std::vector<int32_t> codes;
};

// What a step answers when its writer has nothing to write: the output
// waits (-1, nothing reported) while the input goes on; once the input has
// ended it finishes (0) with the verdict on what was written: nothing at all
// is a recording not worth keeping unless the recording is sound only, and
// a transport stream that never got its queues failed to be written.
TEST(StreamMux, AStepWithNothingToWriteWaitsOrEndsTheRecording) {
    const struct {
        const char* name;
        std::function<std::unique_ptr<Mux>(Mux::StatusListener*)> make;
    } muxes[] = {
        {"TS", [](Mux::StatusListener* l) { return std::make_unique<TSStreamMux>(l); }},
        {"MP4", [](Mux::StatusListener* l) { return std::make_unique<MP4StreamMux>(l); }},
        {"AVI", [](Mux::StatusListener* l) { return std::make_unique<AVIStreamMux>(l); }},
        {"RTP", [](Mux::StatusListener* l) { return std::make_unique<RTPStreamMux>(l); }},
    };
    enum Queues { kBoth, kNone };
    // In the table, rows whose input goes on expect no finish report and rows whose input has
    // ended expect exactly one. The result alone doesn't tell the two apart: a transport stream
    // without queues answers 0 while the input goes on, yet reports nothing.
    const struct Row {
        const char* mux;
        const char* name;
        // False removes the picture side twice over: the video queue is passed as null and the
        // video codec is set to none.
        bool video;
        Queues queues;
        bool ended;
        int32_t result;
        std::vector<int32_t> finished;
    } rows[] = {
        {"TS", "empty queues, input going on", true, kBoth, false, -1, {}},
        {"TS", "empty queues, input ended", true, kBoth, true, 0, {Mux::kErrorNothing}},
        {"TS", "sound only, input ended", false, kBoth, true, 0, {0}},
        {"TS", "no queues, input going on", true, kNone, false, 0, {}},
        {"TS", "no queues, input ended", true, kNone, true, -3, {Mux::kErrorWrite}},
        {"MP4", "empty queues, input going on", true, kBoth, false, -1, {}},
        {"MP4", "empty queues, input ended", true, kBoth, true, 0, {Mux::kErrorNothing}},
        {"MP4", "no queues, input ended", true, kNone, true, 0, {Mux::kErrorNothing}},
        {"AVI", "empty queues, input going on", true, kBoth, false, -1, {}},
        {"AVI", "empty queues, input ended", true, kBoth, true, 0, {Mux::kErrorNothing}},
        {"AVI", "sound only, input ended", false, kBoth, true, 0, {0}},
        {"AVI", "no queues, input ended", true, kNone, true, 0, {Mux::kErrorNothing}},
        {"RTP", "empty queues, input going on", true, kBoth, false, -1, {}},
        {"RTP", "empty queues, input ended", true, kBoth, true, 0, {Mux::kErrorNothing}},
        {"RTP", "sound only, input ended", false, kBoth, true, 0, {0}},
        {"RTP", "no queues, input ended", true, kNone, true, 0, {Mux::kErrorNothing}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mux) + ": " + row.name);
        FinishedCodes reports;
        std::unique_ptr<Mux> mux;
        for (const auto& m : muxes) {
            if (std::string(m.name) == row.mux) mux = m.make(&reports);
        }
        // Stops at a row whose name matches no entry of the factory table, before the null pointer
        // is used.
        ASSERT_TRUE(mux);
        kutil::container::SystemBuffer output;
        output.allocate(1 << 20);
        mux->setOutput(&output);
        auto video = halvo::test::makeEsQueue();
        auto audio = halvo::test::makeEsQueue();
        video->setClockRate(90000);
        audio->setClockRate(8000);
        // With kNone the call is left out altogether, which is a different case from handing over
        // queues that are empty.
        if (row.queues == kBoth) mux->setInputQueues(row.video ? video.get() : nullptr, audio.get());
        MediaInfo info;
        info.videoCodec = row.video ? kCodecH264 : kCodecNone;
        info.audioCodec = kCodecG711A;
        info.sampleRate = 8000;
        info.channels = 1;
        info.bitsPerSample = 8;
        mux->applyMediaInfo(info);
        if (row.ended) mux->endInput();
        EXPECT_EQ(mux->process(), row.result);
        EXPECT_EQ(reports.codes, row.finished);
    }
}

// A recording of a stream whose time stamps jump by more than ten seconds
// (a device that restarts its clock, a playback that skips a gap) is written
// as one continuous transport stream: players would otherwise stall or skip
// across the jump. Smaller steps are written as they come.
TEST(StreamMux, ATransportStreamRecordingRunsOnAcrossAJumpOfItsSource) {
    halvo::test::TempDir dir;
    // Three seconds at 25 pictures a second make 75 pictures, 90000 / 25 = 3600 ticks apart.
    // Without B-frames (-bf 0) the display order is the decoding order, so stamps rise evenly from
    // packet to packet.
    const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "3", "-c:v",
                                           "libx264", "-g", "25", "-bf", "0", "-f", "mpegts", dir.file("source.ts")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto source = halvo::test::runTsDemux(halvo::test::readWholeFile(dir.file("source.ts")), 1 << 16);
    // Twenty seconds is over the limit, so the widest step must remain the ordinary 3600 ticks.
    // Nine seconds is under it, so the step survives: 3600 + 9 * 90000 = 813600.
    const struct {
        const char* name;
        int64_t jump;  // 90 kHz
        int64_t largestStep;
    } rows[] = {
        {"a jump of twenty seconds", 20 * 90000, 3600},
        {"a step of nine seconds", 9 * 90000, 3600 + 9 * 90000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto video = halvo::test::makeEsQueue(1024, 16u << 20);
        int pictures = 0;
        // The frame is copied on purpose: shifting stamps in place would leave the first row's
        // jump in the source for the second.
        for (auto frame : source.video) {
            // The type is tested first, so only media frames are counted; other frames keep their
            // stamps even after the jump. Pictures 1 to 29 stay as they were, and the 30th and
            // later ones move by the same amount, which leaves a single jump.
            if (frame.header.frameType() == kmedia::codec::kEsMediaFrame && ++pictures >= 30) {
                frame.header.pts += row.jump;
                // A negative dts is left alone, since adding the jump would turn it into a
                // plausible time: -1 would become 1799999 in the first row.
                if (frame.header.dts >= 0) frame.header.dts += row.jump;
            }
            ASSERT_TRUE(halvo::test::putFrame(*video, frame));
        }
        Quiet quiet;
        TSStreamMux mux(&quiet);
        kutil::container::SystemBuffer output;
        output.allocate(16 << 20);
        mux.setOutput(&output);
        MediaInfo info;
        info.videoCodec = kCodecH264;
        mux.applyMediaInfo(&info);
        mux.setInputQueues(video.get(), nullptr);
        mux.endInput();
        EXPECT_EQ(mux.process(), 0);
        EXPECT_EQ(video->size(), 0);
        std::string written;
        halvo::test::drainOutput(output, &written);
        const std::string path = dir.file("recording.ts");
        ASSERT_TRUE(halvo::test::writeWholeFile(path, written));
        const auto packets = halvo::test::mp4::probePackets(path, "v");
        // The count must match before the steps are measured, because a lost picture would widen a
        // step by itself.
        ASSERT_EQ(static_cast<int>(packets.size()), pictures);
        int64_t largest = 0;
        for (size_t i = 1; i < packets.size(); ++i) largest = std::max(largest, packets[i].pts - packets[i - 1].pts);
        EXPECT_EQ(largest, row.largestStep);
    }
}

}  // namespace
}  // namespace kmedia::player
