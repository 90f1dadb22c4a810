/*
 * Writes AVI files with AVIMux from queued frames and checks them by fixed byte offsets, with
 * ffprobe and ffmpeg, and with a separate Python checker. Two helpers play the part of the mux's
 * owner: writeAvi() makes one complete file, and writeSplit() begins a new file whenever a limit
 * is reached. Both call writeNext() in a loop and pop a frame only when the mux reports it done.
 * The remaining tests cover parameter set and codec changes, tiny output buffers, extreme
 * timestamps and random input.
 */
#include "media/codec/avi_mux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <regex>

#include "media/codec/frame_split.h"
#include "media/codec/media_codec_type.h"
#include "media/codec/ts_mux.h"
#include "media/codec/wav_header.h"
#include "tests/media/codec/av_packets.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/codec/ts_round_trip.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/fixed_seed.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::mux {
namespace {

using halvo::test::QueuedFrame;
using kutil::container::ESBufferQueue;
using halvo::test::Frames;
using halvo::test::audioFrames;
using halvo::test::throughTransportStream;


struct AviRun {
    std::string file;
    std::vector<int> results;  // in order, 0, -6 and -11 left out
    // Stays false when a negative result ended the writing or when no final header could be made.
    bool finished = false;
};

// The owner's part: open, write until the queues are empty, append the
// index, then put the final header over the placeholder.
AviRun writeAvi(const Frames& frames, int32_t mode, int32_t videoCodec, int32_t audioCodec, int32_t maxEntries = 360000,
                int32_t outputBytes = 256 * 1024) {
    AviRun run;
    AVIMux mux(maxEntries, mode);
    // A negative codec means the stream is not announced to the mux at all.
    if (videoCodec >= 0) mux.setVideoCodec(videoCodec);
    if (audioCodec >= 0) mux.setAudioCodec(audioCodec);
    // The queues are filled before the first write, so kNoData later means that everything has
    // been consumed and not that input is late.
    auto video = halvo::test::makeEsQueue(4096, 16u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 4u << 20);
    for (const auto& f : frames.video) EXPECT_TRUE(halvo::test::putFrame(*video, f));
    for (const auto& f : frames.audio) EXPECT_TRUE(halvo::test::putFrame(*audio, f));
    mux.setQueues(mode == AVIMux::kAudioOnly ? nullptr : video.get(), mode == AVIMux::kVideoOnly ? nullptr : audio.get());
    kutil::container::SystemBuffer output;
    output.allocate(outputBytes);
    mux.setOutput(&output);
    EXPECT_TRUE(mux.open());
    // The bound turns a writer that makes no progress into a finished loop instead of a hanging
    // test.
    for (int64_t step = 0; step < 10000000; ++step) {
        const int r = mux.writeNext();
        // The frame stays at the front of its queue until the mux reports it done, because a chunk
        // may take several calls when the output fills up in the middle.
        if (r == AVIMux::kVideoDone) video->dropFront();
        if (r == AVIMux::kAudioDone) audio->dropFront();
        // Not an error: the bytes are moved to the file and the same frame is continued by the
        // next call.
        if (r == AVIMux::kOutputFull) {
            halvo::test::drainOutput(output, &run.file);
            continue;
        }
        if (r != 0 && r != AVIMux::kDropped) run.results.push_back(r);
        // Tested before the general check for negative results, so running dry goes on to the
        // index and the header, while other negative results leave the file unfinished.
        if (r == AVIMux::kNoData) break;
        if (r < 0 && r != AVIMux::kDropped) return run;
    }
    halvo::test::drainOutput(output, &run.file);
    // The output has just been drained, so enlarging it loses nothing. Each index entry takes 16
    // bytes, and the extra 40 leave room for the chunk's own header.
    if (mux.writeIndex() == AVIMux::kOutputFull) {
        // The owner grows the buffer to the index's size.
        output.allocate(16 * mux.entryCount() + 40);
        EXPECT_EQ(mux.writeIndex(), 0);
    }
    halvo::test::drainOutput(output, &run.file);
    kutil::container::ByteBuffer* header = nullptr;
    if (!mux.finishHeader(&header)) return run;
    EXPECT_EQ(header->position(), AVIMux::kHeaderBytes);
    // The placeholder written by open() is the first thing in the file, so the final header
    // replaces it byte for byte without moving any chunk.
    std::memcpy(&run.file[0], header->data(), AVIMux::kHeaderBytes);
    run.finished = true;
    return run;
}

// Returns ffprobe's fields by name. A field that ffprobe did not print reads as an empty string
// through operator[], so the comparison fails visibly. -count_frames makes ffprobe decode the
// stream, so nb_read_frames is counted and not taken from the header.
std::map<std::string, std::string> probe(const std::string& path, const char* select) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-count_frames",
                                      "-show_entries",
                                      "stream=codec_name,width,height,r_frame_rate,nb_read_frames,sample_rate,channels",
                                      "-of", "default=nw=1", path});
    std::map<std::string, std::string> out;
    for (auto& [k, v] : halvo::test::keyValues(r.out)) out[k] = v;
    return out;
}

// Returns the checker's printed report. The exit code is not looked at, so callers search the text
// for an empty error list.
std::string walk(const std::string& path) {
    return halvo::test::runCommand(
               {"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/avi_check.py", path})
        .out;
}

struct AviCase {
    const char* name;
    int32_t videoCodec;
    int32_t audioCodec;  // as the AVI writer is told
    const char* audioName;  // ffprobe's codec name
    int32_t sampleRate;
};

// The source recordings are encoded once for the whole suite, and each case then combines one
// video source with one kind of audio.
class AVIMuxFiles : public ::testing::TestWithParam<AviCase> {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        // 8 seconds at 25 pictures per second give the 200 pictures the test expects. A key
        // picture every 25 puts one at each second, which the seek check relies on, and without
        // B-frames decoding order equals display order.
        for (const char* codec : {"libx264", "libx265"}) {
            const std::string name = std::string(codec) + ".ts";
            auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                             "sine=f=1000:r=48000", "-t", "8", "-c:v", codec, "-g", "25", "-bf", "0",
                                             "-x265-params", "log-level=error:bframes=0", "-c:a", "aac", "-f",
                                             "mpegts", dir_->file(name)});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
        // Raw mono samples without any container, which input() later cuts into frames.
        for (auto [name, format, rate] : {std::tuple{"alaw", "alaw", "8000"}, {"mulaw", "mulaw", "16000"},
                                          {"s16le", "s16le", "16000"}}) {
            auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", std::string("sine=f=1000:r=") + rate, "-t", "8", "-ac",
                                             "1", "-f", format, dir_->file(name)});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // The recording as it reaches the writer.
    static Frames input(const AviCase& c) {
        // AAC comes straight from the demuxed recording. For the other codecs the audio is
        // replaced by raw samples and the frames are sent through a transport stream again, so the
        // writer gets them with the headers a demuxer sets.
        const std::string source = dir_->file(c.videoCodec == kCodecH265 ? "libx265.ts" : "libx264.ts");
        auto demuxed = halvo::test::runTsDemux(halvo::test::readWholeFile(source), 1 << 16);
        Frames frames{std::move(demuxed.video), std::move(demuxed.audio)};
        if (c.audioCodec == kCodecAac) return frames;
        // The MPEG-TS stream types of HEVC and H.264.
        const int32_t videoType = c.videoCodec == kCodecH265 ? 0x24 : 0x1B;
        if (c.audioCodec == kCodecWavFramed) {
            demux::CSAudioInfo pcm{kCodecPcmS16Le, 16000, 1, 16};
            uint8_t header[codec::kWavHeaderBytes];
            EXPECT_TRUE(codec::makeWavHeader(pcm, header));
            // 16000 samples of 2 bytes make 32000 bytes per second, so a frame of 640 bytes lasts
            // 20 ms. The WAV header is handed over to be framed with the samples.
            frames.audio = audioFrames(halvo::test::readWholeFile(dir_->file("s16le")), 640, 32000, header);
            return throughTransportStream(frames, videoType, demux::CSAudioInfo{kCodecWavFramed, 16000, 1, 16});
        }
        const bool alaw = c.audioCodec == kCodecG711A;
        // One byte per sample: 320 bytes last 40 ms for A-law at 8000 Hz and 20 ms for mu-law at
        // 16000 Hz.
        frames.audio = audioFrames(halvo::test::readWholeFile(dir_->file(alaw ? "alaw" : "mulaw")), 320,
                                   alaw ? 8000 : 16000, nullptr);
        return throughTransportStream(frames, videoType, demux::CSAudioInfo{c.audioCodec, c.sampleRate, 1, 8});
    }
    static halvo::test::TempDir* dir_;
};
halvo::test::TempDir* AVIMuxFiles::dir_ = nullptr;

TEST_P(AVIMuxFiles, ToolsReadTheFileAndItsPicturesAreTheSource) {
    const AviCase& c = GetParam();
    const Frames frames = input(c);
    int pictures = 0;
    // Side frames carry parameter sets and are no pictures, so they are left out of the count.
    for (const auto& f : frames.video) pictures += f.header.frameType() == codec::kEsMediaFrame ? 1 : 0;
    ASSERT_EQ(pictures, 200);
    AviRun run = writeAvi(frames, AVIMux::kAudioVideo, c.videoCodec, c.audioCodec);
    ASSERT_TRUE(run.finished);
    const std::string path = dir_->file(std::string(c.name) + ".avi");
    ASSERT_TRUE(halvo::test::writeWholeFile(path, run.file));

    auto video = probe(path, "v");
    EXPECT_EQ(video["codec_name"], c.videoCodec == kCodecH265 ? "hevc" : "h264");
    EXPECT_EQ(video["width"], "320");
    EXPECT_EQ(video["height"], "240");
    EXPECT_EQ(video["r_frame_rate"], "25/1");
    EXPECT_EQ(video["nb_read_frames"], "200");
    auto audio = probe(path, "a");
    EXPECT_EQ(audio["codec_name"], c.audioName);
    EXPECT_EQ(audio["sample_rate"], std::to_string(c.sampleRate));
    EXPECT_EQ(audio["channels"], "1");

    // Warnings too: a stream tag that is not an AVI one is one.
    auto decode = halvo::test::runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", path, "-map", "0", "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    // ffmpeg guesses the layout of any mono PCM stream: not the file's fault.
    EXPECT_EQ(std::regex_replace(decode.err, std::regex("Guessed Channel Layout[^\n]*\n"), ""), "");
    const std::string source = dir_->file(c.videoCodec == kCodecH265 ? "libx265.ts" : "libx264.ts");
    auto md5 = [](const std::string& file) {
        return halvo::test::framemd5Column(
            halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", file, "-map", "0:v", "-f", "framemd5", "-"}).out);
    };
    const auto ours = md5(path);
    // Checked first, because two empty lists from failed commands would also compare equal.
    EXPECT_EQ(ours.size(), 200u);
    // Equal checksums for each decoded picture show that the video went through demuxer and writer
    // without loss or reordering.
    EXPECT_EQ(ours, md5(source));

    const std::string walked = walk(path);
    EXPECT_NE(walked.find("\"errors\": []"), std::string::npos) << walked;
    // The chunks begin at the same offset whatever the codecs are, since the header area has a
    // fixed size.
    EXPECT_NE(walked.find("\"header_bytes\": 5220"), std::string::npos) << walked;
    // Seeking to 5 s lands on a key frame.
    auto seek = halvo::test::runCommand({"ffprobe", "-v", "error", "-read_intervals", "5%+#1", "-select_streams", "v",
                                         "-show_entries", "frame=key_frame,best_effort_timestamp_time", "-of",
                                         "default=nw=1", path});
    auto first = halvo::test::keyValues(seek.out);
    // The first two values are used below, the key flag and then the time. With a key picture
    // every second, the landing point may be up to one second away from the 5 s asked for.
    ASSERT_GE(first.size(), 2u) << seek.out << seek.err;
    EXPECT_EQ(first[0].second, "1") << seek.out;
    EXPECT_NEAR(std::stod(first[1].second), 5.0, 1.0) << seek.out;
}

// The sample rate must agree with the audio that input() prepares: AAC keeps the recording's 48000
// Hz, and the raw files have 8000 or 16000. Framed WAV audio has to appear in the file as plain
// 16-bit PCM.
INSTANTIATE_TEST_SUITE_P(
    Recordings, AVIMuxFiles,
    ::testing::Values(AviCase{"h264_alaw", kCodecH264, kCodecG711A, "pcm_alaw", 8000},
                      AviCase{"h264_mulaw", kCodecH264, kCodecG711U, "pcm_mulaw", 16000},
                      AviCase{"h264_aac", kCodecH264, kCodecAac, "aac", 48000},
                      AviCase{"h264_wav", kCodecH264, kCodecWavFramed, "pcm_s16le", 16000},
                      AviCase{"h265_alaw", kCodecH265, kCodecG711A, "pcm_alaw", 8000},
                      AviCase{"h265_aac", kCodecH265, kCodecAac, "aac", 48000},
                      AviCase{"h265_wav", kCodecH265, kCodecWavFramed, "pcm_s16le", 16000}),
    [](const auto& info) { return std::string(info.param.name); });

QueuedFrame alawFrame(size_t bytes, int64_t pts) {
    QueuedFrame f;
    f.header.setI(true);
    f.header.pts = f.header.dts = pts;
    f.data.assign(bytes, '\x55');
    return f;
}

// memcpy allows any alignment. The bytes are taken in the machine's own order, so the value is
// right on little-endian hosts.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

TEST(AVIMux, AudioOnlyFileHasOneStreamListAndTheLongJunk) {
    Frames frames;
    // 161 bytes is odd on purpose, to bring out the padding. Stamps run at 90 kHz, so a step of
    // 1800 is 20 ms.
    for (int i = 0; i < 10; ++i) frames.audio.push_back(alawFrame(161, 90000 + i * 1800));
    AviRun run = writeAvi(frames, AVIMux::kAudioOnly, -1, kCodecG711A);
    ASSERT_TRUE(run.finished);
    const std::string& f = run.file;
    // 88 is where the stream lists begin: 12 bytes of RIFF header, 12 of the hdrl list header and
    // 64 of the avih chunk.
    EXPECT_EQ(f.substr(88, 4), "LIST");
    EXPECT_EQ(f.substr(88 + 8, 4), "strl");
    EXPECT_EQ(f.substr(88 + 2048, 4), "JUNK");
    // The filler closes the gap exactly: it starts at 2136, and 8 + 3064 bytes later comes 5208,
    // where the movi list begins.
    EXPECT_EQ(le32(f, 88 + 2048 + 4), 3064u);
    EXPECT_EQ(f.substr(5208, 4), "LIST");
    EXPECT_EQ(f.substr(5216, 4), "movi");
    // RIFF's size field leaves out the tag and the size field itself, 8 bytes together.
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    // Odd chunks: a zero pad byte, counted in the next offset and the movi size.
    EXPECT_EQ(f.substr(5220, 4), "00wb");
    EXPECT_EQ(f[5220 + 8 + 161], '\0');
    EXPECT_EQ(f.substr(5220 + 8 + 162, 4), "00wb");
    // The list size counts the movi tag and the padded chunks: 4 + 10 * 170 = 1704.
    EXPECT_EQ(le32(f, 5212), 4u + 10 * (8 + 162));
    const size_t idx1 = 5220 + 10 * 170;
    EXPECT_EQ(f.substr(idx1, 4), "idx1");
    // Index entries are 16 bytes, with the offset 8 bytes in. Offsets count from the movi tag, so
    // the first chunk, right behind the tag, is at 4.
    EXPECT_EQ(le32(f, idx1 + 8 + 8), 4u);        // first entry's offset
    EXPECT_EQ(le32(f, idx1 + 8 + 16 + 8), 174u);  // 4 + 8 + 161 + pad
}

TEST(AVIMux, ChangedParameterSetEndsTheFileWithItsLogLine) {
    // The strings are built with explicit lengths, because a zero byte inside would otherwise cut
    // them short.
    const struct {
        int32_t codec;
        std::string first, second;  // side frames after a start code
        const char* line;
    } rows[] = {
        {kCodecH264, std::string("\x67\x42\x00\x1e\x01", 5), std::string("\x67\x42\x00\x1e\x02", 5), "h264 sps changed"},
        {kCodecH264, std::string("\x68\xce\x01", 3), std::string("\x68\xce\x02", 3), "h264 pps changed"},
        {kCodecH265, std::string("\x42\x01\x01\x01", 4), std::string("\x42\x01\x01\x02", 4), "h265 sps changed"},
        {kCodecH265, std::string("\x40\x01\x0c\x01", 4), std::string("\x40\x01\x0c\x02", 4), "h265 vps changed"},
    };
    for (const auto& row : rows) {
        halvo::test::LogCapture log;
        Frames frames;
        // The queue holds set, picture, changed set, picture. The first set is accepted and the
        // second differs from it in its last byte, so the file ends there, after a picture has
        // already been written.
        for (const std::string& set : {row.first, row.second}) {
            QueuedFrame f;
            f.header.setFrameType(codec::kEsSideFrame);
            f.header.setI(true);
            f.header.pts = 90000;
            f.data = std::string("\0\0\0\1", 4) + set;
            frames.video.push_back(f);
            QueuedFrame picture = f;
            picture.header.setFrameType(codec::kEsMediaFrame);
            picture.data = std::string("\0\0\0\1\x65\x88\x84", 7);
            if (row.codec == kCodecH265) picture.data = std::string("\0\0\0\1\x26\x01\xaf", 7);
            frames.video.push_back(picture);
        }
        AviRun run = writeAvi(frames, AVIMux::kVideoOnly, row.codec, -1);
        ASSERT_FALSE(run.results.empty());
        EXPECT_EQ(run.results.back(), AVIMux::kSetChanged) << row.line;
        EXPECT_NE(log.take().find(row.line), std::string::npos) << row.line;
    }
}

TEST(AVIMux, TheLastFrameTheIndexHoldsIsWrittenAndTheNextRefused) {
    Frames frames;
    // Five frames against an index of three entries: three are reported done, the fourth is
    // refused, and the negative result ends the run before the fifth is tried.
    for (int i = 0; i < 5; ++i) frames.audio.push_back(alawFrame(160, 90000 + i * 1800));
    AviRun run = writeAvi(frames, AVIMux::kAudioOnly, -1, kCodecG711A, 3);
    EXPECT_EQ(run.results, (std::vector<int>{AVIMux::kAudioDone, AVIMux::kAudioDone, AVIMux::kAudioDone,
                                             AVIMux::kIndexFull}));
}

// Pictures in groups of the given lengths, each group a key picture (its
// parameter sets in a side frame ahead of it, or in band) and then others.
Frames groupsOfPictures(const std::vector<int>& groups, bool sideFrames) {
    Frames frames;
    int64_t pts = 90000;
    for (int length : groups) {
        // Stamps run on across group borders in steps of 3600, which is 40 ms or 25 pictures per
        // second. The side frame shares the stamp of its key picture.
        for (int i = 0; i < length; ++i, pts += 3600) {
            const bool key = i == 0;
            if (key && sideFrames) {
                QueuedFrame sets;
                sets.header.setFrameType(codec::kEsSideFrame);
                sets.header.setI(true);
                sets.header.pts = sets.header.dts = pts;
                sets.data = std::string("\0\0\0\1\x67\x42\x00\x1e\x01", 9);
                frames.video.push_back(sets);
            }
            QueuedFrame picture;
            picture.header.setFrameType(codec::kEsMediaFrame);
            picture.header.setI(key);
            picture.header.pts = picture.header.dts = pts;
            picture.data = key ? std::string("\0\0\0\1\x65\x88\x84", 7) : std::string("\0\0\0\1\x41\x9a\x02", 7);
            frames.video.push_back(picture);
        }
    }
    return frames;
}

// Writes the pictures, beginning a new file at every -7 or -12 as the
// owner does; per file the key flags of its pictures, and the results that
// ended the files.
struct SplitRun {
    // Starts with one empty file already open, so there is always one more file than there are
    // ends.
    std::vector<std::vector<bool>> files{{}};
    std::vector<int> ends;
};
SplitRun writeSplit(const Frames& frames, int32_t maxEntries, int64_t maxFileBytes) {
    SplitRun run;
    AVIMux mux(0, AVIMux::kVideoOnly);
    // A limit of 0 does not end files, so a case can test the index limit and the size limit
    // separately.
    mux.setLimits(maxEntries, maxFileBytes);
    mux.setVideoCodec(kCodecH264);
    auto video = halvo::test::makeEsQueue(4096, 16u << 20);
    for (const auto& f : frames.video) EXPECT_TRUE(halvo::test::putFrame(*video, f));
    mux.setQueues(video.get(), nullptr);
    kutil::container::SystemBuffer output;
    // Large enough for the header and these tiny chunks, so the loop below has no branch for a
    // full output.
    output.allocate(1 << 20);
    mux.setOutput(&output);
    EXPECT_TRUE(mux.open());
    for (int step = 0; step < 100000; ++step) {
        // Looked up before writeNext(), so that both flags describe the frame the call works on.
        const bool key = video->size() > 0 && video->front()->value.isI();
        const bool picture = video->size() > 0 && video->front()->value.frameType() == codec::kEsMediaFrame;
        const int r = mux.writeNext();
        if (r == AVIMux::kVideoDone) {
            // Parameter set frames are popped like pictures but are not recorded, so the lists
            // count pictures alone.
            if (picture) run.files.back().push_back(key);
            video->dropFront();
        } else if (r == AVIMux::kIndexFull || r == AVIMux::kFileFull) {
            // The frame that met the limit is not popped: it stays at the front and is offered
            // again to the new file. The output is emptied before restart(), so the buffer then
            // holds bytes of the new file and none of the old.
            run.ends.push_back(r);
            run.files.emplace_back();
            output.reset();
            mux.restart();
            EXPECT_TRUE(mux.applyPendingCodecs(false, false));
        } else if (r == AVIMux::kNoData) {
            break;
        }
    }
    return run;
}

TEST(AVIMux, FilesEndOnlyWhereAGroupOfPicturesBegins) {
    struct Row {
        const char* name;
        std::vector<int> groups;
        bool sideFrames;
        int32_t maxEntries;
        int64_t maxFileBytes;
        std::vector<size_t> files;  // pictures per file
        std::vector<int> ends;
    };
    // With 25 entries, two groups of ten fit and a third would make 30, so the file ends at 20.
    // The long group begins at entry 5 and runs to 35, past the limit of 20 but below the 40 at
    // which a file is cut without a key picture. In the size case 5560 is below 5700 and 5888 is
    // above it, so the third group starts the next file.
    const Row rows[] = {
        // The next group would not fit the index: the file ends before it.
        {"index, side frames", {10, 10, 10, 10}, true, 25, 0, {20, 20}, {AVIMux::kIndexFull}},
        {"index, in band", {10, 10, 10, 10}, false, 25, 0, {20, 20}, {AVIMux::kIndexFull}},
        // A group longer than the limit is written whole, past it.
        {"long group", {5, 30, 5}, true, 20, 0, {35, 5}, {AVIMux::kIndexFull}},
        // The file has passed its size at a group's start: a group of ten is
        // 168 bytes of chunks and 160 of index, so 5560 bytes after one
        // group and 5888 after two.
        {"file size", {10, 10, 10}, true, 0, 5700, {20, 10}, {AVIMux::kFileFull}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const SplitRun run = writeSplit(groupsOfPictures(row.groups, row.sideFrames), row.maxEntries, row.maxFileBytes);
        EXPECT_EQ(run.ends, row.ends);
        ASSERT_EQ(run.files.size(), row.files.size());
        for (size_t i = 0; i < run.files.size(); ++i) {
            EXPECT_EQ(run.files[i].size(), row.files[i]) << "file " << i;
            ASSERT_FALSE(run.files[i].empty());
            // Without a key picture in front, a decoder could not start on the file by itself.
            EXPECT_TRUE(run.files[i].front()) << "file " << i << " begins with a key picture";
        }
    }
}

TEST(AVIMux, AStreamWithoutKeyFramesIsCutAndTheNextFileWaitsForOne) {
    halvo::test::LogCapture log;
    // 50 pictures after one key picture, then a new group.
    const SplitRun run = writeSplit(groupsOfPictures({50, 5}, true), 20, 0);
    EXPECT_EQ(run.ends, (std::vector<int>{AVIMux::kIndexFull}));
    ASSERT_EQ(run.files.size(), 2u);
    EXPECT_EQ(run.files[0].size(), 40u);  // twice the limit
    // The ten pictures left of the long group are dropped; the next group is whole.
    EXPECT_EQ(run.files[1], (std::vector<bool>{true, false, false, false, false}));
    EXPECT_NE(log.take().find("no key frame for a whole file"), std::string::npos);
}

TEST(AVIMux, NothingWrittenGivesNoHeaderAndNoQueuesAreRefused) {
    // No queue or output has been set and open() has not run, so these calls meet a mux that is
    // only constructed.
    AVIMux mux(0, AVIMux::kAudioVideo);
    kutil::container::ByteBuffer* header = nullptr;
    EXPECT_FALSE(mux.finishHeader(&header));
    EXPECT_EQ(mux.writeNext(), AVIMux::kNoQueues);
    kutil::container::SystemBuffer small;
    small.allocate(AVIMux::kHeaderBytes);  // one byte short of the placeholder
    mux.setOutput(&small);
    EXPECT_FALSE(mux.open());
}

TEST(AVIMux, ChunksSplitByAFullOutputGoOnWhereTheyStopped) {
    // Outputs far smaller than a chunk: every chunk is written in pieces.
    Frames frames;
    for (int i = 0; i < 20; ++i) frames.audio.push_back(alawFrame(1001 + i, 90000 + i * 9000));
    AviRun whole = writeAvi(frames, AVIMux::kAudioOnly, -1, kCodecG711A);
    // open() needs room for the whole placeholder, so the sizes start just above it. What is left
    // is at most 1, 7 or 500 bytes, less than the first chunk of over 1000, so that chunk is cut
    // at a different place for each size.
    for (int32_t bytes : {AVIMux::kHeaderBytes + 1, AVIMux::kHeaderBytes + 7, AVIMux::kHeaderBytes + 500}) {
        AviRun pieces = writeAvi(frames, AVIMux::kAudioOnly, -1, kCodecG711A, 360000, bytes);
        // Compared with a run whose output was large, so a byte lost or repeated at a cut would
        // show.
        EXPECT_EQ(pieces.file, whole.file) << bytes;
    }
}

TEST(AVIMux, ACodecChangeAfterDataEndsTheFileAndTheNextFileTakesIt) {
    AVIMux mux(0, AVIMux::kAudioOnly);
    mux.setAudioCodec(kCodecG711A);
    auto audio = halvo::test::makeEsQueue();
    halvo::test::putFrame(*audio, alawFrame(160, 90000));
    // A marker frame carries the new codec in its 32-bit extra field and no audio data. It stands
    // between two audio frames, so the change arrives when the file already has data.
    QueuedFrame change;
    change.header.setFrameType(codec::kEsMarkerFrame);
    change.header.setHasExtra32(true);
    change.header.setExtra32(kCodecG711U);
    halvo::test::putFrame(*audio, change);
    halvo::test::putFrame(*audio, alawFrame(160, 91800));
    mux.setQueues(nullptr, audio.get());
    kutil::container::SystemBuffer output;
    output.allocate(1 << 16);
    mux.setOutput(&output);
    ASSERT_TRUE(mux.open());
    EXPECT_EQ(mux.writeNext(), AVIMux::kAudioDone);
    audio->dropFront();
    // One file cannot change its audio format halfway, so the new codec is kept pending. The test
    // does not pop the marker, and the following file still goes straight on to the second audio
    // frame.
    EXPECT_EQ(mux.writeNext(), AVIMux::kCodecChanged);
    // A new file: the pending codec applies.
    output.reset();
    mux.restart();
    mux.applyPendingCodecs(false, false);
    // The emptied output holds a fresh placeholder and nothing else before the first chunk.
    EXPECT_EQ(output.readableSize(), AVIMux::kHeaderBytes);
    EXPECT_EQ(mux.writeNext(), AVIMux::kAudioDone);
    kutil::container::ByteBuffer* header = nullptr;
    ASSERT_TRUE(mux.finishHeader(&header));
    const std::string h(reinterpret_cast<const char*>(header->data()), AVIMux::kHeaderBytes);
    const size_t strf = h.find("strf");
    ASSERT_NE(strf, std::string::npos);
    EXPECT_EQ(h[strf + 8], 7);  // mu-law's format tag
    // Two audio frames were written in total, so a count of 1 shows that restart() began counting
    // anew.
    EXPECT_EQ(mux.audioFrames(), 1);
}

// Stamps may sit anywhere in the 64-bit range: a jump to either end, with
// or without the discontinuity flag, leaves the pictures' step, and so the
// file's frame duration and rate, as the steady stamps give them.
TEST(AVIMux, FrameStepHoldsAcrossStampsAtTheEndsOfTheRange) {
    constexpr int64_t kMax = INT64_MAX;
    constexpr int64_t kMin = INT64_MIN;
    constexpr int64_t kFar = int64_t{1} << 62;
    // Larger than any index in the rows, so no picture gets the flag.
    constexpr size_t kNoFlag = SIZE_MAX;
    struct Row {
        const char* name;
        std::vector<int64_t> stamps;  // of key pictures, 10 fps apart from the jump
        size_t flagAt;                // the picture flagged as a discontinuity
    };
    // In the second row kMax - 100 plus 9000 passes the top and wraps to kMin + 8899, so the step
    // is still 9000 when the difference is taken modulo 2^64. A plain signed subtraction would
    // overflow there, and also at the jump from 99000 to kMin + 100.
    const Row rows[] = {
        {"a discontinuity to the bottom of the range", {90000, 99000, kMin + 100, kMin + 9100, kMin + 18100}, 2},
        {"a discontinuity to the top, the stamps then wrapping", {90000, 99000, kMax - 100, kMin + 8899, kMin + 17899}, 2},
        {"a jump without the flag, then a steady step", {90000, 90000 + kFar, 90000 + kFar + 9000}, kNoFlag},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Frames frames;
        for (size_t i = 0; i < row.stamps.size(); ++i) {
            QueuedFrame picture;
            picture.header.setFrameType(codec::kEsMediaFrame);
            picture.header.setI(true);
            picture.header.setFlag26(i == row.flagAt);
            picture.header.pts = picture.header.dts = row.stamps[i];
            picture.data = std::string("\0\0\0\1\x65\x88\x84", 7);
            frames.video.push_back(picture);
        }
        AviRun run = writeAvi(frames, AVIMux::kVideoOnly, kCodecH264, -1);
        ASSERT_TRUE(run.finished);
        // No rate in a parameter set: the header takes the last step.
        EXPECT_EQ(le32(run.file, 32), 100000u);  // microseconds per frame
        EXPECT_EQ(le32(run.file, 132), 10u);     // the video stream's rate
    }
}

TEST(AVIMux, SeededRandomFramesNeverBreakTheWriter) {
    // The seed is put in the trace, so a failing run can be repeated with the same frames.
    const uint32_t seed = halvo::test::testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int32_t audioCodecs[] = {kCodecG711A, kCodecAac, kCodecWavFramed, kCodecG711U};
    for (int round = 0; round < 24; ++round) {
        Frames frames;
        for (int i = 0; i < 150; ++i) {
            QueuedFrame f;
            f.header.flags = static_cast<uint32_t>(rng()) & ~(1u << 24);
            if (rng() % 16 == 0) f.header.setHasExtra32(true);
            f.header.setFrameType(rng() % 6 == 0 ? 1 + rng() % 2 : 0);
            // The random part reaches 4999 and is larger than the step of 3600, so stamps can also
            // go backwards, by up to 1399 between neighbours.
            f.header.pts = i * 3600 + static_cast<int64_t>(rng() % 5000);
            f.header.dts = -1;
            f.header.extra = rng() % 2 ? int64_t{kCodecH264} : static_cast<int64_t>(rng());
            // Sizes from 0 to 2999, so empty frames occur as well.
            f.data.resize(rng() % 3000);
            // About a third of the bytes are 0 and two ninths are 1, which makes start codes
            // frequent and exercises the splitting of frames into units at random places.
            for (char& c : f.data) c = static_cast<char>(rng() % 3 == 0 ? 0 : rng() % 3 == 0 ? 1 : rng());
            (i % 3 == 0 ? frames.audio : frames.video).push_back(std::move(f));
        }
        // Four audio codecs alternate with two video codecs, so each of the four pairs that occur
        // gets six rounds. The output sizes are random too, so chunks are cut at changing points.
        AviRun run = writeAvi(frames, AVIMux::kAudioVideo, round % 2 ? kCodecH264 : kCodecH265, audioCodecs[round % 4],
                              360000, 4096 + static_cast<int32_t>(rng() % 9000) + AVIMux::kHeaderBytes);
        // A round may end early, for example on a changed parameter set, and then has no final
        // header to check. For such rounds the test is that the writer returns at all.
        if (run.finished) {
            EXPECT_EQ(le32(run.file, 4), run.file.size() - 8);
        }
    }
}

}  // namespace
}  // namespace kmedia::mux
