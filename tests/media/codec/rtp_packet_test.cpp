#include "media/codec/rtp_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/rtcp_writer.h"
#include "media/codec/rtp_source_stats.h"
#include "tests/media/codec/es_queue_frames.h"

namespace kmedia::rtp {
namespace {

using Bytes = std::vector<uint8_t>;

struct PacketSpec {
    uint16_t seq = 1;
    uint32_t ts = 1000;
    bool marker = false;
    Bytes payload;
    Bytes extension;  // whole extension, header included
    int padding = 0;
    int csrcs = 0;
};

Bytes makePacket(const PacketSpec& s) {
    Bytes p = {static_cast<uint8_t>(0x80 | (s.padding ? 0x20 : 0) | (s.extension.empty() ? 0 : 0x10) | s.csrcs),
               static_cast<uint8_t>((s.marker ? 0x80 : 0) | 96),
               static_cast<uint8_t>(s.seq >> 8),
               static_cast<uint8_t>(s.seq),
               static_cast<uint8_t>(s.ts >> 24),
               static_cast<uint8_t>(s.ts >> 16),
               static_cast<uint8_t>(s.ts >> 8),
               static_cast<uint8_t>(s.ts),
               0x11, 0x22, 0x33, 0x44};
    for (int i = 0; i < s.csrcs; ++i) p.insert(p.end(), {0, 0, 0, static_cast<uint8_t>(i + 1)});
    p.insert(p.end(), s.extension.begin(), s.extension.end());
    p.insert(p.end(), s.payload.begin(), s.payload.end());
    for (int i = 0; i < s.padding; ++i) p.push_back(i + 1 == s.padding ? static_cast<uint8_t>(s.padding) : 0);
    return p;
}

Bytes utcExtension(uint64_t us) {
    Bytes e = {0x00, 0x01, 0x00, 0x02};
    for (int i = 7; i >= 0; --i) e.push_back(static_cast<uint8_t>(us >> (8 * i)));
    return e;
}

TEST(RtpPacket, HeaderFields) {
    struct Row {
        const char* name;
        PacketSpec spec;
        bool ok;
        int32_t payloadLength;
    };
    const std::vector<Row> rows = {
        {"bare header", {1, 2, false, {}, {}, 0, 0}, true, 0},
        {"two CSRCs", {1, 2, true, {1, 2, 3}, {}, 0, 2}, true, 3},
        {"padding removed", {1, 2, false, {9, 9, 9}, {}, 4, 0}, true, 3},
        {"extension", {1, 2, false, {7}, utcExtension(5), 0, 0}, true, 1},
    };
    for (const Row& row : rows) {
        const Bytes bytes = makePacket(row.spec);
        RTPPacket p;
        ASSERT_EQ(p.parse(bytes.data(), static_cast<int32_t>(bytes.size())), row.ok) << row.name;
        EXPECT_EQ(p.payloadLength, row.payloadLength) << row.name;
        EXPECT_EQ(p.version, 2) << row.name;
        EXPECT_EQ(p.sequence, row.spec.seq) << row.name;
        EXPECT_EQ(p.timestamp, row.spec.ts) << row.name;
        EXPECT_EQ(p.marker, row.spec.marker) << row.name;
        EXPECT_EQ(p.payloadType, 96) << row.name;
        EXPECT_EQ(p.ssrc, 0x11223344u) << row.name;
        EXPECT_EQ(p.csrcAt(1), row.spec.csrcs > 1 ? 2u : 0u) << row.name;
    }
}

// The writer's bytes are the reference packets byte for byte; a buffer one
// byte short is refused untouched.
TEST(RtpPacket, SerializeWritesTheHeaderTheReaderReads) {
    const std::vector<std::pair<const char*, PacketSpec>> rows = {
        {"bare header", {0, 0, false, {}, {}, 0, 0}},
        {"marker and payload", {65535, 0xFFFFFFFFu, true, {1, 2, 3}, {}, 0, 0}},
        {"eight CSRCs", {7, 9, false, {5}, {}, 0, 8}},
        {"extension in front of the payload", {1, 2, false, {7}, utcExtension(5), 0, 0}},
    };
    for (const auto& [name, spec] : rows) {
        RTPPacket w;
        w.setVersion(2);
        w.setExtension(!spec.extension.empty());
        w.setCsrcCount(static_cast<uint32_t>(spec.csrcs));
        for (int i = 0; i < spec.csrcs; ++i) w.setCsrc(i, static_cast<uint32_t>(i + 1));
        w.setMarker(spec.marker);
        w.setPayloadType(96);
        w.setSequence(spec.seq);
        w.setTimestamp(spec.ts);
        w.setSsrc(0x11223344u);
        Bytes payload = spec.extension;
        payload.insert(payload.end(), spec.payload.begin(), spec.payload.end());
        const Bytes expected = makePacket(spec);
        Bytes out(expected.size(), 0xEE);
        const int32_t n = static_cast<int32_t>(out.size());
        EXPECT_EQ(w.serialize(out.data(), n - 1, payload.data(), static_cast<int32_t>(payload.size())), -1) << name;
        EXPECT_EQ(out, Bytes(expected.size(), 0xEE)) << name;
        ASSERT_EQ(w.serialize(out.data(), n, payload.data(), static_cast<int32_t>(payload.size())), n) << name;
        EXPECT_EQ(out, expected) << name;
    }
}

TEST(RtpPacket, MalformedHeadersAreRefused) {
    Bytes pad = makePacket({1, 2, false, {1, 2}, {}, 0, 0});
    pad[0] |= 0x20;
    pad.back() = 5;  // more padding than payload
    Bytes zeroPad = makePacket({1, 2, false, {1, 0}, {}, 0, 0});
    zeroPad[0] |= 0x20;
    Bytes longExt = makePacket({1, 2, false, {}, {0x00, 0x01, 0x00, 0x09, 0, 0, 0, 0}, 0, 0});
    Bytes csrcPast = makePacket({1, 2, false, {}, {}, 0, 0});
    csrcPast[0] |= 0x03;
    for (const Bytes& b : {pad, zeroPad, longExt, csrcPast, Bytes(11, 0x80)}) {
        RTPPacket p;
        EXPECT_FALSE(p.parse(b.data(), static_cast<int32_t>(b.size())));
    }
}

TEST(RtpPacket, HeaderExtensionProfiles) {
    struct Row {
        const char* name;
        Bytes ext;
        bool ok;
        int64_t timeMs;
        bool decodeOnly, virtualI;
    };
    const std::vector<Row> rows = {
        {"profile 1 microseconds", utcExtension(1700000000123456ull), true, 1700000000123, false, false},
        {"elements: time in seconds", {0x01, 0x00, 0x00, 0x02, 4, 0, 0, 0, 0x65, 0x5A, 0x3C, 0x00}, true,
         1700412416000ll, false, false},
        {"elements: virtual I", {0x01, 0x00, 0x00, 0x01, 3, 0, 0, 1}, true, -1, false, true},
        {"elements: decode-only I", {0x01, 0x00, 0x00, 0x01, 3, 0, 0, 2}, true, -1, true, false},
        {"elements: padding counts no word", {0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0}, false, -1, false, false},
        {"elements: skipped ids", {0x01, 0x00, 0x00, 0x03, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, true, -1, false,
         false},
        {"elements: count past the end", {0x01, 0x00, 0x00, 0x01, 4, 0, 0, 0}, false, -1, false, false},
        {"other profile", {0xBE, 0xDE, 0x00, 0x01, 0x10, 0xAA, 0, 0}, true, -1, false, false},
    };
    for (const Row& row : rows) {
        const Bytes b = makePacket({1, 2, false, {0x65, 0x88}, row.ext, 0, 0});
        RTPPacket p;
        ASSERT_TRUE(p.parse(b.data(), static_cast<int32_t>(b.size()))) << row.name;
        int64_t t = -1;
        bool decodeOnly = false, virtualI = false;
        EXPECT_EQ(p.parseExtension(&t, &decodeOnly, &virtualI), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(t, row.timeMs) << row.name;
            EXPECT_EQ(decodeOnly, row.decodeOnly) << row.name;
            EXPECT_EQ(virtualI, row.virtualI) << row.name;
        }
    }
}

TEST(RtpPacket, FragmentChecks) {
    struct Row {
        const char* name;
        int32_t codec;
        Bytes payload;
        bool ok, start, end;
    };
    const std::vector<Row> rows = {
        {"H.264 single NAL", kCodecH264, {0x65, 0x88}, true, true, true},
        {"H.264 too short", kCodecH264, {0x65}, false, false, false},
        {"H.264 FU-A start", kCodecH264, {0x7C, 0x85, 1}, true, true, false},
        {"H.264 FU-A middle", kCodecH264, {0x7C, 0x05, 1}, true, false, false},
        {"H.264 FU-A end", kCodecH264, {0x7C, 0x45, 1}, true, false, true},
        {"H.264 STAP-A refused", kCodecH264, {0x78, 0, 2, 0x67, 0}, false, false, false},
        {"H.265 single NAL", kCodecH265, {0x26, 0x01, 0xAF}, true, true, true},
        {"H.265 FU start", kCodecH265, {0x62, 0x01, 0x93, 0xAF}, true, true, false},
        {"H.265 FU end", kCodecH265, {0x62, 0x01, 0x53, 0xAF}, true, false, true},
        {"H.265 type 50 refused", kCodecH265, {0x64, 0x01, 0, 2}, false, false, false},
        {"H.265 too short", kCodecH265, {0x26, 0x01}, false, false, false},
        {"AAC whole", kCodecAac, {0, 16}, true, true, true},
        {"no codec", kCodecNone, {1, 2}, false, false, false},
    };
    for (const Row& row : rows) {
        const Bytes b = makePacket({1, 2, false, row.payload, {}, 0, 0});
        RTPPacket p;
        ASSERT_TRUE(p.parse(b.data(), static_cast<int32_t>(b.size())));
        EXPECT_EQ(p.checkFragment(row.codec), row.ok) << row.name;
        if (row.ok) {
            EXPECT_EQ(p.start(), row.start) << row.name;
            EXPECT_EQ(p.end(), row.end) << row.name;
        }
    }
}

// Feeds packets through check, depacketise and finish as a receiver does.
std::vector<halvo::test::QueuedFrame> depacketize(int32_t codec, const std::vector<Bytes>& packets) {
    auto queue = halvo::test::makeEsQueue();
    RTPPacket p;
    for (const Bytes& b : packets) {
        if (!p.parse(b.data(), static_cast<int32_t>(b.size())) || !p.checkFragment(codec)) continue;
        if (p.depacketizeVideo(codec, queue.get()) == -3) continue;
        if (p.end()) p.finishFrame(p.timestamp, queue.get(), -1, false, false, codec);
    }
    queue->markEnd();
    return halvo::test::takeFrames(*queue);
}

TEST(RtpPacket, H264FuAReassemblesOneNalUnit) {
    const std::vector<Bytes> packets = {
        makePacket({1, 90, false, {0x67, 0x42, 0x00}, {}, 0, 0}),
        makePacket({2, 90, false, {0x7C, 0x85, 0x88, 0x01}, {}, 0, 0}),
        makePacket({3, 90, false, {0x7C, 0x05, 0x02, 0x03}, {}, 0, 0}),
        makePacket({4, 90, true, {0x7C, 0x45, 0x04}, {}, 0, 0}),
        makePacket({5, 180, true, {0x41, 0x9A, 0x07}, {}, 0, 0}),
    };
    const auto frames = depacketize(kCodecH264, packets);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data, std::string("\0\0\0\1\x67\x42\x00", 7));
    EXPECT_EQ(frames[0].header.frameType(), 1u);
    EXPECT_EQ(frames[1].data, std::string("\0\0\0\1\x65\x88\x01\x02\x03\x04", 10));
    EXPECT_TRUE(frames[1].header.isI());
    EXPECT_EQ(frames[1].header.pts, 90);
    EXPECT_EQ(frames[2].data, std::string("\0\0\0\1\x41\x9A\x07", 7));
    EXPECT_FALSE(frames[2].header.isI());
}

TEST(RtpPacket, H265FuRebuildsTheNalHeader) {
    const std::vector<Bytes> packets = {
        makePacket({1, 90, false, {0x62, 0x01, 0x93, 0xAF, 0x01}, {}, 0, 0}),
        makePacket({2, 90, true, {0x62, 0x01, 0x53, 0x02}, {}, 0, 0}),
    };
    const auto frames = depacketize(kCodecH265, packets);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, std::string("\0\0\0\1\x26\x01\xAF\x01\x02", 9));
    EXPECT_TRUE(frames[0].header.isI());
}

TEST(RtpPacket, H265IdrWithoutLeadingPicturesIsAnIFrame) {
    // NAL type 20 (IDR_N_LP), as encoders write it without B frames.
    const auto frames = depacketize(kCodecH265, {makePacket({1, 90, true, {0x28, 0x01, 0xAF, 0x05}, {}, 0, 0})});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].header.isI());
}

TEST(RtpPacket, SlicesOfOnePictureShareAFrame) {
    // Second slice (first_mb_in_slice != 0) appends; a second slice with no
    // frame to join is refused.
    const auto frames = depacketize(kCodecH264, {makePacket({1, 90, false, {0x65, 0x88}, {}, 0, 0}),
                                                 makePacket({2, 90, true, {0x65, 0x11}, {}, 0, 0})});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, std::string("\0\0\0\1\x65\x88\0\0\0\1\x65\x11", 12));
    auto queue = halvo::test::makeEsQueue();
    const Bytes lone = makePacket({1, 90, false, {0x7C, 0x81, 0x11}, {}, 0, 0});
    RTPPacket p;
    ASSERT_TRUE(p.parse(lone.data(), static_cast<int32_t>(lone.size())) && p.checkFragment(kCodecH264));
    EXPECT_EQ(p.depacketizeVideo(kCodecH264, queue.get()), -3);
    EXPECT_EQ(queue->tailSize(), 0);
}

Bytes aacPayload(const std::vector<int>& sizes) {
    Bytes p = {0, static_cast<uint8_t>(16 * sizes.size())};
    if (sizes.size() >= 16) {
        p[0] = static_cast<uint8_t>((16 * sizes.size()) >> 8);
        p[1] = static_cast<uint8_t>(16 * sizes.size());
    }
    for (int s : sizes) p.insert(p.end(), {static_cast<uint8_t>(s >> 5), static_cast<uint8_t>(s << 3)});
    uint8_t v = 1;
    for (int s : sizes)
        for (int i = 0; i < s; ++i) p.push_back(v++);
    return p;
}

TEST(RtpPacket, AacUnitsBecomeAdtsFramesStepping1024Samples) {
    RTPPacket::AACConfig config;
    config.firstAuHeaderBits = 16;
    config.nextAuHeaderBits = 16;
    config.sampleRate = 44100;
    ASSERT_TRUE(codec::makeAdtsHeader(1, 0, 44100, 2, config.adtsTemplate));
    struct Row {
        const char* name;
        std::vector<int> sizes;
        int result;
        size_t frames;
    };
    const std::vector<Row> rows = {
        {"two units", {5, 7}, 0, 2},
        {"sixteen units", std::vector<int>(16, 3), 0, 16},
        {"seventeen units are dropped", std::vector<int>(17, 3), -1, 0},
    };
    for (const Row& row : rows) {
        auto queue = halvo::test::makeEsQueue();
        queue->setClockRate(44100);
        const Bytes b = makePacket({1, 5000, true, aacPayload(row.sizes), {}, 0, 0});
        RTPPacket p;
        ASSERT_TRUE(p.parse(b.data(), static_cast<int32_t>(b.size())));
        EXPECT_EQ(p.depacketizeAAC(config, queue.get()), row.result) << row.name;
        const auto frames = halvo::test::takeFrames(*queue);
        ASSERT_EQ(frames.size(), row.frames) << row.name;
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto* d = reinterpret_cast<const uint8_t*>(frames[i].data.data());
            ASSERT_EQ(frames[i].data.size(), 7u + row.sizes[i]) << row.name;
            EXPECT_TRUE(codec::isAdtsSync(d)) << row.name;
            EXPECT_EQ(codec::adtsFrameLength(d), 7 + row.sizes[i]) << row.name;
            EXPECT_EQ(frames[i].header.pts, 5000 + 1024 * static_cast<int64_t>(i)) << row.name;
        }
    }
}

// A packet refused for room is offered again once the consumer made room; a
// refusal must leave nothing behind, or the units queued before it would be
// queued a second time by the retry.
TEST(RtpPacket, AacPacketWithoutRoomForEveryUnitWritesNoneAndRetriesOnce) {
    RTPPacket::AACConfig config;
    config.firstAuHeaderBits = 16;
    config.nextAuHeaderBits = 16;
    config.sampleRate = 44100;
    ASSERT_TRUE(codec::makeAdtsHeader(1, 0, 44100, 2, config.adtsTemplate));
    const std::vector<int> sizes = {40, 40, 40};  // frames of 47 bytes behind their ADTS headers
    constexpr int kCapacity = 16;
    constexpr uint32_t kPoolBytes = 1024;
    struct Row {
        const char* name;
        int freeSlots;  // frame slots left beside the filler frames
        int freeBytes;  // pool bytes left beside the filler frames
    };
    const std::vector<Row> rows = {
        {"slots for the first unit only", 1, 600},
        {"slots for two of three units", 2, 600},
        {"bytes for the first unit only", 15, 50},
        {"bytes for two of three units", 15, 100},
        {"bytes for all but the last byte", 15, 140},
    };
    for (const Row& row : rows) {
        auto queue = halvo::test::makeEsQueue(kCapacity, kPoolBytes);
        queue->setClockRate(44100);
        // Fillers: one frame holding all bytes but freeBytes, then one-byte
        // frames until only freeSlots slots are left.
        const std::string big(kPoolBytes - static_cast<uint32_t>(row.freeBytes) -
                                  static_cast<uint32_t>(kCapacity - row.freeSlots - 1),
                              'F');
        ASSERT_TRUE(queue->write(big.data(), static_cast<unsigned>(big.size()), true)) << row.name;
        queue->markEnd();
        for (int i = 1; i < kCapacity - row.freeSlots; ++i) {
            ASSERT_TRUE(queue->write("f", 1, true)) << row.name;
            queue->markEnd();
        }
        const int fillers = queue->size();
        ASSERT_EQ(fillers, kCapacity - row.freeSlots) << row.name;
        const int tailBefore = queue->tailSize();

        const Bytes b = makePacket({1, 5000, true, aacPayload(sizes), {}, 0, 0});
        RTPPacket p;
        ASSERT_TRUE(p.parse(b.data(), static_cast<int32_t>(b.size())));
        EXPECT_EQ(p.depacketizeAAC(config, queue.get()), -2) << row.name;
        EXPECT_EQ(queue->size(), fillers) << row.name << ": a refused packet left frames behind";
        EXPECT_EQ(queue->tailSize(), tailBefore) << row.name;
        EXPECT_EQ(queue->pool()->size(), fillers) << row.name << ": pool blocks of the refused units were kept";

        // The consumer takes the fillers; the same packet is offered again.
        for (int i = 0; i < fillers; ++i) queue->dropFront();
        ASSERT_EQ(queue->size(), 0) << row.name;
        EXPECT_EQ(p.depacketizeAAC(config, queue.get()), 0) << row.name;
        const auto frames = halvo::test::takeFrames(*queue);
        ASSERT_EQ(frames.size(), sizes.size()) << row.name << ": each unit exactly once";
        size_t at = 12 + 2 + 2 * sizes.size();  // RTP header, AU headers
        for (size_t i = 0; i < frames.size(); ++i) {
            const auto* d = reinterpret_cast<const uint8_t*>(frames[i].data.data());
            ASSERT_EQ(frames[i].data.size(), 7u + sizes[i]) << row.name;
            EXPECT_TRUE(codec::isAdtsSync(d)) << row.name;
            EXPECT_EQ(codec::adtsFrameLength(d), 7 + sizes[i]) << row.name;
            EXPECT_EQ(frames[i].data.substr(7), std::string(b.begin() + at, b.begin() + at + sizes[i]))
                << row.name << " unit " << i;
            EXPECT_EQ(frames[i].header.pts, 5000 + 1024 * static_cast<int64_t>(i)) << row.name;
            at += sizes[i];
        }
    }
}

TEST(RtpPacket, AacMalformedPayloads) {
    RTPPacket::AACConfig config;
    config.firstAuHeaderBits = 16;
    config.nextAuHeaderBits = 16;
    config.sampleRate = 8000;
    codec::makeAdtsHeader(1, 0, 8000, 1, config.adtsTemplate);
    const std::vector<std::pair<const char*, Bytes>> rows = {
        {"only the length", {0, 16}},
        {"size zero", {0, 16, 0, 0, 1}},
        {"headers longer than the payload", {0, 64, 0, 8}},
    };
    for (const auto& [name, payload] : rows) {
        auto queue = halvo::test::makeEsQueue();
        const Bytes b = makePacket({1, 1, true, payload, {}, 0, 0});
        RTPPacket p;
        ASSERT_TRUE(p.parse(b.data(), static_cast<int32_t>(b.size())));
        EXPECT_EQ(p.depacketizeAAC(config, queue.get()), -1) << name;
    }
}

TEST(RtpPacket, SequenceArithmetic) {
    EXPECT_EQ(seqDelta(1, 65535), 2);
    EXPECT_EQ(seqDelta(65535, 1), -2);
    EXPECT_EQ(seqDelta(7, 7), 0);
    EXPECT_EQ(seqDelta(13, 11), 2);
    EXPECT_TRUE(seqBefore(65535, 0));
    EXPECT_FALSE(seqBefore(0, 65535));
    EXPECT_TRUE(seqFollows(65535, 0));
    EXPECT_TRUE(timestampBefore(0xFFFFFFF0u, 5));
    EXPECT_FALSE(timestampBefore(5, 0xFFFFFFF0u));
}

// Half the sequence space apart is where "ahead" turns into "behind, across
// the wrap"; a step either side of it must land on the right side.
TEST(RtpPacket, SequenceDeltaAroundHalfTheSpace) {
    const struct {
        uint16_t a;
        uint16_t b;
        int32_t delta;
    } rows[] = {
        {32767, 0, 32767}, {32768, 0, -32768}, {0, 32766, -32766},
        {0, 32767, 32769}, {65535, 0, -1},     {0, 65535, 1},
    };
    for (const auto& r : rows) EXPECT_EQ(seqDelta(r.a, r.b), r.delta) << r.a << " - " << r.b;
}

TEST(RtpSourceStats, ProbationWrapAndJumps) {
    RTPSourceStats s;
    s.init(65533);
    s.maxSeq = 65532;
    s.probation = 2;
    EXPECT_FALSE(s.update(65533));
    EXPECT_TRUE(s.update(65534));
    EXPECT_TRUE(s.update(65535));
    EXPECT_TRUE(s.update(0));
    EXPECT_EQ(s.cycles, 65536u);
    EXPECT_EQ(s.received, 3u);
    EXPECT_FALSE(s.update(20000));  // a jump is believed only when the next follows it
    EXPECT_TRUE(s.update(20001));
    EXPECT_EQ(s.baseSeq, 20001u);
}

TEST(RtcpWriter, ReceiverReportAndSdesBehindTheInterleaveHeader) {
    RTCPWriter w;
    w.begin(true, 3);
    RTCPWriter::ReportBlock block;
    block.ssrc = 0x11223344;
    block.fractionLost = 64;
    block.cumulativeLost = -1;
    block.extendedHighestSeq = 0x10005;
    w.writeReceiverReport(0x11223344, 1, &block);
    w.writeSDES(RTCPWriter::SdesItem{});
    ASSERT_TRUE(w.finish());
    ASSERT_EQ(w.size(), 48);
    const uint8_t* d = w.data();
    EXPECT_EQ(Bytes(d, d + 4), (Bytes{'$', 3, 0, 44}));
    EXPECT_EQ(Bytes(d + 4, d + 8), (Bytes{0x81, 201, 0, 7}));
    EXPECT_EQ(Bytes(d + 16, d + 20), (Bytes{64, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(d + 36, d + 48), (Bytes{0x81, 202, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
    RTCPWriter sr;
    sr.begin(false, 0);
    RTCPWriter::SenderInfo info;
    info.ssrc = 7;
    info.packetCount = 3;
    sr.writeSenderReport(info, 1, &block);
    sr.writeBye(7);
    ASSERT_TRUE(sr.finish());
    ASSERT_EQ(sr.size(), 52 + 8);
    EXPECT_EQ(Bytes(sr.data(), sr.data() + 4), (Bytes{0x81, 200, 0, 12}));
    EXPECT_EQ(Bytes(sr.data() + 52, sr.data() + 60), (Bytes{0x81, 203, 0, 1, 0, 0, 0, 7}));
    // What does not fit the 256 bytes stops the writing.
    RTCPWriter full;
    full.begin(true, 1);
    std::vector<RTCPWriter::ReportBlock> many(31);
    full.writeReceiverReport(1, 10, many.data());
    const int32_t before = full.size();
    full.writeReceiverReport(1, 31, many.data());
    full.writeBye(1);
    EXPECT_EQ(full.size(), before);
    RTCPWriter empty;
    empty.begin(true, 1);
    EXPECT_FALSE(empty.finish());
}

}  // namespace
}  // namespace kmedia::rtp
