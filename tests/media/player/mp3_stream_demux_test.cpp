/*
 * Checks the MP3 stream demuxer against files that ffmpeg encodes on the spot, with ffprobe's
 * packet list as the reference. A table of encoder settings and tag layouts is turned into fixture
 * files, which a harness feeds to the demuxer in pieces while it collects the queued frames and
 * the reports. Frames are then compared with the packets by count, size, bytes and time stamp.
 * Further tests vary the piece size, seek to 60 seconds in longer files, and damage a file at
 * random places. The tests need ffmpeg with libmp3lame, ffprobe and, for the retagged rows,
 * Python.
 */
#include "media/player/mp3_stream_demux.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/media/codec/media_tools.h"
#include "tests/media/player/demux_harness.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/random_data.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::DemuxHarness;
using halvo::test::QueuedFrame;
using kmedia::player::Demux;
using kmedia::player::MP3StreamDemux;

// One packet as ffprobe sees it: its byte offset in the file and its length, both in bytes.
struct ProbedPacket {
    int64_t pos;
    int64_t size;
};

// Runs ffprobe and parses one packet per output line, in file order. The exit code is not looked
// at here, so a failed run shows up as a count mismatch in the callers.
std::vector<ProbedPacket> probePackets(const std::string& path) {
    const auto r = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "packet=size,pos", "-of", "csv=p=0", path});
    std::vector<ProbedPacket> out;
    for (const std::string& line : halvo::test::outputLines(r.out)) {
        // The size comes first and the offset after the comma: "417,1044" becomes pos 1044, size
        // 417. A line without a comma is skipped, since stoll throws on text that is not a number.
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        out.push_back({std::stoll(line.substr(comma + 1)), std::stoll(line.substr(0, comma))});
    }
    return out;
}

// Keeps the frames of type 0. The result points into the vector passed in, so that vector must
// outlive it and must not be changed or cleared meanwhile.
std::vector<const QueuedFrame*> media(const std::vector<QueuedFrame>& frames) {
    std::vector<const QueuedFrame*> out;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == 0) out.push_back(&f);
    }
    return out;
}

// Appends an APEv2 tag (header, one item, footer) before any ID3v1 tag, or
// puts an ID3v2.4 tag with an extended header in front.
const char* kRetag = R"(import struct, sys
src, dst, kind = sys.argv[1], sys.argv[2], sys.argv[3]
data = open(src, 'rb').read()
def synchsafe(n):
    return bytes([(n >> 21) & 127, (n >> 14) & 127, (n >> 7) & 127, n & 127])
if kind == 'ape':
    item = struct.pack('<II', 5, 0) + b'Title\0' + b'hello'
    size = len(item) + 32
    head = b'APETAGEX' + struct.pack('<IIII', 2000, size, 1, 0xA0000000) + bytes(8)
    foot = b'APETAGEX' + struct.pack('<IIII', 2000, size, 1, 0x80000000) + bytes(8)
    tail = data[-128:] if data[-128:-125] == b'TAG' else b''
    body = data[:len(data) - len(tail)]
    out = body + head + item + foot + tail
else:
    ext = synchsafe(6) + b'\x01\x00'
    frame = b'TIT2' + synchsafe(6) + b'\0\0' + b'\3hello'
    tag = ext + frame + bytes(20)
    out = b'ID3\x04\x00\x40' + synchsafe(len(tag)) + tag + data
open(dst, 'wb').write(out)
)";

struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* retag;  // null, "ape" or "id3v24"
    // The values the demuxer has to report. The channel count is also passed to ffmpeg, but the
    // rate is not: a row with a rate other than the source's 44100 needs its own "-ar" in args.
    int32_t rate, channels;
};

// Tests pick rows by index (0, 1, 2 and 5), so a new row belongs at the end.
std::vector<Row> rows() {
    const std::vector<std::string> lame = {"-c:a", "libmp3lame"};
    auto with = [&](std::initializer_list<std::string> more) {
        std::vector<std::string> a = lame;
        a.insert(a.end(), more);
        return a;
    };
    // The "id3v24" row turns ffmpeg's own ID3v2 tag off because the script puts one in front; the
    // "ape" row asks for an ID3v1 tag so that the script has one to place the APE tag before.
    return {
        {"cbr", with({"-b:a", "128k"}), nullptr, 44100, 2},
        {"vbr", with({"-q:a", "4"}), nullptr, 44100, 2},
        {"no xing", with({"-b:a", "96k", "-write_xing", "0"}), nullptr, 44100, 2},
        {"no id3v2", with({"-b:a", "96k", "-id3v2_version", "0"}), nullptr, 44100, 2},
        {"id3v2.3", with({"-b:a", "96k", "-id3v2_version", "3"}), nullptr, 44100, 2},
        {"id3v2.4 and id3v1", with({"-b:a", "96k", "-id3v2_version", "4", "-write_id3v1", "1"}), nullptr, 44100, 2},
        {"22050 mono", with({"-ar", "22050", "-ac", "1", "-b:a", "48k"}), nullptr, 22050, 1},
        {"11025 mono", with({"-ar", "11025", "-ac", "1", "-b:a", "24k"}), nullptr, 11025, 1},
        {"ape tag", with({"-b:a", "96k", "-write_id3v1", "1"}), "ape", 44100, 2},
        {"id3v2.4 extended header", with({"-b:a", "96k", "-id3v2_version", "0"}), "id3v24", 44100, 2},
    };
}

// Encodes a 440 Hz sine and returns the path of the file to test. The function returns a value, so
// it can use EXPECT but not ASSERT: after a failed tool run it still returns a path.
std::string makeFixture(const halvo::test::TempDir& dir, const Row& row, const std::string& seconds = "3") {
    const std::string made = dir.file(std::string(row.name) + ".made.mp3");
    std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", seconds,
                                     "-metadata", "title=fixture", "-ac", std::to_string(row.channels)};
    // The row's options must come before the output path, as ffmpeg applies them to the output
    // that follows.
    args.insert(args.end(), row.args.begin(), row.args.end());
    args.push_back(made);
    EXPECT_EQ(halvo::test::ffmpeg(args).exitCode, 0);
    if (!row.retag) return made;
    const std::string path = dir.file(std::string(row.name) + ".mp3");
    const auto r = halvo::test::runCommand({"/usr/bin/python3", "-c", kRetag, made, path, row.retag});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
}

// Each file gives ffprobe's packets, the same number with the same sizes,
// stamped 1152 x 320 ticks apart, with the description {221, rate, channels, 0}.
TEST(MP3StreamDemuxTest, LameFilesGiveFfprobesPackets) {
    halvo::test::TempDir dir;
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const std::string path = makeFixture(dir, row);
        const std::string file = halvo::test::readWholeFile(path);
        MP3StreamDemux demux;
        demux.setFileSize(static_cast<int64_t>(file.size()));
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(file, 4096), Demux::kEnded);
        EXPECT_EQ(h.reports, (std::vector<std::string>{"media 1 1 -1 221 " + std::to_string(row.rate) + " " +
                                                            std::to_string(row.channels) + " 0",
                                                        "status -1 2 0"}));
        const auto packets = probePackets(path);
        const auto ours = media(h.audioFrames);
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(ours.size(), packets.size());
        kmedia::demux::MP3Info info;
        ASSERT_EQ(kmedia::demux::MP3Demux::probeFile("file://" + path, &info), 0);
        EXPECT_EQ(info.sampleRate, row.rate);
        EXPECT_EQ(info.channels, row.channels);
        EXPECT_EQ(info.fileSize, static_cast<int64_t>(file.size()));
        EXPECT_NEAR(static_cast<double>(info.durationMs), 3000.0, 300.0);
        // A Layer III frame holds 1152 samples from 32000 Hz up and 576 below, with 320 ticks per
        // sample: 368640 ticks at 44100 Hz, 184320 at 22050 Hz.
        const int64_t step = (row.rate >= 32000 ? 1152 : 576) * 320;
        for (size_t i = 0; i < ours.size(); ++i) {
            EXPECT_EQ(static_cast<int64_t>(ours[i]->data.size()), packets[i].size) << i;
            EXPECT_EQ(ours[i]->data, file.substr(static_cast<size_t>(packets[i].pos), ours[i]->data.size())) << i;
            EXPECT_EQ(ours[i]->header.pts, static_cast<int64_t>(i) * step) << i;
        }
    }
}

TEST(MP3StreamDemuxTest, EveryPieceSizeGivesTheSameQueue) {
    halvo::test::TempDir dir;
    const std::string file = halvo::test::readWholeFile(makeFixture(dir, rows()[5], "1"));
    std::vector<QueuedFrame> first;
    // Doubles from 1 to 65536, 17 sizes in all. The byte-by-byte run comes first and becomes the
    // reference for the rest.
    for (size_t piece = 1; piece <= 65536; piece *= 2) {
        SCOPED_TRACE(piece);
        MP3StreamDemux demux;
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(file, piece), Demux::kEnded);
        if (piece == 1) {
            first = h.audioFrames;
            // Keeps the comparisons from passing on an almost empty queue; one second at 44100 Hz
            // is about 38 frames.
            ASSERT_GT(first.size(), 10u);
            continue;
        }
        ASSERT_EQ(h.audioFrames.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(h.audioFrames[i].data, first[i].data);
            EXPECT_EQ(h.audioFrames[i].header.pts, first[i].header.pts);
        }
    }
}

// A seek to 60 s of a constant-rate or a variable-rate file: the first
// frame after it carries the time of the frame it is, within one frame.
TEST(MP3StreamDemuxTest, SeekTo60SecondsLandsWithinOneFrame) {
    halvo::test::TempDir dir;
    for (const Row& row : {rows()[0], rows()[1], rows()[2]}) {
        SCOPED_TRACE(row.name);
        const std::string path = makeFixture(dir, row, "70");
        const std::string file = halvo::test::readWholeFile(path);
        const auto packets = probePackets(path);
        MP3StreamDemux demux;
        demux.setFileSize(static_cast<int64_t>(file.size()));
        DemuxHarness h(&demux);
        // Before any data has been fed there is nothing to seek by, and the answer is -1.
        EXPECT_EQ(demux.seekTo(60000), -1);
        h.feed(file.substr(0, 65536));
        ASSERT_EQ(demux.process(), Demux::kMediaReported);
        ASSERT_TRUE(demux.canSeek());
        const int64_t offset = demux.seekTo(60000);
        ASSERT_GT(offset, 0);
        // Drops what was queued before the seek, so that front() below is the first frame after
        // it.
        h.audioFrames.clear();
        h.moveTo(offset);
        ASSERT_EQ(h.play(file, 65536), Demux::kEnded);
        const auto ours = media(h.audioFrames);
        ASSERT_FALSE(ours.empty());
        // Finds which packet the frame is by its bytes, searching from the seek offset on so that
        // an identical earlier frame is not taken. If nothing matches, index keeps the value
        // packets.size() and the assertion below fails.
        const size_t at = file.find(ours.front()->data, static_cast<size_t>(offset));
        size_t index = packets.size();
        for (size_t i = 0; i < packets.size(); ++i) {
            if (packets[i].pos == static_cast<int64_t>(at)) index = i;
        }
        ASSERT_LT(index, packets.size());
        const double frameMs = 1152 * 1000.0 / row.rate;
        // Ticks to milliseconds: frame 2297 at 44100 Hz has pts 2297 x 368640, which gives about
        // 60003.3 ms.
        const double oursMs = ours.front()->header.pts * 1000.0 / (320.0 * row.rate);
        // The tiny factor allows for floating-point rounding when the difference is exactly one
        // frame.
        EXPECT_LE(std::fabs(oursMs - index * frameMs), frameMs * (1 + 1e-9));
        // The landing itself is by the mean byte rate, so only near the time asked for.
        EXPECT_NEAR(oursMs, 60000, 200);
        // From the landing frame to the end no packet may be missing or extra.
        EXPECT_EQ(ours.size(), packets.size() - index);
    }
}

TEST(MP3StreamDemuxTest, MutatedFilesNeverHang) {
    halvo::test::TempDir dir;
    const std::string file = halvo::test::readWholeFile(makeFixture(dir, rows()[5], "1"));
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE(seed);
    const auto noise = halvo::test::randomBuffers(seed, 200, 60);
    for (size_t i = 0; i < noise.size(); ++i) {
        std::string bytes = file;
        const std::string& n = noise[i];
        for (size_t j = 0; j + 2 < n.size(); j += 3) {
            // Three noise bytes make one change: a 16-bit position, high byte first and wrapped to
            // the file length, then the new value. 0x12 0x34 0xFF writes 0xFF at 4660 in a longer
            // file. The casts stop a negative char from spoiling the position.
            const size_t at = (static_cast<uint8_t>(n[j]) << 8 | static_cast<uint8_t>(n[j + 1])) % bytes.size();
            bytes[at] = n[j + 2];
        }
        MP3StreamDemux demux;
        DemuxHarness h(&demux);
        const int r = h.play(bytes, 777, 2'000'000);
        // Damaged input may end normally or be refused; any other result fails the case, and the
        // traced seed lets it be repeated.
        EXPECT_TRUE(r == Demux::kEnded || r == Demux::kFailed) << "case " << i;
    }
}

}  // namespace
