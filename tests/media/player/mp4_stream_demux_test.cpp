/*
 * Writes small MP4 and MOV files with ffmpeg, plays their bytes through MP4StreamDemux in pieces
 * by way of a DemuxHarness, and judges the frames that reach the harness. The first tests take
 * ffprobe and ffmpeg as the reference: packets are compared after scaling to movie units, payloads
 * byte by byte or through the MD5 of decoded pictures. The later ones compare the demuxer with
 * itself across piece sizes and resets, or check seeks, absent queues, cut files and altered
 * bytes. They build a file, play it, then look at the result, the last report and the collected
 * frames.
 */
#include "media/player/mp4_stream_demux.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/player/demux_harness.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::DemuxHarness;
using halvo::test::QueuedFrame;
using kmedia::demux::MP4Track;
using kmedia::player::Demux;
using kmedia::player::MP4StreamDemux;

// Times stay in the track's own units here; toMovie() has to convert them before they can be
// compared with a frame header.
struct Packet {
    int64_t pts, dts;
    bool key;
};

// ffprobe's packets of one stream, edit lists ignored, in track units.
std::vector<Packet> probePackets(const std::string& path, const std::string& stream) {
    // The edit list is left out because toMovie() adds the empty edit itself; if ffprobe applied
    // it as well, the shift would be counted twice.
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams",
                                            stream, "-show_entries", "packet=pts,dts,flags", "-of", "csv=p=0", path});
    std::vector<Packet> out;
    for (const std::string& line : halvo::test::outputLines(r.out)) {
        // A line without a comma gives npos, and npos + 1 wraps to 0, so the second search is
        // still well defined and fails too. Such lines are dropped below.
        const size_t a = line.find(',');
        const size_t b = line.find(',', a + 1);
        if (a == std::string::npos || b == std::string::npos) continue;
        // For example "1024,512,K__" becomes pts 1024, dts 512, key true. The search for K starts
        // at the second comma, so only the flags column is looked at.
        out.push_back({std::stoll(line.substr(0, a)), std::stoll(line.substr(a + 1, b - a - 1)),
                       line.find('K', b) != std::string::npos});
    }
    return out;
}

// The MD5 column of `ffmpeg -f framemd5` over the given input arguments.
std::vector<std::string> frameMd5s(std::vector<std::string> input) {
    // With -nostdin ffmpeg does not read the test's own standard input.
    std::vector<std::string> args = {"ffmpeg", "-v", "error", "-nostdin"};
    args.insert(args.end(), input.begin(), input.end());
    args.insert(args.end(), {"-f", "framemd5", "-"});
    const auto r = halvo::test::runCommand(args);
    std::vector<std::string> md5s;
    for (const std::string& line : halvo::test::outputLines(r.out)) {
        // The framemd5 output opens with header lines that start with '#'; they describe the
        // stream and hold no frame.
        if (line.empty() || line[0] == '#') continue;
        // Only the hash is kept, not the timestamps beside it: a raw elementary stream has lost
        // the container's times, so whole lines could not match.
        md5s.push_back(line.substr(line.rfind(',') + 1));
    }
    return md5s;
}

// Keeps the frames of type 0, the ones that stand for packets of the file. The pointers lead into
// the vector passed in, so it must outlive the result and must not be cleared or grown meanwhile.
std::vector<const QueuedFrame*> media(const std::vector<QueuedFrame>& frames) {
    std::vector<const QueuedFrame*> out;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == 0) out.push_back(&f);
    }
    return out;
}

// Joins payloads in queue order. Type 2, the frame that announces the codec, is always left out;
// mediaOnly also drops the parameter sets, which a raw H.264 or H.265 stream needs in order to
// decode.
std::string allBytes(const std::vector<QueuedFrame>& frames, bool mediaOnly) {
    std::string s;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() != 2 && (!mediaOnly || f.header.frameType() == 0)) s += f.data;
    }
    return s;
}

// Scales first and adds the empty edit after, since that edit is already in movie units. The
// product is formed in 128 bits so that it cannot overflow, and the division drops the fraction:
// 1024 at a track scale of 44100 and a movie scale of 1000 is 23.2, so 23, and 523 after an empty
// edit of 500.
int64_t toMovie(int64_t value, const kmedia::demux::MP4Movie& movie, const MP4Track& t) {
    return static_cast<int64_t>(static_cast<__int128>(value) * movie.timeScale() / t.timeScale) + t.emptyEditMovie;
}

// Compares one of our queues with ffprobe's packets of that track.
void expectPackets(const std::vector<QueuedFrame>& frames, const std::string& path, const std::string& stream,
                   const kmedia::demux::MP4Movie& movie, const MP4Track& t) {
    // Both lists are in file order, so they are matched by index, and the size check must come
    // first to keep that index in range. A failed ASSERT leaves only this helper; the calling test
    // goes on.
    const std::vector<Packet> packets = probePackets(path, stream);
    const auto ours = media(frames);
    ASSERT_EQ(ours.size(), packets.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ours[i]->header.pts, toMovie(packets[i].pts, movie, t));
        EXPECT_EQ(ours[i]->header.dts, toMovie(packets[i].dts, movie, t));
        EXPECT_EQ(ours[i]->header.isI(), packets[i].key);
    }
}

// These lavfi sources have no end of their own, so whoever uses them must add -t or ffmpeg would
// not stop.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25"};
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i", "sine=f=440:r=44100"};

// The order of the parts matters: ffmpeg applies an option to the next file named after it, so
// input options must stand before their -i and encoder options after the last input.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Rewrites the movie header of a fast-start file into version 1 (64-bit
// times), moving the media data and its chunk offsets by the 12 bytes added.
const char* kVersion1Mvhd = R"(import struct, sys
src, dst = sys.argv[1], sys.argv[2]
data = bytearray(open(src, 'rb').read())
def boxes(buf, at, end):
    while at + 8 <= end:
        size, kind = struct.unpack('>I4s', buf[at:at + 8])
        yield at, size, kind
        at += size
out = bytearray()
for at, size, kind in boxes(data, 0, len(data)):
    box = data[at:at + size]
    if kind == b'moov':
        body = bytearray()
        for cat, csize, ckind in boxes(box, 8, size):
            child = box[cat:cat + csize]
            if ckind == b'mvhd':
                v, ct, mt, ts, du = struct.unpack('>IIIII', child[8:28])
                child = child[:8] + struct.pack('>IQQIQ', 1 << 24, ct, mt, ts, du) + child[28:]
                child[0:4] = struct.pack('>I', len(child))
            body += child
        box = bytearray(struct.pack('>I4s', len(body) + 8, b'moov')) + body
        i = box.find(b'stco')
        while i >= 0:
            count = struct.unpack('>I', box[i + 8:i + 12])[0]
            for n in range(count):
                p = i + 12 + 4 * n
                box[p:p + 4] = struct.pack('>I', struct.unpack('>I', box[p:p + 4])[0] + 12)
            i = box.find(b'stco', i + 4)
    out += box
open(dst, 'wb').write(out)
)";

// One file to make and what must be read from it. The codec numbers are the demuxer's own ids: 100
// for H.264, 101 for H.265, 102 for MJPEG, 200 for AAC, 210 for A-law and 211 for mu-law.
struct Mp4Row {
    const char* name;
    // Holds everything but the output path, which the test appends last; empty for the row that
    // Python makes.
    std::vector<std::string> args;
    const char* extension;
    int32_t videoCodec;
    int32_t audioCodec;
    const char* videoRaw;  // ffmpeg's demuxer for our video bytes; null: no video check
    bool python;           // made by rewriting the fast-start row
};

// The fast-start row has to come before the version-1 row, which is rewritten from its file.
std::vector<Mp4Row> mp4Rows() {
    const auto av = join({kVideo, kAudio, {"-t", "2"}});
    // A key frame at least every 12 frames gives the 50 pictures of two seconds several key
    // frames, so the key flags are tested beyond the first packet.
    const std::vector<std::string> x264 = {"-c:v", "libx264", "-x264-params", "log-level=error", "-g", "12"};
    const std::vector<std::string> x265 = {"-c:v", "libx265", "-x265-params", "log-level=error:keyint=12"};
    const std::vector<std::string> aac = {"-c:a", "aac"};
    // Rows without B-frames have equal decode and display order; those with them make pts and dts
    // differ. In the itsoffset row the option stands between the inputs and so delays the sound
    // alone. The five-track row repeats both inputs, and as the test compares with v:0 and a:0,
    // the demuxer must choose the first track of each kind.
    return {
        {"h264 aac movie last", join({av, x264, {"-bf", "0"}, aac}), "mp4", 100, 200, "h264", false},
        {"h264 aac fast start", join({av, x264, {"-bf", "0"}, aac, {"-movflags", "+faststart"}}), "mp4", 100, 200,
         "h264", false},
        {"h264 b-frames", join({av, x264, {"-bf", "3"}, aac}), "mp4", 100, 200, "h264", false},
        {"h265 hvc1", join({av, x265, {"-tag:v", "hvc1"}, aac}), "mp4", 101, 200, "hevc", false},
        {"h265 hev1", join({av, x265, {"-tag:v", "hev1"}, aac}), "mp4", 101, 200, "hevc", false},
        {"mjpeg", join({av, {"-c:v", "mjpeg", "-q:v", "5"}, aac}), "mp4", 102, 200, "mjpeg", false},
        {"mov alaw", join({av, x264, {"-c:a", "pcm_alaw", "-ar", "8000", "-ac", "1"}}), "mov", 100, 210, "h264",
         false},
        {"mov ulaw", join({av, x264, {"-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1"}}), "mov", 100, 211, "h264",
         false},
        {"itsoffset", join({kVideo, {"-itsoffset", "0.5"}, kAudio, {"-t", "2"}, x264, aac}), "mp4", 100, 200, "h264",
         false},
        {"five tracks",
         join({av, {"-map", "0:v", "-map", "1:a", "-map", "0:v", "-map", "1:a", "-map", "1:a"}, x264, aac}), "mp4",
         100, 200, "h264", false},
        {"version-1 movie header", {}, "mp4", 100, 200, "h264", true},
    };
}

// Each file comes out as ffprobe and ffmpeg read it: the same packets with
// the same timestamps and key flags, video that decodes to the same
// pictures, AAC byte for byte as ffmpeg's ADTS copy, G.711 unchanged.
TEST(MP4StreamDemuxTest, FilesReadAsFfmpegReadsThem) {
    halvo::test::TempDir dir;
    std::string fastStart;
    for (const Mp4Row& row : mp4Rows()) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + "." + row.extension);
        if (row.python) {
            // Under -c Python puts the two paths in sys.argv[1] and sys.argv[2]. Adding 12 to the
            // chunk offsets is right only because the source is a fast-start file, where the movie
            // box lies before the media data and pushes it back as it grows.
            const auto r = halvo::test::runCommand({"/usr/bin/python3", "-c", kVersion1Mvhd, fastStart, path});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        } else {
            auto args = row.args;
            args.push_back(path);
            const auto r = halvo::test::ffmpeg(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
        // The directory is shared by all rows, so this file is still there when the last row reads
        // it.
        if (std::string(row.name) == "h264 aac fast start") fastStart = path;
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(halvo::test::readWholeFile(path), 65536), Demux::kEnded);
        ASSERT_GE(h.reports.size(), 2u);
        EXPECT_EQ(h.reports.back(), "status -1 2 0");
        const auto& movie = demux.reader().movie();
        // The indices are signed and must be checked before the casts below, where a negative one
        // would turn into a huge size_t.
        ASSERT_GE(movie.videoTrack(), 0);
        ASSERT_GE(movie.audioTrack(), 0);
        const MP4Track& video = movie.tracks()[static_cast<size_t>(movie.videoTrack())];
        const MP4Track& audio = movie.tracks()[static_cast<size_t>(movie.audioTrack())];
        EXPECT_EQ(video.codec, row.videoCodec);
        EXPECT_EQ(audio.codec, row.audioCodec);
        expectPackets(h.videoFrames, path, "v:0", movie, video);
        expectPackets(h.audioFrames, path, "a:0", movie, audio);
        // The bounds are in movie units of a thousandth of a second. The encoder's 1024 priming
        // samples at 44100 Hz take about 23 of them, so an empty edit near 477 is expected.
        if (std::string(row.name) == "itsoffset") {
            // Half a second of offset, less the encoder's priming samples.
            EXPECT_GT(audio.emptyEditMovie, 450);
            EXPECT_LE(audio.emptyEditMovie, 500);
            EXPECT_GE(media(h.audioFrames).front()->header.pts, 450);
        }

        const std::string ours = dir.file("ours.es");
        // Parameter sets are included here, as the raw file has no container from which ffmpeg
        // could take them.
        ASSERT_TRUE(halvo::test::writeWholeFile(ours, allBytes(h.videoFrames, false)));
        const auto expected = frameMd5s({"-i", path, "-map", "0:v:0"});
        // Without this check two failed ffmpeg runs would give two empty lists, and those compare
        // equal.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(frameMd5s({"-f", row.videoRaw, "-i", ours}), expected);

        // ADTS repeats a header before each AAC frame, which the demuxer must build itself; the
        // G.711 formats are bare samples.
        const std::string anchorFormat = row.audioCodec == 200 ? "adts" : row.audioCodec == 210 ? "alaw" : "mulaw";
        const auto anchor = halvo::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:a:0",
                                                     "-c:a", "copy", "-f", anchorFormat, "-"});
        ASSERT_EQ(anchor.exitCode, 0) << anchor.err;
        // Compared inside EXPECT_TRUE so that a mismatch does not print both binary buffers.
        EXPECT_TRUE(allBytes(h.audioFrames, true) == anchor.out);
    }
}

// PCM sample entries as ffmpeg's MOV muxer writes them read back to their samples.
TEST(MP4StreamDemuxTest, MovPcmEntriesReadBackToTheirSamples) {
    halvo::test::TempDir dir;
    // Pairs ffmpeg's encoder name with its name for the same samples as a raw format, and with the
    // codec id and sample width the demuxer must report.
    struct Row {
        const char* codec;
        const char* raw;
        int32_t expected;
        int32_t bits;
    };
    const Row rows[] = {
        {"pcm_u8", "u8", kmedia::kCodecPcmU8, 8},         {"pcm_s16le", "s16le", kmedia::kCodecPcmS16Le, 16},
        {"pcm_s16be", "s16be", kmedia::kCodecPcmS16Be, 16}, {"pcm_s24le", "s24le", kmedia::kCodecPcmS24Le, 24},
        {"pcm_s32le", "s32le", kmedia::kCodecPcmS32Le, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        const std::string path = dir.file(std::string(row.codec) + ".mov");
        ASSERT_EQ(halvo::test::ffmpeg(join({kAudio, {"-t", "1.5", "-ac", "2", "-c:a", row.codec, path}})).exitCode, 0);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        // 8192 is no multiple of the 6 bytes that a stereo 24-bit sample frame takes, so pieces
        // also end inside a frame.
        ASSERT_EQ(h.play(halvo::test::readWholeFile(path), 8192), Demux::kEnded);
        // The line ends in codec, rate, channels and bits; the 16-bit rows end in "44100 2 16". It
        // is searched for among all reports, so its position is not fixed.
        const std::string described =
            "media 1 1 -1 " + std::to_string(row.expected) + " 44100 2 " + std::to_string(row.bits);
        EXPECT_NE(std::find(h.reports.begin(), h.reports.end(), described), h.reports.end());
        const auto anchor = halvo::test::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-c:a", "copy", "-f", row.raw, "-"});
        EXPECT_FALSE(anchor.out.empty());
        EXPECT_TRUE(allBytes(h.audioFrames, true) == anchor.out)
            << allBytes(h.audioFrames, true).size() << " vs " << anchor.out.size();
    }
}

// Keeps the directory together with the path because ffprobe opens the file again long after
// make() has returned.
struct Made {
    halvo::test::TempDir dir;
    std::string path;
    std::string bytes;
};

// Fills a Made through a pointer since the ASSERT macros need a function returning void. If ffmpeg
// fails, bytes stays empty and only make() is left, not the test that called it.
void make(Made* m, std::vector<std::string> args, const std::string& name) {
    m->path = m->dir.file(name);
    args.push_back(m->path);
    const auto r = halvo::test::ffmpeg(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    m->bytes = halvo::test::readWholeFile(m->path);
}

// Carries its own duration and codecs, so a caller adds at most a container flag. With -g 5 the 25
// pictures hold a key frame at least every five.
const std::vector<std::string> kSmallAv = {"-f",       "lavfi", "-i",          "testsrc2=s=176x144:r=25",
                                           "-f",       "lavfi", "-i",          "sine=r=16000",
                                           "-t",       "1",     "-c:v",        "libx264",
                                           "-x264-params", "log-level=error", "-g", "5",
                                           "-c:a",     "aac"};

// However the bytes are split, across box headers, tables or samples, the same frames must come
// out.
TEST(MP4StreamDemuxTest, EveryPieceSizeGivesTheSameQueues) {
    Made m;
    make(&m, kSmallAv, "small.mp4");
    std::vector<QueuedFrame> video, audio;
    // Doubles from 1 to 65536, which makes 17 runs, each with a fresh demuxer.
    for (size_t piece = 1; piece <= 65536; piece *= 2) {
        SCOPED_TRACE(piece);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(m.bytes, piece), Demux::kEnded);
        // The run fed one byte at a time splits everything that can be split, and it serves as the
        // reference for the others.
        if (piece == 1) {
            video = h.videoFrames;
            audio = h.audioFrames;
            ASSERT_FALSE(video.empty());
            continue;
        }
        ASSERT_EQ(h.videoFrames.size(), video.size());
        ASSERT_EQ(h.audioFrames.size(), audio.size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(h.videoFrames[i].data, video[i].data);
            EXPECT_EQ(h.videoFrames[i].header.pts, video[i].header.pts);
        }
        for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(h.audioFrames[i].data, audio[i].data);
    }
}

// A reset (the engine's flush) rewinds to the first samples: after it the
// file gives the same packets again, whether it was read to its end or cut
// short in the middle of a sample.
TEST(MP4StreamDemuxTest, ResetGivesTheSamePacketsAgain) {
    Made m;
    make(&m, join({kSmallAv, {"-movflags", "+faststart"}}), "reset.mp4");
    std::vector<QueuedFrame> video, audio;
    {
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(m.bytes, 4096), Demux::kEnded);
        // Copied out because the harness ends with this block.
        video = h.videoFrames;
        audio = h.audioFrames;
        ASSERT_GT(media(video).size(), 10u);
    }
    struct Row {
        const char* name;
        int64_t calls;  // process() calls before the reset; 0: read to the end first
        size_t piece;
    };
    // The rows reset in different states: with all samples delivered, with some delivered, and
    // early on, once seeking is possible.
    const Row rows[] = {{"after the end", 0, 4096}, {"midway", 40, 333}, {"after the movie box", 3, 65536}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        if (row.calls == 0) {
            ASSERT_EQ(h.play(m.bytes, row.piece), Demux::kEnded);
        }
        else h.play(m.bytes, row.piece, row.calls);
        ASSERT_TRUE(demux.canSeek());
        // Proves that the midway row really had delivered pictures before its reset. The row with
        // 3 calls may not have got that far, so nothing is asked of it.
        if (row.calls > 3) { EXPECT_FALSE(media(h.videoFrames).empty()); }
        demux.reset(0);
        // Both the queues and the harness's collected copies have to be emptied, or frames from
        // before the reset would be counted with the new ones.
        h.video->clear();
        h.audio->clear();
        h.videoFrames.clear();
        h.audioFrames.clear();
        ASSERT_EQ(h.play(m.bytes, row.piece), Demux::kEnded);
        // Only media frames are compared, so it stays open whether the codec announcement and
        // parameter sets are sent again.
        const auto want = media(video), got = media(h.videoFrames);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ(got[i]->data, want[i]->data) << i;
            EXPECT_EQ(got[i]->header.pts, want[i]->header.pts) << i;
            EXPECT_EQ(got[i]->header.dts, want[i]->header.dts) << i;
            EXPECT_EQ(got[i]->header.isI(), want[i]->header.isI()) << i;
        }
        EXPECT_EQ(allBytes(h.audioFrames, true), allBytes(audio, true));
        EXPECT_EQ(media(h.audioFrames).size(), media(audio).size());
    }
}

// Checks what the demuxer adds to the samples: an announcement, the parameter sets in front of the
// first key frame, and an ADTS header.
TEST(MP4StreamDemuxTest, KeyFramesCarryTheParameterSetsAndAacItsHeader) {
    Made m;
    make(&m, join({kVideo, kAudio, {"-t", "1", "-c:v", "libx264", "-x264-params", "log-level=error", "-c:a", "aac",
                                    "-ac", "2"}}),
         "sets.mp4");
    MP4StreamDemux demux;
    DemuxHarness h(&demux);
    ASSERT_EQ(h.play(m.bytes, 65536), Demux::kEnded);
    const auto& movie = demux.reader().movie();
    const MP4Track& video = movie.tracks()[static_cast<size_t>(movie.videoTrack())];
    // The four are the announcement, the SPS, the PPS and at least one picture.
    ASSERT_GE(h.videoFrames.size(), 4u);
    EXPECT_EQ(h.videoFrames[0].header.frameType(), 2u);
    EXPECT_EQ(h.videoFrames[0].header.extra32(), 100);
    // The length is given because a plain C string would end at the first zero byte.
    const std::string start("\0\0\0\1", 4);
    EXPECT_EQ(h.videoFrames[1].data, start + std::string(video.sps.begin(), video.sps.end()));
    EXPECT_EQ(h.videoFrames[2].data, start + std::string(video.pps.begin(), video.pps.end()));
    ASSERT_GE(h.audioFrames.size(), 2u);
    const std::string& adts = h.audioFrames[1].data;
    ASSERT_GE(adts.size(), 7u);
    // The ADTS length field counts the whole frame, its 7 header bytes included.
    const size_t length = adts.size();
    EXPECT_EQ(static_cast<uint8_t>(adts[0]), 0xFF);
    // Completes the 12-bit sync word and says MPEG-4 without a checksum, hence a header of 7 bytes
    // rather than 9.
    EXPECT_EQ(static_cast<uint8_t>(adts[1]), 0xF1);
    EXPECT_EQ(static_cast<uint8_t>(adts[2]), 0x50);  // LC, 44100 Hz
    // The 13-bit length is spread over three bytes, 2 + 8 + 3 bits. A frame of 300 bytes gives
    // 0x80 here, then 37 (0x25), then 4 << 5 | 0x1F = 0x9F. The 0x80 itself is the low part of the
    // channel count, 2.
    EXPECT_EQ(static_cast<uint8_t>(adts[3]), 0x80 | ((length >> 11) & 3));
    EXPECT_EQ(static_cast<uint8_t>(adts[4]), (length >> 3) & 0xFF);
    // The five ones here and the six in the next byte are the buffer fullness 0x7FF, which marks a
    // variable bit rate.
    EXPECT_EQ(static_cast<uint8_t>(adts[5]), ((length & 7) << 5) | 0x1F);
    EXPECT_EQ(static_cast<uint8_t>(adts[6]), 0xFC);
}

// With -g 17 at 25 pictures a second, key frames are at most 680 ms apart, so the seeks have
// several to choose from.
TEST(MP4StreamDemuxTest, SeekLandsOnTheKeyFrameAtOrBeforeTheTime) {
    Made m;
    make(&m, join({kVideo, kAudio, {"-t", "4", "-c:v", "libx264", "-x264-params", "log-level=error", "-g", "17",
                                    "-c:a", "aac", "-movflags", "+faststart"}}),
         "seek.mp4");
    const std::vector<Packet> packets = probePackets(m.path, "v:0");
    for (const int64_t ms : {0, 700, 1500, 2999, 3900}) {
        SCOPED_TRACE(ms);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        // Before the movie box has been read there is no sample table to search, so the seek must
        // refuse.
        EXPECT_EQ(demux.seekTo(ms), -1);
        // The loop below feeds nothing more, so this piece has to hold the whole movie box;
        // +faststart puts it near the front.
        h.feed(m.bytes.substr(0, 65536));
        while (!demux.canSeek()) ASSERT_NE(demux.process(), Demux::kFailed);
        const auto& movie = demux.reader().movie();
        const MP4Track& t = movie.tracks()[static_cast<size_t>(movie.videoTrack())];
        // Before the first key frame's time the seek lands on the first key frame.
        int64_t expected = -1;
        // The first test sets the fallback, the second moves on to each later key frame that is
        // not past the target, so the last match wins. With key frames at 80, 760 and 1440 and a
        // movie scale of 1000, a seek to 0 expects 80 and one to 1500 expects 1440.
        for (const Packet& p : packets) {
            if (p.key && expected < 0) expected = toMovie(p.pts, movie, t);
            if (p.key && toMovie(p.pts, movie, t) <= ms * movie.timeScale() / 1000) expected = toMovie(p.pts, movie, t);
        }
        const int64_t offset = demux.seekTo(ms);
        ASSERT_GE(offset, 0);
        h.videoFrames.clear();
        // seekTo() only returns a file offset; the harness must continue from there, or the
        // demuxer would be given bytes from the wrong place.
        h.moveTo(offset);
        ASSERT_EQ(h.play(m.bytes, 65536), Demux::kEnded);
        const auto frames = media(h.videoFrames);
        ASSERT_FALSE(frames.empty());
        EXPECT_TRUE(frames.front()->header.isI());
        EXPECT_EQ(frames.front()->header.pts, expected);
    }
}

// Without video the audio track is positioned: at the sample holding the time.
TEST(MP4StreamDemuxTest, SeekWithoutVideoUsesTheAudioTrack) {
    Made m;
    make(&m, join({kAudio, {"-t", "3", "-c:a", "aac", "-movflags", "+faststart"}}), "audio.m4a");
    MP4StreamDemux demux;
    DemuxHarness h(&demux);
    h.feed(m.bytes.substr(0, 65536));
    while (!demux.canSeek()) ASSERT_NE(demux.process(), Demux::kFailed);
    const int64_t offset = demux.seekTo(1500);
    // Strictly above zero, because a sample in the middle of the file cannot lie at its start.
    ASSERT_GT(offset, 0);
    h.moveTo(offset);
    ASSERT_EQ(h.play(m.bytes, 65536), Demux::kEnded);
    const auto frames = media(h.audioFrames);
    ASSERT_FALSE(frames.empty());
    const auto& movie = demux.reader().movie();
    const MP4Track& t = movie.tracks()[static_cast<size_t>(movie.audioTrack())];
    // An AAC frame is 1024 samples long; the 1 makes up for the fractions dropped in scaling. At
    // 44100 Hz and a movie scale of 1000 this is 23 + 1 = 24, so the first frame must lie above
    // 1476 and not above 1500.
    const int64_t frameMovie = 1024 * int64_t{movie.timeScale()} / t.timeScale + 1;
    const int64_t target = 1500 * int64_t{movie.timeScale()} / 1000;
    EXPECT_LE(frames.front()->header.pts, target);
    EXPECT_GT(frames.front()->header.pts, target - frameMovie);
    EXPECT_TRUE(h.videoFrames.empty());
}

// An output may take one kind only (A-law sound, JPEG pictures, one
// elementary stream): given one queue, the file plays to its end with
// every packet of that track and the other track passed over, wherever
// the movie box lies; given none, it cannot play.
TEST(MP4StreamDemuxTest, OneQueueReadsItsTrackToTheEnd) {
    // Both files hold the same streams and differ in where the movie box lies: after the media
    // data here, before it in the other.
    Made last;
    make(&last, kSmallAv, "one-last.mp4");
    Made fast;
    make(&fast, join({kSmallAv, {"-movflags", "+faststart"}}), "one-fast.mp4");
    struct Row {
        const char* name;
        const Made* file;
        bool video;
        bool audio;
        int result;
        const char* report;
    };
    const Row rows[] = {
        {"video only, movie box last", &last, true, false, Demux::kEnded, "status -1 2 0"},
        {"video only, fast start", &fast, true, false, Demux::kEnded, "status -1 2 0"},
        {"audio only, movie box last", &last, false, true, Demux::kEnded, "status -1 2 0"},
        {"audio only, fast start", &fast, false, true, Demux::kEnded, "status -1 2 0"},
        {"no queue", &fast, false, false, Demux::kFailed, "status -1 -1 -600815"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        // A null queue is how the harness offers no output of that kind, so it has to be set
        // before the first play().
        if (!row.video) h.video = nullptr;
        if (!row.audio) h.audio = nullptr;
        // The call limit bounds the run, so a demuxer waiting for room in an absent queue shows up
        // as a wrong result and not as a test that never returns.
        EXPECT_EQ(h.play(row.file->bytes, 4096, 1'000'000), row.result);
        ASSERT_FALSE(h.reports.empty());
        EXPECT_EQ(h.reports.back(), row.report);
        // The row without queues has no packets to compare.
        if (row.result != Demux::kEnded) continue;
        const auto& movie = demux.reader().movie();
        if (row.video) {
            expectPackets(h.videoFrames, row.file->path, "v:0", movie,
                          movie.tracks()[static_cast<size_t>(movie.videoTrack())]);
        } else {
            expectPackets(h.audioFrames, row.file->path, "a:0", movie,
                          movie.tracks()[static_cast<size_t>(movie.audioTrack())]);
        }
    }
}

// Short files: each ends or fails once, and none waits for ever.
TEST(MP4StreamDemuxTest, CutFilesEndOrFail) {
    Made last;
    make(&last, kSmallAv, "last.mp4");
    Made fast;
    make(&fast, join({kSmallAv, {"-movflags", "+faststart"}}), "fast.mp4");
    // Finds the box type, which follows the 4-byte size, so the box begins at moov - 4.
    const size_t moov = last.bytes.find("moov");
    ASSERT_NE(moov, std::string::npos);
    struct Row {
        const char* name;
        std::string bytes;
        int result;
        std::string report;
    };
    // A cut in the media data still ends normally since the movie box came first. Cutting at moov
    // - 4 removes that box entirely, while moov + 100 leaves 104 bytes of it. The last row
    // declares a size of 4 where the header alone takes 8, so stepping by that size would never
    // get past the header.
    const Row rows[] = {
        {"cut inside the media data", fast.bytes.substr(0, fast.bytes.size() * 6 / 10), Demux::kEnded, "status -1 2 0"},
        {"no movie box", last.bytes.substr(0, moov - 4), Demux::kFailed, "status -1 -1 -600815"},
        {"cut inside the movie box", last.bytes.substr(0, moov + 100), Demux::kFailed, "status -1 -1 -600815"},
        {"empty", "", Demux::kFailed, "status -1 -1 -600815"},
        {"box smaller than its header", std::string("\0\0\0\4ftyp", 8) + std::string(100, '\0'), Demux::kFailed,
         "status -1 -1 -600815"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        EXPECT_EQ(h.play(row.bytes, 4096, 1'000'000), row.result);
        ASSERT_FALSE(h.reports.empty());
        EXPECT_EQ(h.reports.back(), row.report);
    }
}

// Mutated files from a fixed seed: every run ends or fails, none hangs.
TEST(MP4StreamDemuxTest, MutatedFilesNeverHang) {
    Made m;
    make(&m, join({kSmallAv, {"-movflags", "+faststart"}}), "mutate.mp4");
    const uint32_t seed = halvo::test::testSeed();
    // Puts the seed into each failure message, so that a failing run can be repeated.
    SCOPED_TRACE(seed);
    const auto noise = halvo::test::randomBuffers(seed, 200, 64);
    for (size_t i = 0; i < noise.size(); ++i) {
        std::string bytes = m.bytes;
        const std::string& n = noise[i];
        // Three bytes of noise make one change: two for the position, one for the new value. 0x12
        // and 0x34 give 4660, and 4660 % 4096 = 564. The modulo keeps changes in the first 4 KiB,
        // where fast start places the boxes. The casts stop a negative char from spoiling the
        // position.
        for (size_t j = 0; j + 2 < n.size(); j += 3) {
            const size_t at = (static_cast<uint8_t>(n[j]) << 8 | static_cast<uint8_t>(n[j + 1])) % 4096;
            if (at < bytes.size()) bytes[at] = n[j + 2];
        }
        MP4StreamDemux demux;
        DemuxHarness h(&demux);
        const int r = h.play(bytes, 1500, 2'000'000);
        // Either result will do, since a change may hit a byte that does not matter or one that
        // makes the file unreadable.
        EXPECT_TRUE(r == Demux::kEnded || r == Demux::kFailed) << "case " << i;
    }
}

}  // namespace
