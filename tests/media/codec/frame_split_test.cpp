#include "media/codec/frame_split.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/codec/adts_header.h"
#include "media/codec/media_codec_type.h"
#include "tests/media/codec/es_queue_frames.h"

namespace {

using namespace kmedia::codec;
using halvo::test::QueuedFrame;
using halvo::test::takeFrames;
using kutil::container::ESBufferFrameHeader;

// `total` counts the seven header bytes, while makeAdtsHeader takes the payload length, hence
// total - 7. The header overwrites the first seven fill bytes, so `total` must be at least 7.
std::string adtsFrame(int32_t total, int32_t rate, char fill) {
    std::string f(static_cast<size_t>(total), fill);
    EXPECT_TRUE(makeAdtsHeader(1, total - 7, rate, 2, reinterpret_cast<uint8_t*>(&f[0])));
    return f;
}

// The bytes are ints because values such as 0xF0 would be a narrowing error in a braced list of
// char.
std::string nal(const std::string& startCode, std::initializer_list<int> bytes) {
    std::string s = startCode;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

// The length is given because the literal starts with a zero byte; without it the string would end
// there and be empty.
const std::string kLong("\x00\x00\x00\x01", 4);
const std::string kShort("\x00\x00\x01", 3);

// Writes `frame` + `rest` as one open frame with a picture header.
void openFrame(kutil::container::ESBufferQueue& q, const std::string& bytes, int64_t pts) {
    // The last argument starts a new frame, which stays open: the queue does not count it until a
    // splitter or markEnd completes it. A failed ASSERT leaves just this helper, not the test that
    // called it.
    ASSERT_TRUE(q.write(bytes.data(), static_cast<unsigned>(bytes.size()), true));
    ESBufferFrameHeader h;
    h.pts = h.dts = pts;
    h.setI(true);
    q.setTailHeader(h);
}

TEST(FrameSplitTest, AacFramesFollowTheirAdtsLengths) {
    auto q = halvo::test::makeEsQueue();
    // Unequal lengths show that the cut follows the length in each header and not a fixed step.
    const std::string two = adtsFrame(200, 48000, 'a') + adtsFrame(3000, 48000, 'b');
    openFrame(*q, two, 9000);
    splitAacFrames(static_cast<int32_t>(two.size()), kmedia::kCodecAac, q.get());
    auto frames = takeFrames(*q);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data.size(), 200u);
    EXPECT_EQ(frames[0].header.pts, 9000);
    EXPECT_EQ(frames[1].data.size(), 3000u);
    EXPECT_EQ(frames[1].header.pts, 9000 + 1920);  // 1024 samples at 48 kHz in 90 kHz ticks
    EXPECT_EQ(frames[1].header.dts, 9000 + 1920);
    EXPECT_TRUE(frames[1].header.isI());
}

TEST(FrameSplitTest, AacFramesWithDamageOrOtherCodecsStayWhole) {
    struct Row {
        const char* name;
        std::string bytes;
        int32_t codec;
        std::vector<size_t> sizes;
    };
    std::string damaged = adtsFrame(100, 44100, 'c') + adtsFrame(100, 44100, 'd');
    // Byte 104 is the fifth byte of the second header and holds the middle eight bits of the
    // 13-bit length. The length of 100 becomes 127 * 8 + 4 = 1020 with just 100 bytes left, so the
    // remainder stays one frame.
    damaged[104] = 0x7F;  // the second length runs past the end
    // The first row has a valid ADTS header, so the codec alone keeps it whole. In the last row
    // the three bytes left over are fewer than a header and still come out as a frame.
    const Row rows[] = {
        {"not AAC", adtsFrame(100, 48000, 'x'), kmedia::kCodecG711A, {100}},
        {"no sync", std::string(50, 'y'), kmedia::kCodecAac, {50}},
        {"length past the end", damaged, kmedia::kCodecAac, {100, 100}},
        {"short tail", adtsFrame(100, 16000, 'z') + "abc", kmedia::kCodecAac, {100, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto q = halvo::test::makeEsQueue();
        openFrame(*q, row.bytes, 0);
        splitAacFrames(static_cast<int32_t>(row.bytes.size()), row.codec, q.get());
        auto frames = takeFrames(*q);
        std::vector<size_t> sizes;
        for (auto& f : frames) sizes.push_back(f.data.size());
        EXPECT_EQ(sizes, row.sizes);
    }
}

// A queue that takes three frames: the third holds the rest of the sound,
// at its own first frame's time, not at a time counted past the rest.
TEST(FrameSplitTest, AacFramesBeyondAFullQueueStayTogetherAtTheirFirstTime) {
    // Five frames of 100 bytes in three slots come out as 100, 100 and 300 bytes. The third is
    // stamped 9000 + 2 * 1920 = 12840.
    auto q = halvo::test::makeEsQueue(3);
    std::string five;
    for (char fill : {'a', 'b', 'c', 'd', 'e'}) five += adtsFrame(100, 48000, fill);
    openFrame(*q, five, 9000);
    splitAacFrames(static_cast<int32_t>(five.size()), kmedia::kCodecAac, q.get());
    auto frames = takeFrames(*q);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].data, five.substr(0, 100));
    EXPECT_EQ(frames[1].data, five.substr(100, 100));
    EXPECT_EQ(frames[2].data, five.substr(200));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].header.pts, 9000 + 1920 * static_cast<int64_t>(i)) << i;
        EXPECT_EQ(frames[i].header.dts, frames[i].header.pts) << i;
    }
}

// `frames` and `types` run in parallel and must have equal lengths. Type 1 marks a unit set apart
// ahead of the picture, type 0 the picture frame.
struct VideoRow {
    const char* name;
    int32_t mode;
    int32_t codec;
    std::vector<std::string> units;  // the frame, one NAL unit with its start code each
    std::vector<std::string> frames;  // expected frame payloads
    std::vector<uint32_t> types;      // expected frame types
};

TEST(FrameSplitTest, VideoFramesLoseTheirParameterSets) {
    // The low five bits of the byte after the start code give the H.264 type: 0x67 is 7 (SPS),
    // 0x65 is 5 (IDR slice).
    const std::string aud = nal(kLong, {0x09, 0xF0});
    const std::string sps = nal(kLong, {0x67, 0x42, 0x00, 0x1E, 0x00});
    const std::string pps = nal(kLong, {0x68, 0xCE, 0x38});
    const std::string sei = nal(kShort, {0x06, 0x05, 0x01});
    const std::string idr = nal(kShort, {0x65, 0x88, 0x84});
    // H.265 keeps its type in bits 1 to 6 of the first header byte: 0x40 gives 32 (VPS), 0x42
    // gives 33 (SPS) and 0x26 gives 19 (an IDR slice).
    const std::string vps = nal(kLong, {0x40, 0x01, 0x0C});
    const std::string hsps = nal(kLong, {0x42, 0x01, 0x01});
    const std::string hidr = nal(kShort, {0x26, 0x01, 0xAF});
    const std::string eos = nal(kShort, {0x0A});  // a unit without payload
    // sps ends in a zero byte that the next four-byte start code takes.
    const std::string spsBody = sps.substr(0, sps.size() - 1);
    // The byte that moves from the end of the SPS to the front of the following frame, turning a
    // three-byte start code into a four-byte one where needed.
    const std::string zero("\x00", 1);
    // Mode 1 puts units before the first slice into frames of their own, mode 2 drops them and
    // mode 0 leaves the frame whole. A slice in front ends the search, so a set behind it stays
    // with the picture. In mode 2 the SPS's trailing zero is dropped with it, and the picture
    // starts at its three-byte code.
    const VideoRow rows[] = {
        {"aud sps pps idr", 1, kmedia::kCodecH264, {aud, sps, pps, idr},
         {aud, spsBody, zero + pps, idr}, {1, 1, 1, 0}},
        {"sps pps sei idr", 1, kmedia::kCodecH264, {sps, pps, sei, idr},
         {spsBody, zero + pps, sei, idr}, {1, 1, 1, 0}},
        {"slice first", 1, kmedia::kCodecH264, {idr, sps}, {idr + sps}, {0}},
        {"unit without payload", 1, kmedia::kCodecH264, {eos, sps, idr}, {spsBody, zero + idr}, {1, 0}},
        {"h265 vps sps", 1, kmedia::kCodecH265, {vps, hsps, hidr}, {vps, hsps, hidr}, {1, 1, 0}},
        {"h265 slice first", 1, kmedia::kCodecH265, {hidr, vps}, {hidr + vps}, {0}},
        {"mode 2", 2, kmedia::kCodecH264, {aud, sps, idr}, {idr}, {0}},
        {"mode 0", 0, kmedia::kCodecH264, {aud, idr}, {aud + idr}, {0}},
        {"mjpeg", 1, kmedia::kCodecMjpeg, {aud, idr}, {aud + idr}, {0}},
    };
    for (const VideoRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string frame;
        for (const std::string& u : row.units) frame += u;
        // The start of the next frame already sits behind this one.
        const std::string next = nal(kShort, {0xE0, 0x11});
        auto q = halvo::test::makeEsQueue();
        openFrame(*q, frame + next, 4500);
        // The size passed excludes `next`, so the splitter must stop there and leave those five
        // bytes open as the new tail.
        splitVideoFrame(row.mode, static_cast<int32_t>(frame.size()), row.codec, q.get());
        EXPECT_EQ(q->tailSize(), static_cast<int>(next.size()));
        // Takes finished frames and leaves the open tail, so `next` does not add to the count.
        auto frames = takeFrames(*q);
        ASSERT_EQ(frames.size(), row.frames.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].data, row.frames[i]) << i;
            EXPECT_EQ(frames[i].header.frameType(), row.types[i]) << i;
            EXPECT_EQ(frames[i].header.pts, 4500) << i;
            EXPECT_TRUE(frames[i].header.isI()) << i;
        }
    }
}

TEST(FrameSplitTest, ExactFrameCompletesTheTail) {
    auto q = halvo::test::makeEsQueue();
    const std::string frame = nal(kLong, {0x67, 0x42}) + nal(kShort, {0x65, 0x88});
    openFrame(*q, frame, 1);
    // An open frame does not count towards size(). After the split nothing is left over, so the
    // picture is finished as well and the count is 2.
    EXPECT_EQ(q->size(), 0);
    splitVideoFrame(1, static_cast<int32_t>(frame.size()), kmedia::kCodecH264, q.get());
    EXPECT_EQ(q->size(), 2);
    const uint8_t* data = nullptr;
    int32_t size = 0;
    frontFrameData(q.get(), &data, &size);
    ASSERT_NE(data, nullptr);
    // The front frame is the first unit: a four-byte start code and two bytes.
    EXPECT_EQ(size, 6);
    takeFrames(*q);
    // `data` still holds the old pointer here, so the call must overwrite it with null when the
    // queue is empty.
    frontFrameData(q.get(), &data, &size);
    EXPECT_EQ(data, nullptr);
}

TEST(FrameSplitTest, NearlyFullQueueKeepsTheRestTogether) {
    auto q = halvo::test::makeEsQueue(4);
    const std::string frame = nal(kLong, {0x09, 0xF0}) + nal(kLong, {0x67, 0x42}) + nal(kLong, {0x68, 0xCE}) +
                              nal(kShort, {0x65, 0x88});
    // Four units meet four slots. The first two become side frames; the third frame holds the PPS
    // and the slice together and counts as the picture, although it begins with a parameter set.
    openFrame(*q, frame, 1);
    splitVideoFrame(1, static_cast<int32_t>(frame.size()), kmedia::kCodecH264, q.get());
    // Two frames fit below capacity - 2; the rest stays one picture frame.
    auto frames = takeFrames(*q);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].header.frameType(), 0u);
}

}  // namespace
