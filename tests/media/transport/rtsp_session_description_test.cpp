#include "media/transport/rtsp_session_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/transport/rtsp_client.h"
#include "util/container/byte_buffer.h"

namespace kmedia::transport {
namespace {

SessionDescription parse(const std::string& text) {
    SessionDescription d;
    d.controlPrefix = "stale";  // a parse starts from the defaults
    parseSessionDescription(text.data(), text.size(), &d);
    return d;
}

// The client's own parse of a DESCRIBE body: a read-mode buffer whose
// position is past bytes already read and whose body ends in a zero byte,
// with bytes after it that must not be read as lines.
SessionDescription parseByClient(const std::string& text) {
    auto client = RTSPClient::create("rtsp://127.0.0.1/live");
    std::string bytes = "m=audio 0 RTP/AVP 0\r\n";
    const auto skipped = static_cast<int32_t>(bytes.size());
    bytes += text;
    bytes += '\0';
    bytes += "m=audio 0 RTP/AVP 8\r\na=control:trackID=7\r\n";
    kutil::container::ByteBuffer body(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()),
                                      kutil::container::ByteBuffer::ReadMode);
    EXPECT_TRUE(body.skip(skipped) == nullptr);
    client->parseSessionDescription(body);
    return client->sessionDescription();
}

TEST(RtspSessionDescription, MediaAndAttributes) {
    struct Row {
        const char* name;
        std::string sdp;
        MediaEntry audio;
        MediaEntry video;
        const char* prefix;
    };
    const std::vector<Row> rows = {
        {"static PCMA without rtpmap", "m=audio 0 RTP/AVP 8\r\n", {-1, 8000, 0, "PCMA"}, {}, ""},
        {"static PCMU", "m=audio 0 RTP/AVP 0\r\n", {-1, 8000, 0, "PCMU"}, {}, ""},
        {"static G.726", "m=audio 0 RTP/AVP 102\r\n", {-1, 8000, 0, "G726-32"}, {}, ""},
        {"trackID", "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=2\r\n",
         {}, {2, 90000, 96, "H264"}, "trackID="},
        {"track", "m=video 0 RTP/AVP 96\r\na=control:track1\r\n", {}, {1, 0, 0, ""}, "track"},
        {"absolute control", "m=video 0 RTP/AVP 96\r\na=control:rtsp://h/live/trackID=3\r\n", {},
         {3, 0, 0, ""}, "trackID="},
        {"asterisk", "m=video 0 RTP/AVP 96\r\na=control:*\r\n", {}, {1, 0, 0, ""}, ""},
        {"session-level attributes ignored", "a=control:trackID=9\r\na=rtpmap:96 H265/90000\r\nm=video 0 RTP/AVP 96\r\n",
         {}, {-1, 0, 0, ""}, ""},
        {"other medium ignored", "m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
                                 "a=control:trackID=5\r\n", {}, {}, ""},
        {"LF-only lines are one line", "m=video 0 RTP/AVP 96\na=rtpmap:96 H264/90000\na=control:trackID=2\n", {},
         {-1, 0, 0, ""}, ""},
        {"both media", "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H265/90000\r\na=control:trackID=0\r\n"
                       "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMU/8000\r\na=control:trackID=1\r\n",
         {1, 8000, 97, "PCMU"}, {0, 90000, 96, "H265"}, "trackID="},
    };
    for (const Row& row : rows) {
        for (const bool byClient : {false, true}) {
            const std::string name = std::string(row.name) + (byClient ? ", by the client" : "");
            const SessionDescription d = byClient ? parseByClient(row.sdp) : parse(row.sdp);
            EXPECT_EQ(d.audio.trackId, row.audio.trackId) << name;
            EXPECT_EQ(d.audio.clockRate, row.audio.clockRate) << name;
            EXPECT_EQ(d.audio.payloadType, row.audio.payloadType) << name;
            EXPECT_EQ(d.audio.encodingName, row.audio.encodingName) << name;
            EXPECT_EQ(d.video.trackId, row.video.trackId) << name;
            EXPECT_EQ(d.video.clockRate, row.video.clockRate) << name;
            EXPECT_EQ(d.video.payloadType, row.video.payloadType) << name;
            EXPECT_EQ(d.video.encodingName, row.video.encodingName) << name;
            EXPECT_EQ(d.controlPrefix, row.prefix) << name;
        }
    }
}

TEST(RtspSessionDescription, AacFormatParameters) {
    struct Row {
        const char* name;
        std::string fmtp;
        int32_t clockRate, channels, profile, auBits, auBitsNext;
        std::string mode;
    };
    const std::vector<Row> rows = {
        {"config 1408", "a=fmtp:97 streamtype=5;profile-level-id=15;mode=AAC-hbr;config=1408;sizelength=13;"
                        "indexlength=3;indexdeltalength=3\r\n", 16000, 1, 1, 16, 16, "AAC-hbr"},
        {"config 1210", "a=fmtp:97 x=1;config=1210;SizeLength=13;IndexLength=3;IndexDeltaLength=3\r\n", 44100, 2, 1,
         16, 16, ""},
        {"config with an SBR sync extension", "a=fmtp:97 x=1;config=121056E500;sizelength=13\r\n", 44100, 2, 1,
         13, 13, ""},
        {"config written first is skipped with the payload type", "a=fmtp:97 config=1408;sizelength=13\r\n", 48000, 0,
         0, 13, 13, ""},
        {"parameters after a space are not read", "a=fmtp:97 x=1; sizelength=13; indexlength=3\r\n", 48000, 0, 0, 0, 0,
         ""},
        {"lengths past the 32-bit range saturate",
         "a=fmtp:97 x=1;sizelength=99999999999;indexlength=99999999999;indexdeltalength=2147483647;\r\n", 48000, 0,
         0, INT32_MAX, INT32_MAX, ""},
    };
    for (const Row& row : rows) {
        const SessionDescription d =
            parse("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/48000/2\r\n" + row.fmtp);
        EXPECT_EQ(d.audio.clockRate, row.clockRate) << row.name;
        EXPECT_EQ(d.aacChannels, row.channels) << row.name;
        EXPECT_EQ(d.aacProfile, row.profile) << row.name;
        EXPECT_EQ(d.auHeaderBits, row.auBits) << row.name;
        EXPECT_EQ(d.auHeaderBitsNext, row.auBitsNext) << row.name;
        EXPECT_EQ(d.aacMode, row.mode) << row.name;
    }
    const SessionDescription d =
        parse("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 x=1;config=1210\r\n");
    uint8_t adts[7];
    ASSERT_TRUE(codec::makeAdtsHeader(1, 0, 44100, 2, adts));
    EXPECT_EQ(0, std::memcmp(adts, d.adtsTemplate, 7));
}

TEST(RtspSessionDescription, FmtpOfOtherEncodingsIsIgnored) {
    const SessionDescription d =
        parse("m=audio 0 RTP/AVP 97\r\na=rtpmap:97 PCMA/8000\r\na=fmtp:97 x=1;config=1210;sizelength=13\r\n");
    EXPECT_EQ(d.audio.clockRate, 8000);
    EXPECT_EQ(d.auHeaderBits, 0);
    EXPECT_EQ(d.aacChannels, 0);
}

TEST(RtspSessionDescription, TruncatedTextsStopAtTheirEnd) {
    const std::string full =
        "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 mpeg4-generic/44100/2\r\na=fmtp:97 x=1;config=1210;sizelength=13\r\n";
    for (size_t n = 0; n <= full.size(); ++n) {
        std::vector<char> cut(full.begin(), full.begin() + static_cast<long>(n));  // no terminator
        SessionDescription d;
        parseSessionDescription(cut.data(), cut.size(), &d);
    }
    SUCCEED();
}

}  // namespace
}  // namespace kmedia::transport
