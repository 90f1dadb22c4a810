/*
 * Builds small WAV files at run time with ffmpeg or Python, plays them through a WAVStreamDemux by
 * way of DemuxHarness, and checks the frames and reports the harness collected. Sample content is
 * judged against ffmpeg's own decoding, timing against the sample rate. The other tests vary how
 * the bytes arrive or what they hold: piece size, a seek, a codec whose data is refused, truncated
 * input and mutated bytes. Each run gets a new demuxer and harness, so no parsing state passes
 * from one to the next.
 */
#include "media/player/wav_stream_demux.h"

#include <gtest/gtest.h>

#include <cstring>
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
using kmedia::player::Demux;
using kmedia::player::WAVStreamDemux;

// Writes a PCM WAV of `bits` per sample with Python's own wave module.
const char* kPythonWave = R"(import math, struct, sys, wave
path, bits, rate, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
w = wave.open(path, 'wb'); w.setnchannels(channels); w.setsampwidth(bits // 8); w.setframerate(rate)
out = bytearray()
for i in range(rate):
    for c in range(channels):
        v = int(math.sin(i * (c + 1) * 0.05) * (2 ** (bits - 2)))
        out += v.to_bytes(bits // 8, 'little', signed=True)
w.writeframes(bytes(out)); w.close()
)";

// One generated file and what the demuxer must say about it. The ffmpeg branch of makeFixture
// ignores bits, rate and channels, so they must repeat what ffmpegArgs asks for; the Python branch
// generates the file from them.
struct Fixture {
    const char* name;
    std::vector<std::string> ffmpegArgs;  // empty: Python's wave module
    int32_t bits, rate, channels;
    int32_t codec;
    const char* rawFormat;  // ffmpeg's name of the sample bytes
};

// Other tests pick rows by index: the seek test counts on row 0 being 16-bit mono at 8000 Hz,
// which is 16000 bytes a second. Add new rows at the end.
const std::vector<Fixture>& fixtures() {
    static const std::vector<Fixture> rows = {
        {"s16 mono 8000", {"-ar", "8000", "-ac", "1", "-c:a", "pcm_s16le"}, 16, 8000, 1, kmedia::kCodecPcmS16Le, "s16le"},
        {"s16 stereo 11025", {"-ar", "11025", "-ac", "2", "-c:a", "pcm_s16le"}, 16, 11025, 2, kmedia::kCodecPcmS16Le, "s16le"},
        {"s16 mono 22050", {"-ar", "22050", "-ac", "1", "-c:a", "pcm_s16le"}, 16, 22050, 1, kmedia::kCodecPcmS16Le, "s16le"},
        {"s16 stereo 44100", {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le"}, 16, 44100, 2, kmedia::kCodecPcmS16Le, "s16le"},
        {"s16 stereo 48000", {"-ar", "48000", "-ac", "2", "-c:a", "pcm_s16le"}, 16, 48000, 2, kmedia::kCodecPcmS16Le, "s16le"},
        {"u8 mono 8000", {"-ar", "8000", "-ac", "1", "-c:a", "pcm_u8"}, 8, 8000, 1, kmedia::kCodecPcmU8, "u8"},
        {"s24 stereo 16000", {}, 24, 16000, 2, kmedia::kCodecPcmS24Le, "s24le"},
        {"s32 mono 8000", {}, 32, 8000, 1, kmedia::kCodecPcmS32Le, "s32le"},
    };
    return rows;
}

// Writes the fixture into the directory and returns its bytes. The length depends on the branch:
// one second from Python, 1.3 s from ffmpeg. Failures use EXPECT because gtest's ASSERT macros
// cannot return from a function that has a result.
std::string makeFixture(const halvo::test::TempDir& dir, const Fixture& f) {
    const std::string path = dir.file(std::string(f.name) + ".wav");
    if (f.ffmpegArgs.empty()) {
        const auto r = halvo::test::runCommand({"/usr/bin/python3", "-c", kPythonWave, path, std::to_string(f.bits),
                                                std::to_string(f.rate), std::to_string(f.channels)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    } else {
        // The title makes ffmpeg write a LIST chunk ahead of the samples, so the demuxer has to
        // skip a chunk to find the data.
        std::vector<std::string> args = {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1.3",
                                         "-metadata", "title=list chunk"};
        args.insert(args.end(), f.ffmpegArgs.begin(), f.ffmpegArgs.end());
        args.push_back(path);
        const auto r = halvo::test::ffmpeg(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    return halvo::test::readWholeFile(path);
}

// Joins the sample bytes in queue order. Frames of other types are left out, as the leading
// description would otherwise count as samples.
std::string mediaBytes(const std::vector<QueuedFrame>& frames) {
    std::string s;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == 0) s += f.data;
    }
    return s;
}

std::vector<int64_t> mediaPts(const std::vector<QueuedFrame>& frames) {
    std::vector<int64_t> pts;
    for (const QueuedFrame& f : frames) {
        if (f.header.frameType() == 0) pts.push_back(f.header.pts);
    }
    return pts;
}

// Every fixture comes out as ffmpeg reads it: the same samples, an audio
// description first, each frame stamped with its first sample's time, and
// the end reported once.
TEST(WAVStreamDemuxTest, FixturesReadAsFfmpegReadsThem) {
    halvo::test::TempDir dir;
    for (const Fixture& f : fixtures()) {
        SCOPED_TRACE(f.name);
        const std::string file = makeFixture(dir, f);
        ASSERT_FALSE(file.empty());
        WAVStreamDemux demux;
        // Declared after the demuxer whose address it takes, so it is destroyed first.
        DemuxHarness h(&demux);
        EXPECT_EQ(h.play(file, 4096), Demux::kEnded);
        const std::string media = "media 1 1 -1 " + std::to_string(f.codec) + " " + std::to_string(f.rate) + " " +
                                  std::to_string(f.channels) + " " + std::to_string(f.bits);
        // Comparing the whole list also rejects a repeated or additional report.
        EXPECT_EQ(h.reports, (std::vector<std::string>{media, "status -1 2 0"}));
        ASSERT_FALSE(h.audioFrames.empty());
        int32_t description[4];
        ASSERT_EQ(h.audioFrames[0].data.size(), sizeof(description));
        std::memcpy(description, h.audioFrames[0].data.data(), sizeof(description));
        EXPECT_EQ(description[0], f.codec);
        EXPECT_EQ(description[3], f.bits);

        const std::string ours = dir.file("ours.raw");
        ASSERT_TRUE(halvo::test::writeWholeFile(ours, mediaBytes(h.audioFrames)));
        // Both sides pass through ffmpeg to s16le, so 8-, 24- and 32-bit samples get the same
        // conversion before they are compared. Raw bytes carry no header, hence the explicit
        // format, rate and channel count.
        const auto converted = halvo::test::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-f", f.rawFormat, "-ar", std::to_string(f.rate), "-ac",
             std::to_string(f.channels), "-i", ours, "-f", "s16le", "-"});
        const auto anchor = halvo::test::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", dir.file(std::string(f.name) + ".wav"), "-f", "s16le", "-"});
        ASSERT_EQ(anchor.exitCode, 0) << anchor.err;
        // Without this, two empty outputs would compare as equal.
        EXPECT_FALSE(anchor.out.empty());
        // Compared inside EXPECT_TRUE so that a mismatch prints the two sizes and not the binary
        // data.
        EXPECT_TRUE(converted.out == anchor.out) << converted.out.size() << " vs " << anchor.out.size();

        const int64_t samplesPerFrame = f.rate / 50;
        const std::vector<int64_t> pts = mediaPts(h.audioFrames);
        for (size_t i = 0; i < pts.size(); ++i) {
            // The time comes from the total sample count and is rounded down once, so rounding
            // does not add up. At 11025 Hz a frame has 11025 / 50 = 220 samples: frame 1 is at 19
            // ms, frame 2 at 39 and frame 50 at 997.
            EXPECT_EQ(pts[i], static_cast<int64_t>(i) * samplesPerFrame * 1000 / f.rate);
        }
    }
}

TEST(WAVStreamDemuxTest, EveryPieceSizeGivesTheSameQueue) {
    halvo::test::TempDir dir;
    const std::string file = makeFixture(dir, fixtures()[1]);
    std::vector<QueuedFrame> first;
    // Sizes double from a single byte, whose run is the reference, to 65536, which exceeds the
    // roughly 57 KB file and so covers it in one piece.
    for (size_t piece = 1; piece <= 65536; piece *= 2) {
        SCOPED_TRACE(piece);
        WAVStreamDemux demux;
        DemuxHarness h(&demux);
        ASSERT_EQ(h.play(file, piece), Demux::kEnded);
        if (piece == 1) {
            first = h.audioFrames;
            continue;
        }
        ASSERT_EQ(h.audioFrames.size(), first.size());
        for (size_t i = 0; i < first.size(); ++i) {
            EXPECT_EQ(h.audioFrames[i].data, first[i].data);
            EXPECT_EQ(h.audioFrames[i].header.pts, first[i].header.pts);
            EXPECT_EQ(h.audioFrames[i].header.frameType(), first[i].header.frameType());
        }
    }
}

TEST(WAVStreamDemuxTest, SeekTo1000MsAsksForDataStartPlus16000) {
    halvo::test::TempDir dir;
    const std::string file = makeFixture(dir, fixtures()[0]);
    WAVStreamDemux demux;
    DemuxHarness h(&demux);
    // Until the header has been parsed there is no data start or byte rate to compute an offset
    // from, so seeking is refused.
    EXPECT_FALSE(demux.canSeek());
    EXPECT_EQ(demux.seekTo(1000), -1);
    h.feed(file.substr(0, 4096));
    ASSERT_EQ(demux.process(), Demux::kMediaReported);
    ASSERT_TRUE(demux.canSeek());
    const int64_t offset = demux.seekTo(1000);
    EXPECT_EQ(offset, demux.reader().dataStart() + 16000);
    // seekTo only returns a file offset; the harness has to be moved there before feeding goes on.
    h.moveTo(offset);
    EXPECT_EQ(h.play(file, 1000), Demux::kEnded);
    const std::vector<int64_t> pts = mediaPts(h.audioFrames);
    ASSERT_EQ(pts.size(), 15u);  // 1.3 s of samples: frames from 1000 to 1280 ms
    EXPECT_EQ(pts.front(), 1000);
    // Samples run to the end of the file, so the output must equal its tail. This also shows that
    // nothing from the 4096 bytes fed before the seek comes out.
    EXPECT_EQ(mediaBytes(h.audioFrames), file.substr(static_cast<size_t>(offset)));
    // 5000 ms lies past the 1.3 s of samples.
    EXPECT_EQ(demux.seekTo(5000), -1);
}

// The header parses, so the media report still comes, and the failure follows as a separate
// status.
TEST(WAVStreamDemuxTest, ALawIsDescribedButItsDataFails) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("alaw.wav");
    ASSERT_EQ(halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=r=8000", "-t", "1", "-c:a", "pcm_alaw", path}).exitCode,
              0);
    WAVStreamDemux demux;
    DemuxHarness h(&demux);
    EXPECT_EQ(h.play(halvo::test::readWholeFile(path), 4096), Demux::kFailed);
    EXPECT_EQ(h.reports, (std::vector<std::string>{"media 1 1 -1 210 8000 1 8", "status -1 -1 -600815"}));
}

// Inputs that stop short: each ends or fails once and none waits for ever.
TEST(WAVStreamDemuxTest, ShortInputsEndOrFail) {
    halvo::test::TempDir dir;
    const std::string file = makeFixture(dir, fixtures()[0]);
    std::string overclaimed = file;
    const size_t data = overclaimed.find("data");
    ASSERT_NE(data, std::string::npos);
    // The chunk's little-endian size starts 4 bytes after the tag's first letter, so this sets
    // bits 16 to 23. The real size is 20800 (0x5140), and the claim becomes 0x7f5140, or 8343872.
    overclaimed[data + 6] = '\x7f';  // claims about 8 MiB of samples
    struct Row {
        const char* name;
        std::string bytes;
        int result;
        std::string lastReport;
    };
    // Missing samples still count as a normal end, while a header that never completes is a
    // failure. Cutting 333 bytes, an odd number, leaves half a sample at the end; 30 bytes stop
    // inside the fmt chunk.
    const Row rows[] = {
        {"claims more data than it holds", overclaimed, Demux::kEnded, "status -1 2 0"},
        {"cut inside the samples", file.substr(0, file.size() - 333), Demux::kEnded, "status -1 2 0"},
        {"cut inside the header", file.substr(0, 30), Demux::kFailed, "status -1 -1 -600815"},
        {"empty", "", Demux::kFailed, "status -1 -1 -600815"},
        {"not RIFF", std::string(200, 'x'), Demux::kFailed, "status -1 -1 -600815"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WAVStreamDemux demux;
        DemuxHarness h(&demux);
        EXPECT_EQ(h.play(row.bytes, 512, 100000), row.result);
        ASSERT_FALSE(h.reports.empty());
        EXPECT_EQ(h.reports.back(), row.lastReport);
        // Half of a 16-bit sample must never be queued, which the odd cut above puts to the test.
        EXPECT_EQ(mediaBytes(h.audioFrames).size() % 2, 0u);
    }
}

}  // namespace

namespace {

// Mutated headers and samples from a fixed seed: every run ends or fails.
TEST(WAVStreamDemuxTest, MutatedFilesNeverHang) {
    halvo::test::TempDir dir;
    const std::string file = makeFixture(dir, fixtures()[1]);
    const uint32_t seed = halvo::test::testSeed();
    // Puts the seed in the failure message so the same mutations can be produced again.
    SCOPED_TRACE(seed);
    const auto noise = halvo::test::randomBuffers(seed, 300, 30);
    for (size_t i = 0; i < noise.size(); ++i) {
        std::string bytes = file;
        const std::string& n = noise[i];
        // Noise bytes are used in pairs, position then value, and an odd last byte is ignored. The
        // pair 200, 5 sets byte 200 % 96 = 8 to 5. The cast matters where char is signed: a
        // negative remainder would become a huge index.
        for (size_t j = 0; j + 1 < n.size(); j += 2) bytes[static_cast<uint8_t>(n[j]) % 96] = n[j + 1];
        WAVStreamDemux demux;
        DemuxHarness h(&demux);
        const int r = h.play(bytes, 1000, 1'000'000);
        // Either result is accepted, since a changed byte may break the header or only alter the
        // title text.
        EXPECT_TRUE(r == Demux::kEnded || r == Demux::kFailed) << "case " << i;
    }
}

}  // namespace
