#include "media/demux/rtp_demux.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "tests/media/codec/es_queue_frames.h"
#include "util/container/system_buffer.h"

namespace kmedia::demux {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes control(uint8_t type, const Bytes& body) {
    Bytes b = {'@', type, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

// Stream `id`: video on channel 0 (codec), AAC on channel 2 at 16 kHz mono.
Bytes streamRecord(uint16_t id, uint8_t videoCodec) {
    return {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 3, 0, videoCodec, 2, 200, 8, 16, 1, 13, 3, 3, 1};
}

Bytes rtp(uint8_t channel, uint8_t pt, uint16_t seq, uint32_t ts, bool marker, const Bytes& payload) {
    Bytes p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0, 0, 0, 1};
    p.insert(p.end(), payload.begin(), payload.end());
    // The frame head goes in front of the packet (appending the packet to a
    // four-byte vector draws a false out-of-bounds warning from GCC 12).
    const uint8_t head[] = {'$', channel, static_cast<uint8_t>(p.size() >> 8), static_cast<uint8_t>(p.size())};
    p.insert(p.begin(), std::begin(head), std::end(head));
    return p;
}

struct Harness {
    std::shared_ptr<kutil::container::SystemBuffer> input = kutil::container::SystemBuffer::create();
    RTPDemux demux;
    std::unique_ptr<kutil::container::ESBufferQueue> video = halvo::test::makeEsQueue();
    std::unique_ptr<kutil::container::ESBufferQueue> audio = halvo::test::makeEsQueue();
    Harness() {
        input->allocate(1 << 20);
        demux.setInput(input);
    }
    void feed(const Bytes& b) { input->write(b.data(), static_cast<int32_t>(b.size())); }
    // Runs parseNext until "not ready"; the results in order.
    std::vector<int> run() {
        std::vector<int> out;
        for (int i = 0; i < 1000; ++i) {
            const int rc = demux.parseNext();
            out.push_back(rc);
            if (rc == -4 || rc == -5 || rc == -2 || rc == -3) break;
        }
        return out;
    }
};

TEST(RtpDemux, AnnouncedStreamCarriesVideoAndAudio) {
    Harness h;
    h.feed(control(1, streamRecord(5, 100)));
    h.feed(rtp(0, 96, 1, 90, true, {0x67, 0x42, 0, 0x1e}));
    h.feed(rtp(0, 96, 2, 90, false, {0x7C, 0x85, 0x88, 1}));
    h.feed(rtp(0, 96, 3, 90, true, {0x7C, 0x45, 2}));
    // Payload types 101-104 are audio, 95-100 video.
    h.feed(rtp(2, 101, 1, 160, true, {0, 16, 0, 3 << 3, 9, 9, 9}));
    h.feed(rtp(0, 96, 4, 180, true, {0x41, 0x9A, 3}));
    EXPECT_EQ(h.demux.parseNext(), 1);
    ASSERT_EQ(h.demux.events().size(), 1u);
    EXPECT_EQ(h.demux.events()[0].id, 5);
    EXPECT_EQ(h.demux.events()[0].kind, RTPDemux::kAdded);
    const int index = h.demux.findStream(5);
    ASSERT_EQ(index, 0);
    EXPECT_EQ(h.demux.videoCodec(index), kCodecH264);
    RTPDemux::AudioInfo info;
    ASSERT_EQ(h.demux.audioInfo(index, &info), 0);
    EXPECT_EQ(info.codec, kCodecAac);
    EXPECT_EQ(info.sampleRate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(h.demux.parseNext(), -3) << "no queue bound yet: the packet stays";
    h.demux.bindQueues(index, h.video.get(), h.audio.get());
    h.demux.setEndOfInput(true);
    h.run();
    const auto video = halvo::test::takeFrames(*h.video);
    ASSERT_EQ(video.size(), 3u);
    EXPECT_EQ(video[0].data, std::string("\0\0\0\1\x67\x42\0\x1e", 8));
    EXPECT_EQ(video[1].data, std::string("\0\0\0\1\x65\x88\x01\x02", 8));
    EXPECT_TRUE(video[1].header.isI());
    EXPECT_EQ(video[2].data, std::string("\0\0\0\1\x41\x9A\x03", 7));
    const auto audio = halvo::test::takeFrames(*h.audio);
    ASSERT_EQ(audio.size(), 2u);
    EXPECT_EQ(audio[0].header.frameType(), 1u) << "the audio description comes first";
    EXPECT_EQ(audio[1].data.size(), 10u);
    EXPECT_TRUE(codec::isAdtsSync(reinterpret_cast<const uint8_t*>(audio[1].data.data())));
}

// An output may take one kind only: bound with one queue, a stream's
// packets of the other kind are passed over, so those behind them still
// arrive and the end drains as usual; bound with none, a packet stays in
// the input for a later binding.
TEST(RtpDemux, OneBoundQueuePassesTheOtherKindOver) {
    struct Row {
        const char* name;
        bool video;
        bool audio;
        std::vector<int> results;
        size_t videoFrames;
        size_t audioFrames;  // the audio description included
    };
    const Row rows[] = {
        {"video only", true, false, {0, 0, -4}, 2, 0},
        {"audio only", false, true, {0, 0, -4}, 0, 2},
        {"no queue", false, false, {-3}, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.feed(control(1, streamRecord(5, 100)));
        h.feed(rtp(2, 101, 1, 160, true, {0, 16, 0, 3 << 3, 9, 9, 9}));
        h.feed(rtp(0, 96, 1, 90, true, {0x65, 0x88, 1}));
        h.feed(rtp(0, 96, 2, 180, true, {0x41, 0x9A, 3}));
        ASSERT_EQ(h.demux.parseNext(), 1);
        h.demux.bindQueues(0, row.video ? h.video.get() : nullptr, row.audio ? h.audio.get() : nullptr);
        h.demux.setEndOfInput(true);
        EXPECT_EQ(h.run(), row.results);
        EXPECT_EQ(halvo::test::takeFrames(*h.video).size(), row.videoFrames);
        EXPECT_EQ(halvo::test::takeFrames(*h.audio).size(), row.audioFrames);
        EXPECT_EQ(h.input->readableSize() > 0, !row.video && !row.audio);
    }
}

TEST(RtpDemux, ControlMessages) {
    Harness h;
    h.feed(control(1, streamRecord(1, 100)));
    h.feed(control(0, streamRecord(1, 100)));  // unchanged: no event
    h.feed(control(0, streamRecord(1, 101)));  // codec changed
    h.feed(control(2, {0, 2, 9, 1}));          // 9 is unknown
    h.feed(control(9, {1, 2, 3}));             // unknown type: skipped
    h.feed(control(1, {}));
    std::vector<std::vector<RTPDemux::Event>> seen;
    std::vector<int> results;
    h.demux.setEndOfInput(true);
    for (int i = 0; i < 6; ++i) {
        results.push_back(h.demux.parseNext());
        seen.push_back(h.demux.events());
    }
    EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 1, 0, 1}));
    ASSERT_EQ(seen[1].size(), 0u);
    ASSERT_EQ(seen[2].size(), 1u);
    EXPECT_EQ(seen[2][0].kind, RTPDemux::kChanged);
    ASSERT_EQ(seen[3].size(), 1u);
    EXPECT_EQ(seen[3][0].kind, RTPDemux::kRemoved);
    EXPECT_EQ(h.demux.findStream(1), -1);
}

// A removal counts more ids than its body holds: the ids it does not carry
// remove nothing (stream 0, announced, stays).
TEST(RtpDemux, RemovalCountPastItsBody) {
    Harness h;
    h.feed(control(1, streamRecord(0, 100)));
    h.feed(control(1, streamRecord(5, 100)));
    h.feed(control(2, {0, 4, 5}));
    h.demux.setEndOfInput(true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h.demux.parseNext(), 1);
    ASSERT_EQ(h.demux.events().size(), 1u);
    EXPECT_EQ(h.demux.events()[0].id, 5);
    EXPECT_EQ(h.demux.findStream(5), -1);
    EXPECT_GE(h.demux.findStream(0), 0);
}

TEST(RtpDemux, SynchronisationAndLoss) {
    struct Row {
        const char* name;
        Bytes bytes;
        bool endOfInput;
        std::vector<int> results;
    };
    const Bytes one = rtp(7, 96, 1, 1, true, {0x41, 0x9A});
    Bytes abnormal = {'$', 0, 0x05, 0xD9};  // 1497
    abnormal.insert(abnormal.end(), one.begin(), one.end());
    // 4 + 1496 bytes fill the packet buffer exactly: the largest packet read.
    const Bytes largest = rtp(7, 96, 1, 1, true, Bytes(1496 - 12, 0));
    const std::vector<Row> rows = {
        {"one packet waits for more", one, false, {-4}},
        {"one packet at the end", one, true, {2, -4}},
        {"garbage is skipped", Bytes{1, 2, 3, '$', 0}, false, {-4}},
        {"abnormal length", abnormal, true, {2, -4}},
        {"largest length", largest, true, {2, -4}},
    };
    for (const Row& row : rows) {
        Harness h;
        h.feed(row.bytes);
        h.demux.setEndOfInput(row.endOfInput);
        EXPECT_EQ(h.run(), row.results) << row.name;
    }
    Harness h;
    h.feed(control(1, streamRecord(1, 100)));
    h.feed(rtp(0, 96, 10, 90, true, {0x65, 0x88}));
    h.feed(rtp(0, 96, 12, 180, false, {0x7C, 0x05, 1}));  // a continuation after a loss
    h.feed(rtp(0, 96, 13, 270, true, {0x41, 0x9A}));
    ASSERT_EQ(h.demux.parseNext(), 1);
    h.demux.bindQueues(0, h.video.get(), h.audio.get());
    h.demux.setEndOfInput(true);
    h.run();
    const auto frames = halvo::test::takeFrames(*h.video);
    size_t gaps = 0, media = 0;
    for (const auto& f : frames) {
        gaps += f.header.frameType() == 2 && f.header.hasFlag22();
        media += f.header.frameType() == 0;
    }
    EXPECT_EQ(gaps, 1u);
    EXPECT_EQ(media, 2u);
}

// A control message may arrive between the packets of one video frame. The
// frame cannot be finished behind the marker it causes: the unfinished frame
// is dropped, its remaining packets are skipped, and the parser goes on with
// the next frame instead of retrying a packet it can never place.
TEST(RtpDemux, ControlMessageInsideAFrame) {
    using kutil::container::ESBufferFrameHeader;
    struct Row {
        const char* name;
        uint8_t videoCodec;
        Bytes frameStart;            // the first packet of the interrupted frame
        Bytes message;               // arrives right after it
        std::vector<Bytes> packets;  // the rest of that frame, then one whole frame
        bool (*isMarker)(const ESBufferFrameHeader&);
        std::string nextFrame;
    };
    const Bytes idrStart = rtp(0, 96, 1, 900, false, {0x7C, 0x85, 0x88, 1});
    const std::vector<Bytes> idrRest = {
        rtp(0, 96, 2, 900, false, {0x7C, 0x05, 0x99, 2}),
        rtp(0, 96, 3, 900, true, {0x7C, 0x45, 0x77, 3}),
    };
    const auto then = [](std::vector<Bytes> packets, const Bytes& next) {
        packets.push_back(next);
        return packets;
    };
    const Bytes h264Next = rtp(0, 96, 4, 3600, true, {0x41, 0x9A, 3});
    const std::vector<Row> rows = {
        {"channel status", kCodecH264, idrStart, control(4, {5, 1}), then(idrRest, h264Next),
         [](const ESBufferFrameHeader& f) { return f.hasFlag19() && f.hasFlag27() && f.statusValue() == 5; },
         std::string("\0\0\0\1\x41\x9A\x03", 7)},
        {"resynchronisation", kCodecH264, idrStart, control(3, {}), then(idrRest, h264Next),
         [](const ESBufferFrameHeader& f) { return f.hasFlag23(); }, std::string("\0\0\0\1\x41\x9A\x03", 7)},
        // The rest of the old codec's frame does not parse as the new codec.
        {"codec change", kCodecH264, idrStart, control(0, streamRecord(5, 101)),
         then(idrRest, rtp(0, 96, 4, 3600, true, {0x02, 0x01, 0xD0, 3})),
         [](const ESBufferFrameHeader& f) { return f.extra32() == kCodecH265; },
         std::string("\0\0\0\1\x02\x01\xD0\x03", 8)},
        {"resynchronisation in a JPEG picture", kCodecMjpeg, rtp(0, 26, 1, 900, false, {0xFF, 0xD8, 1, 2}),
         control(3, {}), {rtp(0, 26, 2, 900, true, {3, 4}), rtp(0, 26, 3, 3600, true, {0xFF, 0xD8, 9, 9})},
         [](const ESBufferFrameHeader& f) { return f.hasFlag23(); }, std::string("\xFF\xD8\x09\x09", 4)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.feed(control(1, streamRecord(5, row.videoCodec)));
        h.feed(row.frameStart);
        h.feed(row.message);
        for (const Bytes& p : row.packets) h.feed(p);
        ASSERT_EQ(h.demux.parseNext(), 1);
        h.demux.bindQueues(0, h.video.get(), h.audio.get());
        h.demux.setEndOfInput(true);
        const std::vector<int> results = h.run();
        EXPECT_EQ(results.back(), -4);
        EXPECT_EQ(h.input->readableSize(), 0) << "every packet is consumed";
        const auto frames = halvo::test::takeFrames(*h.video);
        int markerAt = -1, mediaAt = -1;
        std::vector<std::string> media;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            if (f.header.frameType() == ESBufferFrameHeader::kControl && row.isMarker(f.header)) {
                EXPECT_EQ(markerAt, -1) << "one marker";
                markerAt = static_cast<int>(i);
            }
            if (f.header.frameType() == ESBufferFrameHeader::kVideo) {
                media.push_back(f.data);
                mediaAt = static_cast<int>(i);
            }
        }
        EXPECT_GE(markerAt, 0) << "the message's marker is queued";
        EXPECT_EQ(media, std::vector<std::string>{row.nextFrame})
            << "no part of the interrupted frame, the next one whole";
        EXPECT_LT(markerAt, mediaAt) << "the marker comes before the next frame";
    }
}

// A JPEG start packet with no picture bytes after its header begins no
// frame: its continuations are skipped, never written behind an absent or a
// finished frame, and the next picture comes out whole.
TEST(RtpDemux, StartPacketWithoutPictureBytes) {
    struct Row {
        const char* name;
        Bytes bytes;  // from the announcement on
        std::vector<std::string> frames;
    };
    const Bytes announce = control(1, streamRecord(3, kCodecMjpeg));
    const auto stream = [&announce](std::vector<Bytes> packets) {
        Bytes b = announce;
        for (const Bytes& p : packets) b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    const std::vector<Row> rows = {
        {"short start, continuation, next picture",
         stream({rtp(0, 26, 1, 900, false, {1, 2, 3, 4, 5, 6}),
                 rtp(0, 26, 2, 900, true, {0, 0, 0, 0, 0, 0, 0, 0, 7, 8}),
                 rtp(0, 26, 3, 1800, true, {0xFF, 0xD8, 9})}),
         {std::string("\xFF\xD8\x09", 3)}},
        {"a header-only picture after a whole one",
         stream({rtp(0, 26, 1, 900, true, {0xFF, 0xD8, 1}), rtp(0, 26, 2, 1800, true, {0, 0, 0, 0, 0, 0, 0, 0}),
                 rtp(0, 26, 3, 2700, true, {0xFF, 0xD8, 2})}),
         {std::string("\xFF\xD8\x01", 3), std::string("\xFF\xD8\x02", 3)}},
        // Four CSRCs leave six payload bytes in the start packet; the marked
        // continuation then had no frame to join and was retried for good.
        {"found by fuzzing",
         {0x40, 0x01, 0x00, 0x0a, 0x00, 0x03, 0x03, 0x00, 0x66, 0x02, 0xd2, 0x0b, 0x10, 0x01, 0x24, 0x00,
          0x00, 0x22, 0x04, 0x1a, 0xff, 0xfe, 0x00, 0xff, 0xff, 0x7e, 0x7d, 0x9a, 0xb7, 0x98, 0x1e, 0xd8,
          0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x6a, 0x24,
          0x00, 0x00, 0x18, 0x80, 0x24, 0x00, 0x00, 0x18, 0x80, 0x9a, 0xff, 0xd1, 0x3c, 0xb4, 0x3d, 0xfd,
          0x7f, 0x00, 0x00, 0x01, 0x6b, 0x6b, 0x6b, 0x6b, 0x6b, 0x6b, 0x6b, 0x6b, 0x6b, 0xff, 0xd8, 0x6f},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Harness h;
        h.feed(row.bytes);
        ASSERT_EQ(h.demux.parseNext(), 1);
        h.demux.bindQueues(0, h.video.get(), h.audio.get());
        h.demux.setEndOfInput(true);
        // The consumer keeps up, as a decoder does: the queue is empty
        // between packets.
        std::vector<std::string> frames;
        int rc = 0;
        for (int i = 0; i < 100 && rc != -4; ++i) {
            rc = h.demux.parseNext();
            for (const auto& f : halvo::test::takeFrames(*h.video)) {
                if (f.header.frameType() == kutil::container::ESBufferFrameHeader::kVideo) frames.push_back(f.data);
            }
        }
        EXPECT_EQ(rc, -4);
        EXPECT_EQ(h.input->readableSize(), 0) << "every packet is consumed";
        EXPECT_EQ(frames, row.frames);
    }
}

}  // namespace
}  // namespace kmedia::demux
