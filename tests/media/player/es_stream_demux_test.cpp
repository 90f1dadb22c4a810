/*
 * Runs the two elementary stream demuxers through a harness that feeds bytes and collects frames
 * and reports as they come out. The ESStreamDemux tests take real streams from ffmpeg and check
 * them against ffprobe, then try a missing output queue. The SimpleStreamDemux tests use made-up
 * byte patterns to check chunk sizes, stamps, the leading description frame, ring wrap-around and
 * a full queue. In each case the first process() call reports the media, and later calls move the
 * data.
 */
#include "media/player/es_stream_demux.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/player/simple_stream_demux.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/demux/ts_fixture.h"
#include "tests/media/player/demux_harness.h"
#include "tests/support/temp_dir.h"

namespace {

using halvo::test::DemuxHarness;
using halvo::test::QueuedFrame;
using kmedia::player::Demux;
using kmedia::player::ESStreamDemux;
using kmedia::player::SimpleStreamDemux;

// Joins the payloads alone; headers play no part, so frame types and stamps need checks of their
// own.
std::string concat(const std::vector<QueuedFrame>& frames) {
    std::string s;
    for (const QueuedFrame& f : frames) s += f.data;
    return s;
}

// Raw elementary streams made by ffmpeg, collected whole: the bytes come
// out unchanged, a picture stream's parameter sets as side frames before
// the picture, and the end reported once, whatever the fragment size.
TEST(ESStreamDemuxTest, RawStreamsFromFfmpeg) {
    halvo::test::TempDir dir;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int32_t codec;
        bool video;
    };
    // A single picture, so each video row has exactly one packet for ffprobe to find.
    const std::vector<std::string> picture = {"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-frames:v", "1"};
    // Takes the list by value, so picture stays unchanged and can begin all three video rows.
    auto with = [](std::vector<std::string> a, std::initializer_list<std::string> more) {
        a.insert(a.end(), more);
        return a;
    };
    const Row rows[] = {
        {"h264", with(picture, {"-c:v", "libx264", "-x264-params", "log-level=error", "-f", "h264"}),
         kmedia::kCodecH264, true},
        {"h265", with(picture, {"-c:v", "libx265", "-x265-params", "log-level=error", "-f", "hevc"}),
         kmedia::kCodecH265, true},
        {"jpeg", with(picture, {"-c:v", "mjpeg", "-f", "mjpeg"}), kmedia::kCodecMjpeg, true},
        {"aac", {"-f", "lavfi", "-i", "sine=f=440:r=48000", "-t", "1", "-c:a", "aac", "-f", "adts"},
         kmedia::kCodecAac, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file(std::string(row.name) + ".es");
        auto args = row.args;
        // ffmpeg expects the output name after the options that apply to it.
        args.push_back(path);
        auto made = halvo::test::ffmpeg(args);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        const std::string bytes = halvo::test::readWholeFile(path);
        ASSERT_FALSE(bytes.empty());
        const auto probed = halvo::test::probePackets(path, 0);
        // One byte at a time cuts every start code and header across feeds, 1000 cuts at arbitrary
        // places, and the full size gives the whole stream in one piece.
        for (size_t fragment : {size_t{1}, size_t{1000}, bytes.size()}) {
            SCOPED_TRACE("fragment " + std::to_string(fragment));
            // A new demuxer for each size, because one that has reported its media and its end
            // cannot show the first call again.
            ESStreamDemux demux(row.codec);
            DemuxHarness h(&demux, 1 << 16);
            ASSERT_EQ(h.run(bytes, fragment), Demux::kEnded);
            // The codec goes into the video or the audio place and -1 into the other, so the audio
            // row reads "media 1 1 -1" and then its codec.
            const std::string media = "media 1 1 " + std::to_string(row.video ? row.codec : -1) + " " +
                                      std::to_string(row.video ? -1 : row.codec) + " 0 0 0";
            // Comparing the whole vector also proves that nothing else was reported and that the
            // end came once.
            EXPECT_EQ(h.reports, (std::vector<std::string>{media, "status -1 2 0"}));
            // The first call only reports the description.
            EXPECT_EQ(h.results.front(), Demux::kMediaReported);
            const auto& frames = row.video ? h.videoFrames : h.audioFrames;
            EXPECT_TRUE((row.video ? h.audioFrames : h.videoFrames).empty());
            // Parameter sets count here too, so a byte lost, doubled or moved between frames would
            // show.
            EXPECT_EQ(concat(frames), bytes);
            const auto whole = halvo::test::pictures(frames);
            ASSERT_EQ(whole.size(), 1u);
            EXPECT_TRUE(whole[0].header.isI());
            EXPECT_EQ(whole[0].header.pts, -1);
            if (row.video) {
                // One picture: ffprobe's one packet, split into its
                // parameter sets and the picture.
                ASSERT_EQ(probed.size(), 1u);
                EXPECT_TRUE(probed[0].key);
                // Compares two truths: H.264 and H.265 must give more than one frame, while the
                // JPEG, which has no parameter sets, must not.
                EXPECT_EQ(frames.size() > 1, row.codec != kmedia::kCodecMjpeg);
                // Stops before the last frame, which is the picture itself. Writing i + 1 keeps
                // the unsigned size from wrapping round if the list were empty.
                for (size_t i = 0; i + 1 < frames.size(); ++i) {
                    EXPECT_EQ(frames[i].header.frameType(), kmedia::codec::kEsSideFrame);
                }
            } else {
                // Audio is kept as one frame.
                EXPECT_GT(probed.size(), 1u);
                // One second at 48000 Hz makes some 47 AAC packets of 1024 samples, yet all of
                // them arrive as a single frame.
                EXPECT_EQ(frames.size(), 1u);
            }
        }
    }
}

// An H.264 demuxer with an audio queue but no video queue still reports its media, and fails on
// the next call.
TEST(ESStreamDemuxTest, MissingInputOrOutputFails) {
    ESStreamDemux demux(kmedia::kCodecH264);
    halvo::test::DemuxHarness h(&demux);
    h.attachOnMedia = false;
    demux.setOutput(1, nullptr, h.audio);  // a video codec takes the video queue
    EXPECT_EQ(demux.process(), Demux::kMediaReported);
    EXPECT_EQ(demux.process(), Demux::kFailed);
    EXPECT_EQ(h.reports.back(), "status -1 -1 -600815");
}

// Raw audio in chunks of 1024 bytes.
TEST(SimpleStreamDemuxTest, ChunksStampedByByteCount) {
    // 2500 bytes make two chunks of 1024 and a rest of 452.
    std::string bytes(2500, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    struct Row {
        const char* name;
        int32_t codec;
        bool describe;
        // Expected stamps of the chunks, without the head frame. They count bytes, not samples:
        // the second chunk of 16-bit PCM has 1024 although it starts at sample 512. MP3 chunks
        // carry -1.
        std::vector<int64_t> pts;
        int32_t clockRate;
        const char* media;
    };
    const Row rows[] = {
        {"g711 without description", kmedia::kCodecG711A, false, {0, 1024, 2048}, 8000,
         "media 1 1 -1 210 8000 1 16"},
        {"pcm with description", kmedia::kCodecPcmS16Le, true, {0, 1024, 2048}, 16000, "media 1 1 -1 214 16000 1 16"},
        {"mp3 without description", kmedia::kCodecMp3, false, {-1, -1, -1}, 90000, "media 1 1 -1 221 0 0 0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SimpleStreamDemux::AudioDescription d{row.codec, 16000, 1, 16};
        // With a null description the media line shows the codec's own values, such as 8000 Hz for
        // G.711; with one it shows the 16000 Hz given here.
        SimpleStreamDemux demux(row.codec, row.describe ? &d : nullptr);
        DemuxHarness h(&demux, 1 << 12);
        h.feed(bytes);
        EXPECT_EQ(demux.process(), Demux::kMediaReported);
        EXPECT_EQ(demux.process(), Demux::kIdle);  // the last 452 bytes wait for the end
        h.take();
        // The head frame and two full chunks.
        ASSERT_EQ(h.audioFrames.size(), 3u);
        // Without this mark the short rest would stay in the input, since a chunk below 1024 bytes
        // goes out just at the end.
        demux.markInputEnd();
        EXPECT_EQ(demux.process(), Demux::kEnded);
        h.take();
        EXPECT_EQ(h.reports, (std::vector<std::string>{row.media, "status -1 2 0"}));
        ASSERT_EQ(h.audioFrames.size(), 4u);
        const auto& head = h.audioFrames[0];
        // MP3 starts with a marker frame that carries the codec in its header. The other codecs
        // start with a side frame whose payload is a record of four 32-bit numbers, codec first
        // and clock rate second.
        if (row.codec == kmedia::kCodecMp3) {
            EXPECT_EQ(head.header.frameType(), kmedia::codec::kEsMarkerFrame);
            EXPECT_EQ(head.header.extra32(), row.codec);
        } else {
            EXPECT_EQ(head.header.frameType(), kmedia::codec::kEsSideFrame);
            int32_t record[4] = {};
            // Must stop the test on a wrong size, because the copy below reads 16 bytes from the
            // payload.
            ASSERT_EQ(head.data.size(), sizeof record);
            std::memcpy(record, head.data.data(), sizeof record);
            EXPECT_EQ(record[0], row.codec);
            EXPECT_EQ(record[1], row.clockRate);
        }
        EXPECT_EQ(h.audio->clockRate(), row.clockRate);
        std::vector<int64_t> pts;
        std::vector<size_t> sizes;
        // Starts at 1 to leave out the head frame, which has no audio bytes.
        for (size_t i = 1; i < h.audioFrames.size(); ++i) {
            pts.push_back(h.audioFrames[i].header.pts);
            sizes.push_back(h.audioFrames[i].data.size());
        }
        EXPECT_EQ(pts, row.pts);
        EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 452}));
        EXPECT_EQ(concat({h.audioFrames.begin() + 1, h.audioFrames.end()}), bytes);
    }
}

// Chunks that wrap around the ring come out whole; a full queue holds the bytes back.
TEST(SimpleStreamDemuxTest, WrapAroundAndFullQueue) {
    // 307217 bytes: 300 full chunks and a last one of 17.
    std::string bytes(1024 * 300 + 17, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + 1);
    SimpleStreamDemux demux(kmedia::kCodecG711U);
    // 3000 is no multiple of 1024, so the third chunk, bytes 2048 to 3071, already crosses the end
    // of the ring.
    DemuxHarness h(&demux, 3000);  // chunks straddle the wrap point
    ASSERT_EQ(h.run(bytes, 700), Demux::kEnded);
    EXPECT_EQ(concat({h.audioFrames.begin() + 1, h.audioFrames.end()}), bytes);

    SimpleStreamDemux held(kmedia::kCodecG711U);
    // Large enough to take all the bytes in one feed. Nothing calls take() afterwards, so the
    // frame queue fills up.
    DemuxHarness f(&held, 1 << 20);
    f.feed(bytes);
    EXPECT_EQ(held.process(), Demux::kMediaReported);
    // Idle here means that the queue is full, not that the input has run out.
    EXPECT_EQ(held.process(), Demux::kIdle);
    EXPECT_EQ(f.audio->size(), SimpleStreamDemux::kMaxQueuedFrames);
    // The head frame takes one place in the queue, leaving room for 127 chunks. They use 130048
    // bytes, so 177169 must still be readable in the input.
    EXPECT_EQ(f.input->readableSize(), static_cast<int32_t>(bytes.size()) - 127 * 1024);
}

}  // namespace
