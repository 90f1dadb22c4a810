#include "media/demux/mp4_demux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/es_queue_frames.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/random_data.h"
#include "tests/support/temp_dir.h"
#include "util/file/async_file.h"

namespace {

using kmedia::demux::MP4Demux;

struct Fixture {
    const char* name;
    std::vector<std::string> video;  // encoder arguments
    const char* bsf;                 // start-code filter for the first frame ("" none)
    const char* format;              // raw format of the first frame
    bool faststart;
};

std::vector<Fixture> videoFixtures() {
    return {
        {"h264 moov last", {"-c:v", "libx264", "-g", "10", "-bf", "2"}, "h264_mp4toannexb", "h264", false},
        {"h264 faststart", {"-c:v", "libx264", "-g", "10"}, "h264_mp4toannexb", "h264", true},
        {"h265 hvc1", {"-c:v", "libx265", "-tag:v", "hvc1", "-x265-params", "log-level=0"}, "hevc_mp4toannexb",
         "hevc", false},
        {"mjpeg", {"-c:v", "mjpeg"}, "", "mjpeg", true},
    };
}

std::string makeFile(const halvo::test::TempDir& dir, const std::string& name, const std::vector<std::string>& video,
                     bool faststart, const std::string& rate = "25") {
    const std::string path = dir.file(name + ".mp4");
    std::vector<std::string> args;
    if (!video.empty()) args.insert(args.end(), {"-f", "lavfi", "-i", "testsrc=size=176x144:rate=" + rate});
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "2"});
    args.insert(args.end(), video.begin(), video.end());
    args.insert(args.end(), {"-c:a", "aac", "-pix_fmt", "yuvj420p"});
    if (video.size() > 1 && video[1] != "mjpeg") args.back() = "yuv420p";
    if (faststart) args.insert(args.end(), {"-movflags", "+faststart"});
    args.push_back(path);
    const auto r = halvo::test::ffmpeg(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return path;
}

std::string probeValue(const std::string& path, const std::string& entry) {
    const auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams",
                                            "v:0", "-show_entries", "stream=" + entry, "-of", "csv=p=0", path});
    const auto lines = halvo::test::outputLines(r.out);
    return lines.empty() ? std::string() : lines.front();
}

struct Opened {
    kutil::AsyncFile file;
    MP4Demux reader;
    bool open(const std::string& path) {
        return file.open(path, std::ios_base::in | std::ios_base::binary) == kutil::AsyncFile::Ok &&
               reader.setInputStream(&file);
    }
};

// The NAL units of a start-code stream (3- or 4-byte codes), without their codes.
std::vector<std::string> nalUnits(const std::string& s) {
    std::vector<std::string> out;
    size_t at = s.find(std::string("\0\0\1", 3));
    while (at != std::string::npos) {
        const size_t begin = at + 3;
        at = s.find(std::string("\0\0\1", 3), begin);
        size_t end = at == std::string::npos ? s.size() : at;
        if (at != std::string::npos && end > begin && s[end - 1] == '\0') --end;  // a 4-byte code's first zero
        out.push_back(s.substr(begin, end - begin));
    }
    return out;
}

bool isParameterSet(const std::string& nal, bool hevc) {
    if (nal.empty()) return false;
    const int type = hevc ? (static_cast<uint8_t>(nal[0]) >> 1) & 63 : nal[0] & 31;
    return hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// FFmpeg puts the parameter sets in front of the first picture unit, after
// any SEI, and gives later units 3-byte codes; this reader puts them first
// with 4-byte codes throughout. Same units, in this reader's order. For
// H.265 FFmpeg also repeats the encoder's SEI that x265 keeps in "hvcC"
// (its sample holds none); this reader keeps only the parameter sets.
std::string asThisReaderWrites(const std::string& annexB, bool hevc) {
    std::vector<std::string> sets, rest;
    for (const std::string& nal : nalUnits(annexB)) {
        if (hevc && !nal.empty() && ((static_cast<uint8_t>(nal[0]) >> 1) & 63) == 39) continue;
        (isParameterSet(nal, hevc) ? sets : rest).push_back(nal);
    }
    std::string out;
    for (const auto* list : {&sets, &rest}) {
        for (const std::string& nal : *list) out += std::string("\0\0\0\1", 4) + nal;
    }
    return out;
}

std::string contents(kutil::container::SystemBuffer& b) {
    std::string s(static_cast<size_t>(b.readableSize()), '\0');
    b.peek(0, b.readableSize(), s.data());
    return s;
}

// Movie box first or last, the stream reader reaches the description, the
// frame rate ffprobe sees and a first frame equal to FFmpeg's own start-code
// form of it.
TEST(MP4DemuxTest, StreamInputDescribesTheFileAndItsFirstFrame) {
    halvo::test::TempDir dir;
    for (const Fixture& f : videoFixtures()) {
        SCOPED_TRACE(f.name);
        const std::string path = makeFile(dir, f.name, f.video, f.faststart);
        Opened o;
        ASSERT_TRUE(o.open(path));
        ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
        EXPECT_EQ(o.reader.width(), 176);

        const std::string frames = probeValue(path, "nb_frames");
        const std::string durationTs = probeValue(path, "duration_ts");
        const std::string timeBase = probeValue(path, "time_base");
        ASSERT_FALSE(frames.empty() || durationTs.empty() || timeBase.empty());
        const double scale = std::stod(timeBase.substr(timeBase.find('/') + 1));
        EXPECT_FLOAT_EQ(o.reader.frameRate(),
                        static_cast<float>(std::stod(frames) * scale / std::stod(durationTs)));

        std::vector<std::string> args = {"-i", path, "-map", "0:v:0", "-c:v", "copy"};
        if (*f.bsf) args.insert(args.end(), {"-bsf:v", f.bsf});
        const std::string expectedPath = dir.file(std::string(f.name) + ".first");
        args.insert(args.end(), {"-frames:v", "1", "-f", f.format, expectedPath});
        ASSERT_EQ(halvo::test::ffmpeg(args).exitCode, 0);
        std::string expected = halvo::test::readWholeFile(expectedPath);
        if (*f.bsf) expected = asThisReaderWrites(expected, std::string(f.format) == "hevc");

        kutil::container::SystemBuffer out;
        ASSERT_TRUE(out.allocate(1 << 20));
        ASSERT_EQ(o.reader.readFirstVideoFrame(&out), static_cast<int>(expected.size()));
        EXPECT_EQ(contents(out), expected);

        // Too little room: nothing written.
        kutil::container::SystemBuffer small;
        ASSERT_TRUE(small.allocate(static_cast<int32_t>(expected.size())));  // one byte short of the room
        EXPECT_EQ(o.reader.readFirstVideoFrame(&small), MP4Demux::kNeedInput);
        EXPECT_EQ(small.readableSize(), 0);
    }
}

// After the first frame is taken, sample reading carries on undisturbed:
// stream input gives every packet ffprobe lists, in each track that has a
// queue. An output may take one kind only: a track without a queue is
// passed over and the other still reads to the end.
TEST(MP4DemuxTest, StreamInputReadsEverySample) {
    halvo::test::TempDir dir;
    const std::string paths[2] = {makeFile(dir, "last", videoFixtures()[0].video, false),
                                  makeFile(dir, "fast", videoFixtures()[0].video, true)};
    struct Row {
        const char* name;
        bool faststart;
        bool video;
        bool audio;
    };
    const Row rows[] = {
        {"both, movie box last", false, true, true},
        {"both, fast start", true, true, true},
        {"video only, movie box last", false, true, false},
        {"video only, fast start", true, true, false},
        {"audio only, movie box last", false, false, true},
        {"audio only, fast start", true, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string& path = paths[row.faststart];
        auto video = halvo::test::makeEsQueue(4096, 32u << 20);
        auto audio = halvo::test::makeEsQueue(4096, 32u << 20);
        Opened o;
        ASSERT_TRUE(o.open(path));
        o.reader.setQueues(row.video ? video.get() : nullptr, row.audio ? audio.get() : nullptr);
        ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
        size_t counts[2] = {0, 0};
        kutil::container::SystemBuffer first;
        ASSERT_TRUE(first.allocate(1 << 20));
        int r = MP4Demux::kProgress;
        for (int i = 0; i < 100000 && r != MP4Demux::kEnd; ++i) {
            r = o.reader.parse();
            EXPECT_GE(r, 0);
            if (r < 0) break;
            if (r == MP4Demux::kVideoSample || r == MP4Demux::kAudioSample) ++counts[r - 1];
            if (counts[0] == 3 && first.readableSize() == 0) { ASSERT_GT(o.reader.readFirstVideoFrame(&first), 0); }
            halvo::test::takeFrames(*video);
            halvo::test::takeFrames(*audio);
        }
        EXPECT_EQ(r, MP4Demux::kEnd);
        for (const char* s : {"v:0", "a:0"}) {
            const bool isAudio = s[0] == 'a';
            const auto p = halvo::test::runCommand(
                {"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", s, "-show_entries", "packet=pts", "-of", "csv=p=0", path});
            const bool queued = isAudio ? row.audio : row.video;
            EXPECT_EQ(counts[isAudio], queued ? halvo::test::outputLines(p.out).size() : 0u) << s;
        }
    }
}

// A MOV of sound alone holds it in chunks of up to a megabyte. Read into an
// audio queue whose pool is as small as the player's (256 KiB, not growing),
// the whole sound comes out, byte for byte as FFmpeg copies it, in frames of
// whole sample frames with stamps that run on to its end.
TEST(MP4DemuxTest, LargePcmChunksReachAQueueOfASmallPool) {
    halvo::test::TempDir dir;
    struct Row {
        const char* codec;
        const char* raw;
        const char* channels;
        size_t frameBytes;
    };
    const Row rows[] = {
        {"pcm_s16le", "s16le", "2", 4},
        {"pcm_s24le", "s24le", "6", 18},
        {"pcm_alaw", "alaw", "1", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.codec);
        const std::string path = dir.file(std::string(row.codec) + ".mov");
        const auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:r=44100", "-t", "4", "-ac",
                                               row.channels, "-c:a", row.codec, path});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        auto video = halvo::test::makeEsQueue();
        auto audio = halvo::test::makeEsQueue(128, 256u << 10);
        Opened o;
        ASSERT_TRUE(o.open(path));
        o.reader.setQueues(video.get(), audio.get());
        ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
        std::string bytes;
        int64_t lastPts = -1;
        int r = MP4Demux::kProgress;
        for (int i = 0; i < 100000 && r != MP4Demux::kEnd && r != MP4Demux::kError; ++i) {
            r = o.reader.parse();
            for (const auto& f : halvo::test::takeFrames(*audio)) {
                if (f.header.frameType() != 0) continue;
                EXPECT_EQ(f.data.size() % row.frameBytes, 0u);
                EXPECT_GE(f.header.pts, lastPts);
                lastPts = f.header.pts;
                bytes += f.data;
            }
        }
        ASSERT_EQ(r, MP4Demux::kEnd);
        const int64_t scale = o.reader.movie().timeScale();
        EXPECT_GT(lastPts, scale * 35 / 10);
        EXPECT_LT(lastPts, scale * 4);
        const auto anchor = halvo::test::runCommand(
            {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-c:a", "copy", "-f", row.raw, "-"});
        ASSERT_EQ(anchor.exitCode, 0) << anchor.err;
        EXPECT_FALSE(anchor.out.empty());
        EXPECT_TRUE(bytes == anchor.out) << bytes.size() << " vs " << anchor.out.size();
    }
}

// A sample larger than its queue can ever hold (the queue empty, its pool
// lending nothing out) is passed over instead of being waited for: the file
// still plays to its end, every audio packet included.
TEST(MP4DemuxTest, ASampleNoQueueCanHoldIsPassedOver) {
    halvo::test::TempDir dir;
    const std::string path = makeFile(dir, "tight", videoFixtures()[0].video, false);
    auto video = halvo::test::makeEsQueue(128, 2048);
    auto audio = halvo::test::makeEsQueue(4096, 32u << 20);
    Opened o;
    ASSERT_TRUE(o.open(path));
    o.reader.setQueues(video.get(), audio.get());
    ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
    size_t audioSamples = 0;
    int r = MP4Demux::kProgress;
    for (int i = 0; i < 100000 && r != MP4Demux::kEnd && r != MP4Demux::kError; ++i) {
        r = o.reader.parse();
        if (r == MP4Demux::kAudioSample) ++audioSamples;
        halvo::test::takeFrames(*video);
        halvo::test::takeFrames(*audio);
    }
    ASSERT_EQ(r, MP4Demux::kEnd);
    const auto p = halvo::test::runCommand({"ffprobe", "-v", "error", "-ignore_editlist", "1", "-select_streams", "a:0",
                                            "-show_entries", "packet=pts", "-of", "csv=p=0", path});
    EXPECT_EQ(audioSamples, halvo::test::outputLines(p.out).size());
}

// A seek on stream input moves the stream: the next video sample is the
// key frame at or before the time (one every 10 frames at 25 per second),
// or the first one (which B-frames put after 0).
TEST(MP4DemuxTest, StreamSeekReadsFromTheKeyFrame) {
    halvo::test::TempDir dir;
    const std::string path = makeFile(dir, "seek", videoFixtures()[0].video, false);
    auto video = halvo::test::makeEsQueue(4096, 32u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 32u << 20);
    int64_t firstKey = -1;
    for (const int64_t ms : {0, 900, 1500}) {
        SCOPED_TRACE(ms);
        Opened o;
        ASSERT_TRUE(o.open(path));
        o.reader.setQueues(video.get(), audio.get());
        ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
        ASSERT_EQ(o.reader.seek(ms), 0);
        int r = MP4Demux::kProgress;
        for (int i = 0; i < 10000 && r != MP4Demux::kVideoSample; ++i) {
            r = o.reader.parse();
            ASSERT_GE(r, 0);
            ASSERT_NE(r, MP4Demux::kEnd);
        }
        const auto frames = halvo::test::takeFrames(*video);
        halvo::test::takeFrames(*audio);
        const halvo::test::QueuedFrame* picture = nullptr;
        for (const auto& f : frames) {
            if (f.header.frameType() == 0) picture = &f;
        }
        ASSERT_NE(picture, nullptr);
        EXPECT_TRUE(picture->header.isI());
        const int64_t scale = o.reader.movie().timeScale();
        if (firstKey < 0) {
            firstKey = picture->header.pts;
            EXPECT_LT(firstKey, scale / 5);
            continue;
        }
        EXPECT_LE(picture->header.pts, ms * scale / 1000);
        EXPECT_GT(picture->header.pts, (ms - 400) * scale / 1000);
    }
}

TEST(MP4DemuxTest, StreamOperationsRefuseWhatTheyCannotServe) {
    halvo::test::TempDir dir;
    kutil::container::SystemBuffer out;
    ASSERT_TRUE(out.allocate(1 << 20));
    {
        SCOPED_TRACE("no video track");
        Opened o;
        ASSERT_TRUE(o.open(makeFile(dir, "audio only", {}, false)));
        ASSERT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
        EXPECT_EQ(o.reader.readFirstVideoFrame(&out), MP4Demux::kError);
        EXPECT_EQ(o.reader.frameRate(), 0.0f);
    }
    {
        SCOPED_TRACE("buffer input");
        MP4Demux reader;
        reader.setInputBuffer(std::make_shared<kutil::container::SystemBuffer>());
        EXPECT_EQ(reader.parseUntilInfo(), MP4Demux::kError);
        EXPECT_EQ(reader.readFirstVideoFrame(&out), MP4Demux::kError);
    }
    {
        SCOPED_TRACE("not an MP4 file");
        const std::string path = dir.file("noise.mp4");
        ASSERT_TRUE(halvo::test::writeWholeFile(path, std::string(5000, '\x7f')));
        Opened o;
        ASSERT_TRUE(o.open(path));
        EXPECT_EQ(o.reader.parseUntilInfo(), MP4Demux::kError);
    }
    {
        SCOPED_TRACE("cut inside the movie box");
        const std::string whole = halvo::test::readWholeFile(makeFile(dir, "cut", videoFixtures()[1].video, true));
        const std::string path = dir.file("cut.part.mp4");
        ASSERT_TRUE(halvo::test::writeWholeFile(path, whole.substr(0, 600)));
        Opened o;
        ASSERT_TRUE(o.open(path));
        EXPECT_EQ(o.reader.parseUntilInfo(), MP4Demux::kError);
    }
    EXPECT_EQ(out.readableSize(), 0);
}

// The file with the size field of its top-level box `type` set to 0 ("runs
// to the end of the file").
std::string withSizeZero(const std::string& file, const std::string& type) {
    std::string out = file;
    size_t at = 0;
    while (at + 8 <= out.size()) {
        const uint64_t size = (uint64_t{static_cast<uint8_t>(out[at])} << 24) |
                              (uint64_t{static_cast<uint8_t>(out[at + 1])} << 16) |
                              (uint64_t{static_cast<uint8_t>(out[at + 2])} << 8) | static_cast<uint8_t>(out[at + 3]);
        if (out.compare(at + 4, 4, type) == 0) {
            out.replace(at, 4, std::string(4, '\0'));
            return out;
        }
        if (size < 8) break;
        at += static_cast<size_t>(size);
    }
    ADD_FAILURE() << "no top-level " << type;
    return out;
}

uint32_t be32At(const std::string& s, size_t at) {
    return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
           (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | static_cast<uint8_t>(s[at + 3]);
}

void putBe32At(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// The file with its top-level box `type` given the 64-bit size form (size
// field 1, the size in the 8 bytes after the type). The box grows by 8
// bytes, so the chunk offsets of the movie box, which must come after it,
// move with the samples.
std::string withLargeSize(const std::string& file, const std::string& type) {
    size_t at = 0;
    while (at + 8 <= file.size()) {
        const uint32_t size = be32At(file, at);
        if (file.compare(at + 4, 4, type) == 0) {
            std::string large = std::string("\0\0\0\1", 4) + type + std::string(8, '\0');
            putBe32At(&large, 12, size + 8);
            std::string out = file.substr(0, at) + large + file.substr(at + 8);
            const size_t movie = out.find("moov", at + large.size());
            EXPECT_NE(movie, std::string::npos) << "no movie box after the " << type << " box";
            for (size_t table = out.find("stco", movie); movie != std::string::npos && table != std::string::npos;
                 table = out.find("stco", table + 4)) {
                const uint32_t count = be32At(out, table + 8);
                for (uint32_t i = 0; i < count; ++i) {
                    const size_t entry = table + 12 + 4 * size_t{i};
                    putBe32At(&out, entry, be32At(out, entry) + 8);
                }
            }
            return out;
        }
        if (size < 8) break;
        at += size;
    }
    ADD_FAILURE() << "no top-level " << type;
    return file;
}

// Every frame the reader gives, both queues, with the last result: stream
// input, or the bytes fed from wherever the reader asks.
struct ReadBack {
    int result = MP4Demux::kProgress;
    bool movieParsed = false;
    std::vector<halvo::test::QueuedFrame> frames[2];
};

ReadBack readBack(const std::string& path, bool stream) {
    const std::string bytes = halvo::test::readWholeFile(path);
    auto video = halvo::test::makeEsQueue(4096, 32u << 20);
    auto audio = halvo::test::makeEsQueue(4096, 32u << 20);
    Opened o;
    auto input = std::make_shared<kutil::container::SystemBuffer>();
    auto feedFrom = [&](size_t at) {
        input->reset();
        if (at < bytes.size()) input->write(bytes.data() + at, static_cast<int32_t>(bytes.size() - at));
        o.reader.setEndOfInput();
    };
    if (stream) {
        EXPECT_TRUE(o.open(path));
    } else {
        EXPECT_TRUE(input->allocate(static_cast<int32_t>(bytes.size()) + 1));
        o.reader.setInputBuffer(input);
        feedFrom(0);
    }
    o.reader.setQueues(video.get(), audio.get());
    ReadBack got;
    for (int i = 0; i < 100000 && got.result != MP4Demux::kEnd && got.result != MP4Demux::kError; ++i) {
        got.result = o.reader.parse();
        if (got.result == MP4Demux::kReposition && !stream) feedFrom(static_cast<size_t>(o.reader.repositionOffset()));
        for (auto& f : halvo::test::takeFrames(*video)) got.frames[0].push_back(std::move(f));
        for (auto& f : halvo::test::takeFrames(*audio)) got.frames[1].push_back(std::move(f));
    }
    got.movieParsed = o.reader.movieParsed();
    return got;
}

// A movie box of size 0, the file's last box, runs to the end of the file,
// and a media-data box in the 64-bit size form is skipped by that size: both
// files read as they do with the 32-bit size written out. A media-data box
// of size 0 ahead of the movie box leaves no room for it, and stays refused.
TEST(MP4DemuxTest, TopLevelBoxSizesOfZeroAndOneReadAsTheirWrittenSize) {
    halvo::test::TempDir dir;
    const std::string normal = makeFile(dir, "normal", videoFixtures()[0].video, false);
    const std::string whole = halvo::test::readWholeFile(normal);
    struct Row {
        const char* name;
        std::string bytes;
        bool reads;  // as the normal file; otherwise refused
    };
    const Row rows[] = {
        {"movie box of size 0", withSizeZero(whole, "moov"), true},
        {"media data of size 1 (64-bit size)", withLargeSize(whole, "mdat"), true},
        {"media data of size 0", withSizeZero(whole, "mdat"), false},
    };
    {
        Opened o;
        const std::string movieToEnd = dir.file("moov0.mp4");
        ASSERT_TRUE(halvo::test::writeWholeFile(movieToEnd, rows[0].bytes));
        ASSERT_TRUE(o.open(movieToEnd));
        EXPECT_EQ(o.reader.parseUntilInfo(), MP4Demux::kMovieParsed);
    }
    for (const bool stream : {true, false}) {
        SCOPED_TRACE(stream ? "stream input" : "fed input");
        const ReadBack expected = readBack(normal, stream);
        ASSERT_EQ(expected.result, MP4Demux::kEnd);
        ASSERT_GT(expected.frames[0].size(), 0u);
        ASSERT_GT(expected.frames[1].size(), 0u);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            const std::string path = dir.file("sized.mp4");
            ASSERT_TRUE(halvo::test::writeWholeFile(path, row.bytes));
            const ReadBack got = readBack(path, stream);
            if (!row.reads) {
                EXPECT_EQ(got.result, MP4Demux::kError);
                EXPECT_FALSE(got.movieParsed);
                EXPECT_TRUE(got.frames[0].empty() && got.frames[1].empty());
                continue;
            }
            EXPECT_EQ(got.result, MP4Demux::kEnd);
            for (int k = 0; k < 2; ++k) {
                SCOPED_TRACE(k == 0 ? "video" : "audio");
                ASSERT_EQ(got.frames[k].size(), expected.frames[k].size());
                for (size_t i = 0; i < got.frames[k].size(); ++i) {
                    const auto& a = got.frames[k][i];
                    const auto& b = expected.frames[k][i];
                    EXPECT_EQ(a.header.frameType(), b.header.frameType()) << i;
                    EXPECT_EQ(a.header.pts, b.header.pts) << i;
                    EXPECT_EQ(a.header.dts, b.header.dts) << i;
                    EXPECT_EQ(a.header.isI(), b.header.isI()) << i;
                    EXPECT_EQ(a.data, b.data) << i;
                }
            }
        }
    }
}

std::string be(uint64_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string box(const char* type, const std::string& body) { return be(body.size() + 8, 4) + type + body; }
std::string fullBox(const char* type, const std::string& body) { return box(type, std::string(4, '\0') + body); }

// An H.264 movie of `samples` 8-byte samples, one chunk at the start of the
// media data, with the given time scales, durations (count, delta) and
// empty edits (their lengths in movie ticks).
std::string timedMovie(uint32_t movieScale, uint32_t trackScale,
                       const std::vector<std::pair<uint32_t, uint32_t>>& runs, const std::vector<uint32_t>& emptyEdits,
                       uint32_t samples) {
    const std::string sps("\x67\x64\x00\x0a\xac\xd9\x40", 7), pps("\x68\xeb\xe3\xcb", 4);
    const std::string avcC = box("avcC", std::string("\x01\x64\x00\x0a\xff\xe1", 6) + be(sps.size(), 2) + sps +
                                             std::string(1, '\x01') + be(pps.size(), 2) + pps);
    const std::string avc1 =
        box("avc1", std::string(6, '\0') + be(1, 2) + std::string(16, '\0') + be(64, 2) + be(48, 2) +
                        std::string(50, '\0') + avcC);
    std::string stts = be(runs.size(), 4), elst = be(emptyEdits.size(), 4);
    for (const auto& r : runs) stts += be(r.first, 4) + be(r.second, 4);
    for (uint32_t length : emptyEdits) elst += be(length, 4) + be(UINT32_MAX, 4) + be(0x10000, 4);
    const std::string sample = be(4, 4) + std::string("\x65\x88\x84\x00", 4);
    std::string file;
    for (uint64_t mediaAt = 0;;) {
        const std::string stbl =
            box("stbl", fullBox("stsd", be(1, 4) + avc1) + fullBox("stts", stts) +
                            fullBox("stsc", be(1, 4) + be(1, 4) + be(samples, 4) + be(1, 4)) +
                            fullBox("stsz", be(8, 4) + be(samples, 4)) + fullBox("stco", be(1, 4) + be(mediaAt, 4)));
        const std::string mdia = box("mdia", fullBox("mdhd", be(0, 8) + be(trackScale, 4) + be(100, 4) + be(0, 4)) +
                                                 box("minf", fullBox("vmhd", be(0, 8)) + stbl));
        const std::string tkhd = fullBox("tkhd", std::string(76, '\0') + be(64 << 16, 4) + be(48 << 16, 4));
        const std::string trak = box("trak", tkhd + box("edts", fullBox("elst", elst)) + mdia);
        const std::string moov =
            box("moov", fullBox("mvhd", be(0, 8) + be(movieScale, 4) + be(1000, 4) + std::string(80, '\0')) + trak);
        file = box("ftyp", "isom" + be(0, 4) + "isom") + moov + be(8 + 8 * uint64_t{samples}, 4) + "mdat";
        if (mediaAt == file.size()) break;
        mediaAt = file.size();
    }
    for (uint32_t i = 0; i < samples; ++i) file += sample;
    return file;
}

// Stamps come from the file's scales, durations and edits: a stamp beyond
// the 64-bit range stops at its end instead of wrapping.
TEST(MP4DemuxTest, StampsBeyondTheRangeStopAtItsEnd) {
    struct Row {
        const char* name;
        uint32_t movieScale;
        uint32_t trackScale;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        std::vector<uint32_t> emptyEdits;
        std::vector<int64_t> dts;  // of the pictures
    };
    const int64_t edits = 4 * int64_t{INT32_MAX};
    const Row rows[] = {
        {"ordinary", 1000, 25, {{2, 1}}, {}, {0, 40}},
        {"empty edits", 1000, 25, {{2, 1}}, {1000}, {1000, 1040}},
        {"edits past the end", UINT32_MAX, 1, {{1, 0x80000000u}, {1, 1}}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
         {edits, INT64_MAX}},
    };
    halvo::test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file("timed.mp4");
        const auto samples = static_cast<uint32_t>(row.dts.size());
        ASSERT_TRUE(halvo::test::writeWholeFile(
            path, timedMovie(row.movieScale, row.trackScale, row.runs, row.emptyEdits, samples)));
        for (const bool stream : {true, false}) {
            SCOPED_TRACE(stream ? "stream input" : "fed input");
            const ReadBack got = readBack(path, stream);
            EXPECT_EQ(got.result, MP4Demux::kEnd);
            std::vector<int64_t> dts, pts;
            for (const auto& f : got.frames[0]) {
                if (f.header.frameType() != 0) continue;
                dts.push_back(f.header.dts);
                pts.push_back(f.header.pts);
            }
            EXPECT_EQ(dts, row.dts);
            EXPECT_EQ(pts, row.dts);
        }
    }
}

// Every stamp is divided by the track's time scale and given in the
// movie's: a movie whose header or track says 0 cannot be timed and is
// refused, on either input, before any sample is handed out.
TEST(MP4DemuxTest, AMovieOrTrackTimeScaleOfZeroIsRefused) {
    struct Row {
        const char* name;
        uint32_t movieScale;
        uint32_t trackScale;
    };
    const Row rows[] = {
        {"movie time scale 0", 0, 25},
        {"track time scale 0", 1000, 0},
    };
    halvo::test::TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = dir.file("unscaled.mp4");
        ASSERT_TRUE(halvo::test::writeWholeFile(path, timedMovie(row.movieScale, row.trackScale, {{2, 1}}, {}, 2)));
        for (const bool stream : {true, false}) {
            SCOPED_TRACE(stream ? "stream input" : "fed input");
            const ReadBack got = readBack(path, stream);
            EXPECT_EQ(got.result, MP4Demux::kError);
            EXPECT_FALSE(got.movieParsed);
            EXPECT_TRUE(got.frames[0].empty() && got.frames[1].empty());
        }
    }
}

// A released reader takes the next file as a new one.
TEST(MP4DemuxTest, ReleaseThenReuse) {
    halvo::test::TempDir dir;
    const std::string a = makeFile(dir, "a", videoFixtures()[0].video, false, "25");
    const std::string b = makeFile(dir, "b", videoFixtures()[1].video, true, "10");
    kutil::AsyncFile first, second;
    ASSERT_EQ(first.open(a, std::ios_base::in | std::ios_base::binary), 0);
    ASSERT_EQ(second.open(b, std::ios_base::in | std::ios_base::binary), 0);
    MP4Demux reader;
    ASSERT_TRUE(reader.setInputStream(&first));
    ASSERT_EQ(reader.parseUntilInfo(), MP4Demux::kMovieParsed);
    EXPECT_NEAR(reader.frameRate(), 25.0f, 0.5f);
    reader.release();
    EXPECT_FALSE(reader.movieParsed());
    EXPECT_EQ(reader.parse(), MP4Demux::kNoInput);
    EXPECT_EQ(reader.videoCodec(), kmedia::kCodecNone);
    ASSERT_TRUE(reader.setInputStream(&second));
    ASSERT_EQ(reader.parseUntilInfo(), MP4Demux::kMovieParsed);
    EXPECT_NEAR(reader.frameRate(), 10.0f, 0.5f);
    kutil::container::SystemBuffer out;
    ASSERT_TRUE(out.allocate(1 << 20));
    EXPECT_GT(reader.readFirstVideoFrame(&out), 0);
}

}  // namespace
