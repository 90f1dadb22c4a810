/*
 * Builds a short interleaved RTP stream by hand and checks that the demuxer delivers the same
 * frames and reports wherever the input is cut. Two helpers frame control messages with '@' and
 * RTP packets with '$', and a third joins them into one input. DemuxHarness feeds that input to
 * the demuxer in pieces of a given size and collects the frames and report lines that the tests
 * compare.
 */
#include "media/player/rtp_stream_demux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/media/player/demux_harness.h"

namespace {

std::string control(uint8_t type, const std::string& body) {
    // The framing is '@', the type, then the body length as two bytes, high byte first. A 10-byte
    // body is preceded by 00 0a; the length field limits a body to 65535 bytes.
    return std::string("@") + static_cast<char>(type) + static_cast<char>(body.size() >> 8) +
           static_cast<char>(body.size()) + body;
}

std::string rtp(uint8_t channel, uint8_t pt, uint16_t seq, uint32_t ts, const std::string& payload) {
    // A 12-byte RTP header: version 2 without padding, extension or contributing sources, then
    // sequence number, time stamp and source 1. The marker bit is set on every packet, so each one
    // completes its frame. With 160 bytes of sound the framed length is 172, sent as 00 ac.
    std::string p = {'\x80', static_cast<char>(0x80 | pt), static_cast<char>(seq >> 8), static_cast<char>(seq),
                     static_cast<char>(ts >> 24), static_cast<char>(ts >> 16), static_cast<char>(ts >> 8),
                     static_cast<char>(ts), 0, 0, 0, 1};
    p += payload;
    return std::string("$") + static_cast<char>(channel) + static_cast<char>(p.size() >> 8) +
           static_cast<char>(p.size()) + p;
}

// One stream (H.264 on channel 0, G.711 A-law on channel 2 at 8 kHz), then
// pictures and sound; the last picture becomes readable at the end of input.
std::string stream() {
    // The length is given because the body starts with a zero byte, which would end a plain
    // literal at once.
    std::string s = control(1, std::string("\0\x07\x03\x00\x64\x02\xd2\x0b\x10\x01", 10));
    for (uint16_t i = 0; i < 10; ++i) {
        // At RTP's 90 kHz video clock, 3600 ticks are 40 ms; the 160 sound samples below last 20
        // ms at 8 kHz.
        s += rtp(0, 96, i, 3600u * i, i % 5 == 0 ? std::string("\x65\x88\x01\x02", 4) : std::string("\x41\x9a\x03"));
        s += rtp(2, 8, i, 160u * i, std::string(160, '\xd5'));
    }
    return s;
}

TEST(RtpStreamDemux, EveryFragmentSizeGivesTheSameFramesAndReports) {
    std::vector<std::string> reports;
    std::vector<size_t> counts;
    // The whole stream in one piece comes first. Pieces of 1, 2 and 3 bytes split even the
    // four-byte framing headers, while 7 and 64 cut at shifting places in the packets.
    for (size_t fragment : {stream().size(), size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{64}}) {
        kmedia::player::RTPStreamDemux demux;
        halvo::test::DemuxHarness h(&demux);
        EXPECT_EQ(h.run(stream(), fragment), kmedia::player::Demux::kEnded) << fragment;
        size_t video = 0;
        // Only frames of type 0 count towards the ten, whatever other types the harness has
        // collected.
        for (const auto& f : h.videoFrames) video += f.header.frameType() == 0;
        size_t audio = 0;
        for (const auto& f : h.audioFrames) audio += f.header.frameType() == 0;
        EXPECT_EQ(video, 10u) << fragment;
        EXPECT_EQ(audio, 10u) << fragment;
        EXPECT_EQ(h.reports, (std::vector<std::string>{"media 1 1 100 210 8000 1 16", "status -1 2 0"}))
            << fragment;
    }
}

// An output may take one kind only: given one queue, the stream fills it
// with every frame of its kind, passes the other kind's packets over and
// ends as usual.
TEST(RtpStreamDemux, OneQueueTakesItsKindToTheEnd) {
    struct Row {
        const char* name;
        bool video;
        bool audio;
    };
    const Row rows[] = {{"video only", true, false}, {"audio only", false, true}};
    for (const Row& row : rows) {
        for (size_t fragment : {stream().size(), size_t{7}}) {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(fragment));
            kmedia::player::RTPStreamDemux demux;
            halvo::test::DemuxHarness h(&demux);
            // A null queue marks the kind that the output does not take.
            if (!row.video) h.video = nullptr;
            if (!row.audio) h.audio = nullptr;
            EXPECT_EQ(h.run(stream(), fragment, 1'000'000), kmedia::player::Demux::kEnded);
            size_t video = 0;
            for (const auto& f : h.videoFrames) video += f.header.frameType() == 0;
            size_t audio = 0;
            for (const auto& f : h.audioFrames) audio += f.header.frameType() == 0;
            EXPECT_EQ(video, row.video ? 10u : 0u);
            EXPECT_EQ(audio, row.audio ? 10u : 0u);
            // The reports match those of the run with both queues: leaving one out changes which
            // frames are kept, not what the stream is said to hold.
            EXPECT_EQ(h.reports, (std::vector<std::string>{"media 1 1 100 210 8000 1 16", "status -1 2 0"}));
        }
    }
}

}  // namespace
