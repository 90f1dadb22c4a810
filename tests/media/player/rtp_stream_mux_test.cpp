/*
 * Checks the RTP multiplexer by having a Python script, not the project's own RTP demuxer, read
 * back what it wrote. ffmpeg encodes a two-second clip, the TS demuxer splits it into frames, and
 * these are queued for the multiplexer, whose output goes to a file for the script. Both sides are
 * compared as MD5 digests, one for each access unit, over the NAL units joined without start
 * codes. The machine needs ffmpeg with libx264, python3 and md5sum.
 */
#include "media/player/rtp_stream_mux.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/media/player/quiet_mux_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"
#include "util/container/system_buffer.h"

namespace kmedia::player {
namespace {

using Quiet = halvo::test::QuietMuxListener;

// The NAL units of an Annex-B access unit, without start codes.
std::vector<std::string> nalUnits(const std::string& frame) {
    // Anything before the first start code is dropped, and a frame with no start code gives an
    // empty list.
    std::vector<std::string> units;
    size_t at = frame.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const size_t begin = at + 3;
        // For 00 00 00 01 67 aa 00 00 00 01 68 the first match is at 1 and the unit begins at 4.
        // The next match is at 7, and the zero at 6 belongs to that start code, so the unit is 67
        // aa. The last unit has no start code after it and keeps its trailing zeros.
        size_t next = frame.find(std::string("\0\0\1", 3), begin);
        size_t end = next == std::string::npos ? frame.size() : next;
        while (end > begin && frame[end - 1] == '\0' && next != std::string::npos) --end;  // a four-byte start code
        units.push_back(frame.substr(begin, end - begin));
        at = next;
    }
    return units;
}

// An independent reader of the interleaved packets (tests/media/tools/rtpdump.py)
// rebuilds every access unit the multiplexer was given, in order.
TEST(RTPStreamMux, AnIndependentReaderRebuildsTheAccessUnits) {
    halvo::test::TempDir dir;
    // The noise compresses badly and so keeps the access units large. Two seconds at 25 pictures a
    // second give the 50 expected below, and without B-frames the pictures are stored in display
    // order.
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25,noise=alls=40:allf=t", "-t", "2",
                                     "-c:v", "libx264", "-g", "25", "-bf", "0", "-x264-params", "log-level=error",
                                     "-f", "mpegts", dir.file("v.ts")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const auto demuxed = halvo::test::runTsDemux(halvo::test::readWholeFile(dir.file("v.ts")), 1 << 16);
    ASSERT_GE(demuxed.video.size(), 50u);

    // All frames are queued before the multiplexer first runs, so the queue has to hold the whole
    // clip.
    auto video = halvo::test::makeEsQueue(4096, 64u << 20);
    video->setClockRate(90000);
    // One access unit per time stamp: the NAL units of its frames, in order.
    std::vector<std::string> expected;
    int64_t lastPts = -1;
    for (const auto& f : demuxed.video) {
        ASSERT_TRUE(halvo::test::putFrame(*video, f));
        if (f.data.empty()) continue;
        // Frames that share a PTS extend the same access unit. The test for an empty list opens
        // the first unit whatever its PTS is.
        if (expected.empty() || f.header.pts != lastPts) expected.emplace_back();
        lastPts = f.header.pts;
        for (const auto& u : nalUnits(f.data)) expected.back() += u;
    }

    Quiet quiet;
    RTPStreamMux mux(&quiet);
    kutil::container::SystemBuffer output;
    output.allocate(1 << 20);
    mux.setOutput(&output);
    MediaInfo info;
    info.videoCodec = kCodecH264;
    mux.applyMediaInfo(info);
    mux.setInputQueues(video.get(), nullptr);
    std::string bytes;
    // Output is drained after each step so that the 1 MiB buffer does not fill up. The step limit
    // turns a stalled multiplexer into a failed assertion instead of an endless loop.
    for (int step = 0; step < 100000 && video->size() > 0; ++step) {
        mux.process();
        halvo::test::drainOutput(output, &bytes);
    }
    ASSERT_EQ(video->size(), 0u) << "the multiplexer stopped with frames left";
    ASSERT_TRUE(halvo::test::writeWholeFile(dir.file("dump.rtp"), bytes));

    auto dump = halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/rtpdump.py",
                                         dir.file("dump.rtp"), "0"});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    std::vector<std::string> rebuilt;
    std::istringstream lines(dump.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("\"md5\": \"");
        ASSERT_NE(at, std::string::npos) << line;
        // The searched text is 8 characters long, and the 32 hex digits of the digest follow it.
        rebuilt.push_back(line.substr(at + 8, 32));
        // The marker ends the access unit, and only there.
        EXPECT_NE(line.find("\"markers\": 1, \"last_marked\": true"), std::string::npos) << line;
    }
    std::vector<std::string> digests;
    for (const auto& units : expected) {
        // md5sum prints the digest before the file name, so the first 32 characters are enough.
        digests.push_back(halvo::test::runCommand({"md5sum"}, units).out.substr(0, 32));
    }
    // Comparing whole vectors also catches a missing, extra or misplaced access unit.
    EXPECT_EQ(rebuilt, digests);
}

}  // namespace
}  // namespace kmedia::player
