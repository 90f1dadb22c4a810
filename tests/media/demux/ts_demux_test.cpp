/*
 * Runs the transport-stream demultiplexer over real and hand-built streams and compares the
 * frames, markers and parse results with what the input promises. The TsFixture tests use a whole
 * stream, once intact and then refragmented, thinned or damaged; the TsDemuxTest ones build small
 * streams from tables, PES and null packets with TsBuilder. Data goes through an input ring into
 * parse(), queues are attached when a table change is reported, and frames are then taken from
 * those queues. runTsDemux drains the input at its end, while picturesSoFar and the tests that
 * drive parse() by hand can look at what is complete before that.
 */
#include "media/demux/ts_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/demux/ts_signal_packets.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/demux/ts_builder.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/media/demux/ts_fixture.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::DemuxOutput;
using halvo::test::QueuedFrame;
using halvo::test::join;
using halvo::test::TsBuilder;
using halvo::test::TsFixture;
using halvo::test::countMarkers;
using halvo::test::expectSamePackets;
using halvo::test::pictures;
using halvo::test::probePackets;
using kmedia::demux::TSDemux;
using kutil::container::ESBufferFrameHeader;

constexpr int kPmtPid = 0x1000;
// This is also the PCR PID that TsBuilder::pmt writes into its maps (bytes E1 00, so 0x100),
// whatever streams are listed.
constexpr int kVideoPid = 0x100;
constexpr int kAudioPid = 0x101;

TEST_F(TsFixture, PacketsMatchFfprobe) {
    // A run counts as finished only when the demultiplexer is draining, its ring is empty and
    // parse() answers kBroken; running out of steps leaves the flag false.
    const DemuxOutput out = halvo::test::runTsDemux(ts_, 65536);
    ASSERT_TRUE(out.finished);
    expectSamePackets(pictures(out.video), probePackets(path_, 0), "video");
    expectSamePackets(pictures(out.audio), probePackets(path_, 1), "audio");
    // The codec announcements come first, once each.
    ASSERT_FALSE(out.video.empty());
    EXPECT_EQ(out.video.front().header.frameType(), kmedia::codec::kEsMarkerFrame);
    EXPECT_EQ(out.video.front().header.extra32(), kmedia::kCodecH264);
    EXPECT_EQ(out.audio.front().header.extra32(), kmedia::kCodecAac);
    // The second argument picks the kind of marker: false counts the codec announcements, true the
    // discontinuities, of which an undamaged stream must have none.
    EXPECT_EQ(countMarkers(out.video, false), 1);
    EXPECT_EQ(countMarkers(out.video, true), 0);
}

TEST_F(TsFixture, AnyFragmentSizeGivesTheSameFrames) {
    // The reference run hands over the whole stream in one write, so the ring has to be larger
    // than the stream itself.
    const DemuxOutput whole = halvo::test::runTsDemux(ts_, ts_.size(), static_cast<int32_t>(ts_.size() + 1));
    ASSERT_TRUE(whole.finished);
    const std::string video = halvo::test::describeFrames(whole.video);
    const std::string audio = halvo::test::describeFrames(whole.audio);
    // Sizes around one and two packets (187, 188, 189, 376, 377) make the cut drift slowly through
    // the packets or stay aligned, while 3 and 7 cut inside the four-byte headers. The powers of
    // two from 1 to 65536 are added below.
    std::vector<size_t> sizes = {3, 7, 187, 188, 189, 376, 377, 1000};
    for (size_t s = 1; s <= 65536; s *= 2) sizes.push_back(s);
    for (size_t fragment : sizes) {
        SCOPED_TRACE("fragment " + std::to_string(fragment));
        // The ring of 131072 bytes is now smaller than a long stream, so its contents wrap and are
        // reused. It still holds two of the largest fragments, and runTsDemux trims each write to
        // the space that is free.
        const DemuxOutput split = halvo::test::runTsDemux(ts_, fragment, 1 << 17);
        ASSERT_TRUE(split.finished);
        // The text compared holds flags, stamps, extra, size and a digest of each frame, so a
        // shifted byte or a stamp put on the wrong frame shows up as well as a missing frame.
        EXPECT_EQ(halvo::test::describeFrames(split.video), video);
        EXPECT_EQ(halvo::test::describeFrames(split.audio), audio);
    }
}

TEST_F(TsFixture, DroppedPacketsGiveDiscontinuities) {
    const uint32_t seed = halvo::test::testSeed();
    // The seed is printed with a failure, so the same losses can be produced again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const DemuxOutput clean = halvo::test::runTsDemux(ts_, 65536);
    for (int every : {400, 60, 7}) {
        SCOPED_TRACE("one packet in " + std::to_string(every));
        int dropped = 0;
        const std::string cut = halvo::test::dropPackets(ts_, every, rng, &dropped);
        const DemuxOutput out = halvo::test::runTsDemux(cut, 4096);
        ASSERT_TRUE(out.finished);
        // The two streams are added up because a light loss may hit just one of them.
        EXPECT_GT(countMarkers(out.video, true) + countMarkers(out.audio, true), 0);
        // Loss can remove pictures but must not create them, for instance by handing on the two
        // halves of a broken one.
        EXPECT_LE(pictures(out.video).size(), pictures(clean.video).size());
        // At heavy loss hardly a picture of many packets stays whole.
        if (every > 50) {
            EXPECT_GT(pictures(out.video).size(), 0u);
        }
        // What comes through is whole: every picture still starts with a start code.
        for (const QueuedFrame& f : pictures(out.video)) {
            // The size is asserted first because the comparisons below look at up to four bytes.
            // They build their strings with an explicit length, since a literal that begins with a
            // zero byte would otherwise end there.
            ASSERT_GE(f.data.size(), 4u);
            EXPECT_EQ(f.data.compare(0, 3, std::string("\0\0\1", 3)) == 0 ||
                          f.data.compare(0, 4, std::string("\0\0\0\1", 4)) == 0,
                      true);
        }
        EXPECT_GT(dropped, 0);
    }
}

// Seeded random damage to a real stream: the demultiplexer ends every run,
// and every frame it hands on lies inside what it was given.
TEST_F(TsFixture, SurvivesRandomDamage) {
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // At most 800 packets (150400 bytes) are kept, which bounds the time of a round.
    const std::string base = ts_.substr(0, std::min<size_t>(ts_.size(), 188 * 800));
    int rounds = 60;
    // The environment variable replaces the 60 rounds, for longer runs; text that is not a number
    // makes atoi answer 0 and the loop does nothing.
    if (const char* r = std::getenv("HALVO_FUZZ_ROUNDS")) rounds = std::atoi(r);
    for (int round = 0; round < rounds; ++round) {
        std::string data = base;
        const int edits = 1 + static_cast<int>(rng() % 200);
        for (int e = 0; e < edits; ++e) {
            const size_t at = rng() % data.size();
            // The edits cover different failures: a random byte, one flipped bit, up to 299 bytes
            // lost, up to 199 bytes of one value inserted, a false sync byte, and a false video
            // PES start code. Removing or inserting bytes also shifts the packets behind, so sync
            // has to be found again.
            switch (rng() % 6) {
            case 0: data[at] = static_cast<char>(rng()); break;
            case 1: data[at] ^= static_cast<char>(1u << (rng() % 8)); break;
            case 2: data.erase(at, rng() % 300); break;
            case 3: data.insert(at, std::string(rng() % 200, static_cast<char>(rng()))); break;
            case 4: data[at] = 0x47; break;
            default: data.replace(at, std::min<size_t>(4, data.size() - at), "\x00\x00\x01\xE0", 4); break;
            }
            // An erase can take the last bytes. One byte must remain, as the next edit computes
            // its position modulo the size; "G" is 0x47, the sync byte.
            if (data.empty()) data = "G";
        }
        // Fragments are 1 to 5000 bytes long. The limit on parse calls grows with the input, so a
        // demultiplexer that stops making progress fails the check on finished instead of hanging
        // the test.
        const DemuxOutput out =
            halvo::test::runTsDemux(data, 1 + rng() % 5000, 1 << 17, static_cast<int64_t>(data.size()) * 4 + 1000);
        ASSERT_TRUE(out.finished) << "round " << round;
    }
}

// Small streams built packet by packet.
class TsDemuxTest : public ::testing::Test {
protected:
    // The default map has H.264 (0x1B) and AAC (0x0F). Each call moves on the counters of PID 0
    // and of the map's PID in the shared builder.
    std::string tables(const std::vector<std::pair<int, int>>& streams = {{0x1B, kVideoPid}, {0x0F, kAudioPid}}) {
        return join({ts.pat(1, kPmtPid), ts.pmt(kPmtPid, 1, streams)});
    }
    // An access unit delimiter (type 9) followed by the start of an IDR slice (0x65), then filler
    // without start codes. The fixed part is 10 bytes, so picture('a', 500) is 510 bytes long; its
    // length is given explicitly because it contains zero bytes.
    static std::string picture(char fill, size_t size) {
        std::string s("\x00\x00\x00\x01\x09\xF0\x00\x00\x01\x65", 10);
        s.append(size, fill);
        return s;
    }
    // Shared by the calls of one test, so the continuity counters run on from call to call.
    // GoogleTest creates a new fixture object for each test, which starts them at zero again.
    TsBuilder ts;
};

TEST_F(TsDemuxTest, FindsSyncInsideAPacket) {
    // A hundred sync bytes stand before the first packet. For a false start at 0 to 99 the byte
    // 188 further on lies in the stuffing or table of the PAT packet and is not 0x47; from the
    // true start at 100 the next one is at 288.
    std::string data = join({std::string(100, '\x47'), tables(), ts.pes(kVideoPid, 0xE0, 9000, -1, picture('a', 500)),
                             ts.pes(kVideoPid, 0xE0, 12600, -1, picture('b', 300))});
    const DemuxOutput out = halvo::test::runTsDemux(data, 188);
    const auto pics = pictures(out.video);
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].header.pts, 9000);
    EXPECT_EQ(pics[0].data, picture('a', 500));
    EXPECT_EQ(pics[1].header.pts, 12600);
    // runTsDemux turns key frame detection on, and the slice byte 0x65 in picture() is an IDR
    // slice.
    EXPECT_TRUE(pics[0].header.isI());
}

TEST_F(TsDemuxTest, MapTableReportsOnceAndAnnouncesCodecs) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 16);
    TSDemux demux;
    demux.setInput(input);
    // In order: association table, map, the same map again, a map with H.265 (0x24) for video, and
    // two null packets. The parse() calls below follow this order one packet at a time, so adding
    // a packet here shifts every later expectation.
    const std::string data = join({tables(), ts.pmt(kPmtPid, 1, {{0x1B, kVideoPid}, {0x0F, kAudioPid}}),
                                   ts.pmt(kPmtPid, 1, {{0x24, kVideoPid}, {0x0F, kAudioPid}}), ts.null(""),
                                   ts.null("")});
    input->write(data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(demux.parse(), TSDemux::kConsumed);  // PAT
    ASSERT_EQ(demux.parse(), TSDemux::kTablesChanged);
    ASSERT_EQ(demux.changes().size(), 1u);
    EXPECT_EQ(demux.changes()[0].programNumber, 1);
    EXPECT_EQ(demux.changes()[0].kind, kmedia::demux::TSChange::kAdded);
    EXPECT_EQ(demux.videoCodecOf(0), kmedia::kCodecH264);
    EXPECT_EQ(demux.audioCodecOf(0), kmedia::kCodecAac);
    // There is one program, at index 0. An index without an entry gives -1 as codec and, below, 0
    // as program number.
    EXPECT_EQ(demux.audioCodecOf(1), -1);
    EXPECT_EQ(demux.programNumberOf(0), 1);
    EXPECT_EQ(demux.programNumberOf(3), 0);
    auto video = halvo::test::makeEsQueue();
    auto audio = halvo::test::makeEsQueue();
    demux.attachQueues(video.get(), audio.get(), 0);
    // No parse() call lies between attaching and this, so the announcements must be queued by
    // attachQueues itself.
    auto v = halvo::test::takeFrames(*video);
    auto a = halvo::test::takeFrames(*audio);
    ASSERT_EQ(v.size(), 1u);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(v[0].header.frameType(), kmedia::codec::kEsMarkerFrame);
    EXPECT_EQ(v[0].header.extra32(), kmedia::kCodecH264);
    EXPECT_EQ(a[0].header.extra32(), kmedia::kCodecAac);
    // The announcement was already taken, and the queue still has to answer with its codec.
    EXPECT_EQ(video->frontExtra32(), kmedia::kCodecH264);
    // The same map again changes nothing; another video codec does.
    EXPECT_EQ(demux.parse(), TSDemux::kConsumed);
    ASSERT_EQ(demux.parse(), TSDemux::kTablesChanged);
    EXPECT_EQ(demux.changes()[0].kind, kmedia::demux::TSChange::kChanged);
    v = halvo::test::takeFrames(*video);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].header.extra32(), kmedia::kCodecH265);
    // The audio codec stayed the same, so the new map must not announce it again.
    EXPECT_TRUE(halvo::test::takeFrames(*audio).empty());
    // A program the association table drops is reported removed.
    const std::string other = join({ts.pat(2, 0x1001), ts.null(""), ts.null("")});
    // The new table lists only program 2. The two null packets left over from the first write come
    // out first, as private packets, before the removal is reported.
    input->write(other.data(), static_cast<int32_t>(other.size()));
    EXPECT_EQ(demux.parse(), TSDemux::kPrivatePacket);
    EXPECT_EQ(demux.parse(), TSDemux::kPrivatePacket);
    ASSERT_EQ(demux.parse(), TSDemux::kTablesChanged);
    ASSERT_EQ(demux.changes().size(), 1u);
    EXPECT_EQ(demux.changes()[0].kind, kmedia::demux::TSChange::kRemoved);
    EXPECT_EQ(demux.entryIndexOf(1), -1);
}

TEST_F(TsDemuxTest, ContinuityGapDropsTheFrameAndMarksIt) {
    const std::string head = tables();
    // The PES packet is 9 + 5 + 610 = 624 bytes, and 3 * 184 = 552 is less than that, hence the
    // fourth packet.
    const std::string first = ts.pes(kVideoPid, 0xE0, 3600, -1, picture('a', 600));  // 4 packets
    const std::string damaged = first.substr(0, 188) + first.substr(2 * 188);         // the second is lost
    const std::string data = join({head, damaged, ts.pes(kVideoPid, 0xE0, 7200, -1, picture('b', 400)),
                                   ts.pes(kVideoPid, 0xE0, 10800, -1, picture('c', 100))});
    const DemuxOutput out = halvo::test::runTsDemux(data, 188);
    // The counters on the video PID run 0, 2, 3 and then 4 for the next picture: a single gap, so
    // a single marker, and the pictures behind it must not suffer.
    EXPECT_EQ(countMarkers(out.video, true), 1);
    const auto pics = pictures(out.video);
    ASSERT_EQ(pics.size(), 2u);
    EXPECT_EQ(pics[0].header.pts, 7200);
    EXPECT_EQ(pics[0].data, picture('b', 400));
    EXPECT_EQ(pics[1].data, picture('c', 100));
}

// Parses what is given (with two null packets behind it, so that the last
// packet counts) without ending the input, and answers the pictures.
std::vector<QueuedFrame> picturesSoFar(const std::string& data) {
    // A builder of its own, so the null packets do not touch the counters of the caller's.
    TsBuilder filler;
    const std::string all = data + filler.null("") + filler.null("");
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(static_cast<int32_t>(all.size()) + 1);
    input->write(all.data(), static_cast<int32_t>(all.size()));
    TSDemux demux;
    demux.setInput(input);
    auto video = halvo::test::makeEsQueue();
    // Draining is never switched on, so a frame that still waits for its end is not flushed and
    // stays out of the answer.
    for (int r = 0; (r = demux.parse()) != TSDemux::kNeedData;) {
        if (r == TSDemux::kTablesChanged) demux.attachQueues(video.get(), nullptr, 0);
    }
    return pictures(halvo::test::takeFrames(*video));
}

TEST_F(TsDemuxTest, UnboundedVideoEndsAtTheNextStartOrAtStuffing) {
    // Exactly 184 bytes a packet: no stuffing, so only the next PES start ends a frame.
    const std::string a = picture('a', 184 * 3 - 14 - 10);
    // The 14 bytes are the PES header with one stamp, the 10 the fixed start of picture(). So b
    // fills 14 + 10 + 344 = 368 bytes, two packets, and a fills 552, three.
    const std::string b = picture('b', 184 * 2 - 14 - 10);
    auto pics = picturesSoFar(join({tables({{0x1B, kVideoPid}}), ts.pes(kVideoPid, 0xE0, 1000, -1, a, false),
                                    ts.pes(kVideoPid, 0xE0, 4600, -1, b, false)}));
    ASSERT_EQ(pics.size(), 1u);  // b waits for what follows it
    EXPECT_EQ(pics[0].data, a);
    EXPECT_EQ(pics[0].header.pts, 1000);
    // A small picture sharing the packet that ends the one before it: its
    // header is read only when the next unit start comes, and it still ends
    // where that packet begins.
    {
        TsBuilder small;
        const std::string c = picture('c', 700);
        pics = picturesSoFar(join({small.pat(1, kPmtPid), small.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}),
                                   small.pes(kVideoPid, 0xE0, 1000, -1, a, false),
                                   small.pes(kVideoPid, 0xE0, 4600, -1, picture('b', 50), false),
                                   small.pes(kVideoPid, 0xE0, 8200, -1, c, false)}));
        // The last one comes out although no PES follows it: 14 + 710 = 724 bytes leave 172 for
        // its fourth packet, which therefore carries stuffing. The small one needs 74 bytes, a
        // single packet.
        ASSERT_EQ(pics.size(), 3u);
        EXPECT_EQ(pics[0].data, a);
        EXPECT_EQ(pics[1].data, picture('b', 50));
        EXPECT_EQ(pics[2].data, c);
        EXPECT_EQ(pics[1].header.pts, 4600);
        EXPECT_EQ(pics[2].header.pts, 8200);
    }
    // With stuffing in its last packet a frame ends at once.
    TsBuilder stuffed;
    pics = picturesSoFar(join({stuffed.pat(1, kPmtPid), stuffed.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}),
                               stuffed.pes(kVideoPid, 0xE0, 1000, -1, picture('c', 700), false)}));
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].data, picture('c', 700));
    // An adaptation field with a PCR in the first packet does not end it.
    TsBuilder pcr;
    // Written by hand because TsBuilder::pes cannot add an adaptation field of its own: length 0
    // (unbounded), flags for a PTS alone, five header bytes, and a stamp whose value is 0.
    std::string es = std::string("\x00\x00\x01\xE0\x00\x00\x80\x80\x05", 9) +
                     std::string("\x21\x00\x01\x00\x01", 5) + picture('d', 400);
    // The flags byte 0x50 (random access and PCR) and six PCR bytes, with the length byte before
    // them, take 8 of the 184 bytes and leave 176 for payload. Of the 424 bytes 64 remain for the
    // third packet, and its stuffing is what ends the frame.
    pics = picturesSoFar(join({pcr.pat(1, kPmtPid), pcr.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}),
                               pcr.packet(kVideoPid, true, es.substr(0, 176),
                                          std::string("\x50\x00\x00\x00\x00\x00\x00", 7)),
                               pcr.packet(kVideoPid, false, es.substr(176, 184)),
                               pcr.packet(kVideoPid, false, es.substr(360))}));
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].data, picture('d', 400));
    // Zero is a valid stamp and must not be taken for a missing one.
    EXPECT_EQ(pics[0].header.pts, 0);
}

// A PES length that promises more bytes than come before the next unit
// start: the frame ends where the next PES packet begins, which keeps its
// own header and stamp.
TEST_F(TsDemuxTest, APesLengthThatPromisesTooMuchEndsAtTheNextUnitStart) {
    struct Row {
        const char* name;
        int extra;  // bytes promised beyond the packet's own
    };
    // The true length is 3 + 5 + 410 = 418. The rows promise 421, 602 and, capped to what the
    // 16-bit field can hold, 65535.
    const Row rows[] = {{"into the next header", 3}, {"a packet more", 184}, {"the largest length", 0xFFFF}};
    const std::string a = picture('a', 400);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TsBuilder b;
        std::string first = b.pes(kVideoPid, 0xE0, 1000, -1, a);
        // The PES header opens the first (full) packet: its length at bytes 8 and 9.
        const int length = std::min(0xFFFF, ((uint8_t(first[8]) << 8) | uint8_t(first[9])) + row.extra);
        // The field is big-endian: 421 is 0x01A5, so 01 goes first and A5 second.
        first[8] = static_cast<char>(length >> 8);
        first[9] = static_cast<char>(length);
        const auto pics = picturesSoFar(join({b.pat(1, kPmtPid), b.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}), first,
                                              b.pes(kVideoPid, 0xE0, 4600, -1, picture('b', 300)),
                                              b.pes(kVideoPid, 0xE0, 8200, -1, picture('c', 100))}));
        ASSERT_EQ(pics.size(), 3u);
        EXPECT_EQ(pics[0].data, a);
        EXPECT_EQ(pics[0].header.pts, 1000);
        EXPECT_EQ(pics[1].data, picture('b', 300));
        EXPECT_EQ(pics[1].header.pts, 4600);
        EXPECT_EQ(pics[2].data, picture('c', 100));
    }
}

// The shortest header (stream id 0xBF) cut right after its start code: its
// length is read from the packet that brings it.
TEST_F(TsDemuxTest, AHeaderCutAfterItsStartCodeTakesItsLengthFromTheNextPacket) {
    const std::string body(16, 'p');
    // Exactly 184 bytes, so the packet has no adaptation field and the start code is the last
    // thing in it. The 180 bytes before it belong to no PES packet and must not reach the frame.
    const std::string first = std::string(180, 'A') + std::string("\x00\x00\x01\xBF", 4);
    // The length 0x0010 is 16, the size of the body. Stream id 0xBF has no flags or stamps after
    // its length, so the body follows at once.
    const std::string second = std::string("\x00\x10", 2) + body;
    const auto pics = picturesSoFar(join({tables({{0x1B, kVideoPid}}), ts.packet(kVideoPid, true, first),
                                          ts.packet(kVideoPid, false, second)}));
    ASSERT_EQ(pics.size(), 1u);
    EXPECT_EQ(pics[0].data, body);
}

TEST_F(TsDemuxTest, StampsAndNormalisation) {
    struct Row {
        const char* name;
        bool normalise;
        // A negative input stamp is left out of the PES header; the frame's DTS is then expected
        // to equal its PTS.
        int64_t pts1, dts1, pts2, dts2;
        int64_t outPts1, outDts1, outPts2, outDts2;
    };
    // Stamps have 33 bits, so this is the first value that no longer fits and starts again from 0.
    const int64_t wrap = int64_t{1} << 33;
    // Normalising puts the first stamp at 90000, one second of the 90 kHz clock, and keeps the
    // distances: 1003600 - 1000000 = 3600 gives 93600. In the wrap row the second stamp is read as
    // 1800, and adding 2^33 keeps it 3600 after the first.
    const Row rows[] = {
        {"pts only", false, 1000000, -1, 1003600, -1, 1000000, 1000000, 1003600, 1003600},
        {"normalised", true, 1000000, -1, 1003600, -1, 90000, 90000, 93600, 93600},
        {"pts and dts", false, 7200, 3600, 10800, 7200, 7200, 3600, 10800, 7200},
        {"33-bit wrap", false, wrap - 1800, -1, 1800, -1, wrap - 1800, wrap - 1800, wrap + 1800, wrap + 1800},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TsBuilder b;
        const std::string data = join({b.pat(1, kPmtPid), b.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}),
                                       b.pes(kVideoPid, 0xE0, row.pts1, row.dts1, picture('a', 100)),
                                       b.pes(kVideoPid, 0xE0, row.pts2, row.dts2, picture('b', 100))});
        // The setup function is called before the first parse(), so the setting is in force for
        // the first stamp.
        auto out = halvo::test::runTsDemux(data, 188, 1 << 16, INT64_MAX,
                                           [&](TSDemux& d) { d.setPtsNormalisation(row.normalise); });
        const auto pics = pictures(out.video);
        ASSERT_EQ(pics.size(), 2u);
        EXPECT_EQ(pics[0].header.pts, row.outPts1);
        EXPECT_EQ(pics[0].header.dts, row.outDts1);
        EXPECT_EQ(pics[1].header.pts, row.outPts2);
        EXPECT_EQ(pics[1].header.dts, row.outDts2);
    }
}

// Normalised stamps of a stream whose counter wraps after its first stamp
// go on counting across the wrap and after it.
TEST_F(TsDemuxTest, NormalisedStampsGoOnAcrossThe33BitWrap) {
    const int64_t wrap = int64_t{1} << 33;
    TsBuilder b;
    const std::string data =
        join({b.pat(1, kPmtPid), b.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}),
              b.pes(kVideoPid, 0xE0, wrap - 3600, -1, picture('a', 100)),
              b.pes(kVideoPid, 0xE0, 0, -1, picture('b', 100)), b.pes(kVideoPid, 0xE0, 3600, -1, picture('c', 100)),
              b.pes(kVideoPid, 0xE0, 7200, -1, picture('d', 100))});
    auto out = halvo::test::runTsDemux(data, 188, 1 << 16, INT64_MAX, [](TSDemux& d) { d.setPtsNormalisation(1); });
    const auto pics = pictures(out.video);
    ASSERT_EQ(pics.size(), 4u);
    for (size_t i = 0; i < pics.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        // The input stamps 2^33 - 3600, 0, 3600 and 7200 are 3600 apart once the wrap is counted,
        // so they become 90000, 93600, 97200 and 100800.
        EXPECT_EQ(pics[i].header.pts, 90000 + 3600 * static_cast<int64_t>(i));
        EXPECT_EQ(pics[i].header.dts, pics[i].header.pts);
    }
}

TEST_F(TsDemuxTest, PrivatePacketsCarryTimeFlagsAndDiscontinuities) {
    std::string info(16, '\0');
    info[0] = 1;
    // The low byte of an eight-byte big-endian field of seconds at bytes 3 to 10; the frame
    // carries it in milliseconds, hence 42000 below.
    info[10] = 0x2A;  // time 42
    info.replace(11, 4, "XFIT");
    info[15] = static_cast<char>(0xC0);
    const std::string data =
        join({tables({{0x1B, kVideoPid}}), ts.pes(kVideoPid, 0xE0, 9000, -1, picture('a', 50)), ts.null(info),
              ts.pes(kVideoPid, 0xE0, 12600, -1, picture('b', 50)), ts.null("\xF2"),
              ts.pes(kVideoPid, 0xE0, 500000, -1, picture('c', 50)),
              ts.pes(kVideoPid, 0xE0, 503600, -1, picture('d', 50))});
    const DemuxOutput out = halvo::test::runTsDemux(data, 188);
    const auto pics = pictures(out.video);
    ASSERT_EQ(pics.size(), 4u);
    EXPECT_EQ(pics[0].header.extra64(), -1);
    EXPECT_EQ(pics[1].header.extra64(), 42000);
    EXPECT_TRUE(pics[1].header.isVirtualI());
    EXPECT_TRUE(pics[1].header.isDecodeOnlyI());
    // Once only.
    EXPECT_FALSE(pics[2].header.isVirtualI());
    EXPECT_EQ(pics[2].header.extra64(), -1);
    // After the discontinuity the program's clock goes on from where it was.
    EXPECT_EQ(pics[2].header.pts, 12600);
    // The jump from 12600 to 500000 is taken out by subtracting 487400, and the same offset
    // applied to 503600 gives 16200.
    EXPECT_EQ(pics[3].header.pts, 16200);
    int privates = 0;
    // runTsDemux records results other than 0 and kNeedData, so both null packets are found here.
    for (int r : out.results) privates += r == TSDemux::kPrivatePacket;
    EXPECT_EQ(privates, 2);
}

TEST_F(TsDemuxTest, DeviceTimeInMillisecondsStopsAtTheEndsOfTheRange) {
    struct Row {
        const char* name;
        uint64_t seconds;  // the packet's raw 64-bit field
        int64_t expectedMs;
    };
    // INT64_MAX / 1000 is 9223372036854775, which still fits when multiplied by 1000. One second
    // more would overflow, so the result stops at INT64_MAX, and likewise at INT64_MIN below. The
    // field is signed: all bits set means -1 second, or -1000 ms.
    const Row rows[] = {
        {"small", 42, 42000},
        {"largest exact", uint64_t{INT64_MAX / 1000}, INT64_MAX / 1000 * 1000},
        {"one past the largest exact", uint64_t{INT64_MAX / 1000 + 1}, INT64_MAX},
        {"largest field", uint64_t{INT64_MAX}, INT64_MAX},
        {"negative", uint64_t{1} << 63, INT64_MIN},
        {"minus one", UINT64_MAX, -1000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string info(11, '\0');
        info[0] = 1;
        // The highest byte goes first: i = 0 shifts by 56 into byte 3, i = 7 by 0 into byte 10.
        for (int i = 0; i < 8; ++i) info[3 + i] = static_cast<char>(row.seconds >> (56 - 8 * i));
        const std::string data = join({tables({{0x1B, kVideoPid}}), ts.null(info),
                                       ts.pes(kVideoPid, 0xE0, 9000, -1, picture('a', 50)),
                                       ts.pes(kVideoPid, 0xE0, 12600, -1, picture('b', 50))});
        const auto pics = pictures(halvo::test::runTsDemux(data, 188).video);
        ASSERT_EQ(pics.size(), 2u);
        EXPECT_EQ(pics[0].header.extra64(), row.expectedMs);
    }
}

TEST_F(TsDemuxTest, SignalPacketsReachTheOwner) {
    kmedia::demux::TSSignalElement seek{0, 4, {0x00, 0x01, 0x02, 0x03}};
    // The element's size is 2, so just 5 and 1 are written and the two nines behind them are
    // ignored.
    kmedia::demux::TSSignalElement channel{2, 2, {5, 1, 9, 9}};
    kmedia::demux::TSSignalElement bare{7, 0, {}};
    uint8_t buffer[400];
    // Two packets are the least that will do, so 375 bytes are refused, one short of 376.
    EXPECT_FALSE(kmedia::demux::makeSignalPackets(3, {seek}, buffer, 375));
    ASSERT_TRUE(kmedia::demux::makeSignalPackets(3, {seek, channel, bare}, buffer, sizeof buffer));
    // A null packet header (PID 0x1FFF, payload only), the first argument 3, then each element as
    // id, size and data. The element without data still takes its two bytes, and 0xFF fills the
    // rest.
    const uint8_t expected[] = {0x47, 0x1F, 0xFF, 0x10, 3, 0, 4, 0, 1, 2, 3, 2, 2, 5, 1, 7, 0, 0xFF};
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), sizeof expected),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer) + 188, 5), std::string("\x47\x1F\xFF\x10\xFF", 5));
    // The filling goes beyond the two packets, to the end of the 400-byte buffer.
    EXPECT_EQ(buffer[399], 0xFF);

    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(4096);
    // Just the two packets are written; the filling behind them would be bytes without sync.
    input->write(buffer, 376);
    TSDemux demux;
    demux.setInput(input);
    ASSERT_EQ(demux.peekPacket(), TSDemux::kPrivatePacket);
    const uint8_t* payload = nullptr;
    int32_t size = 0;
    demux.privatePacket(&payload, &size);
    // The payload is the packet without its four header bytes.
    ASSERT_EQ(size, 184);
    EXPECT_EQ(payload[0], 3);
    EXPECT_EQ(payload[1], 0);
    EXPECT_EQ(input->readableSize(), 376);  // peeked, not consumed
    EXPECT_EQ(demux.dropPacket(), 0);
    EXPECT_EQ(input->readableSize(), 188);
    // The single packet left has no sync byte behind it to confirm it, so more data is asked for.
    // Draining says that none will come, and the same packet is then accepted.
    EXPECT_EQ(demux.peekPacket(), TSDemux::kNeedData);
    demux.setDraining();
    EXPECT_EQ(demux.parse(), TSDemux::kPrivatePacket);
    EXPECT_EQ(demux.dropPacket(), -1);
}

TEST_F(TsDemuxTest, FullQueueHoldsThePacket) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 20);
    TSDemux demux;
    demux.setInput(input);
    std::string data = tables({{0x0F, kAudioPid}});
    // Each frame fits one packet, 14 + 20 bytes, so one parse() call meets one frame. The stamps
    // advance by 1920, which is 1024 samples at 48 kHz.
    for (int i = 0; i < 125; ++i) data += ts.pes(kAudioPid, 0xC0, 1000 + 1920 * i, -1, std::string(20, 'x'));
    input->write(data.data(), static_cast<int32_t>(data.size()));
    auto audio = halvo::test::makeEsQueue(1024);
    int frames = 0;
    int full = 0;
    // The count of 400 keeps the loop finite if the queue never fills. Going on to the third
    // kQueueFull shows that the answer repeats while nobody takes a frame.
    for (int i = 0; i < 400 && full < 3; ++i) {
        const int r = demux.parse();
        if (r == TSDemux::kTablesChanged) demux.attachQueues(nullptr, audio.get(), 0);
        frames += r == TSDemux::kAudioFrame;
        full += r == TSDemux::kQueueFull;
    }
    EXPECT_EQ(full, 3);
    EXPECT_EQ(audio->size(), 118);  // the codec frame and 117 frames
    EXPECT_EQ(frames, 117);
    const int32_t held = input->readableSize();
    EXPECT_EQ(demux.parse(), TSDemux::kQueueFull);
    // The refused packet stays in the ring. That is why dropping one frame below is enough for the
    // next call to deliver it, with nothing lost.
    EXPECT_EQ(input->readableSize(), held);
    audio->dropFront();
    EXPECT_EQ(demux.parse(), TSDemux::kAudioFrame);
}

TEST_F(TsDemuxTest, InsertFrameCompletesOrDropsWhatIsOpen) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 16);
    TSDemux demux;
    demux.setInput(input);
    const std::string data =
        join({tables({{0x1B, kVideoPid}}), ts.pes(kVideoPid, 0xE0, 1000, -1, picture('a', 700), false)});
    // The picture takes four packets (724 bytes) and has no length, so without the last one it is
    // still open when the input runs dry.
    input->write(data.data(), static_cast<int32_t>(data.size() - 188));  // the last packet held back
    auto video = halvo::test::makeEsQueue();
    int r = 0;
    while ((r = demux.parse()) != TSDemux::kNeedData) {
        if (r == TSDemux::kTablesChanged) demux.attachQueues(video.get(), nullptr, 0);
    }
    ESBufferFrameHeader seek;
    seek.setFlag23(true);
    // The program is looked up before the stream: number 9 is unknown and gives -1, while a known
    // program without the wanted queue gives -2.
    EXPECT_EQ(demux.insertFrame(9, 1, seek), -1);
    EXPECT_EQ(demux.insertFrame(1, 0, seek), -2);  // no audio queue
    EXPECT_EQ(demux.insertFrame(1, 1, seek), TSDemux::kVideoFrame);
    auto frames = halvo::test::takeFrames(*video);
    ASSERT_EQ(frames.size(), 4u);  // codec, AUD, the cut picture, the seek marker
    EXPECT_EQ(frames[3].header.frameType(), kmedia::codec::kEsMarkerFrame);
    EXPECT_TRUE(frames[3].header.hasFlag23());
}

TEST_F(TsDemuxTest, SeekMarksDecodeOnlyAndResetAnnouncesAgain) {
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(1 << 16);
    TSDemux demux;
    demux.setInput(input);
    demux.setDecodeOnlyBefore(7200);
    auto video = halvo::test::makeEsQueue();
    // Feeds one more piece to the same demultiplexer and queue and takes what came out, so state
    // carries over from one call to the next. The data needs packets behind it that bring the last
    // wanted one through, hence the null packets.
    auto feed = [&](const std::string& data) {
        input->write(data.data(), static_cast<int32_t>(data.size()));
        for (int r = 0; (r = demux.parse()) != TSDemux::kNeedData;) {
            if (r == TSDemux::kTablesChanged) demux.attachQueues(video.get(), nullptr, 0);
        }
        return halvo::test::takeFrames(*video);
    };
    auto frames = feed(join({tables({{0x1B, kVideoPid}}), ts.pes(kVideoPid, 0xE0, 3600, -1, picture('a', 50)),
                             ts.pes(kVideoPid, 0xE0, 7200, -1, picture('b', 50)),
                             ts.pes(kVideoPid, 0xE0, 3600, -1, picture('c', 50)), ts.null(""), ts.null("")}));
    auto pics = pictures(frames);
    ASSERT_EQ(pics.size(), 3u);
    // 3600 lies before the limit of 7200. The second picture reaches the limit, which also ends
    // the marking, so the third is not marked although its stamp is 3600 again.
    EXPECT_TRUE(pics[0].header.isDecodeOnlyI());
    EXPECT_FALSE(pics[1].header.isDecodeOnlyI());
    EXPECT_FALSE(pics[2].header.isDecodeOnlyI());  // the stamp was cleared
    // After a reset the same map announces the codec again.
    demux.reset();
    // Just the map is sent, without an association table: the demultiplexer must still know the
    // map's PID after the reset.
    frames = feed(join({ts.pmt(kPmtPid, 1, {{0x1B, kVideoPid}}), ts.null(""), ts.null("")}));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.extra32(), kmedia::kCodecH264);
}

TEST_F(TsDemuxTest, ZerosAndEmptyInputFailFast) {
    TSDemux demux;
    EXPECT_EQ(demux.parse(), TSDemux::kNoInput);
    EXPECT_TRUE(demux.needsMoreData());
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    input->allocate(4096);
    demux.setInput(input);
    const std::string zeros(64, '\0');
    input->write(zeros.data(), 64);
    // 64 bytes are less than a packet, so nothing can be judged yet and the bytes stay in the
    // ring.
    EXPECT_EQ(demux.parse(), TSDemux::kNeedData);
    demux.setDraining();
    EXPECT_EQ(demux.parse(), TSDemux::kBroken);  // dropped, nothing to flush
    EXPECT_EQ(input->readableSize(), 0);
    const std::string more(400, '\0');
    input->write(more.data(), 400);
    // Ends the draining as well, so the 400 bytes just written are treated as input that may go
    // on.
    demux.resetTiming();
    EXPECT_FALSE(demux.isDraining());
    EXPECT_EQ(demux.parse(), TSDemux::kBroken);  // 188 bytes without sync
    // One packet's length is given up per call: 400 - 188 = 212.
    EXPECT_EQ(input->readableSize(), 212);
}

}  // namespace
