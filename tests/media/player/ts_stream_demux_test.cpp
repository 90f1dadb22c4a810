#include "media/player/ts_stream_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "media/demux/ts_signal_packets.h"
#include "tests/media/demux/ts_builder.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/media/demux/ts_fixture.h"
#include "tests/media/player/demux_harness.h"
#include "tests/support/fixed_seed.h"

namespace {

using halvo::test::DemuxHarness;
using halvo::test::QueuedFrame;
using halvo::test::TsBuilder;
using halvo::test::TsFixture;
using halvo::test::countMarkers;
using halvo::test::describeFrames;
using halvo::test::join;
using halvo::test::pictures;
using halvo::test::probePackets;
using kmedia::demux::TSSignalElement;
using kmedia::player::Demux;
using kmedia::player::TSStreamDemux;

// The fixture stream through the stream demux into a program's queues.
TEST_F(TsFixture, StreamDemuxGivesFfprobesPackets) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    ASSERT_EQ(h.run(ts_, 65536), Demux::kEnded);
    halvo::test::expectSamePackets(pictures(h.videoFrames), probePackets(path_, 0), "video");
    halvo::test::expectSamePackets(pictures(h.audioFrames), probePackets(path_, 1), "audio");
    // One program (channel 1 of ffmpeg's tables), reported once, ended once.
    const std::vector<std::string> expected = {"media 1 1 100 200 0 0 0", "status -1 2 0"};
    EXPECT_EQ(h.reports, expected);
}

TEST_F(TsFixture, StreamDemuxFedWholeOrInPiecesGivesTheSameFrames) {
    TSStreamDemux whole;
    DemuxHarness w(&whole, static_cast<int32_t>(ts_.size() + 1));
    ASSERT_EQ(w.run(ts_, ts_.size()), Demux::kEnded);
    const std::string video = describeFrames(w.videoFrames);
    const std::string audio = describeFrames(w.audioFrames);
    std::vector<size_t> sizes = {3, 7, 187, 189, 376, 377, 1000};
    for (size_t size = 1; size <= 65536; size *= 2) sizes.push_back(size);
    for (size_t fragment : sizes) {
        SCOPED_TRACE("fragment " + std::to_string(fragment));
        TSStreamDemux demux;
        DemuxHarness h(&demux, 1 << 17);
        ASSERT_EQ(h.run(ts_, fragment), Demux::kEnded);
        EXPECT_EQ(describeFrames(h.videoFrames), video);
        EXPECT_EQ(describeFrames(h.audioFrames), audio);
        EXPECT_EQ(h.reports, w.reports);
    }
}

TEST_F(TsFixture, StreamDemuxMarksDroppedPacketsAndEnds) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    for (int every : {400, 30, 3}) {
        SCOPED_TRACE("one packet in " + std::to_string(every));
        int dropped = 0;
        const std::string cut = halvo::test::dropPackets(ts_, every, rng, &dropped);
        TSStreamDemux demux;
        DemuxHarness h(&demux, 1 << 16);
        ASSERT_EQ(h.run(cut, 5000), Demux::kEnded);
        EXPECT_GT(dropped, 0);
        EXPECT_GT(countMarkers(h.videoFrames, true) + countMarkers(h.audioFrames, true), 0);
        EXPECT_EQ(h.reports.back(), "status -1 2 0");
    }
}

// Small device streams built packet by packet, with in-band signals.
class TsDeviceStreamTest : public ::testing::Test {
protected:
    static constexpr int kPmtPid = 0x1000;
    static constexpr int kVideoPid = 0x100;
    static constexpr int kAudioPid = 0x101;

    // A demux whose clock the test moves.
    class ClockedDemux : public TSStreamDemux {
    public:
        int64_t clockMs = 100000;
        int64_t nowMs() const override { return clockMs; }
    };

    std::string tables() {
        return join({ts.pat(1, kPmtPid), ts.pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}})});
    }
    std::string picture(int64_t pts, bool withDts = true) {
        std::string es("\x00\x00\x00\x01\x65", 5);
        es.append(300, static_cast<char>(pts));
        return ts.pes(kVideoPid, 0xE0, pts, withDts ? pts : -1, es);
    }
    static std::string signal(uint8_t kind, const std::vector<TSSignalElement>& elements) {
        uint8_t buffer[376];
        EXPECT_TRUE(kmedia::demux::makeSignalPackets(kind, elements, buffer, sizeof buffer));
        return std::string(reinterpret_cast<char*>(buffer), sizeof buffer);
    }
    static TSSignalElement seekElement() { return {0, 4, {0, 0, 0, 0}}; }
    static TSSignalElement channelElement(uint8_t channel, uint8_t state) { return {2, 2, {channel, state, 0, 0}}; }

    // Processes until the demux has nothing more to do with what is buffered.
    // A packet of a PID nobody follows goes last, since a packet is read only
    // once the next one is there to confirm the sync.
    void drain(DemuxHarness& h, Demux& demux) {
        h.feed(ts.packet(0x1FF0, false, "filler"));
        for (int i = 0; i < 100; ++i) {
            if (demux.process() == Demux::kIdle) break;
        }
        h.take();
    }
    static std::vector<int64_t> picturePts(const std::vector<QueuedFrame>& frames) {
        std::vector<int64_t> out;
        for (const QueuedFrame& f : pictures(frames)) out.push_back(f.header.pts);
        return out;
    }
    static int seekMarkers(const std::vector<QueuedFrame>& frames) {
        int n = 0;
        for (const QueuedFrame& f : frames) n += f.header.frameType() == 2 && f.header.hasFlag23() ? 1 : 0;
        return n;
    }

    TsBuilder ts;
};

TEST_F(TsDeviceStreamTest, ChannelStatesBecomeSignalFramesOrReports) {
    struct Row {
        uint8_t state;
        int32_t code;    // -1: no frame
        bool end26, begin27;
        std::vector<std::string> reports;
    };
    const Row rows[] = {
        {0, 4, true, false, {}},
        {1, 5, false, true, {}},
        {2, 6, false, false, {}},
        {3, -1, false, false, {"status -1 2 0"}},
        {4, 7, false, false, {}},
        {5, 5, false, true, {}},
        {255, 5, false, true, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("state " + std::to_string(row.state));
        TSStreamDemux demux;
        DemuxHarness h(&demux);
        h.feed(tables());
        drain(h, demux);
        h.reports.clear();
        h.videoFrames.clear();
        h.audioFrames.clear();
        h.feed(signal(0x10, {channelElement(0, row.state)}));
        drain(h, demux);
        EXPECT_EQ(h.reports, row.reports);
        for (const auto* side : {&h.videoFrames, &h.audioFrames}) {
            if (row.code < 0) {
                EXPECT_TRUE(side->empty());
                continue;
            }
            ASSERT_EQ(side->size(), 1u);
            const auto& f = side->front().header;
            EXPECT_EQ(f.frameType(), 2u);
            EXPECT_TRUE(f.hasFlag19());
            EXPECT_EQ(f.statusValue(), row.code);
            EXPECT_EQ(f.hasFlag26(), row.end26);
            EXPECT_EQ(f.hasFlag27(), row.begin27);
        }
    }
}

TEST_F(TsDeviceStreamTest, ChannelStateOfAChannelWithoutQueuesIsReported) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    h.feed(tables());
    drain(h, demux);
    h.reports.clear();
    // Channel 4 (program 5) does not exist; channel 0 exists.
    h.feed(signal(0x10, {channelElement(4, 2), channelElement(0, 4)}));
    drain(h, demux);
    EXPECT_EQ(h.reports, std::vector<std::string>{"status 5 6 0"});
    EXPECT_EQ(h.videoFrames.back().header.statusValue(), 7);
}

TEST_F(TsDeviceStreamTest, ListsWithoutEndElementOrWithCutElements) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    h.feed(tables());
    drain(h, demux);
    h.videoFrames.clear();
    h.reports.clear();
    // Ends at the end of the data: one channel state, then a cut element.
    h.feed(ts.packet(0x1FFF, false, std::string("\x10\x02\x02\x00\x00", 5)));
    h.feed(ts.packet(0x1FFF, false, std::string("\x10\x02\x05\x00", 4)));
    h.feed(ts.packet(0x1FFF, false, std::string("\x10\x07\x03\x01\x02\x03\x02\x02\x00\x01", 10)));
    drain(h, demux);
    ASSERT_EQ(h.videoFrames.size(), 2u);
    EXPECT_EQ(h.videoFrames[0].header.statusValue(), 4);  // state 0
    EXPECT_EQ(h.videoFrames[1].header.statusValue(), 5);  // state 1 after a skipped unknown tag
    EXPECT_TRUE(h.reports.empty());
}

TEST_F(TsDeviceStreamTest, WaitForTheSeekSignalDropsMediaUntilOneSignalPerSeek) {
    ClockedDemux demux;
    demux.setWaitForSeekSignal(true);
    DemuxHarness h(&demux);
    h.feed(join({tables(), picture(9000)}));
    drain(h, demux);
    EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{9000}));
    demux.reset(-1);
    demux.reset(-1);
    EXPECT_EQ(demux.waitCount(), 2);
    h.feed(join({picture(12000), signal(0x10, {seekElement()}), picture(15000)}));
    drain(h, demux);
    EXPECT_EQ(demux.waitCount(), 1);
    h.feed(join({signal(0x10, {seekElement()}), picture(18000), picture(21000)}));
    drain(h, demux);
    EXPECT_EQ(demux.waitCount(), 0);
    // Both signals reach the video queue; of the media only what followed
    // the second one.
    EXPECT_EQ(seekMarkers(h.videoFrames), 2);
    EXPECT_EQ(seekMarkers(h.audioFrames), 0);
    const std::vector<int64_t> pts = picturePts(h.videoFrames);
    ASSERT_GE(pts.size(), 2u);
    EXPECT_EQ(pts.front(), 9000);
    EXPECT_EQ(pts.back(), 21000);
    for (int64_t dropped : {12000, 15000}) EXPECT_EQ(std::count(pts.begin(), pts.end(), dropped), 0);
}

TEST_F(TsDeviceStreamTest, WaitForTheSeekSignalEndsAfterSixSeconds) {
    ClockedDemux demux;
    demux.setWaitForSeekSignal(true);
    DemuxHarness h(&demux);
    h.feed(tables());
    drain(h, demux);
    demux.reset(-1);
    h.feed(picture(3000));
    demux.clockMs += TSStreamDemux::kSeekSignalWaitMs - 1;
    drain(h, demux);
    EXPECT_EQ(demux.waitCount(), 1);
    demux.clockMs += 1;
    drain(h, demux);
    EXPECT_EQ(demux.waitCount(), 0);
    h.feed(join({picture(6000), picture(9000)}));
    drain(h, demux);
    EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{6000, 9000}));
}

TEST_F(TsDeviceStreamTest, WithoutTheWaitSwitchSeeksDoNotWait) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    demux.reset(-1);
    EXPECT_EQ(demux.waitCount(), 0);
    h.feed(join({tables(), picture(3000), picture(6000)}));
    drain(h, demux);
    EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{3000, 6000}));
}

TEST_F(TsDeviceStreamTest, ResetSignalMakesTheTablesAnnounceAgain) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    h.feed(join({tables(), picture(3000), picture(6000)}));
    drain(h, demux);
    h.feed(join({signal(0xF0, {}), tables(), picture(9000), picture(12000)}));
    drain(h, demux);
    int announcements = 0;
    for (const QueuedFrame& f : h.videoFrames) {
        announcements += f.header.frameType() == 2 && f.header.extra32() == kmedia::kCodecH264 ? 1 : 0;
    }
    EXPECT_EQ(announcements, 2);
    const std::vector<int64_t> pts = picturePts(h.videoFrames);
    EXPECT_EQ(pts.back(), 12000);
}

TEST_F(TsDeviceStreamTest, NoInputWaitsAndTheEndIsReportedOnce) {
    TSStreamDemux demux;
    EXPECT_EQ(demux.process(), Demux::kIdle);  // no input buffer at all
    DemuxHarness h(&demux);
    EXPECT_EQ(demux.process(), Demux::kIdle);
    EXPECT_TRUE(h.reports.empty());
    demux.markInputEnd();
    EXPECT_EQ(demux.process(), Demux::kEnded);
    EXPECT_EQ(h.reports, std::vector<std::string>{"status -1 2 0"});
}

TEST_F(TsDeviceStreamTest, RepeatNormalisesStampsAndASeekPositionMarksDecodeOnly) {
    TSStreamDemux demux;
    demux.setRepeat(true);
    DemuxHarness h(&demux);
    // Devices stamp PTS only.
    h.feed(join({tables(), picture(5000, false), picture(8000, false), picture(11000, false)}));
    drain(h, demux);
    EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{90000, 93000, 96000}));

    TSStreamDemux seeking;
    DemuxHarness s(&seeking);
    s.feed(tables());
    drain(s, seeking);
    seeking.reset(6000);
    s.feed(join({picture(3000), picture(6000), picture(9000)}));
    drain(s, seeking);
    const auto shown = pictures(s.videoFrames);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0].header.isDecodeOnlyI());
    EXPECT_FALSE(shown[1].header.isDecodeOnlyI());
    EXPECT_FALSE(shown[2].header.isDecodeOnlyI());
}

TEST_F(TsDeviceStreamTest, ASeekForgetsTheFrameInProgress) {
    // The first packet after the seek has the counter that follows the last
    // one read before it, as it may by chance in a recording.
    struct Row {
        const char* name;
        bool midFrameFirst;  // a packet from inside a frame, else a frame's start
    };
    const Row rows[] = {
        {"a packet from inside a frame comes first", true},
        {"the start of a frame comes first", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ts = TsBuilder();
        TSStreamDemux demux;
        DemuxHarness h(&demux);
        std::string key("\x00\x00\x00\x01\x65", 5);
        key.append(500, '\xAA');
        // Without a length and cut after two of its three packets, the key
        // frame is still being assembled when the seek comes.
        const std::string cut = ts.pes(kVideoPid, 0xE0, 900000, -1, key, false);
        h.feed(join({tables(), cut.substr(0, 2 * TsBuilder::kPacket)}));
        drain(h, demux);
        ASSERT_TRUE(pictures(h.videoFrames).empty());

        // The seek as the engine and the file source make it: the queues
        // flushed, what was read dropped, the demux reset.
        h.video->clear();
        h.audio->clear();
        h.input->reset();
        h.videoFrames.clear();
        demux.reset(-1);
        ts.setCounter(kVideoPid, 2);
        std::string after;
        if (row.midFrameFirst) after = ts.packet(kVideoPid, false, std::string(184, '\xBB'));
        after += join({picture(9000000), picture(9003600)});
        h.feed(after);
        drain(h, demux);

        EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{9000000, 9003600}));
        for (const QueuedFrame& f : pictures(h.videoFrames)) {
            EXPECT_EQ(f.data.find('\xAA'), std::string::npos) << "bytes from before the seek";
            EXPECT_EQ(f.data.find('\xBB'), std::string::npos) << "the cut frame after the seek";
        }
    }
}

TEST_F(TsDeviceStreamTest, OutputsAndDescriptionsOfUnknownChannelsAreTheFirstChannels) {
    TSStreamDemux demux;
    DemuxHarness h(&demux);
    h.attachOnMedia = false;
    kmedia::player::MediaInfo info;
    EXPECT_FALSE(demux.fillMediaInfo(1, &info));  // no tables yet
    h.feed(tables());
    drain(h, demux);
    for (int32_t stream : {-1, 1, 77}) {
        SCOPED_TRACE(stream);
        info.videoCodec = 5;
        ASSERT_TRUE(demux.fillMediaInfo(stream, &info));
        EXPECT_EQ(info.videoCodec, kmedia::kCodecH264);
        EXPECT_EQ(info.audioCodec, kmedia::kCodecAac);
    }
    demux.setOutput(77, h.video, h.audio);
    h.feed(join({picture(3000), picture(6000)}));
    drain(h, demux);
    EXPECT_EQ(picturePts(h.videoFrames), (std::vector<int64_t>{3000, 6000}));
}

}  // namespace
