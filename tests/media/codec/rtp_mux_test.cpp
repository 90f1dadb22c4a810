/*
 * Drives RTPMux by putting synthetic H.264, H.265, MJPEG and audio frames into queues, calling
 * writeNext() and cutting the output bytes back into parsed RTP packets. The frame builders nal(),
 * frame() and slices() feed Rig, which stands in for the caller that owns queues and outputs: it
 * removes sent frames and drains full outputs. packetsOf() then checks the framing, and readBack()
 * goes further by running the bytes through RTPDemux and comparing rebuilt frames with the queued
 * ones. Expected sizes rest on a 1456-byte packet limit that includes the framing: 4 framing
 * bytes, 12 header bytes and 1440 bytes of payload.
 */
#include "media/codec/rtp_mux.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/nal_units.h"
#include "media/codec/rtp_packet.h"
#include "media/demux/rtp_demux.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/support/fixed_seed.h"

namespace kmedia::mux {
namespace {

using halvo::test::QueuedFrame;
using kutil::container::ESBufferFrameHeader;

constexpr char kStartCode[] = {0, 0, 0, 1};

// A NAL unit behind a four-byte start code, `size` bytes in all, its body a
// pattern without zero bytes (so no start code hides inside).
std::string nal(int32_t codec, int type, size_t size, uint8_t second = 0x88) {
    // The explicit length 4 is needed because the array starts with a zero byte and has no
    // terminator.
    std::string s(kStartCode, 4);
    if (codec == kCodecH265) {
        // The H.265 header takes two bytes with the type in bits 1 to 6 of the first, so type 19
        // becomes 0x26. H.264 has one header byte with the type in its low five bits, so type 5
        // becomes 0x65.
        s += static_cast<char>((type & 0x3F) << 1);
        s += '\x01';
    } else {
        s += static_cast<char>(0x60 | (type & 0x1F));
    }
    // The byte after the NAL header opens the slice header. 0x88 has its top bit set, which reads
    // as the Exp-Golomb number 0, so by default a slice claims to start its picture.
    s += static_cast<char>(second);
    // The pattern runs from 1 to 251 and so never yields zero. The resize below matters only when
    // size is smaller than start code, header and second byte together: it then cuts the unit to
    // size.
    for (size_t i = s.size(); i < size; ++i) s += static_cast<char>(1 + i % 251);
    s.resize(size);
    return s;
}

QueuedFrame frame(std::string data, int64_t pts, uint32_t type = codec::kEsMediaFrame, bool key = false) {
    QueuedFrame f;
    f.header.setFrameType(type);
    f.header.setI(key);
    // Presentation and decoding time are equal, so no test here covers reordered pictures. Times
    // are ticks of the 90 kHz queue clock.
    f.header.pts = f.header.dts = pts;
    f.data = std::move(data);
    return f;
}

// One packet as the interleaved output holds it.
struct Packet {
    uint8_t channel = 0;
    std::string bytes;  // the RTP packet, framing removed
    rtp::RTPPacket rtp;
};

// Cuts "$"-framed (or, without `interleaved`, length-prefixed) packets apart.
std::vector<Packet> packetsOf(const std::string& stream, bool interleaved = true) {
    std::vector<Packet> out;
    size_t at = 0;
    // Interleaved framing is '$', the channel and a 16-bit length; the other form is the length
    // alone. In both the length is the last two bytes, most significant first, so 05 AC means a
    // packet of 1452 bytes.
    const size_t framing = interleaved ? 4 : 2;
    while (at + framing <= stream.size()) {
        const auto* p = reinterpret_cast<const uint8_t*>(stream.data() + at);
        if (interleaved) {
            EXPECT_EQ(p[0], '$');
        }
        const size_t length = static_cast<size_t>((p[framing - 2] << 8) | p[framing - 1]);
        // This check does not stop the loop. With a length beyond the stream, substr() returns the
        // shorter rest, the position passes the end, and the comparison after the loop fails too.
        EXPECT_LE(at + framing + length, stream.size());
        Packet packet;
        packet.channel = interleaved ? p[1] : 0;
        packet.bytes = stream.substr(at + framing, length);
        out.push_back(std::move(packet));
        at += framing + length;
    }
    EXPECT_EQ(at, stream.size()) << "a packet was cut";
    // Parsing waits until the vector has stopped growing. Growth moves the strings, and a short
    // string keeps its bytes inside the object, so a pointer the parser took into them earlier
    // would dangle. Returning the vector leaves its elements in place.
    for (Packet& p : out) {
        EXPECT_TRUE(p.rtp.parse(reinterpret_cast<const uint8_t*>(p.bytes.data()), static_cast<int32_t>(p.bytes.size())));
    }
    return out;
}

// The owner's part: queues, outputs and the loop that removes sent frames.
struct Rig {
    // The queues and the output are declared before the mux, which works through bare pointers to
    // them, so they are destroyed after it. SequenceNumbersWrapAt65536 puts 65556 frames into one
    // queue before anything is sent.
    std::unique_ptr<kutil::container::ESBufferQueue> audio = halvo::test::makeEsQueue(1 << 17, 32u << 20);
    std::unique_ptr<kutil::container::ESBufferQueue> video = halvo::test::makeEsQueue(1 << 17, 32u << 20);
    kutil::container::SystemBuffer output;
    RTPMux mux;
    std::string wire;

    Rig(int32_t audioCodec, int32_t videoCodec, int32_t outputBytes = 1 << 20) {
        output.allocate(outputBytes);
        mux.configure(audioCodec, videoCodec);
        // Audio packets leave on channel 2 and video packets on channel 0. streamRecord()
        // announces the same two numbers, so a change here must be made there as well.
        mux.setChannels(2, 3, 0, 1);
        mux.setQueues(audio.get(), video.get());
        mux.setOutput(&output);
    }
    void put(const std::vector<QueuedFrame>& frames, bool isVideo) {
        // A failed ASSERT returns from put() only. The calling test goes on with the frames queued
        // so far.
        for (const auto& f : frames) ASSERT_TRUE(halvo::test::putFrame(isVideo ? *video : *audio, f));
    }
    // Writes until nothing is left; the results other than 1, 2 in order.
    std::vector<int> run() {
        std::vector<int> results;
        // The bound ends a run that makes no progress, for instance when a frame is larger than
        // the whole output: it would report kOutputFull again after each drain.
        for (int step = 0; step < 10000000; ++step) {
            const int r = mux.writeNext();
            // A sent frame stays at the front of its queue until the caller drops it. Frames the
            // mux rejects or merely consumes are removed by the mux itself, so dropping on those
            // results would lose the next frame.
            if (r == RTPMux::kVideoSent) video->dropFront();
            if (r == RTPMux::kAudioSent) audio->dropFront();
            // After a full output the frame is still queued and nothing of it was written, so
            // draining and calling again sends it whole.
            if (r == RTPMux::kOutputFull) halvo::test::drainOutput(output, &wire);
            if (r != RTPMux::kVideoSent && r != RTPMux::kAudioSent) results.push_back(r);
            if (r == RTPMux::kNothingYet || r == RTPMux::kNoQueue || r == RTPMux::kNoOutput) break;
        }
        // Packets written since the last drain are still in the output. With separate outputs
        // nothing reaches this buffer and wire stays empty.
        halvo::test::drainOutput(output, &wire);
        return results;
    }
};

TEST(RTPMux, PayloadTypesByCodec) {
    // The mapping is not one to one: A-law and MP3 share 101. The value 255 stands for a codec
    // without a payload type.
    const std::vector<std::pair<int32_t, int>> rows = {
        {kCodecH264, 96},  {kCodecH265, 100}, {kCodecAac, 103}, {kCodecPcm16Raw, 105}, {kCodecG711A, 101},
        {kCodecMp3, 101},  {kCodecG711U, 102}, {kCodecMjpeg, 255}, {kCodecAac201, 255}, {kCodecNone, 255},
    };
    for (auto [codec, type] : rows) EXPECT_EQ(RTPMux::payloadTypeOf(codec), type) << codec;
}

// One frame into a fresh packetiser: the result, what reached the output and
// what is left in the queue.
TEST(RTPMux, SingleFrameRows) {
    struct Row {
        const char* name;
        int32_t codec;  // video codec, or the audio codec when !isVideo
        bool isVideo;
        QueuedFrame input;
        int32_t outputBytes;
        int result;
        std::vector<size_t> packetSizes;  // framing included
        std::vector<bool> markers;
        size_t queueLeft;  // frames left in the queue
    };
    // Takes the frame by value, so the flags are set on a copy and the rows can build it inline.
    auto marked = [](QueuedFrame f, bool virtualI, bool decodeOnly) {
        f.header.setVirtualI(virtualI);
        f.header.setDecodeOnlyI(decodeOnly);
        return f;
    };
    // The first row works out as follows: 3000 bytes less the start code and the one-byte NAL
    // header leave 2995. A fragment spends 2 of its 1440 payload bytes on the FU prefix and
    // carries 1438, so two full ones leave 2995 - 2876 = 119. For H.265 the prefix is 3 bytes,
    // which gives 1437 per fragment. In the marked row the extension takes 8 bytes, so the first
    // fragment carries 1430 of 1435 bytes and 5 remain. The row without room needs 3049 bytes and
    // has 3012: two packets would fit, yet none is written.
    const std::vector<Row> rows = {
        {"3000-byte IDR: three packets, full ones 1456 bytes", kCodecH264, true,
         frame(nal(kCodecH264, 5, 3000), 9000, 0, true), 1 << 16, 1, {1456, 1456, 4 + 12 + 2 + 119},
         {false, false, true}, 1},
        {"SPS alone: marker clear", kCodecH264, true, frame(nal(kCodecH264, 7, 20), 9000, 1), 1 << 16, 1, {16 + 16},
         {false}, 1},
        {"PPS alone: marker clear", kCodecH264, true, frame(nal(kCodecH264, 8, 9), 9000, 1), 1 << 16, 1, {16 + 5},
         {false}, 1},
        {"H.265 VPS alone: marker clear", kCodecH265, true, frame(nal(kCodecH265, 32, 30), 9000, 1), 1 << 16, 1,
         {16 + 26}, {false}, 1},
        {"IDR that just fits one packet", kCodecH264, true, frame(nal(kCodecH264, 5, 1444), 9000, 0, true), 1 << 16, 1,
         {1456}, {true}, 1},
        {"one byte more: two fragments", kCodecH264, true, frame(nal(kCodecH264, 5, 1445), 9000, 0, true), 1 << 16, 1,
         {1456, 4 + 12 + 2 + 2}, {false, true}, 1},
        {"marked IDR: the extension counts in the first packet", kCodecH264, true,
         marked(frame(nal(kCodecH264, 5, 1440), 9000, 0, true), true, false), 1 << 16, 1, {1456, 4 + 12 + 2 + 5},
         {false, true}, 1},
        {"H.265 IDR in fragments", kCodecH265, true, frame(nal(kCodecH265, 19, 3000), 9000, 0, true), 1 << 16, 1,
         {1456, 1456, 4 + 12 + 3 + 3000 - 6 - 2 * 1437}, {false, false, true}, 1},
        {"MJPEG is cut without FU headers", kCodecMjpeg, true, frame(std::string(2000, '\xAB'), 9000, 0, true),
         1 << 16, 1, {1456, 4 + 12 + 2000 - 1440}, {false, true}, 1},
        {"fragments without room: -5, nothing written", kCodecH264, true,
         frame(nal(kCodecH264, 5, 3000), 9000, 0, true), 1456 * 2 + 100, -5, {}, {}, 1},
        {"one packet without room: -5", kCodecH264, true, frame(nal(kCodecH264, 5, 100), 9000, 0, true), 100, -5, {},
         {}, 1},
        {"video without a start code: -1, removed", kCodecH264, true, frame(std::string(50, '\x11'), 9000, 0, true),
         1 << 16, -1, {}, {}, 0},
        {"H.265 start code without a whole NAL header: -1", kCodecH265, true,
         frame(std::string("\0\0\1\x26", 4), 9000, 0, true), 1 << 16, -1, {}, {}, 0},
        {"video marker frame: 0, removed", kCodecH264, true, frame("", 9000, codec::kEsMarkerFrame), 1 << 16, 0, {},
         {}, 0},
        {"A-law frame: one packet, marker set", kCodecG711A, false, frame(std::string(320, '\x55'), 9000), 1 << 16, 2,
         {4 + 12 + 320}, {true}, 1},
        {"1440-byte audio frame fits", kCodecG711A, false, frame(std::string(1440, '\x55'), 9000), 1 << 16, 2, {1456},
         {true}, 1},
        {"1441-byte audio frame: -6", kCodecG711A, false, frame(std::string(1441, '\x55'), 9000), 1 << 16, -6, {}, {},
         0},
        {"1500-byte audio frame: -6", kCodecG711A, false, frame(std::string(1500, '\x55'), 9000), 1 << 16, -6, {}, {},
         0},
        {"audio without room: -5", kCodecG711A, false, frame(std::string(320, '\x55'), 9000), 300, -5, {}, {}, 1},
        {"audio marker frame: 0", kCodecG711A, false, frame("", 9000, codec::kEsMarkerFrame), 1 << 16, 0, {}, {}, 0},
        {"empty audio frame: 0", kCodecG711A, false, frame("", 9000), 1 << 16, 0, {}, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The other stream gets kCodecNone and an empty queue, so the result can only come from
        // the row's own frame.
        Rig rig(row.isVideo ? kCodecNone : row.codec, row.isVideo ? row.codec : kCodecNone, row.outputBytes);
        rig.put({row.input}, row.isVideo);
        // Calls the mux directly instead of run(), which would drop the sent frame and hide what
        // the mux itself left in the queue.
        const int result = rig.mux.writeNext();
        EXPECT_EQ(result, row.result);
        halvo::test::drainOutput(rig.output, &rig.wire);
        const auto packets = packetsOf(rig.wire);
        ASSERT_EQ(packets.size(), row.packetSizes.size());
        auto& queue = row.isVideo ? *rig.video : *rig.audio;
        EXPECT_EQ(static_cast<size_t>(queue.size()), row.queueLeft);
        for (size_t i = 0; i < packets.size(); ++i) {
            const Packet& p = packets[i];
            EXPECT_EQ(p.bytes.size() + 4, row.packetSizes[i]) << i;
            EXPECT_EQ(p.rtp.marker, row.markers[i]) << i;
            EXPECT_EQ(p.rtp.version, 2) << i;
            // Seven bits on the wire: a codec without a type (255) goes out as 127.
            EXPECT_EQ(p.rtp.payloadType, RTPMux::payloadTypeOf(row.codec) & 0x7F) << i;
            EXPECT_EQ(p.rtp.ssrc, row.isVideo ? 120u : 110u) << i;
            EXPECT_EQ(p.channel, row.isVideo ? 0 : 2) << i;
            EXPECT_EQ(p.rtp.sequence, i) << i;
            // The first frame goes out at 90000 on the 90 kHz clock whatever its own time, here
            // 9000. On the 8 kHz A-law clock the same instant is 90000 * 8000 / 90000 = 8000.
            EXPECT_EQ(p.rtp.timestamp, row.isVideo || row.codec != kCodecG711A ? 90000u : 8000u) << i;
            const bool marks = row.input.header.isVirtualI() || row.input.header.isDecodeOnlyI();
            // The extension carrying the frame's marks appears on the first packet only; later
            // fragments go without it.
            EXPECT_EQ(p.rtp.extension, marks && i == 0) << i;
        }
        // Fragments: the FU header's S on the first, E on the last; the
        // payloads put back together are the NAL unit.
        if (packets.size() > 1 && row.codec != kCodecMjpeg) {
            const bool h265 = row.codec == kCodecH265;
            const size_t fu = h265 ? 2 : 1;
            // The NAL header is taken from the input because fragments do not carry it in its
            // original form. The loop then appends what follows the FU prefix, so the final
            // comparison covers the body, not the header bits.
            std::string unit = row.input.data.substr(4, fu);
            for (size_t i = 0; i < packets.size(); ++i) {
                const auto* payload = packets[i].rtp.payload();
                // The packet's own NAL type says that it is a fragment: 28 in H.264, 49 in H.265.
                // The type of the fragmented unit moves to the FU header that follows.
                EXPECT_EQ(h265 ? (payload[0] >> 1) & 0x3F : payload[0] & 0x1F, h265 ? 49 : 28);
                const uint8_t header = payload[fu];
                EXPECT_EQ((header & 0x80) != 0, i == 0) << i;
                EXPECT_EQ((header & 0x40) != 0, i + 1 == packets.size()) << i;
                unit.append(reinterpret_cast<const char*>(payload) + fu + 1,
                            static_cast<size_t>(packets[i].rtp.payloadLength) - fu - 1);
            }
            EXPECT_EQ(unit, row.input.data.substr(4));
        }
    }
}

// Frames queued together, as sources hand them over: the marker bit is on
// the last packet of each access unit and nowhere else.
TEST(RTPMux, TheMarkerEndsEachAccessUnit) {
    struct Row {
        const char* name;
        int32_t codec;
        std::vector<QueuedFrame> frames;
        std::vector<bool> markers;  // per packet
    };
    const std::string aud = nal(kCodecH264, 9, 6);
    const std::string sei = nal(kCodecH264, 6, 30);
    // Side frames carry the key flag of the picture they go ahead of.
    auto ahead = [](std::string data, int64_t pts, bool key) {
        return frame(std::move(data), pts, codec::kEsSideFrame, key);
    };
    const QueuedFrame idr = frame(nal(kCodecH264, 5, 100), 9000, 0, true);
    // Whether a packet ends its access unit depends on what the frame holds, not on its first NAL
    // unit: a frame that opens with an SPS but contains the picture gets the marker, while an SPS
    // or SEI alone does not. In the slice row the three slices have the same time and the same
    // leading byte, so time and NAL type change only after the third. Its 2000-byte slice needs
    // two packets, hence five markers for four frames.
    const std::vector<Row> rows = {
        {"delimiter and SEI ahead of the picture",
         kCodecH264,
         {ahead(aud, 9000, true), ahead(nal(kCodecH264, 7, 20), 9000, true), ahead(sei, 9000, true), idr,
          ahead(aud, 12600, false), frame(nal(kCodecH264, 1, 80), 12600)},
         {false, false, false, true, false, true}},
        {"a picture that begins with its parameter sets", kCodecH264,
         {frame(nal(kCodecH264, 7, 20) + nal(kCodecH264, 8, 6) + nal(kCodecH264, 5, 100), 9000, 0, true)}, {true}},
        {"SEI alone in a picture frame", kCodecH264, {idr, frame(sei, 12600), frame(nal(kCodecH264, 1, 80), 12600)},
         {true, false, true}},
        // Three slices of one picture, one of them in fragments, then the next picture.
        {"slices queued one by one",
         kCodecH264,
         {frame(nal(kCodecH264, 5, 100), 9000, 0, true), frame(nal(kCodecH264, 5, 2000), 9000, 0, true),
          frame(nal(kCodecH264, 5, 100), 9000, 0, true), frame(nal(kCodecH264, 1, 100), 12600)},
         {false, false, false, true, true}},
        {"H.265 delimiter and picture", kCodecH265,
         {ahead(nal(kCodecH265, 35, 8), 9000, true), frame(nal(kCodecH265, 19, 100), 9000, 0, true),
          frame(nal(kCodecH265, 1, 100), 12600)},
         {false, true, true}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(kCodecNone, row.codec);
        rig.put(row.frames, true);
        // The frames are already queued together before the first writeNext(), so the frame behind
        // the current one is there to be seen when its marker is decided.
        rig.run();
        std::vector<bool> markers;
        for (const Packet& p : packetsOf(rig.wire)) markers.push_back(p.rtp.marker);
        EXPECT_EQ(markers, row.markers);
    }
}

TEST(RTPMux, MissingQueuesAndOutputs) {
    RTPMux mux;
    mux.configure(kCodecG711A, kCodecH264);
    // The calls below pin the order of the checks: first a queue, then an output, then a frame.
    // One queue is enough, since the audio queue stays null throughout.
    EXPECT_EQ(mux.writeNext(), RTPMux::kNoQueue);
    auto video = halvo::test::makeEsQueue();
    mux.setQueues(nullptr, video.get());
    EXPECT_EQ(mux.writeNext(), RTPMux::kNoOutput);
    kutil::container::SystemBuffer output;
    output.allocate(4096);
    mux.setOutput(&output);
    EXPECT_EQ(mux.writeNext(), RTPMux::kNothingYet);
    EXPECT_FALSE(mux.started());
    mux.setInterleaved(false);
    // A frame is queued this time, so the result cannot be put down to an empty queue.
    ASSERT_TRUE(halvo::test::putFrame(*video, frame(nal(kCodecH264, 5, 50), 0, 0, true)));
    EXPECT_EQ(mux.writeNext(), RTPMux::kNoOutput) << "the shared output does not serve a stream of its own";
}

// Without interleaving each stream has its own output and every packet
// carries its 16-bit length in front, so the packets can be told apart.
TEST(RTPMux, NonInterleavedPacketsCarryTheirLength) {
    Rig rig(kCodecG711A, kCodecH264);
    kutil::container::SystemBuffer audioOut, videoOut;
    audioOut.allocate(1 << 16);
    videoOut.allocate(1 << 16);
    // Each stream must be given its own output in this mode. run() drains only the shared one, so
    // these two have to hold the whole run: 64 KiB against less than 4 KiB of packets.
    rig.mux.setInterleaved(false);
    rig.mux.setOutput(nullptr, &audioOut, &videoOut);
    rig.put({frame(nal(kCodecH264, 5, 3000), 90000, 0, true), frame(nal(kCodecH264, 1, 300), 93600)}, true);
    rig.put({frame(std::string(320, 'a'), 90000), frame(std::string(320, 'b'), 93600)}, false);
    rig.run();
    std::string audio, video;
    halvo::test::drainOutput(audioOut, &audio);
    halvo::test::drainOutput(videoOut, &video);
    const auto a = packetsOf(audio, false);
    const auto v = packetsOf(video, false);
    ASSERT_EQ(a.size(), 2u);
    // The 3000-byte frame needs three packets and the 300-byte frame one. With 2 framing bytes
    // instead of 4, a fragment carries 1440 body bytes, so 2995 splits into 1440, 1440 and 115.
    ASSERT_EQ(v.size(), 4u);
    EXPECT_EQ(v[0].bytes.size() + 2, 1456u) << "the length prefix counts in the packet size";
    // The step of 3600 ticks at 90 kHz is 40 ms, which is 320 samples at 8 kHz. Video keeps the 90
    // kHz clock and its step unchanged.
    EXPECT_EQ(a[1].rtp.timestamp - a[0].rtp.timestamp, 320u);
    EXPECT_EQ(v[3].rtp.timestamp - v[0].rtp.timestamp, 3600u);
    EXPECT_TRUE(rig.wire.empty());
}


// The "@" record that announces stream 5: H.264 on channel 0, A-law on
// channel 2 at 8 kHz (rate index 11), 8 bits, mono.
std::string streamRecord() {
    // The 5 is the stream number that readBack() looks up, and the two channels must match those
    // set in Rig, or the reader could not assign the packets.
    const uint8_t body[] = {0, 5, 3, 0, kCodecH264, 2, static_cast<uint8_t>(kCodecG711A), 11, 8, 1};
    std::string s = {'@', 1, 0, static_cast<char>(sizeof body)};
    s.append(reinterpret_cast<const char*>(body), sizeof body);
    return s;
}

struct Demuxed {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
};

// Reads the byte stream with the device's RTP reader, taking each frame the
// moment it completes.
Demuxed readBack(const std::string& bytes) {
    Demuxed out;
    auto input = kutil::container::SystemBuffer::create();
    input->allocate(static_cast<int32_t>(bytes.size()) + 16);
    input->write(bytes.data(), static_cast<int32_t>(bytes.size()));
    demux::RTPDemux reader;
    reader.setInput(std::shared_ptr<kutil::container::SystemBuffer>(std::move(input)));
    // The whole stream is written before reading starts, so the end can be declared at once and
    // the loop can finish on a drained reader.
    reader.setEndOfInput(true);
    auto video = halvo::test::makeEsQueue(4096, 32u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 8u << 20);
    for (int step = 0; step < 1000000; ++step) {
        const int r = reader.parseNext();
        // Result 1 reports the stream record. Queues are bound right then, before the media
        // packets that follow it are parsed.
        if (r == 1) reader.bindQueues(reader.findStream(5), video.get(), audio.get());
        for (auto& f : halvo::test::takeFrames(*video)) out.video.push_back(std::move(f));
        for (auto& f : halvo::test::takeFrames(*audio)) out.audio.push_back(std::move(f));
        EXPECT_NE(r, -2);
        EXPECT_NE(r, -3);
        if (r == -4 && reader.isDrained()) break;
    }
    for (auto& f : halvo::test::takeFrames(*video)) out.video.push_back(std::move(f));
    return out;
}

// Several slices in one frame, the first with first_mb_in_slice 0.
std::string slices(int type, size_t firstSize, int count) {
    // The later slices start with 0x08, whose four leading zero bits make first_mb_in_slice
    // nonzero, so they read as continuations of the same picture. Their sizes differ (47, 54, 61),
    // so a lost or swapped slice shows up in the data.
    std::string s = nal(kCodecH264, type, firstSize, 0x88);
    for (int i = 1; i < count; ++i) s += nal(kCodecH264, type, 40 + 7 * static_cast<size_t>(i), 0x08);
    return s;
}

TEST(RTPMux, TheDeviceReaderRebuildsTheFramesMarksAndTimes) {
    constexpr int64_t kStart = 1000000;  // queue clock 90 kHz
    Rig rig(kCodecG711A, kCodecH264);
    std::vector<QueuedFrame> video = {frame(nal(kCodecH264, 7, 24), kStart, codec::kEsSideFrame),
                                      frame(nal(kCodecH264, 8, 8), kStart, codec::kEsSideFrame),
                                      frame(slices(5, 5000, 3), kStart, codec::kEsMediaFrame, true)};
    // Frames are 40 ms apart. Every third one starts with a 3100-byte slice and is sent in
    // fragments, the others between key frames fit one packet, and the slice count runs from 1 to
    // 4.
    for (int i = 1; i < 30; ++i) {
        const int64_t pts = kStart + 3600 * i;
        if (i % 10 == 0) {
            video.push_back(frame(nal(kCodecH264, 7, 24), pts, codec::kEsSideFrame));
            video.push_back(frame(slices(5, 4000, 2), pts, codec::kEsMediaFrame, true));
        } else {
            video.push_back(frame(slices(1, i % 3 ? 200 : 3100, 1 + i % 4), pts));
        }
    }
    // Index 13 follows from the loop: entries 0 to 2 are the first picture and its parameter sets,
    // 3 to 11 are i = 1 to 9, and 12 is the SPS queued ahead of i = 10. The assertion catches a
    // change in that layout.
    ASSERT_TRUE(video[13].header.isI());
    video[13].header.setVirtualI(true);  // the key frame at i = 10
    // The reader keeps DecodeOnlyI for the frames after one that carries
    // it (until a sequence gap), so only the last frame has it.
    video.back().header.setDecodeOnlyI(true);
    std::vector<QueuedFrame> audio;
    // Starts two frames before the first picture to cover the dropping of early audio, so 30 of
    // the 32 frames are sent. The letter differs from frame to frame, which makes a shift by one
    // visible.
    for (int i = -2; i < 30; ++i) audio.push_back(frame(std::string(320, static_cast<char>('A' + i + 2)), kStart + 3600 * i));
    rig.put(video, true);
    rig.put(audio, false);
    rig.run();
    EXPECT_TRUE(rig.mux.started());

    // Sequence numbers count per stream from 0.
    int videoPackets = 0, audioPackets = 0;
    for (const Packet& p : packetsOf(rig.wire)) {
        int& count = p.channel == 0 ? videoPackets : audioPackets;
        EXPECT_EQ(p.rtp.sequence, count);
        ++count;
    }
    EXPECT_EQ(audioPackets, 30) << "audio before the first picture is dropped";

    const Demuxed back = readBack(streamRecord() + rig.wire);
    ASSERT_EQ(back.video.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        const ESBufferFrameHeader& in = video[i].header;
        const ESBufferFrameHeader& out = back.video[i].header;
        EXPECT_EQ(back.video[i].data, video[i].data);
        EXPECT_EQ(out.frameType(), in.frameType());
        EXPECT_EQ(out.isI(), in.isI());
        EXPECT_EQ(out.isVirtualI(), in.isVirtualI());
        EXPECT_EQ(out.isDecodeOnlyI(), in.isDecodeOnlyI());
        // The mux moves the first picture to kFirstTimestamp and keeps the distances, so the
        // queue's starting time of 1000000 does not appear on the wire.
        EXPECT_EQ(out.pts, in.pts - kStart + RTPMux::kFirstTimestamp);
    }
    // One description frame made by the reader plus the 30 audio frames that were sent.
    ASSERT_EQ(back.audio.size(), 31u);
    EXPECT_EQ(back.audio[0].header.frameType(), codec::kEsSideFrame) << "the reader's audio description";
    for (size_t i = 1; i < back.audio.size(); ++i) {
        SCOPED_TRACE(i);
        // Entry 0 of the output is the description and the first two inputs were dropped, so
        // output 1 matches input 2.
        const QueuedFrame& in = audio[i + 1];
        EXPECT_EQ(back.audio[i].data, in.data);
        // 90 kHz in, 8 kHz on the wire and in the reader's queue.
        EXPECT_EQ(back.audio[i].header.pts, (in.header.pts - kStart + RTPMux::kFirstTimestamp) * 8000 / 90000);
    }
}

TEST(RTPMux, SequenceNumbersWrapAt65536) {
    // At 24 bytes a packet the run writes about 1.6 MB, which fits the 4 MB output without a
    // drain.
    Rig rig(kCodecG711U, kCodecNone, 1 << 22);
    constexpr int kFrames = 65536 + 20;
    std::vector<QueuedFrame> audio;
    audio.reserve(kFrames);
    for (int i = 0; i < kFrames; ++i) audio.push_back(frame(std::string(8, 'x'), 100 + 450 * int64_t(i)));
    rig.put(audio, false);
    rig.run();
    const auto packets = packetsOf(rig.wire);
    ASSERT_EQ(packets.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        // The last 20 packets repeat the numbers 0 to 19. The timestamp does not restart with
        // them: 450 ticks at 90 kHz are 5 ms, or 80 ticks at 16 kHz, for each packet.
        ASSERT_EQ(packets[static_cast<size_t>(i)].rtp.sequence, i & 0xFFFF) << i;
        // mu-law runs on a 16 kHz clock.
        ASSERT_EQ(packets[static_cast<size_t>(i)].rtp.timestamp, 16000u + 80u * static_cast<uint32_t>(i)) << i;
    }
}

// An audio description frame switches the audio clock to its sample rate.
TEST(RTPMux, AudioDescriptionSetsTheAudioClock) {
    Rig rig(kCodecG711U, kCodecNone);
    // The second word is the sample rate, which replaces the 16 kHz that mu-law otherwise runs on.
    const int32_t info[4] = {kCodecG711U, 8000, 1, 8};
    rig.put({frame(std::string(reinterpret_cast<const char*>(info), sizeof info), -1, codec::kEsSideFrame),
             frame(std::string(80, 'x'), 0), frame(std::string(80, 'x'), 900)},
            false);
    // The description frame yields 0: it is consumed by the mux and never becomes a packet. The
    // two audio frames return kAudioSent, which run() leaves out of its results.
    EXPECT_EQ(rig.run(), (std::vector<int>{0, RTPMux::kNothingYet}));
    EXPECT_EQ(rig.mux.audioClockRate(), 8000);
    const auto packets = packetsOf(rig.wire);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].rtp.timestamp, 8000u);
    // 900 ticks at 90 kHz are 10 ms, so the step is 80 at 8 kHz; at 16 kHz it would be 160.
    EXPECT_EQ(packets[1].rtp.timestamp, 8080u);
}

// Random frames (lengths, start codes, NAL types, marks, output sizes), each
// in a queue whose storage is exactly the frame, so that a read past the
// frame shows under the address sanitizer. What goes out is the frame from
// its first NAL header on, in order, or nothing.
TEST(RTPMux, SeededRandomFramesStayInsideTheFrame) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Uses the engine's raw numbers because the standard fixes the sequence of mt19937, while the
    // results of its distributions differ between libraries.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const int32_t codecs[] = {kCodecH264, kCodecH265, kCodecMjpeg};
    for (int round = 0; round < 3000; ++round) {
        const int32_t codec = codecs[pick(3)];
        std::string data;
        const int pieces = pick(4);
        for (int i = 0; i < pieces; ++i) {
            if (pick(2)) data += pick(2) ? std::string("\0\0\0\1", 4) : std::string("\0\0\1", 3);
            data += static_cast<char>(pick(256));
            const int length = pick(8) == 0 ? pick(6000) : pick(40);
            // At least about a quarter of the bytes are zero, so start codes also turn up by
            // chance inside the data. With no pieces the frame is empty, which is a case of its
            // own.
            for (int k = 0; k < length; ++k) data += static_cast<char>(pick(4) ? pick(256) : 0);
        }
        QueuedFrame f = frame(data, pick(1 << 20), pick(3) == 0 ? codec::kEsSideFrame : codec::kEsMediaFrame, true);
        f.header.setVirtualI(pick(4) == 0);
        f.header.setDecodeOnlyI(pick(4) == 0);
        auto queue = halvo::test::makeEsQueue(4, static_cast<uint32_t>(data.size()));
        ASSERT_TRUE(halvo::test::putFrame(*queue, f)) << round;
        kutil::container::SystemBuffer output;
        // Half of the outputs hold the largest possible frame, about 18000 bytes before packet
        // headers. The others have 1 to 4000 bytes and so often run out of room.
        output.allocate(pick(2) ? 1 << 16 : 1 + pick(4000));
        RTPMux mux;
        mux.configure(kCodecNone, codec);
        mux.setQueues(nullptr, queue.get());
        mux.setOutput(&output);
        const int r = mux.writeNext();
        std::string wire;
        halvo::test::drainOutput(output, &wire);
        ASSERT_TRUE(r == RTPMux::kVideoSent || r == RTPMux::kOutputFull || r == RTPMux::kNoFrameData ||
                    r == RTPMux::kConsumed)
            << round << " " << r;
        // A frame goes out whole or not at all, so any other result must leave the output
        // untouched.
        if (r != RTPMux::kVideoSent) {
            EXPECT_TRUE(wire.empty()) << round;
            continue;
        }
        const auto packets = packetsOf(wire);
        ASSERT_FALSE(packets.empty());
        std::string unit;
        const size_t header = codec == kCodecH265 ? 2 : codec == kCodecH264 ? 1 : 0;
        for (const Packet& p : packets) {
            EXPECT_LE(p.bytes.size() + 4, static_cast<size_t>(RTPMux::kMaxPacketBytes));
            const char* payload = reinterpret_cast<const char*>(p.rtp.payload());
            const auto length = static_cast<size_t>(p.rtp.payloadLength);
            // A single packet holds the NAL unit as it is, and MJPEG pieces have no prefix to
            // strip, so the payload is taken whole in both cases.
            if (packets.size() == 1 || header == 0) {
                unit.append(payload, length);
            } else {
                // Only the first packet finds the unit empty. These bytes hold the place of the
                // NAL header and are overwritten before the comparison, which keeps the body at
                // the right offset.
                if (unit.empty()) unit.append(payload, header);  // the NAL header the FU prefix carries
                unit.append(payload + header + 1, length - header - 1);
            }
        }
        if (codec == kCodecMjpeg) {
            EXPECT_EQ(unit, data) << round;
        } else {
            int32_t offset = 0;
            // A sent H.264 or H.265 frame must contain a start code. The offset found is that of
            // the first NAL header byte: for 7F 00 00 01 65 88 it is 4, the stray 7F is left out
            // and 65 88 is sent. Later start codes remain in the payload.
            ASSERT_EQ(codec == kCodecH264 ? codec::findH264StartCode(reinterpret_cast<const uint8_t*>(data.data()),
                                                                     static_cast<int32_t>(data.size()), &offset, nullptr)
                                          : codec::findH265StartCode(reinterpret_cast<const uint8_t*>(data.data()),
                                                                     static_cast<int32_t>(data.size()), &offset, nullptr),
                      0);
            if (packets.size() > 1) {
                // The FU prefix rebuilds the NAL header's type bits, not its other bits.
                unit.replace(0, header, data.substr(static_cast<size_t>(offset), header));
            }
            EXPECT_EQ(unit, data.substr(static_cast<size_t>(offset))) << round;
        }
    }
}

}  // namespace
}  // namespace kmedia::mux
