#include "media/transport/rtsp_client.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "media/codec/media_codec_type.h"
#include "media/transport/rtp_client.h"
#include "media/transport/rtsp_error.h"
#include "tests/media/transport/rtsp_peer.h"

namespace kmedia::transport {
namespace {

using halvo::test::GstRtspPeer;
using halvo::test::RtspDriver;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What ffmpeg copies out of the same stream: Annex-B video and ADTS audio.
bool ffmpegCopy(const std::string& url, const std::string& videoFormat, const std::string& videoOut,
                const std::string& audioOut) {
    return halvo::test::runCommand({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-rtsp_transport", "tcp",
                                    "-i", url, "-map", "0:v", "-c", "copy", "-f", videoFormat, videoOut, "-map",
                                    "0:a", "-c", "copy", "-f", "adts", audioOut})
               .exitCode == 0;
}

class RtspClientPeerTest : public ::testing::Test {
protected:
    halvo::test::TempDir dir;
};

struct CodecRow {
    const char* name;
    const char* encoder;
    const char* codecs;
    const char* ffmpegFormat;
    int32_t codec;
    const char* auth;
};

class RtspClientCodecTest : public RtspClientPeerTest, public ::testing::WithParamInterface<CodecRow> {};

// Frames of a file served by gst-rtsp-server come out as the same bytes
// ffmpeg copies from the same stream, after Basic or Digest authentication.
TEST_P(RtspClientCodecTest, DepacketisesToTheBytesFfmpegCopies) {
    const CodecRow& row = GetParam();
    const std::string media = dir.file("av.mp4");
    ASSERT_TRUE(halvo::test::makeRtspMedia(media, row.encoder, 4));
    GstRtspPeer peer;
    ASSERT_TRUE(peer.start(media, row.codecs, row.auth, "u", "p", dir.file("gst.log")));
    ASSERT_TRUE(ffmpegCopy(peer.url("u:p"), row.ffmpegFormat, dir.file("v.es"), dir.file("a.aac")));
    const std::string wantVideo = readFile(dir.file("v.es"));
    const std::string wantAudio = readFile(dir.file("a.aac"));
    ASSERT_GT(wantVideo.size(), 1000u);

    RtspDriver d(peer.url("u:p"));
    d.client->start();
    // 100 pictures; the last stays open until the stream goes on.
    ASSERT_TRUE(d.runUntil([&] { return d.mediaFrames(d.videoFrames) >= 99 || d.stopped; })) << d.stopCode;
    ASSERT_FALSE(d.stopped) << d.stopCode;
    EXPECT_TRUE(d.playing);
    EXPECT_EQ(d.streamInfo.videoCodec, row.codec);
    EXPECT_EQ(d.streamInfo.audioCodec, kCodecAac);
    EXPECT_EQ(d.streamInfo.sampleRate, 44100);
    EXPECT_EQ(d.client->audioChannel(), 0);
    EXPECT_EQ(d.client->videoChannel(), 2);
    EXPECT_TRUE(d.videoFrames[0].header.frameType() == 1 || d.videoFrames[0].header.isI());

    const std::string gotVideo = RtspDriver::bytesOf(d.videoFrames, true);
    ASSERT_GT(gotVideo.size(), wantVideo.size() * 9 / 10);
    EXPECT_NE(wantVideo.find(gotVideo), std::string::npos) << "video is not a run of ffmpeg's bytes";
    // The first audio frame is the format record; audio before the first
    // complete I frame is held back, so ours is a run of ffmpeg's.
    const std::string gotAudio = RtspDriver::bytesOf(d.audioFrames, false);
    ASSERT_GT(gotAudio.size(), wantAudio.size() / 2);
    EXPECT_NE(wantAudio.find(gotAudio), std::string::npos) << "audio is not a run of ffmpeg's bytes";
    EXPECT_EQ(d.audioFrames[0].header.frameType(), 1u);

    d.client->stop();
    ASSERT_TRUE(d.runUntil([&] { return d.stopped; }));
    EXPECT_EQ(d.stopCode, rtsp_error::kEnded);
}

INSTANTIATE_TEST_SUITE_P(Codecs, RtspClientCodecTest,
                         ::testing::Values(CodecRow{"H264Digest", "libx264", "h264,aac", "h264", kCodecH264, "digest"},
                                           CodecRow{"H265Basic", "libx265", "h265,aac", "hevc", kCodecH265, "basic"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtspClientPeerTest, SessionFailures) {
    const std::string media = dir.file("av.mp4");
    ASSERT_TRUE(halvo::test::makeRtspMedia(media, "libx264", 2));
    GstRtspPeer peer;
    ASSERT_TRUE(peer.start(media, "h264,aac", "digest", "u", "p", dir.file("gst.log")));
    struct Row {
        const char* name;
        std::string url;
        int32_t code;
    };
    const std::string base = "rtsp://127.0.0.1:" + std::to_string(peer.port());
    const std::vector<Row> rows = {
        {"wrong password", "rtsp://u:wrong@127.0.0.1:" + std::to_string(peer.port()) + "/live",
         rtsp_error::kAuthFailed},
        {"no credentials", base + "/live", rtsp_error::kAuthFailed},
        {"unknown path", "rtsp://u:p@127.0.0.1:" + std::to_string(peer.port()) + "/nothing", rtsp_error::kBadStatus},
        {"bad port", "rtsp://127.0.0.1:99999/live", rtsp_error::kBadUrl},
        // A request the send buffer cannot hold is refused whole, never sent cut short.
        {"request longer than the send buffer",
         "rtsp://u:p@127.0.0.1:" + std::to_string(peer.port()) + "/live?" +
             std::string(RTSPClient::kSendBufferBytes, 'q'),
         rtsp_error::kRequestTooLong},
        {"no host", "rtsp:///live", rtsp_error::kBadUrl},
    };
    for (const Row& row : rows) {
        RtspDriver d(row.url);
        d.client->start();
        ASSERT_TRUE(d.runUntil([&] { return d.stopped; })) << row.name;
        EXPECT_EQ(d.stopCode, row.code) << row.name;
        EXPECT_FALSE(d.playing) << row.name;
        EXPECT_EQ(d.client->url().find("u:"), std::string::npos) << row.name;
    }
}

TEST_F(RtspClientPeerTest, ServerGoneEndsTheSessionAfterItsReconnects) {
    const std::string media = dir.file("av.mp4");
    ASSERT_TRUE(halvo::test::makeRtspMedia(media, "libx264", 20));
    GstRtspPeer peer;
    ASSERT_TRUE(peer.start(media, "h264,aac", "none", "", "", dir.file("gst.log")));
    RtspDriver d(peer.url());
    d.client->start();
    ASSERT_TRUE(d.runUntil([&] { return d.mediaFrames(d.videoFrames) >= 10 || d.stopped; }));
    ASSERT_TRUE(d.playing);
    peer.stop();
    ASSERT_TRUE(d.runUntil([&] { return d.stopped; }));
    EXPECT_LT(d.stopCode, 0);
}

}  // namespace
}  // namespace kmedia::transport
