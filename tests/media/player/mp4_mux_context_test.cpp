// The MP4 writer over real encoder output, by both routes: file layout,
// packets as ffprobe and mediainfo read them, decoded pictures and samples
// against the input's.

#include "media/player/mp4_mux_context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

#include "media/demux/cs_audio_info.h"
#include "tests/media/player/mp4_mux_harness.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace halvo::test::mp4;
using namespace kmedia;
using kutil::container::ESBufferFrameHeader;

// Inputs made once for the whole suite.
class Mp4Inputs : public ::testing::Test {
protected:
    // The three inputs are encoded once and shared by every fixture derived from this one.
    // Pictures run at 25 per second for 3 s with a key frame at least every 25 and no B-frames, so
    // 75 pictures come out in decoding order, 3600 ticks of 90 kHz apart. Later checks on times
    // and on the number of GOPs rest on these settings.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        const std::string src[] = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=3", "-f", "lavfi",
                                   "-i", "sine=f=440:r=48000:d=3"};
        auto make = [&src](const std::string& name, std::vector<std::string> codecArgs) {
            std::vector<std::string> args(std::begin(src), std::end(src));
            args.insert(args.end(), codecArgs.begin(), codecArgs.end());
            // The output path goes last because ffmpeg applies codec options to the output file
            // named after them.
            args.push_back(dir_->file(name));
            const CommandResult r = ffmpeg(args);
            // An ASSERT inside a lambda returns from the lambda alone, so after a failed encode
            // the next make call still runs. The failure itself is recorded for the suite.
            ASSERT_EQ(r.exitCode, 0) << r.err;
        };
        make("h264.ts", {"-c:v", "libx264", "-g", "25", "-bf", "0", "-x264-params", "log-level=error", "-c:a", "aac",
                         "-f", "mpegts"});
        make("h265.ts", {"-c:v", "libx265", "-g", "25", "-bf", "0", "-x265-params", "log-level=error", "-c:a", "aac",
                         "-f", "mpegts"});
        make("mjpeg.mkv", {"-an", "-c:v", "mjpeg", "-q:v", "5"});
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string file(const std::string& name) { return dir_->file(name); }
    static TempDir* dir_;
};

TempDir* Mp4Inputs::dir_ = nullptr;

// Raw audio of one format as ffmpeg writes it.
std::string rawAudio(const std::string& dir, const std::string& format, const std::string& codec, int rate,
                     int channels) {
    const std::string path = dir + "/in." + format;
    const CommandResult r = ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(rate) + ":d=2", "-ac",
                                    std::to_string(channels), "-c:a", codec, "-f", format, path});
    // EXPECT rather than ASSERT, since ASSERT needs a function that returns void. After a failed
    // encode the caller still gets whatever the file holds.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return readWholeFile(path);
}

// Writes the recording by one route into `path`; ring recordings are fixed up
// as their muxer does, File recordings completed in place. Checks on the way
// that the mdat size reads 0 until the file is completed.
void record(Recorder& rec, MP4OutputRoute route, const std::string& path, int32_t videoCodec, int32_t audioCodec) {
    FILE* f = nullptr;
    // For the File route the stream must be handed over and the recording started before begin,
    // because begin already writes the file header. FileRouteWritesOncePerGop counts that header
    // as the first write. The ring route needs neither step.
    if (route == MP4OutputRoute::File) {
        f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        rec.ctx.setFile(f);
        ASSERT_TRUE(rec.ctx.startFileRecording(false, path, 7, 8));
    }
    rec.begin(videoCodec, audioCodec);
    ASSERT_EQ(rec.run(), 0);
    // The mdat box starts after ftyp and an 8-byte free box. The ftyp box takes 32 bytes for
    // H.264, whose brand list has the extra avc1, and 28 otherwise, so the size field lies at 32 +
    // 8 = 40 or 28 + 8 = 36. The same sum holds for audio-only files, where videoCodec is -1.
    const size_t sizeField = videoCodec == kCodecH264 ? 40 : 36;
    ASSERT_EQ(rec.ctx.mdatHeaderPosition(), sizeField);
    if (route == MP4OutputRoute::File) {
        // Pending data has to reach the file before the zero size can be read back through the
        // path, and finishFile comes after that check because it fills the size in. The stream is
        // closed by this function, not by the context.
        ASSERT_TRUE(rec.ctx.flushPendingData());
        EXPECT_EQ(be32(readWholeFile(path), sizeField), 0u);
        ASSERT_TRUE(rec.ctx.finishFile());
        fclose(f);
    } else {
        EXPECT_EQ(be32(rec.stored, sizeField), 0u);
        ASSERT_TRUE(rec.fixUp());
        ASSERT_TRUE(writeWholeFile(path, rec.stored));
    }
    // A normal end leaves no information file.
    EXPECT_FALSE(fopen((path + "info.bin").c_str(), "rb"));
}

// ftyp, free, mdat, moov and nothing else; the brands by codec.
void expectLayout(const std::string& bytes, bool h264) {
    // boxesIn is asked for the top level of the whole file, so four boxes with the last one ending
    // at the file's end means no stray bytes follow moov.
    const std::vector<Box> root = boxesIn(bytes, 0, bytes.size());
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root[0].type, "ftyp");
    EXPECT_EQ(root[1].type, "free");
    EXPECT_EQ(root[2].type, "mdat");
    EXPECT_EQ(root[3].type, "moov");
    EXPECT_EQ(root[3].at + root[3].size, bytes.size());
    // The lengths are given explicitly because the brand data holds zero bytes, at which a plain
    // string literal would be cut off. For H.264 it is 4 bytes of major brand, 4 of minor version
    // and four compatible brands of 4 bytes, 24 in all, which with the 8-byte box header makes 32.
    // The other codecs have three compatible brands: 20 + 8 = 28.
    const std::string brands = h264 ? std::string("isom\0\0\x02\0isomiso2avc1mp41", 24)
                                    : std::string("isom\0\0\x02\0isomiso2mp41", 20);
    EXPECT_EQ(root[0].size, h264 ? 32u : 28u);
    EXPECT_EQ(bytes.substr(8, root[0].size - 8), brands);
}

// Every packet lies in the mdat, one after the other, none missing.
void expectPacketsTileMdat(const std::string& path, const std::string& bytes) {
    // Video and audio packets are joined and sorted by file position, since the two tracks are
    // interleaved in one mdat. Walking them in that order shows a gap, an overlap or a wrong
    // offset as soon as one packet does not begin where the one before ended.
    std::vector<ProbedPacket> all = probePackets(path, "v");
    for (const auto& p : probePackets(path, "a")) all.push_back(p);
    std::sort(all.begin(), all.end(), [](const ProbedPacket& a, const ProbedPacket& b) { return a.pos < b.pos; });
    const std::vector<Box> mdat = findBoxes(bytes, "mdat");
    ASSERT_EQ(mdat.size(), 1u);
    // The first packet starts right after the 8-byte header of the mdat box.
    int64_t at = static_cast<int64_t>(mdat[0].at) + 8;
    for (const auto& p : all) {
        ASSERT_EQ(p.pos, at);
        at += p.size;
    }
    // The last packet must end where the box does. This catches packets missing at the tail, which
    // the walk above cannot see.
    EXPECT_EQ(at, static_cast<int64_t>(mdat[0].at + mdat[0].size));
}

// One input file and the codecs to announce for it. An audioCodec of -1 means no sound: the input
// is then loaded without it and the audio checks are skipped. The name goes into file names and
// into the test's name, so it must consist of characters gtest accepts there.
struct VideoCase {
    const char* name;
    const char* input;
    int32_t videoCodec;
    int32_t audioCodec;
};

class Mp4VideoRecording : public Mp4Inputs,
                          public ::testing::WithParamInterface<std::tuple<VideoCase, MP4OutputRoute>> {};

// Records one input and compares the result with it at several levels: box layout, packet times
// and sizes, decoded pictures, the values two independent tools report, and the codec
// configuration box. Agreement in one does not imply another; a file can decode well and still
// declare a wrong width or configuration.
TEST_P(Mp4VideoRecording, PacketsAndPicturesAsTheInput) {
    const VideoCase c = std::get<0>(GetParam());
    const MP4OutputRoute route = std::get<1>(GetParam());
    // The route is part of the name because all parameter sets share the suite's one directory, so
    // both recordings of an input stay apart.
    const std::string out = file(std::string(c.name) + (route == MP4OutputRoute::File ? "-file" : "-ring") + ".mp4");
    Recorder rec;
    rec.setInput(loadInput(file(c.input), true, c.audioCodec != -1));
    const Input& in = rec.input();
    record(rec, route, out, c.videoCodec, c.audioCodec);
    const std::string bytes = readWholeFile(out);
    expectLayout(bytes, c.videoCodec == kCodecH264);
    expectPacketsTileMdat(out, bytes);

    const std::vector<ProbedPacket> video = probePackets(out, "v");
    ASSERT_EQ(video.size(), in.video.size());
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE(i);
        // At 25 pictures per second one picture lasts 90000 / 25 = 3600 ticks, so the third
        // picture, i = 2, must be at 7200. This also fixes the first picture at zero.
        EXPECT_EQ(video[i].pts, static_cast<int64_t>(3600 * i));
        EXPECT_EQ(video[i].key, in.video[i].key);
        // MJPEG pictures are stored byte for byte. In H.264 and H.265 samples each NAL unit has a
        // length field in place of its start code, so a sample's size can differ from the input's
        // wherever the start codes are three bytes long.
        const size_t expected = c.videoCodec == kCodecMjpeg ? in.video[i].data.size() : lengthPrefixedSize(in.video[i].data);
        EXPECT_EQ(static_cast<size_t>(video[i].size), expected);
    }
    // Comparing the hashes of decoded pictures, not the stored bytes, lets the file differ in
    // framing from the transport stream while each picture must still come out identical.
    EXPECT_EQ(framemd5(out, "v"), framemd5(file(c.input), "v"));
    EXPECT_EQ(decodeWarnings(out), "");
    EXPECT_EQ(mediainfo(out, "Video;%FrameCount%"), std::to_string(in.video.size()));
    EXPECT_EQ(mediainfo(out, "General;%Format%"), "MPEG-4");
    EXPECT_EQ(probeValue(out, "v", "stream=width"), "320");
    EXPECT_EQ(mediainfo(out, "Video;%Width%"), "320");

    if (c.audioCodec != -1) {
        const std::vector<ProbedPacket> audio = probePackets(out, "a");
        size_t kept = 0;
        // Frames with a negative time are expected to be left out of the file, so they are not
        // counted. All others must appear exactly once.
        for (const auto& f : in.audio) kept += f.pts >= 0 ? 1 : 0;
        ASSERT_EQ(audio.size(), kept);
        // An AAC frame here holds 1024 samples and the track counts in samples, so neighbouring
        // packets are 1024 apart whatever the input's own clock was.
        for (size_t i = 1; i < audio.size(); ++i) EXPECT_EQ(audio[i].pts - audio[i - 1].pts, 1024) << i;
        EXPECT_EQ(probeValue(out, "a", "stream=sample_rate"), "48000");
        EXPECT_EQ(mediainfo(out, "Audio;%SamplingRate%"), "48000");
        EXPECT_EQ(mediainfo(out, "Audio;%Format%"), "AAC");
    }

    // The codec configuration as ffmpeg's own copy of the stream has it.
    const std::string ref = file(std::string(c.name) + "-ref.mp4");
    // MJPEG has no parameter sets to compare with a reference copy, so only the object type in its
    // descriptor is checked and the test ends here.
    if (c.videoCodec == kCodecMjpeg) {
        const std::vector<Box> esds = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stsd/mp4v/esds");
        ASSERT_EQ(esds.size(), 1u);
        // The offset skips the 8-byte box header, 4 bytes of version and flags, 5 bytes of tag and
        // length of the ES descriptor, its 2-byte id and flags byte, and 5 bytes of tag and length
        // of the decoder configuration, 25 in all. It relies on lengths being written in their
        // four-byte form. The byte found there is the object type, 0x6C for JPEG.
        EXPECT_EQ(static_cast<uint8_t>(bytes[esds[0].at + 8 + 4 + 5 + 3 + 5]), 0x6C);
        return;
    }
    // The tag is forced because ffmpeg would otherwise label copied H.265 as hev1, and the lookup
    // below, which goes through hvc1, would find nothing in the reference.
    ASSERT_EQ(ffmpeg({"-i", file(c.input), "-map", "0:v", "-c", "copy", "-tag:v", c.videoCodec == kCodecH264 ? "avc1" : "hvc1", ref}).exitCode, 0);
    const std::string refBytes = readWholeFile(ref);
    const std::string box = c.videoCodec == kCodecH264 ? "avc1/avcC" : "hvc1/hvcC";
    const std::vector<Box> ours = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stsd/" + box);
    const std::vector<Box> theirs = findBoxes(refBytes, "moov/trak/mdia/minf/stbl/stsd/" + box);
    ASSERT_EQ(ours.size(), 1u);
    ASSERT_EQ(theirs.size(), 1u);
    if (c.videoCodec == kCodecH264) {
        // Profile, level, SPS and PPS: ffmpeg may append High-profile fields after them.
        const std::string mine = bytes.substr(ours[0].at + 8, ours[0].size - 8);
        // The reference is cut to the length of the box under test, so that box must be a prefix
        // of ffmpeg's. The comparison starts 8 bytes in, after the box header, whose size field
        // may differ.
        EXPECT_EQ(mine, refBytes.substr(theirs[0].at + 8, mine.size()));
    } else {
        // Nine bytes skip the box header and the version byte. The next 12 are the profile byte, 4
        // bytes of compatibility flags, 6 of constraint flags and the level. The parameter set
        // arrays after them are not compared.
        EXPECT_EQ(bytes.substr(ours[0].at + 9, 12), refBytes.substr(theirs[0].at + 9, 12));
    }
}

const VideoCase kVideoCases[] = {
    {"H264Aac", "h264.ts", kCodecH264, kCodecAac},
    {"H265Aac", "h265.ts", kCodecH265, kCodecAac},
    {"H264Only", "h264.ts", kCodecH264, -1},
};

// Three inputs over two routes give six tests, named for instance H264AacRing and H264AacFile.
INSTANTIATE_TEST_SUITE_P(Codecs, Mp4VideoRecording,
                         ::testing::Combine(::testing::ValuesIn(kVideoCases),
                                            ::testing::Values(MP4OutputRoute::ByteRing, MP4OutputRoute::File)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == MP4OutputRoute::File ? "File" : "Ring");
                         });

// MJPEG has its own instantiation because only the ring route takes it; the test below covers the
// refusal by the other one. With a single combination a constant test name is still unique.
const VideoCase kMjpeg[] = {{"Mjpeg", "mjpeg.mkv", kCodecMjpeg, -1}};
INSTANTIATE_TEST_SUITE_P(Mjpeg, Mp4VideoRecording,
                         ::testing::Combine(::testing::ValuesIn(kMjpeg), ::testing::Values(MP4OutputRoute::ByteRing)),
                         [](const auto&) { return std::string("MjpegRing"); });

TEST_F(Mp4Inputs, MjpegIsRefusedByTheFileRoute) {
    const std::string out = file("mjpeg-file.mp4");
    FILE* f = fopen(out.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    Recorder rec;
    rec.ctx.setFile(f);
    // Starting the recording succeeds, as no codec has been named yet. The refusal comes out of
    // run once begin has announced MJPEG, so a caller has to check the code of the writing steps
    // too.
    ASSERT_TRUE(rec.ctx.startFileRecording(false, out, 0, 0));
    rec.setInput(loadInput(file("mjpeg.mkv"), true, false));
    rec.begin(kCodecMjpeg, -1);
    EXPECT_EQ(rec.run(), MP4MuxContext::kUnsupported);
    fclose(f);
}

// ---------------------------------------------------------------------------
// Audio-only recordings: AAC, G.711 and every PCM layout.

struct AudioCase {
    const char* name;
    int32_t codec;
    const char* format;  // ffmpeg's raw format of the input bytes; null for AAC from the TS
    const char* encoder;
    int rate;
    int channels;
    // Bytes of one sample of one channel. It is used only to cut raw input into frames, hence 0
    // for AAC, which arrives already framed.
    int bytesPerSample;
    // Compared as a whole string, so the trailing space of "raw " counts. Several formats share
    // one code: S8 and S16Le are both sowt, and both byte orders of 24-bit sound are in24.
    const char* mediainfoCodecId;
};

// gtest finds these overloads by argument lookup when it prints a parameter. Without them it would
// dump the struct's raw bytes, pointers included, which are unreadable and can change from run to
// run.
void PrintTo(const AudioCase& c, std::ostream* os) { *os << c.name; }
void PrintTo(const VideoCase& c, std::ostream* os) { *os << c.name; }

class Mp4AudioRecording : public Mp4Inputs,
                          public ::testing::WithParamInterface<std::tuple<AudioCase, MP4OutputRoute>> {};

// Audio-only recordings take two paths through the checks. AAC is lossy, so its packet times and
// decoded hashes are compared with those of the source stream. G.711 and PCM are compared bit for
// bit with the raw input, once through ffmpeg and once through the program's own reader.
TEST_P(Mp4AudioRecording, SamplesAsTheInput) {
    const AudioCase c = std::get<0>(GetParam());
    const MP4OutputRoute route = std::get<1>(GetParam());
    // A directory of its own for each test, since every case writes the same out.mp4.
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    Recorder rec;
    std::string raw;
    if (c.format) {
        raw = rawAudio(dir.path(), c.format, c.encoder, c.rate, c.channels);
        Input in;
        const int32_t frameSamples = 1024;
        // A frame is 1024 samples over all channels; 24-bit stereo gives 1024 * 3 * 2 = 6144
        // bytes. Two seconds at 16 kHz are 32000 samples, or 31 such frames and a rest of 256, and
        // the comparison with the whole raw input demands that rest too.
        in.audio = cutAudio(raw, frameSamples * c.bytesPerSample * c.channels, frameSamples, c.rate);
        rec.setInput(std::move(in));
        // PCM data does not say its rate or channels, so the context is told. G.711 gets no such
        // call here, yet the checks below still expect the row's own rate, which for mu-law is
        // 16000 and not the customary 8000.
        if (c.codec != kCodecG711A && c.codec != kCodecG711U) rec.ctx.setAudioFormat(c.rate, c.channels);
    } else if (c.rate == 48000) {
        rec.setInput(loadInput(file("h264.ts"), false, true));
    } else {
        const CommandResult made = ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(c.rate) + ":d=2",
                                           "-ac", std::to_string(c.channels), "-c:a", "aac", "-f", "mpegts",
                                           dir.file("in.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        rec.setInput(loadInput(dir.file("in.ts"), false, true));
    }
    const size_t frames = rec.input().audio.size();
    record(rec, route, out, -1, c.codec);
    const std::string bytes = readWholeFile(out);
    expectLayout(bytes, false);
    expectPacketsTileMdat(out, bytes);
    // Only the audio trak, with track_ID 2.
    const std::vector<Box> traks = findBoxes(bytes, "moov/trak");
    ASSERT_EQ(traks.size(), 1u);
    const std::vector<Box> tkhd = findBoxes(bytes, "moov/trak/tkhd");
    // In a version 0 tkhd the track number follows the 8-byte header, 4 bytes of version and flags
    // and two 4-byte times, hence offset 20. The number stays 2 although no video track comes
    // before it.
    EXPECT_EQ(be32(bytes, tkhd[0].at + 20), 2u);
    // The sample entry's 16.16 rate, 0 when the rate does not fit.
    const std::vector<Box> stsd = findBoxes(bytes, "moov/trak/mdia/minf/stbl/stsd");
    ASSERT_EQ(stsd.size(), 1u);
    // The first 16 bytes are the stsd header, version and entry count; 32 bytes into the sample
    // entry comes its rate. 16000 Hz is stored as 16000 << 16, while 96000 exceeds the 16 integer
    // bits and must read 0. The check of stream=sample_rate further down shows that readers still
    // learn the real rate then.
    EXPECT_EQ(be32(bytes, stsd[0].at + 16 + 32), c.rate <= 0xFFFF ? static_cast<uint32_t>(c.rate) << 16 : 0u);

    const std::vector<ProbedPacket> packets = probePackets(out, "a");
    ASSERT_EQ(packets.size(), frames);
    EXPECT_EQ(probeValue(out, "a", "stream=sample_rate"), std::to_string(c.rate));
    EXPECT_EQ(probeValue(out, "a", "stream=channels"), std::to_string(c.channels));
    EXPECT_EQ(mediainfo(out, "Audio;%CodecID%"), c.mediainfoCodecId);
    EXPECT_EQ(decodeWarnings(out), "");
    if (!c.format) {
        for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i].pts, static_cast<int64_t>(1024 * i)) << i;
        EXPECT_EQ(framemd5(out, "a"), framemd5(c.rate == 48000 ? file("h264.ts") : dir.file("in.ts"), "a"));
        return;
    }
    // Decoded to the input's own layout, the samples are the input's bytes.
    const CommandResult back =
        runCommand({"ffmpeg", "-v", "error", "-i", out, "-c:a", c.encoder, "-f", c.format, "-"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // The comparison is done inside EXPECT_TRUE so that a mismatch reports two sizes and does not
    // print the whole of both byte strings.
    EXPECT_TRUE(back.out == raw) << "decoded " << back.out.size() << " bytes, input " << raw.size();
    // The program's own reader gives back the input's samples and codec.
    int32_t codec = -1;
    const std::string read = readBackAudio(out, &codec);
    // The codec is checked apart from the samples because the sample entry alone does not settle
    // it: in24 stands for both byte orders, and sowt for 8-bit and 16-bit samples.
    EXPECT_EQ(codec, c.codec);
    EXPECT_TRUE(read == raw) << "read " << read.size() << " bytes, input " << raw.size();
}

const AudioCase kAudioCases[] = {
    {"Aac", kCodecAac, nullptr, nullptr, 48000, 1, 0, "mp4a-40-2"},
    // Over 65535 Hz: the rate does not fit the sample entry's 16.16 field.
    {"Aac96k", kCodecAac, nullptr, nullptr, 96000, 2, 0, "mp4a-40-2"},
    {"Alaw", kCodecG711A, "alaw", "pcm_alaw", 8000, 1, 1, "alaw"},
    {"Mulaw", kCodecG711U, "mulaw", "pcm_mulaw", 16000, 1, 1, "ulaw"},
    {"S8", kCodecPcmS8, "s8", "pcm_s8", 16000, 1, 1, "sowt"},
    {"U8", kCodecPcmU8, "u8", "pcm_u8", 16000, 2, 1, "raw "},
    {"S16Le", kCodecPcmS16Le, "s16le", "pcm_s16le", 16000, 2, 2, "sowt"},
    {"S16Le96k", kCodecPcmS16Le, "s16le", "pcm_s16le", 96000, 2, 2, "sowt"},
    {"S16Be", kCodecPcmS16Be, "s16be", "pcm_s16be", 16000, 1, 2, "twos"},
    {"S24Le", kCodecPcmS24Le, "s24le", "pcm_s24le", 16000, 1, 3, "in24"},
    {"S24Be", kCodecPcmS24Be, "s24be", "pcm_s24be", 16000, 2, 3, "in24"},
    {"S32Le", kCodecPcmS32Le, "s32le", "pcm_s32le", 16000, 1, 4, "in32"},
    {"S32Be", kCodecPcmS32Be, "s32be", "pcm_s32be", 16000, 1, 4, "in32"},
};

INSTANTIATE_TEST_SUITE_P(Codecs, Mp4AudioRecording,
                         ::testing::Combine(::testing::ValuesIn(kAudioCases),
                                            ::testing::Values(MP4OutputRoute::ByteRing, MP4OutputRoute::File)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == MP4OutputRoute::File ? "File" : "Ring");
                         });

}  // namespace

// ---------------------------------------------------------------------------
// Result codes: capacity, codec and parameter-set changes, size limit, ring.

namespace {

// Annex-B NAL units of an access unit, with their start codes.
std::vector<std::string> nalUnits(const std::string& au) {
    std::vector<size_t> starts;
    // Writing the bound as i + 3 <= size avoids the wrap that size - 3 would have for input
    // shorter than three bytes, so such input gives an empty list.
    for (size_t i = 0; i + 3 <= au.size(); ++i)
        if (au[i] == 0 && au[i + 1] == 0 && au[i + 2] == 1) starts.push_back(i);
    std::vector<std::string> out;
    // A unit runs from its three-byte start code to the next one. Where a four-byte code follows,
    // its leading zero stays at the end of the unit before: 00 00 00 01 67 AA 00 00 00 01 68 BB
    // gives 00 00 01 67 AA 00 and 00 00 01 68 BB. Joining the units therefore restores the input
    // from its first three-byte code on.
    for (size_t k = 0; k < starts.size(); ++k) out.push_back(au.substr(starts[k], (k + 1 < starts.size() ? starts[k + 1] : au.size()) - starts[k]));
    return out;
}

// The stream as a demultiplexer that splits parameter sets hands it over:
// before each key frame a configuration frame with its SPS and PPS.
Input withConfigFrames(const Input& in) {
    Input out = in;
    out.video.clear();
    for (const InputFrame& f : in.video) {
        if (f.key) {
            // Copying the key frame gives the configuration frame the same times and the same key
            // flag; only its type and data are replaced. The key frame itself is passed on
            // unchanged and still carries its own parameter sets.
            InputFrame config = f;
            config.type = 1;
            config.data.clear();
            for (const std::string& nal : nalUnits(f.data)) {
                // Each unit starts with 00 00 01, so the first byte of value 1 ends the start code
                // and the next is the NAL header. Its low five bits are the type: 0x67 & 0x1F = 7
                // is an SPS, 0x68 & 0x1F = 8 a PPS.
                const int type = static_cast<uint8_t>(nal[nal.find('\x01') + 1]) & 0x1F;
                if (type == 7 || type == 8) config.data += nal;
            }
            out.video.push_back(config);
        }
        out.video.push_back(f);
    }
    return out;
}

// Fixture for the result codes. Its single input of 12 s at 25 pictures per second, 300 pictures
// with a key frame every 25, is loaded once and kept in memory. The tests take copies and alter
// those, so the shared input stays as it was loaded.
class Mp4Codes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=160x120:r=25:d=12", "-c:v", "libx264", "-g", "25", "-bf", "0",
                          "-x264-params", "log-level=error", "-f", "mpegts", dir_->file("long.ts")})
                      .exitCode,
                  0);
        input_ = new Input(loadInput(dir_->file("long.ts"), true, false));
    }
    static void TearDownTestSuite() {
        delete input_;
        delete dir_;
    }
    static TempDir* dir_;
    static Input* input_;
};

TempDir* Mp4Codes::dir_ = nullptr;
Input* Mp4Codes::input_ = nullptr;

struct CapacityCase {
    const char* name;
    int32_t capacity;
    bool configFrames;
    int32_t written;  // samples in the file when -7 comes
};

// Which queue's head goes next, over two calls: the first starts the file on
// the video key frame; the second weighs the sound against it, across the
// two clock rates (video 90 kHz, sound 8 kHz), with ties going to video.
TEST(Mp4TrackChoice, SoundWaitsForTheKeyFrameThenGoesInTimeOrder) {
    const int32_t kVideo = 0, kAudio = 1, kNone = -1;
    const struct {
        const char* name;
        bool video;  // a video head, key unless `videoKey` is false
        bool videoKey;
        uint32_t videoType;
        int64_t videoPts;
        bool audio;
        uint32_t audioType;
        int64_t audioPts;
        int32_t firstRc, firstTrack, secondRc, secondTrack;
    } rows[] = {
        {"sound alone waits for the first key frame", false, true, 0, 0, true, 0, 8000,
         MP4MuxContext::kNoFrame, kNone, MP4MuxContext::kNoFrame, kNone},
        {"a picture that is no key frame is dropped", true, false, 0, 90000, false, 0, 0,
         MP4MuxContext::kCallAgain, kNone, MP4MuxContext::kNoFrame, kNone},
        {"a sound format record goes before the start", true, true, 0, 90000, true, 1, 0,
         0, kAudio, 0, kAudio},
        {"a video configuration frame goes before the start", true, true, 1, 90000, true, 0, 8000,
         0, kVideo, 0, kVideo},
        {"sound at the key frame's time: a tie goes to video", true, true, 0, 90000, true, 0, 8000,
         0, kVideo, 0, kVideo},
        {"sound after the key frame waits", true, true, 0, 90000, true, 0, 8001,
         0, kVideo, 0, kVideo},
        {"sound before the key frame is dropped", true, true, 0, 90000, true, 0, 7999,
         0, kVideo, MP4MuxContext::kCallAgain, kNone},
    };
    for (const auto& row : rows) {
        // selectNextTrack is called twice in a row with no writing between the calls. A chosen
        // frame stays at the head of its queue and is offered again; a dropped one is gone, which
        // is why the second call can find nothing left.
        SCOPED_TRACE(row.name);
        Recorder rec;
        Input in;
        in.audioClock = 8000;
        if (row.video) {
            InputFrame f;
            f.key = row.videoKey;
            f.type = row.videoType;
            f.pts = f.dts = row.videoPts;
            in.video.push_back(f);
        }
        if (row.audio) {
            InputFrame f;
            f.key = true;
            f.type = row.audioType;
            f.pts = f.dts = row.audioPts;
            in.audio.push_back(f);
        }
        rec.setInput(in);
        rec.begin(kCodecH264, kCodecG711A, false);
        rec.topUp();
        int32_t track = kNone;
        EXPECT_EQ(rec.ctx.selectNextTrack(&track), row.firstRc);
        // The track is looked at only for code 0, as the other codes choose none.
        if (row.firstRc == 0) EXPECT_EQ(track, row.firstTrack);
        track = kNone;
        EXPECT_EQ(rec.ctx.selectNextTrack(&track), row.secondRc);
        if (row.secondRc == 0) EXPECT_EQ(track, row.secondTrack);
    }
}

TEST_F(Mp4Codes, CapacityEndsTheFile) {
    // Configuration frames take no sample slot but are where a file may end early. With 240 slots,
    // 225 samples are in when the tenth configuration frame comes; 15 slots cannot hold the next
    // 25 pictures, so the file ends there. With 250 slots exactly 25 are left at that point, the
    // GOP is written, and the next configuration frame ends the file at 250.
    const CapacityCase cases[] = {
        {"sample after the last slot", 250, false, 250},
        {"configuration frame with less than a GOP left", 240, true, 225},
        {"configuration frame with exactly a GOP left", 250, true, 250},
    };
    for (const CapacityCase& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec(c.capacity);
        rec.setInput(c.configFrames ? withConfigFrames(*input_) : *input_);
        rec.begin(kCodecH264, -1);
        EXPECT_EQ(rec.run(), MP4MuxContext::kCapacityFull);
        EXPECT_EQ(rec.ctx.sampleCount(0), c.written);
        // The refused frame stays at the head for the next file.
        ESBufferFrameHeader h;
        ASSERT_EQ(rec.videoQueue().frontHeader(&h), 0);
        // With configuration frames the one refused is of type 1, otherwise it is the next
        // picture, type 0. Since it is still queued, the next file can begin with it and no input
        // is lost.
        EXPECT_EQ(static_cast<int32_t>(h.frameType()), c.configFrames ? 1 : 0);
    }
}

// The time a recording has reached, which its progress shows, goes on over
// its files: each new file starts at its own zero (a first time over 10 s
// is taken away), but the reached time continues from where the last file
// ended, a jump at the split taken away as inside a file.
TEST_F(Mp4Codes, ReachedTimeGoesOnOverTheFiles) {
    const struct {
        const char* name;
        int32_t capacity;
        int copies;            // of the 12 s input, one after the other
        int64_t jumpTicks;     // added to every picture from the first split on
        int files;
        int64_t reachedMs;     // at the end
        int64_t lastFileStart; // the last file's first time, 90 kHz
    } rows[] = {
        {"one split past the jump rule", 275, 1, 0, 2, 11960, 0},
        {"two splits", 275, 2, 0, 3, 23960, 0},
        {"a jump of 60 s at the split", 275, 1, 60 * 90000, 2, 11920, 0},
        {"splits before 10 s", 100, 1, 0, 3, 11960, 200 * 3600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Input in;
        for (int copy = 0; copy < row.copies; ++copy) {
            // Each copy is moved on by the length of the input, 300 pictures of 3600 ticks, so the
            // joined stream has no step between the copies.
            for (InputFrame f : input_->video) {
                f.pts += copy * 300 * 3600;
                f.dts += copy * 300 * 3600;
                in.video.push_back(f);
            }
        }
        // The capacities are multiples of 25, so each split falls on a key frame and the next file
        // can start with it. The jump is added from the first picture of the second file to the
        // end, which leaves one discontinuity and no more.
        for (size_t i = static_cast<size_t>(row.capacity); i < in.video.size(); ++i) {
            in.video[i].pts += row.jumpTicks;
            in.video[i].dts += row.jumpTicks;
        }
        Recorder rec(row.capacity);
        rec.setInput(in);
        rec.begin(kCodecH264, -1);
        int files = 1;
        int64_t reached = -1;
        for (int guard = 0; guard < 100000 && !rec.inputDone(); ++guard) {
            const int32_t rc = rec.step();
            const int64_t now = rec.ctx.currentDuration();
            // The reached time may stand still but must not go back, and that includes the first
            // step after a new file has been started.
            ASSERT_GE(now, reached);
            reached = now;
            if (rc == MP4MuxContext::kCapacityFull) {
                // The context is reset before begin writes the next header. The stored bytes are
                // cleared in between, because the offsets of the new file count from zero again.
                rec.ctx.resetForNewFile();
                rec.stored.clear();
                rec.begin(kCodecH264, -1);
                ++files;
            }
        }
        EXPECT_EQ(files, row.files);
        EXPECT_EQ(reached, row.reachedMs);
        ASSERT_NE(rec.ctx.sampleAt(0, 0), nullptr);
        EXPECT_EQ(rec.ctx.sampleAt(0, 0)->pts, row.lastFileStart);
    }
}

// Samples far apart: a track's duration in its movie box, counted in 32 bits
// of its time scale, would wrap long before the sample capacity is used up,
// so the file ends first and each file's durations are those of its samples.
TEST(Mp4Durations, AFileEndsBeforeItsTrackDurationWraps) {
    // Four bytes or a tiny picture per sample are enough here: durations come from the time
    // stamps, not from the amount of data, so a few thousand widely spaced samples reach the
    // 32-bit limit.
    const struct {
        const char* name;
        bool video;
        int32_t clock;  // the input clock, the time scale too
        int64_t step;   // between two samples, in the input clock
        bool capped;    // deltas over 2 s repeat the one before
    } rows[] = {
        {"pictures 2 s apart, deltas capped at 2 s", true, 90000, 2 * 90000, true},
        {"pictures 9 s apart", true, 90000, 9 * 90000, false},
        {"96 kHz sound 9 s apart", false, 96000, 9 * 96000, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int32_t track = row.video ? 0 : 1;
        // The count passes the wrap point by about 40 samples. Pictures 9 s apart step by 810000
        // ticks; 2^32 / 810000 is 5302, so 5342 are made, enough to force one split and far too
        // few for a second.
        const int64_t frames = (int64_t(1) << 32) / row.step + 40;
        Input in;
        in.videoClock = in.audioClock = row.clock;
        for (int64_t i = 0; i < frames; ++i) {
            InputFrame f;
            f.pts = i * row.step;
            f.key = !row.video || i % 25 == 0;
            if (row.video) {
                // The explicit length keeps the leading zero bytes. 0x65 is an IDR slice and 0x41
                // a slice of another picture. They are too short to decode, which does not matter
                // because only the boxes are read.
                f.data = f.key ? std::string("\0\0\0\x01\x65\x88\x84", 7) : std::string("\0\0\0\x01\x41\x9a\x02", 7);
                in.video.push_back(f);
            } else {
                f.data = std::string(4, static_cast<char>(i));
                in.audio.push_back(f);
            }
        }
        const int32_t videoCodec = row.video ? kCodecH264 : -1;
        const int32_t audioCodec = row.video ? -1 : kCodecPcmS16Le;
        // The sample capacity lies above the number of frames, so a kCapacityFull from this
        // recorder cannot come from running out of slots.
        Recorder rec(static_cast<int32_t>(frames) + 100);
        // Steps of 9 s would be taken as gaps and replaced by the previous delta, so the cap is
        // switched off for those rows. The 2 s row sits exactly on the limit and passes with the
        // cap in force.
        if (!row.capped) rec.ctx.setDurationCap(false, 0);
        if (!row.video) rec.ctx.setAudioFormat(row.clock, 2);
        rec.setInput(in);
        rec.begin(videoCodec, audioCodec);
        int64_t written = 0;
        int files = 0;
        // Set to this value so that the loop is entered; from then on it holds the result of the
        // latest run.
        int32_t rc = MP4MuxContext::kCapacityFull;
        for (int file = 0; file < 3 && rc == MP4MuxContext::kCapacityFull; ++file) {
            SCOPED_TRACE(file);
            rc = rec.run();
            const int64_t n = rec.ctx.sampleCount(track);
            ASSERT_GT(n, 0);
            if (row.video) {
                EXPECT_EQ(rec.ctx.sampleAt(track, 0)->key, 1);
            }
            ASSERT_TRUE(rec.fixUp());
            const std::string& bytes = rec.stored;
            const uint64_t ticks = static_cast<uint64_t>(n) * static_cast<uint64_t>(row.step);
            const uint64_t ms = ticks * 1000 / static_cast<uint64_t>(row.clock);
            EXPECT_LE(ticks, 0xFFFFFFFFu);
            if (file == 0) {
                // Together with the check above this pins the split from both sides: no wrap, yet
                // at most a minute of the range unused. For pictures 9 s apart only key picture
                // 5300 fits: 5300 * 810000 = 4293000000, which is 1967295 ticks below the limit.
                EXPECT_GT(ticks + 60 * static_cast<uint64_t>(row.clock), 0xFFFFFFFFu) << "more than a minute early";
            }
            const std::vector<Box> mdhd = findBoxes(bytes, "moov/trak/mdia/mdhd");
            const std::vector<Box> mvhd = findBoxes(bytes, "moov/mvhd");
            const std::vector<Box> tkhd = findBoxes(bytes, "moov/trak/tkhd");
            const std::vector<Box> elst = findBoxes(bytes, "moov/trak/edts/elst");
            ASSERT_EQ(mdhd.size(), 1u);
            ASSERT_EQ(mvhd.size(), 1u);
            ASSERT_EQ(tkhd.size(), 1u);
            ASSERT_EQ(elst.size(), 1u);
            // All offsets are those of version 0 boxes with 32-bit fields: time scale at 20 and
            // duration at 24 in mdhd and mvhd, duration at 28 in tkhd, segment duration at 16 in
            // elst. The track counts in its own clock, the other three in milliseconds, so the
            // values differ by design.
            EXPECT_EQ(be32(bytes, mdhd[0].at + 20), static_cast<uint32_t>(row.clock));
            EXPECT_EQ(be32(bytes, mdhd[0].at + 24), ticks);
            EXPECT_EQ(be32(bytes, mvhd[0].at + 24), ms);
            EXPECT_EQ(be32(bytes, tkhd[0].at + 28), ms);
            EXPECT_EQ(be32(bytes, elst[0].at + 16), ms);
            written += n;
            ++files;
            if (rc != MP4MuxContext::kCapacityFull) break;
            rec.ctx.resetForNewFile();
            rec.stored.clear();
            rec.begin(videoCodec, audioCodec);
        }
        EXPECT_EQ(rc, 0);
        // Split once, at a key picture, with nothing lost.
        EXPECT_EQ(files, 2);
        EXPECT_EQ(written, frames);
    }
}

// Sound read far ahead of the first picture, as from a file whose pictures
// go through an encoder: the producer stops while its queue holds 118
// frames, as the demultiplexers do, and the key picture, timed at one of the
// early sound frames, comes after all of them. With the hold the producer
// is never held back, and the sound from the picture's time on is written,
// up to the hold's bound; without it the producer waits for the picture.
TEST_F(Mp4Codes, SoundReadAheadOfTheFirstPictureIsHeldFromThatPicturesTime) {
    constexpr int kProducerLimit = 118;
    constexpr int64_t kStep = 160;  // 20 ms of 8 kHz G.711
    constexpr int64_t kStart = 8000;
    const struct {
        const char* name;
        bool hold;
        int frames;     // sound frames the producer has
        int pictureAt;  // the sound frame whose time the picture has
        int queued;     // sound frames the producer queued before the picture
        int held;       // frames in the hold when the picture comes
        int deepest;    // the most frames the producer found queued
        int firstKept;  // the first sound frame written
    } rows[] = {
        {"queue", false, 400, 100, kProducerLimit, 0, kProducerLimit, 100},
        {"hold", true, 400, 100, 400, 400, 1, 100},
        {"full hold", true, 1500, 100, 1500, mux::AudioHold::kFrames, 1, 1500 - mux::AudioHold::kFrames},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Recorder rec(20000, 4 << 20, 128);
        rec.ctx.setAudioHold(row.hold);
        Input clocks;
        clocks.audioClock = 8000;
        rec.setInput(clocks);
        rec.begin(kCodecH264, kCodecG711A);
        int deepest = 0;
        int i = 0;
        // The writer may drop a frame or take one into its hold before it
        // has nothing to do.
        auto settle = [&] {
            int32_t r = rec.step();
            for (int n = 0; n < 10000 && r != MP4MuxContext::kNoFrame; ++n) {
                if (r != MP4MuxContext::kCallAgain && r != MP4MuxContext::kAudioWritten &&
                    r != MP4MuxContext::kVideoWritten && r != MP4MuxContext::kDropped)
                    return r;
                r = rec.step();
            }
            return r;
        };
        auto produce = [&] {
            // Mirrors a producer that looks at the queue before each push. Returning false leaves
            // i alone, so the same frame is offered again on the next try.
            if (rec.audioQueue().size() >= kProducerLimit) return false;
            InputFrame f;
            f.pts = kStart + i * kStep;
            // The number makes each frame recognisable in the output, and the run of Z marks where
            // the readable part ends when the stored bytes are compared.
            f.data = "frame " + std::to_string(i) + std::string(150, 'Z');
            pushFrame(rec.audioQueue(), f);
            ++i;
            deepest = std::max(deepest, rec.audioQueue().size());
            return true;
        };
        // A producer held back for good ends the loop.
        for (int tries = 0; i < row.frames && tries < 4 * row.frames; ++tries) {
            produce();
            ASSERT_EQ(settle(), MP4MuxContext::kNoFrame);
        }
        EXPECT_EQ(i, row.queued);
        EXPECT_EQ(deepest, row.deepest);
        EXPECT_EQ(rec.ctx.heldAudioFrames(), row.held);
        EXPECT_EQ(rec.ctx.sampleCount(1), 0);
        InputFrame picture = input_->video.at(0);
        ASSERT_TRUE(picture.key);
        // Turns a time of the 8 kHz sound clock into the 90 kHz video clock. Sound frame 100 is at
        // 8000 + 100 * 160 = 24000, that is 3 s, so the picture gets 270000.
        picture.pts = (kStart + row.pictureAt * kStep) * 90000 / 8000;
        picture.dts = -1;
        pushFrame(rec.videoQueue(), picture);
        ASSERT_EQ(settle(), MP4MuxContext::kNoFrame);
        while (i < row.frames) {
            ASSERT_TRUE(produce()) << "the producer was held back after the picture";
            ASSERT_EQ(settle(), MP4MuxContext::kNoFrame);
        }
        EXPECT_EQ(rec.ctx.heldAudioFrames(), 0);
        EXPECT_EQ(rec.audioQueue().size(), 0);
        EXPECT_EQ(rec.ctx.sampleCount(0), 1);

        // Each sound frame once, in order, a frame's time apart, with its
        // own bytes.
        std::vector<std::string> want, got;
        for (int k = row.firstKept; k < row.frames; ++k) {
            // Times are taken relative to the first written frame, so whatever base the file uses
            // drops out. With frame 100 first, frame 101 reads as "160 frame 101". A lost, doubled
            // or misplaced frame changes the list.
            want.push_back(std::to_string((k - row.firstKept) * kStep) + " frame " + std::to_string(k));
        }
        const player::MP4SampleRecord* first = rec.ctx.sampleAt(1, 0);
        ASSERT_NE(first, nullptr);
        for (int n = 0; n < rec.ctx.sampleCount(1); ++n) {
            const player::MP4SampleRecord* r = rec.ctx.sampleAt(1, n);
            ASSERT_NE(r, nullptr);
            // Offset and size come from the sample record, so this also checks that the records
            // point at the right bytes after frames went through the hold.
            const std::string bytes = rec.stored.substr(r->fileOffset, r->size);
            got.push_back(std::to_string(r->pts - first->pts) + " " + bytes.substr(0, bytes.find('Z')));
        }
        EXPECT_EQ(got, want);
    }
}

TEST_F(Mp4Codes, CodecAnnouncementPendsUntilTheNextFile) {
    for (bool keepVideo : {false, true}) {
        SCOPED_TRACE(keepVideo);
        Recorder rec(1000);
        Input in;
        InputFrame announce;
        announce.type = 2;
        announce.announce = kCodecH265;
        // 30 pictures, the announcement of another codec, then 10 more pictures. The run must stop
        // at the announcement with exactly the first 30 written.
        in.video.assign(input_->video.begin(), input_->video.begin() + 30);
        in.video.push_back(announce);
        in.video.insert(in.video.end(), input_->video.begin() + 30, input_->video.begin() + 40);
        rec.setInput(in);
        rec.begin(kCodecH264, -1);
        EXPECT_EQ(rec.run(), MP4MuxContext::kCodecChanged);
        EXPECT_EQ(rec.ctx.sampleCount(0), 30);
        EXPECT_EQ(rec.ctx.pendingVideoCodec(), kCodecH265);
        EXPECT_EQ(rec.ctx.videoCodec(), kCodecH264);
        rec.ctx.resetForNewFile();
        // The pending codec takes effect only here, after the reset, so the finished file still
        // described its samples with the old one. When the output keeps its own codec the
        // announcement is dropped, and in both cases nothing stays pending.
        rec.ctx.applyPendingCodecs(keepVideo, false);
        EXPECT_EQ(rec.ctx.videoCodec(), keepVideo ? kCodecH264 : kCodecH265);
        EXPECT_EQ(rec.ctx.pendingVideoCodec(), -1);
    }
    // Before any sample the announced codec is taken at once.
    Recorder rec(1000);
    Input in;
    InputFrame announce;
    announce.type = 2;
    announce.announce = kCodecH264;
    in.video.push_back(announce);
    rec.setInput(in);
    rec.begin(kCodecH265, -1, false);
    rec.ctx.setInputQueues(&rec.videoQueue(), nullptr);
    // The announcement is used up without writing anything, so the step reports that it should be
    // called again, and the codec given to begin has already been replaced.
    EXPECT_EQ(rec.step(), MP4MuxContext::kCallAgain);
    EXPECT_EQ(rec.ctx.videoCodec(), kCodecH264);
}

// Sound after a cloud clip's audio changes: the new codec is named on the
// audio description that carries its rate and channels, and each file must
// declare the rate of its own sound, whatever the file before it held.
TEST_F(Mp4Codes, AudioDescriptionOfANewCodecGivesTheNextFileItsRate) {
    struct Piece {
        // Two codecs are needed per piece, since in the kept row the incoming sound is mu-law
        // while the file goes on declaring A-law. That row checks the declaration only, not the
        // decoded sound.
        int32_t codec;         // of the sound and its description
        int32_t rate;          // of the sound and its description
        int32_t declaredCodec; // what the file is to say
        const char* probedCodec;
    };
    const struct {
        const char* name;
        std::vector<Piece> pieces;
        bool keepAudio;  // the output's audio codec is its own (re-encoded)
    } rows[] = {
        {"A-law, then mu-law at 8 kHz",
         {{kCodecG711A, 8000, kCodecG711A, "pcm_alaw"}, {kCodecG711U, 8000, kCodecG711U, "pcm_mulaw"}},
         false},
        {"AAC 16 kHz, A-law, AAC 16 kHz again",
         {{kCodecAac, 16000, kCodecAac, "aac"},
          {kCodecG711A, 8000, kCodecG711A, "pcm_alaw"},
          {kCodecAac, 16000, kCodecAac, "aac"}},
         false},
        {"A-law kept over mu-law",
         {{kCodecG711A, 8000, kCodecG711A, "pcm_alaw"}, {kCodecG711U, 8000, kCodecG711A, "pcm_alaw"}},
         true},
    };
    constexpr size_t kFramesPerPiece = 10;
    TempDir dir;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Input in;
        int64_t base = 0;
        for (const Piece& piece : row.pieces) {
            std::vector<InputFrame> sound;
            if (piece.codec == kCodecAac) {
                const std::string ts = dir.file("aac.ts");
                const CommandResult made =
                    ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=" + std::to_string(piece.rate) + ":d=1", "-ac", "1",
                            "-c:a", "aac", "-f", "mpegts", ts});
                ASSERT_EQ(made.exitCode, 0) << made.err;
                sound = loadInput(ts, false, true).audio;
            } else {
                const bool alaw = piece.codec == kCodecG711A;
                const std::string raw = rawAudio(dir.path(), alaw ? "alaw" : "mulaw", alaw ? "pcm_alaw" : "pcm_mulaw",
                                                 piece.rate, 1);
                sound = cutAudio(raw, 1024, 1024, piece.rate);
            }
            ASSERT_GE(sound.size(), kFramesPerPiece);
            // Cut to ten frames so that each file's sample count is known beforehand.
            sound.resize(kFramesPerPiece);
            // The description comes first, naming the codec, as the cloud
            // parser hands it over.
            demux::CSAudioInfo info;
            info.codec = piece.codec;
            info.sampleRate = piece.rate;
            info.channels = 1;
            info.bits = piece.codec == kCodecAac ? 16 : 8;
            InputFrame description;
            description.type = 1;
            description.announce = piece.codec;
            description.pts = base;
            // The description travels as the raw bytes of the struct in the frame's data, in the
            // memory layout the reader expects. The rate in it is what the next file has to
            // declare.
            description.data.assign(reinterpret_cast<const char*>(&info), sizeof info);
            in.audio.push_back(description);
            // The frame length is measured from the sound itself, so the loop works for AAC and
            // G.711 alike. Each piece is moved to begin at base, and base then moves one frame
            // past the last, which keeps the times running on without a gap.
            const int64_t step = sound[1].pts - sound[0].pts;
            for (InputFrame f : sound) {
                f.pts += base - sound[0].pts;
                in.audio.push_back(f);
            }
            base = in.audio.back().pts + step;
        }
        Recorder rec;
        rec.setInput(in);
        rec.begin(-1, row.pieces[0].codec);
        for (size_t k = 0; k < row.pieces.size(); ++k) {
            SCOPED_TRACE(k);
            const Piece& piece = row.pieces[k];
            const bool last = k + 1 == row.pieces.size();
            // A description naming a new codec ends the file before any sound of the next piece,
            // so each run but the last stops with kCodecChanged and holds exactly one piece.
            EXPECT_EQ(rec.run(), last ? 0 : MP4MuxContext::kCodecChanged);
            EXPECT_EQ(rec.ctx.audioCodec(), piece.declaredCodec);
            EXPECT_EQ(rec.ctx.sampleCount(1), static_cast<int32_t>(kFramesPerPiece));
            ASSERT_TRUE(rec.fixUp());
            const std::string out = dir.file("out" + std::to_string(k) + ".mp4");
            ASSERT_TRUE(writeWholeFile(out, rec.stored));
            EXPECT_EQ(probeValue(out, "a:0", "stream=codec_name"), piece.probedCodec);
            EXPECT_EQ(probeValue(out, "a:0", "stream=sample_rate"), std::to_string(piece.rate));
            EXPECT_EQ(probeValue(out, "a:0", "stream=channels"), "1");
            if (last) break;
            rec.ctx.resetForNewFile();
            // The pending codec must be applied before begin, because begin is given the context's
            // codec as it stands. Leaving the step out would write the new sound under the old
            // declaration.
            rec.ctx.applyPendingCodecs(false, row.keepAudio);
            rec.ctx.clearParameterSets();
            rec.stored.clear();
            rec.begin(-1, rec.ctx.audioCodec());
        }
    }
}

TEST_F(Mp4Codes, ChangedParameterSetIsLoggedAndRefused) {
    Input in;
    in.video.assign(input_->video.begin(), input_->video.begin() + 25);
    InputFrame changed = input_->video[25];
    ASSERT_TRUE(changed.key);
    // The PPS of the next key frame with its last byte altered.
    std::string rebuilt;
    for (std::string nal : nalUnits(changed.data)) {
        // Only the PPS is touched. All other units are joined again in their order, so the SPS
        // still matches and the log line has to name the PPS.
        if ((static_cast<uint8_t>(nal[nal.find('\x01') + 1]) & 0x1F) == 8) nal.back() ^= 0x40;
        rebuilt += nal;
    }
    changed.data = rebuilt;
    in.video.push_back(changed);
    Recorder rec(1000);
    rec.setInput(in);
    rec.begin(kCodecH264, -1);
    // Capturing starts before the run, as the message is written while the changed frame is being
    // refused.
    LogCapture log;
    EXPECT_EQ(rec.run(), MP4MuxContext::kParameterSetChanged);
    char expected[64];
    snprintf(expected, sizeof expected, "[%p] h264 pps changed", static_cast<void*>(&rec.ctx));
    EXPECT_NE(log.take().find(expected), std::string::npos) << expected;
    EXPECT_EQ(rec.ctx.sampleCount(0), 25);
    // Nothing of the refused frame reached the file.
    EXPECT_EQ(rec.stored.size(), rec.ctx.fileOffset());
}

TEST_F(Mp4Codes, SizeLimitSplitsAtConfigurationOrKeyFrames) {
    for (bool configFrames : {true, false}) {
        SCOPED_TRACE(configFrames);
        Recorder rec(1000);
        rec.ctx.setFileSizeLimit(60000);
        rec.setInput(configFrames ? withConfigFrames(*input_) : *input_);
        rec.begin(kCodecH264, -1);
        EXPECT_EQ(rec.run(), MP4MuxContext::kSizeLimitReached);
        // The limit is a threshold, not a ceiling. Writing goes on past 60000 bytes until the next
        // configuration or key frame, so a file can exceed it by the rest of a GOP. The sample
        // count being a multiple of 25 shows that no GOP was cut.
        EXPECT_GE(rec.ctx.fileOffset(), 60000u);
        EXPECT_EQ(rec.ctx.sampleCount(0) % 25, 0);
        ESBufferFrameHeader h;
        ASSERT_EQ(rec.videoQueue().frontHeader(&h), 0);
        // True for both inputs: a configuration frame made by withConfigFrames keeps the key flag
        // of the picture it was copied from.
        EXPECT_TRUE(h.isI());
    }
}

TEST(Mp4Ring, LargeNalUnitIsWrittenInPiecesAsOneSample) {
    // A ring of 64 KB against a NAL unit of 200 KB. The unit can only pass in parts, with the ring
    // emptied between the steps.
    Recorder rec(100, 64 * 1024);
    std::string nal = std::string("\x00\x00\x00\x01\x65", 5) + std::string(200 * 1024, '\x11');
    Input in;
    InputFrame f;
    f.data = nal;
    f.key = true;
    in.video.push_back(f);
    rec.setInput(in);
    rec.begin(kCodecH264, -1);
    // begin has already put out the file header, so its size is where the first sample starts.
    const size_t header = rec.stored.size();
    int pieces = 0;
    int32_t rc;
    while ((rc = rec.step()) == MP4MuxContext::kRingFull) ++pieces;
    EXPECT_EQ(rc, MP4MuxContext::kVideoWritten);
    // 204805 bytes over a ring of 65536 come to a little more than three fillings, so at least
    // three steps must report a full ring before the last one finishes the sample.
    EXPECT_GE(pieces, 3);
    EXPECT_EQ(rec.ctx.sampleCount(0), 1);
    // The four-byte start code is replaced by a length of the same size: 204805 - 4 = 204801. It
    // counts the whole unit and appears once, at the front, not once for each piece.
    const uint32_t length = static_cast<uint32_t>(nal.size() - 4);
    EXPECT_EQ(rec.ctx.sampleAt(0, 0)->size, 4 + length);
    ASSERT_EQ(rec.stored.size(), header + 4 + length);
    EXPECT_EQ(be32(rec.stored, header), length);
    EXPECT_TRUE(rec.stored.compare(header + 4, length, nal, 4, length) == 0);
}

TEST(Mp4Slices, FrameWithMoreNalUnitsThanTheTableDecodes) {
    TempDir dir;
    const std::string ts = dir.file("slices.ts");
    ASSERT_EQ(ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=0.2", "-c:v", "libx264", "-g", "25", "-bf",
                      "0", "-x264-params", "log-level=error:slice-max-size=300", "-f", "mpegts", ts})
                  .exitCode,
              0);
    Recorder rec(1000, 16 << 20);
    av_log_set_level(AV_LOG_ERROR);
    rec.setInput(loadInput(ts, true, false));
    // Makes sure the input really exceeds the table. If the encoder produced fewer slices, the
    // test would pass without reaching the case it is meant for.
    ASSERT_GT(nalUnits(rec.input().video[0].data).size(), static_cast<size_t>(MP4MuxContext::kNalTableSize));
    const std::string out = dir.file("slices.mp4");
    record(rec, MP4OutputRoute::ByteRing, out, kCodecH264, -1);
    const std::vector<ProbedPacket> packets = probePackets(out, "v");
    ASSERT_EQ(packets.size(), rec.input().video.size());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(static_cast<size_t>(packets[i].size), lengthPrefixedSize(rec.input().video[i].data)) << i;
    // ffmpeg warns of its own slice limit for input and output alike; the
    // pictures are the check.
    EXPECT_EQ(framemd5(out, "v"), framemd5(ts, "v"));
}

}  // namespace

// ---------------------------------------------------------------------------
// The File route's writes, audio-only storing, ADTS with CRC, WAV framing.

namespace {

// A stdio stream over memory that counts the writes reaching it.
struct CountingFile {
    std::string data;
    off64_t pos = 0;
    std::vector<size_t> writes;

    // The stream keeps a pointer to this object as its cookie, so the object must stay in place
    // and outlive the stream. Writes land at the current position and enlarge the data when they
    // pass its end, which lets a later seek and write patch the mdat size in place.
    FILE* open() {
        cookie_io_functions_t io{};
        io.write = [](void* c, const char* buf, size_t n) -> ssize_t {
            auto* f = static_cast<CountingFile*>(c);
            if (static_cast<size_t>(f->pos) + n > f->data.size()) f->data.resize(static_cast<size_t>(f->pos) + n);
            std::memcpy(&f->data[static_cast<size_t>(f->pos)], buf, n);
            f->pos += static_cast<off64_t>(n);
            f->writes.push_back(n);
            return static_cast<ssize_t>(n);
        };
        io.seek = [](void* c, off64_t* off, int whence) -> int {
            auto* f = static_cast<CountingFile*>(c);
            const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : static_cast<off64_t>(f->data.size());
            // fopencookie expects the callback to leave the resulting absolute position in the
            // offset it was given. Without that stdio would lose track of where it stands.
            f->pos = base + *off;
            *off = f->pos;
            return 0;
        };
        FILE* file = fopencookie(this, "w+", io);
        // Without buffering each fwrite goes straight to the callback. A stdio buffer would merge
        // or split writes, and the counts would then say nothing about the context's own
        // behaviour.
        if (file) setvbuf(file, nullptr, _IONBF, 0);
        return file;
    }
};

TEST_F(Mp4Inputs, FileRouteWritesOncePerGop) {
    CountingFile counting;
    FILE* f = counting.open();
    ASSERT_NE(f, nullptr);
    Recorder rec;
    rec.ctx.setFile(f);
    ASSERT_TRUE(rec.ctx.startFileRecording(false, file("counted.mp4"), 0, 0));
    rec.setInput(loadInput(file("h264.ts"), true, true));
    size_t keys = 0;
    for (const auto& v : rec.input().video) keys += v.key ? 1 : 0;
    ASSERT_GE(keys, 3u);
    rec.begin(kCodecH264, kCodecAac);
    ASSERT_EQ(counting.writes.size(), 1u);  // the file header
    ASSERT_EQ(rec.run(), 0);
    // One write at each key frame after the first holds the GOP before it.
    EXPECT_EQ(counting.writes.size(), keys);
    ASSERT_TRUE(rec.ctx.flushPendingData());
    ASSERT_TRUE(rec.ctx.finishFile());
    fclose(f);
    // The last GOP, the movie box and the mdat size.
    EXPECT_EQ(counting.writes.size(), keys + 3);
    const std::string path = file("counted.mp4");
    ASSERT_TRUE(writeWholeFile(path, counting.data));
    EXPECT_EQ(probePackets(path, "v").size(), rec.input().video.size());
    ::unlink((path + "info.bin").c_str());
}

TEST_F(Mp4Inputs, AudioOnlyFileRouteStoresEveryMegabyte) {
    TempDir dir;
    const std::string raw = rawAudio(dir.path(), "s16le", "pcm_s16le", 48000, 2);  // 2 s, 384 000 bytes
    Input in;
    // Four copies of 384000 bytes make 1536000, or 375 frames of 4096 bytes, each 1024 stereo
    // samples of 16 bits. That passes one megabyte once and does not reach a second.
    in.audio = cutAudio(raw + raw + raw + raw, 4096, 1024, 48000);  // 1.5 MB
    CountingFile counting;
    FILE* f = counting.open();
    Recorder rec;
    rec.ctx.setFile(f);
    ASSERT_TRUE(rec.ctx.startFileRecording(false, dir.file("a.mp4"), 0, 0));
    rec.ctx.setAudioFormat(48000, 2);
    rec.setInput(in);
    rec.begin(-1, kCodecPcmS16Le);
    ASSERT_EQ(rec.run(), 0);
    // Stored once the memory buffer held a megabyte, with the samples committed.
    ASSERT_EQ(counting.writes.size(), 2u);
    EXPECT_EQ(counting.writes[1], 256u * 4096u);
    // The 44 bytes before the sound are ftyp with 28, the free box with 8 and the mdat header with
    // 8.
    EXPECT_EQ(rec.ctx.flushedSize(), 44u + 256u * 4096u);  // after a 28-byte ftyp
    EXPECT_EQ(rec.ctx.committedCount(1), 256);
    ASSERT_TRUE(rec.ctx.flushPendingData());
    ASSERT_TRUE(rec.ctx.finishFile());
    fclose(f);
    const std::string path = dir.file("a.mp4");
    ASSERT_TRUE(writeWholeFile(path, counting.data));
    const CommandResult back = runCommand({"ffmpeg", "-v", "error", "-i", path, "-c:a", "pcm_s16le", "-f", "s16le", "-"});
    EXPECT_TRUE(back.out == raw + raw + raw + raw);
}

TEST_F(Mp4Inputs, AdtsFramesWithCrcLoseTheirWholeHeader) {
    Input in = loadInput(file("h264.ts"), false, true);
    std::vector<size_t> payloads;
    for (auto& f : in.audio) {
        // Protection on: two CRC bytes after the 7 header bytes.
        std::string& d = f.data;
        // The lowest bit of the second byte is set when no CRC follows. The input must start out
        // that way, as the code below adds one.
        ASSERT_EQ(static_cast<uint8_t>(d[1]) & 1, 1);
        const size_t length = d.size() + 2;
        d[1] = static_cast<char>(d[1] & ~1);
        // The 13-bit frame length counts header and payload, so it grows by the two added bytes.
        // It is spread over three bytes: two bits in the fourth, eight in the fifth, three at the
        // top of the sixth. A length of 300 gives 0, 37 and 4 << 5 = 0x80. The other bits of those
        // bytes are kept.
        d[3] = static_cast<char>((d[3] & ~0x03) | ((length >> 11) & 0x03));
        d[4] = static_cast<char>((length >> 3) & 0xFF);
        d[5] = static_cast<char>((d[5] & 0x1F) | ((length & 7) << 5));
        d.insert(7, "\xAB\xCD", 2);
        // The header is now 7 + 2 = 9 bytes. A writer that took off only 7 would leave packets two
        // bytes too long, and the comparison of decoded sound would fail too.
        payloads.push_back(d.size() - 9);
    }
    Recorder rec;
    rec.setInput(in);
    const std::string out = file("crc.mp4");
    record(rec, MP4OutputRoute::ByteRing, out, -1, kCodecAac);
    const std::vector<ProbedPacket> packets = probePackets(out, "a");
    ASSERT_EQ(packets.size(), payloads.size());
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(static_cast<size_t>(packets[i].size), payloads[i]) << i;
    EXPECT_EQ(framemd5(out, "a"), framemd5(file("h264.ts"), "a"));
}

TEST_F(Mp4Inputs, WavFramedAudioTakesTheCodecOfItsHeader) {
    TempDir dir;
    const std::string raw = rawAudio(dir.path(), "s16le", "pcm_s16le", 16000, 1);
    Input in;
    in.audio = cutAudio(raw, 2048, 1024, 16000);
    for (auto& f : in.audio) {
        // Each frame gets a complete 44-byte WAV header: format 1 for PCM, one channel, 0x3E80 =
        // 16000 Hz, 0x7D00 = 32000 bytes per second, blocks of 2 bytes and 16 bits. Both size
        // fields are zero, so the length of the sound has to come from the frame itself.
        std::string h = "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0", 8) +
                        std::string("\x80\x3E\0\0\0\x7D\0\0\x02\0\x10\0", 12) + "data" + std::string(4, '\0');
        ASSERT_EQ(h.size(), 44u);
        f.data = h + f.data;
    }
    Recorder rec;
    rec.setInput(in);
    const std::string out = dir.file("wav.mp4");
    // The codec passed in names only the framing. No setAudioFormat call is made, so the sample
    // format and the rate the file declares must come from the headers.
    record(rec, MP4OutputRoute::ByteRing, out, -1, kCodecWavFramed);
    EXPECT_EQ(mediainfo(out, "Audio;%CodecID%"), "sowt");
    EXPECT_EQ(probeValue(out, "a", "stream=sample_rate"), "16000");
    const CommandResult back = runCommand({"ffmpeg", "-v", "error", "-i", out, "-c:a", "pcm_s16le", "-f", "s16le", "-"});
    // Equal to the raw input only if the header was taken off every frame; a single one left in
    // would show up as extra samples.
    EXPECT_TRUE(back.out == raw);
}

}  // namespace
