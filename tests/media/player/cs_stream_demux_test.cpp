/*
 * Runs generated streams through a CSStreamDemux and compares the frames it queues and the events
 * it reports with the generator's manifest. Each generated stream brings its bytes, that manifest
 * of units and frames, and an error text, which must be empty before the bytes are used. The
 * harness passes the bytes to the demux and gathers its video frames, audio frames and reports;
 * reports are lines of text whose first word tells their kind. Encrypted input needs its key
 * first: without one, processing halts at the payload and can go on once the key is set.
 */
#include "media/player/cs_stream_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "tests/media/demux/cs_streams.h"
#include "tests/media/player/demux_harness.h"

namespace {

using halvo::test::CsMedia;
using halvo::test::CsStream;
using halvo::test::DemuxHarness;
using halvo::test::QuietLog;
using halvo::test::accessUnits;
using halvo::test::expectFrames;
using halvo::test::expectedFrames;
using halvo::test::ofType;
using kmedia::player::CSStreamDemux;
using kmedia::player::Demux;

class CsStreamDemuxTest : public CsMedia {
protected:
    // An argument that begins with "t." is replaced by what media() makes of it, and the others
    // pass through unchanged. Since rfind starts at position 0 it can match only there: "t.h264"
    // is replaced, "--video" is not.
    static CsStream stream(const std::vector<std::string>& args) {
        std::vector<std::string> named;
        for (const std::string& a : args) named.push_back(a.rfind("t.", 0) == 0 ? media(a) : a);
        return csgen(named);
    }

    // Keeps the order of arrival, so comparing the result with a list checks the number and
    // sequence of reports as well as their text.
    static std::vector<std::string> only(const std::vector<std::string>& reports, const std::string& prefix) {
        std::vector<std::string> out;
        std::copy_if(reports.begin(), reports.end(), std::back_inserter(out),
                     [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
        return out;
    }

    QuietLog quiet_;
};

TEST_F(CsStreamDemuxTest, StreamsFillTheProgramQueues) {
    // In the expected media line the third number is the video codec and the fourth the audio
    // codec, followed by the sample rate, channels and bits. Without audio these last four read -1
    // 0 0 0.
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* media;
    } rows[] = {
        {"H.264 + AAC, per payload", {"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--encryption", "2"},
         "media 1 1 100 200 48000 1 16"},
        {"H.265 + G.711, per frame, aligned", {"--video", "t.h265", "--vcodec", "h265", "--audio", "t.alaw",
          "--acodec", "g711a", "--sample-rate", "8000", "--encryption", "1", "--align", "2"},
         "media 1 1 101 210 8000 1 16"},
        {"MJPEG, no audio", {"--video", "t.mjpeg", "--vcodec", "mjpeg"}, "media 1 1 102 -1 0 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CsStream s = stream(row.args);
        ASSERT_TRUE(s.error.empty()) << s.error;
        CSStreamDemux demux;
        DemuxHarness h(&demux, halvo::test::kCsInputBytes);
        // Set for every row, so the MJPEG row, made without encryption, also shows that a demux
        // holding a key still accepts plain data.
        demux.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv);
        ASSERT_EQ(h.run(s.bytes, 8192), Demux::kEnded);
        EXPECT_EQ(only(h.reports, "media"), std::vector<std::string>{row.media});
        EXPECT_EQ(only(h.reports, "status"), std::vector<std::string>{"status -1 2 0"});
        // Video and audio are both checked against this one origin, the first frame of the first
        // unit.
        const int64_t first = s.manifest.units.front().frames.front().pts;
        expectFrames(accessUnits(h.videoFrames), expectedFrames(s.manifest, 0), "video", first, 900000);
        // The audio queue also carries audio-information frames, which the manifest comparison
        // must leave out.
        expectFrames(ofType(h.audioFrames, kmedia::codec::kEsMediaFrame), expectedFrames(s.manifest, 1), "audio",
                     first, 900000);
        EXPECT_TRUE(demux.isDrained());
        kmedia::player::MediaInfo info;
        EXPECT_TRUE(demux.fillMediaInfo(1, &info));
    }
}

// Each frame boundary inside a unit is event 8 and each frame handed on
// whole event 9: a plain unit of n frames gives 8, then (9, 8) n times.
TEST_F(CsStreamDemuxTest, ParserProgressReachesTheSourceAsEvents8And9) {
    const CsStream s = stream({"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--max-frames", "5"});
    ASSERT_TRUE(s.error.empty()) << s.error;
    CSStreamDemux demux;
    DemuxHarness h(&demux, halvo::test::kCsInputBytes);
    ASSERT_EQ(h.run(s.bytes, 65536), Demux::kEnded);
    std::vector<std::string> expected;
    // Audio and video units count alike, in manifest order. A unit of two frames expects 8, 9, 8,
    // 9, 8: five events.
    for (const auto& unit : s.manifest.units) {
        expected.push_back("event 1 8");
        for (size_t i = 0; i < unit.frames.size(); ++i) {
            expected.push_back("event 1 9");
            expected.push_back("event 1 8");
        }
    }
    EXPECT_EQ(only(h.reports, "event"), expected);

    // A demux made with its listener tells that one from the start.
    CSStreamDemux given(&h);
    EXPECT_EQ(given.listener(), &h);
    EXPECT_EQ(CSStreamDemux().listener(), nullptr);
}

// The description is reported once for a stream whose codecs stay; a kind
// that appears is reported as a change, a codec that changes within its
// kind is not.
TEST_F(CsStreamDemuxTest, DescriptionReportedOnceAndWhenAKindAppears) {
    const CsStream videoOnly = stream({"--video", "t.h264", "--max-frames", "3"});
    const CsStream withAac = stream({"--video", "t.h264", "--audio", "t.aac", "--acodec", "aac", "--max-frames", "3"});
    const CsStream withG711 = stream({"--video", "t.h264", "--audio", "t.alaw", "--acodec", "g711a", "--sample-rate",
                                      "8000", "--max-frames", "3"});
    ASSERT_TRUE(videoOnly.error.empty() && withAac.error.empty() && withG711.error.empty());
    CSStreamDemux demux;
    DemuxHarness h(&demux, halvo::test::kCsInputBytes);
    // Joined into one run, because the demux can only notice a change against what it saw before.
    // AAC to G.711 stays within audio, so no third media line follows, although the sample rate
    // drops from 48000 to 8000.
    ASSERT_EQ(h.run(videoOnly.bytes + withAac.bytes + withG711.bytes, 4096), Demux::kEnded);
    EXPECT_EQ(only(h.reports, "media"),
              (std::vector<std::string>{"media 1 1 100 -1 0 0 0", "media 1 2 100 200 48000 1 16"}));
    // The audio change still reaches the queue as an audio-information frame.
    EXPECT_EQ(ofType(h.audioFrames, kmedia::codec::kEsSideFrame).size(), 2u);
}

TEST_F(CsStreamDemuxTest, MissingKeyAndUndecryptableData) {
    const CsStream s = stream({"--video", "t.h264", "--encryption", "2", "--max-frames", "2"});
    ASSERT_TRUE(s.error.empty()) << s.error;
    CSStreamDemux demux;
    DemuxHarness h(&demux, halvo::test::kCsInputBytes);
    h.feed(s.bytes);
    // The description comes out before any key is known; only the next step, which needs the
    // payload, asks for one.
    EXPECT_EQ(demux.process(), Demux::kMediaReported);
    EXPECT_EQ(demux.process(), Demux::kNeedKey);
    demux.setDecryptKey(halvo::test::kCsKey, "");  // an empty IV clears the key
    EXPECT_EQ(demux.process(), Demux::kNeedKey);
    // Each attempt without a usable key reports again: two refused steps so far, two status lines.
    EXPECT_EQ(only(h.reports, "status"), (std::vector<std::string>{"status -1 -1 3", "status -1 -1 3"}));
    // The key texts as the cloud's key record holds them.
    const std::string keyText = halvo::test::kCsKey;
    const std::string ivText = halvo::test::kCsIv;
    demux.setDecryptKey(keyText, std::string());
    EXPECT_EQ(demux.process(), Demux::kNeedKey);
    demux.setDecryptKey(keyText, ivText);
    // No new bytes are given: both frames come from the data fed at the start, so the refused
    // steps have not used it up.
    EXPECT_EQ(h.run("", 1), Demux::kEnded);
    EXPECT_EQ(ofType(h.videoFrames, kmedia::codec::kEsMediaFrame).size(), 2u);

    // A payload that is not whole cipher blocks cannot be decrypted.
    CSStreamDemux broken;
    DemuxHarness b(&broken, halvo::test::kCsInputBytes);
    broken.setDecryptKey(halvo::test::kCsKey, halvo::test::kCsIv);
    std::string unit = s.bytes.substr(0, s.manifest.units[0].size);
    // 32 bytes of header and 24 of payload.
    const std::string cut = unit.substr(0, 32 + 24);
    std::string header = cut.substr(0, 32);
    // Bytes 4 to 7 hold the payload length, high byte first, and must match the shortened payload.
    header[4] = header[5] = header[6] = 0;
    header[7] = 24;
    const std::string payload = cut.substr(32);
    // The checksum is computed anew over the 24 bytes, so that decryption, not a checksum
    // mismatch, is what fails.
    const uint16_t crc =
        kutil::crypto::crc16(reinterpret_cast<const uint8_t*>(payload.data()), static_cast<int>(payload.size()));
    header[24] = static_cast<char>(crc >> 8);
    header[25] = static_cast<char>(crc & 0xFF);
    EXPECT_EQ(b.run(header + payload, 4096), Demux::kFailed);
    EXPECT_EQ(only(b.reports, "status"), std::vector<std::string>{"status -1 -1 -6000817"});
}

}  // namespace
