// The movie box built from the sample records: time stamps, edit lists,
// composition offsets, durations, chunks and the AAC description.

#include <gtest/gtest.h>

#include <functional>

#include "media/player/mp4_mux_context.h"
#include "tests/media/player/mp4_mux_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace halvo::test::mp4;
using namespace kmedia;

// Two inputs of 2 s, 50 pictures each with a key frame at least every 25, are shared by the suite:
// one without B-frames and one with up to two in a row. out_ belongs to the single test.
class Mp4MovieBox : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        for (const char* bf : {"0", "2"}) {
            const CommandResult r =
                ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=2", "-f", "lavfi", "-i", "sine=r=48000:d=2",
                        "-c:v", "libx264", "-g", "25", "-bf", bf, "-x264-params", "log-level=error", "-c:a", "aac",
                        "-f", "mpegts", dir_->file(std::string("bf") + bf + ".ts")});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Records the (changed) input by the ring route into a file and reads it back.
    std::string recordRing(const Input& in, int32_t audioCodec, Recorder& rec) {
        rec.setInput(in);
        rec.begin(kCodecH264, audioCodec);
        EXPECT_EQ(rec.run(), 0);
        EXPECT_TRUE(rec.fixUp());
        const std::string path = out_.file("out.mp4");
        writeWholeFile(path, rec.stored);
        return path;
    }

    static TempDir* dir_;
    TempDir out_;
};

TempDir* Mp4MovieBox::dir_ = nullptr;

// The (count, delta) entries of the stts box of one trak.
std::vector<std::pair<uint32_t, uint32_t>> stts(const std::string& bytes, size_t trak) {
    const std::vector<Box> boxes = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stts");
    std::vector<std::pair<uint32_t, uint32_t>> out;
    if (trak >= boxes.size()) return out;
    const size_t at = boxes[trak].at;
    for (uint32_t i = 0; i < be32(bytes, at + 12); ++i) out.emplace_back(be32(bytes, at + 16 + 8 * i), be32(bytes, at + 20 + 8 * i));
    return out;
}

// change edits a copy of the common input before it is recorded; check then sees the sample
// records, the file's path and its bytes.
struct TimingCase {
    const char* name;
    std::function<void(Input&)> change;
    std::function<void(const MP4MuxContext&, const std::string& path, const std::string& bytes)> check;
};

TEST_F(Mp4MovieBox, TimeStampsAsTheWriterCorrectsThem) {
    const Input base = loadInput(dir_->file("bf0.ts"), true, true);
    const TimingCase cases[] = {
        {"a first time above 10 s starts at 0",
         [](Input& in) {
             // The shift is 20 s, or 1800000 ticks, on both streams, so their distance to each
             // other stays the same.
             for (auto& f : in.video) f.pts += 20 * 90000, f.dts += 20 * 90000;
             for (auto& f : in.audio) f.pts += 20 * 90000;
         },
         [](const MP4MuxContext& ctx, const std::string& path, const std::string&) {
             EXPECT_EQ(ctx.sampleAt(0, 0)->pts, 0);
             EXPECT_EQ(probePackets(path, "v").at(0).pts, 0);
             // Later times move by the same amount as the first: picture 10 lands at 10 * 3600 =
             // 36000 instead of 1836000.
             EXPECT_EQ(ctx.sampleAt(0, 10)->pts, 36000);
         }},
        {"a jump of 12 s keeps the previous time",
         [](Input& in) {
             for (size_t i = 20; i < in.video.size(); ++i) in.video[i].pts += 12 * 90000, in.video[i].dts += 12 * 90000;
         },
         [](const MP4MuxContext& ctx, const std::string&, const std::string&) {
             // Picture 20 takes the time of picture 19, and picture 21 continues one frame later,
             // so the jump disappears from the rest of the recording too.
             EXPECT_EQ(ctx.sampleAt(0, 20)->pts, ctx.sampleAt(0, 19)->pts);
             EXPECT_EQ(ctx.sampleAt(0, 21)->pts - ctx.sampleAt(0, 20)->pts, 3600);
         }},
        {"audio before the first key frame is dropped",
         [](Input& in) {
             // Drops the first GOP, so the video begins with the key frame at 25 * 3600 = 90000
             // ticks while the sound still starts earlier.
             in.video.erase(in.video.begin(), in.video.begin() + 25);
             ASSERT_TRUE(in.video.front().key);
         },
         [&base](const MP4MuxContext& ctx, const std::string&, const std::string&) {
             // Counts the sound frames at or after that key frame, which are the ones that must be
             // kept.
             size_t later = 0;
             for (const auto& f : base.audio) later += f.pts >= 25 * 3600 ? 1 : 0;
             EXPECT_EQ(static_cast<size_t>(ctx.sampleCount(1)), later);
             EXPECT_GE(ctx.sampleAt(1, 0)->pts, 25 * 3600);
         }},
        {"audio 400 ms late gets an empty edit",
         [](Input& in) {
             // 36000 ticks are 400 ms. One AAC frame of 1024 samples at 48 kHz lasts 1920 ticks at
             // 90 kHz.
             for (size_t i = 0; i < in.audio.size(); ++i) in.audio[i].pts = 36000 + static_cast<int64_t>(i) * 1920;
         },
         [](const MP4MuxContext&, const std::string& path, const std::string& bytes) {
             const std::vector<Box> elst = findBoxes(bytes, "moov/trak/edts/elst");
             ASSERT_EQ(elst.size(), 2u);
             // An edit list takes 16 bytes up to its first entry and 12 for each entry: 28 bytes
             // hold one edit and 40 hold two. The added edit has a duration of 400 ms and a media
             // time of -1, the mark of an empty edit.
             EXPECT_EQ(elst[0].size, 28u);
             EXPECT_EQ(elst[1].size, 40u);
             EXPECT_EQ(be32(bytes, elst[1].at + 16), 400u);
             EXPECT_EQ(be32(bytes, elst[1].at + 20), 0xFFFFFFFFu);
             EXPECT_EQ(probeValue(path, "a", "stream=start_time"), "0.400000");
             EXPECT_EQ(probeValue(path, "v", "stream=start_time"), "0.000000");
         }},
        {"equal first times give no empty edit",
         [](Input& in) {
             // Both streams start at 36000, so neither waits for the other. Only a difference
             // between the tracks calls for an empty edit.
             for (auto& f : in.video) f.pts += 36000, f.dts += 36000;
             for (size_t i = 0; i < in.audio.size(); ++i) in.audio[i].pts = 36000 + static_cast<int64_t>(i) * 1920;
         },
         [](const MP4MuxContext&, const std::string&, const std::string& bytes) {
             const std::vector<Box> elst = findBoxes(bytes, "moov/trak/edts/elst");
             ASSERT_EQ(elst.size(), 2u);
             EXPECT_EQ(elst[0].size, 28u);
             EXPECT_EQ(elst[1].size, 28u);
         }},
        {"a gap of 3 s after the first sample becomes 2 s",
         [](Input& in) {
             in.audio.clear();
             // The first delta grows to 3600 + 270000 = 273600 ticks. No earlier delta exists to
             // repeat, so it is limited to 180000, which is 2 s.
             for (size_t i = 1; i < in.video.size(); ++i) in.video[i].pts += 3 * 90000, in.video[i].dts += 3 * 90000;
         },
         [](const MP4MuxContext&, const std::string&, const std::string& bytes) {
             const auto entries = stts(bytes, 0);
             ASSERT_EQ(entries.size(), 2u);
             EXPECT_EQ(entries[0], std::make_pair(1u, 180000u));
             EXPECT_EQ(entries[1].second, 3600u);
         }},
        {"a later gap of 3 s repeats the previous delta",
         [](Input& in) {
             in.audio.clear();
             // Here earlier deltas exist, so the long one is replaced by the previous 3600 and the
             // whole track fits into one stts entry.
             for (size_t i = 30; i < in.video.size(); ++i) in.video[i].pts += 3 * 90000, in.video[i].dts += 3 * 90000;
         },
         [](const MP4MuxContext& ctx, const std::string&, const std::string& bytes) {
             const auto entries = stts(bytes, 0);
             ASSERT_EQ(entries.size(), 1u);
             EXPECT_EQ(entries[0], std::make_pair(static_cast<uint32_t>(ctx.sampleCount(0)), 3600u));
         }},
        {"the last picture shown decoded before the last one still lasts a frame",
         [](Input& in) {
             in.audio.clear();
             // Swapping the times of the last two pictures puts the latest time on the one before
             // last, so the end of the track cannot be taken from the last sample alone.
             auto& a = in.video[in.video.size() - 2];
             auto& b = in.video.back();
             std::swap(a.pts, b.pts);
             std::swap(a.dts, b.dts);
         },
         [](const MP4MuxContext& ctx, const std::string& path, const std::string& bytes) {
             const auto entries = stts(bytes, 0);
             ASSERT_EQ(entries.size(), 1u);
             EXPECT_EQ(entries[0], std::make_pair(static_cast<uint32_t>(ctx.sampleCount(0)), 3600u));
             // 50 pictures of 3600 ticks make 180000 ticks, exactly 2 s.
             EXPECT_EQ(probeValue(path, "v", "stream=duration"), "2.000000");
         }},
        {"one sample has stts (1, 0)",
         [](Input& in) {
             // A single sample has no successor to take a delta from, so its delta is 0, and
             // without sound the movie's duration is 0 as well.
             in.video.resize(1);
             in.audio.clear();
         },
         [](const MP4MuxContext&, const std::string&, const std::string& bytes) {
             const auto entries = stts(bytes, 0);
             ASSERT_EQ(entries.size(), 1u);
             EXPECT_EQ(entries[0], std::make_pair(1u, 0u));
             const std::vector<Box> mvhd = findBoxes(bytes, "moov/mvhd");
             EXPECT_EQ(be32(bytes, mvhd[0].at + 24), 0u);
         }},
        {"one picture beside sound lasts as long as the sound",
         [](Input& in) { in.video.resize(1); },
         [](const MP4MuxContext&, const std::string&, const std::string& bytes) {
             const auto entries = stts(bytes, 0);
             ASSERT_EQ(entries.size(), 1u);
             EXPECT_EQ(entries[0], std::make_pair(1u, 0u));
             const std::vector<Box> tkhd = findBoxes(bytes, "moov/trak/tkhd");
             ASSERT_EQ(tkhd.size(), 2u);
             // The picture's own track reports 0, but the movie header takes the duration of the
             // longest track, here the sound.
             EXPECT_EQ(be32(bytes, tkhd[0].at + 28), 0u);
             const uint32_t soundMs = be32(bytes, tkhd[1].at + 28);
             EXPECT_GT(soundMs, 1000u);
             const std::vector<Box> mvhd = findBoxes(bytes, "moov/mvhd");
             EXPECT_EQ(be32(bytes, mvhd[0].at + 24), soundMs);
         }},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.name);
        Input in = base;
        c.change(in);
        Recorder rec;
        // A case that clears the sound records without an audio track, which also keeps the track
        // order simple: index 0 is the video.
        const std::string path = recordRing(in, in.audio.empty() ? -1 : kCodecAac, rec);
        c.check(rec.ctx, path, readWholeFile(path));
    }
}

// Compares pts minus dts for every picture with the input, so only the distance has to survive and
// the absolute times may shift.
TEST_F(Mp4MovieBox, BFramesGiveCompositionOffsetsAsTheInput) {
    for (const char* input : {"bf0.ts", "bf2.ts"}) {
        SCOPED_TRACE(input);
        const Input in = loadInput(dir_->file(input), true, false);
        Recorder rec;
        const std::string path = recordRing(in, -1, rec);
        const std::string bytes = readWholeFile(path);
        const bool reordered = std::string(input) == "bf2.ts";
        // Without reordering pts equals dts throughout and the ctts box is left out altogether.
        EXPECT_EQ(findBoxes(bytes, "moov/trak/mdia/minf/stbl/ctts").size(), reordered ? 1u : 0u);
        const std::vector<ProbedPacket> packets = probePackets(path, "v");
        ASSERT_EQ(packets.size(), in.video.size());
        for (size_t i = 0; i < packets.size(); ++i)
            EXPECT_EQ(packets[i].pts - packets[i].dts, in.video[i].pts - in.video[i].dts) << i;
        // Every picture decodes as the input's, the last ones too: the edit
        // starts where the first picture is shown.
        const std::vector<std::string> ours = framemd5(path, "v"), theirs = framemd5(dir_->file(input), "v");
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) EXPECT_EQ(ours[i], theirs[i]) << i;
        EXPECT_EQ(decodeWarnings(path), "");
    }
}

// Sound recorded between pictures: a picture ends the sound's chunk, so
// every sound sample is read from where it was written.
TEST_F(Mp4MovieBox, AnInterleavedPictureEndsASoundChunk) {
    const Input in = loadInput(dir_->file("bf0.ts"), true, true);
    Recorder rec;
    const std::string path = recordRing(in, kCodecAac, rec);
    const std::string bytes = readWholeFile(path);
    const std::vector<Box> stco = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stco");
    ASSERT_EQ(stco.size(), 2u);
    const uint32_t n = static_cast<uint32_t>(rec.ctx.sampleCount(1));
    ASSERT_GT(n, 40u);
    // (n + 19) / 20 rounds n / 20 up, the chunk count if each chunk were filled with 20 samples:
    // 94 samples would need 5. Pictures in between must push the real count above that.
    EXPECT_GT(be32(bytes, stco[1].at + 12), (n + 19) / 20);
    const std::vector<ProbedPacket> sound = probePackets(path, "a");
    ASSERT_EQ(sound.size(), n);
    for (uint32_t i = 0; i < n; ++i) {
        // ffprobe works out the position from the chunk offset and the sizes of the samples before
        // it in the chunk. A picture inside a sound chunk would shift the positions behind it away
        // from the recorded offsets.
        ASSERT_EQ(sound[i].pos, static_cast<int64_t>(rec.ctx.sampleAt(1, static_cast<int32_t>(i))->fileOffset)) << i;
    }
}

TEST_F(Mp4MovieBox, AudioChunksAndDescription) {
    // 16 kHz mono AAC: AudioSpecificConfig 0x1408, samplerate 0x3E800000.
    const std::string ts = out_.file("aac16k.ts");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "sine=r=16000:d=3", "-c:a", "aac", "-f", "mpegts", ts}).exitCode, 0);
    Recorder rec;
    // Sound alone, with no video track, so no picture can end a chunk early and no key frame has
    // to come first.
    rec.setInput(loadInput(ts, false, true));
    rec.begin(-1, kCodecAac);
    ASSERT_EQ(rec.run(), 0);
    ASSERT_TRUE(rec.fixUp());
    const std::string& bytes = rec.stored;
    const std::vector<Box> mp4a = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stsd/mp4a");
    ASSERT_EQ(mp4a.size(), 1u);
    // The rate is a 16.16 fixed-point number: 16000 shifted left by 16 bits is 0x3E800000.
    EXPECT_EQ(be32(bytes, mp4a[0].at + 32), 0x3E800000u);
    // 36 bytes of the sample entry come before the esds box, which takes 51.
    EXPECT_EQ(mp4a[0].size, 36u + 51u);
    const size_t esds = mp4a[0].at + 36;
    EXPECT_EQ(bytes.substr(esds + 4, 4), "esds");
    // The sum skips the box header, version and flags, and the descriptors around the
    // configuration, each with a 5-byte tag and length. be32 reads four bytes, so the shift keeps
    // the two that matter. 0x1408 holds object type 2, frequency index 8 and one channel.
    EXPECT_EQ(be32(bytes, esds + 8 + 4 + 5 + 3 + 5 + 13 + 5) >> 16, 0x1408u);
    // Contiguous audio shares chunks of 20 samples.
    const std::vector<Box> stsc = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stsc");
    ASSERT_EQ(stsc.size(), 1u);
    // The first entry applies from chunk 1 and gives 20 samples per chunk; a shorter last chunk
    // does not change it.
    EXPECT_EQ(be32(bytes, stsc[0].at + 16), 1u);
    EXPECT_EQ(be32(bytes, stsc[0].at + 20), 20u);
    const std::vector<Box> stco = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stco");
    const uint32_t n = static_cast<uint32_t>(rec.ctx.sampleCount(1));
    // With nothing in between, the count is exactly n / 20 rounded up, unlike in the interleaved
    // recording above.
    EXPECT_EQ(be32(bytes, stco[0].at + 12), (n + 19) / 20);
    // The AtomicParsley tree of the file names the same boxes.
    const std::string path = out_.file("aac.mp4");
    writeWholeFile(path, bytes);
    // A second parser walks the boxes, so a wrong box size that the test's own findBoxes tolerates
    // can still show up here.
    const std::string tree = runCommand({"AtomicParsley", path, "-T", "1"}).out;
    for (const char* atom : {"ftyp", "free", "mdat", "moov"}) EXPECT_NE(tree.find(std::string("Atom ") + atom), std::string::npos) << tree;
}

}  // namespace
