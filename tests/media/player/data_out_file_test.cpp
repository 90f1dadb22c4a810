#include "media/player/data_out_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <fstream>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <map>
#include <sstream>

#include "media/codec/media_codec_type.h"
#include "media/common/frame_queue.h"
#include "media/codec/frame_split.h"
#include "media/demux/cs_audio_info.h"
#include "media/player/avi_stream_mux.h"
#include "media/player/es_stream_mux.h"
#include "media/player/mp4_info_file.h"
#include "media/player/mp4_stream_mux.h"
#include "media/player/ts_stream_mux.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_paths.h"

namespace kmedia::player {
namespace {

using halvo::test::QueuedFrame;

struct TempDirHolder {
    halvo::test::TempDir dir;
};

// What the engine hears from an output.
struct Reports : DataOut::StatusListener {
    void onDataOutFinished(int32_t, int32_t, int32_t code) override {
        finished.push_back(code);
        if (whenFinished) whenFinished();
    }
    void onDataOutProgress(int32_t, int32_t, int64_t ms) override { progress.push_back(ms); }
    void onFileCompleted(int32_t, int32_t, const std::string& done, const std::string& next) override {
        completed.emplace_back(done, next);
    }
    std::vector<int32_t> finished;
    std::vector<int64_t> progress;
    std::vector<std::pair<std::string, std::string>> completed;
    // What the engine does on hearing of the end (it may stop the output).
    std::function<void()> whenFinished;
};

struct Source {
    std::vector<QueuedFrame> video;
    std::vector<QueuedFrame> audio;
};

// An output wired as the engine wires it, fed with whole queues, drained and
// driven until it reports its end (or a deadline passes).
class Recording {
public:
    Recording(const std::string& uri, int32_t format, const MediaInfo& info, int32_t ringBytes = 1 << 20)
        : out(std::make_shared<DataOutFile>(uri, format)),
          wake(std::shared_ptr<kutil::threads::Semaphore>(kutil::threads::Semaphore::create())),
          video(halvo::test::makeEsQueue(8192, 64u << 20)),
          audio(halvo::test::makeEsQueue(8192, 16u << 20)),
          info_(info),
          ringBytes_(ringBytes) {}

    void feed(const Source& source) {
        for (const auto& f : source.video) ASSERT_TRUE(halvo::test::putFrame(*video, f));
        for (const auto& f : source.audio) ASSERT_TRUE(halvo::test::putFrame(*audio, f));
    }

    // Wiring and (unless told otherwise) start; the answer of start.
    int32_t begin(bool start = true) {
        out->setIds(7, 0);
        out->setListener(&reports);
        out->setWakeEvent(wake);
        auto ring = std::make_shared<kutil::container::SystemBuffer>();
        ring->allocate(ringBytes_);
        out->setOutputBuffer(ring);
        out->setInputQueues(-1, info_.videoCodec == -1 ? nullptr : video, info_.audioCodec == -1 ? nullptr : audio);
        if (beforeMediaInfo) beforeMediaInfo(*out);
        out->applyMediaInfo(info_);
        return start ? out->start() : 0;
    }

    // Drives process() until the end is reported; false at the deadline.
    bool runToEnd(bool drain = true) {
        if (drain) out->drain();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (reports.finished.empty()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            out->process();
            if (!reports.finished.empty()) break;
            // Woken by the writer when it frees room; the bound only covers
            // a wake-up that came before the wait.
            std::unique_lock<std::mutex> lock(wake->mutex);
            wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

    std::function<void(DataOutFile&)> beforeMediaInfo;
    Reports reports;
    std::shared_ptr<DataOutFile> out;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    std::shared_ptr<kutil::container::ESBufferQueue> video;
    std::shared_ptr<kutil::container::ESBufferQueue> audio;

private:
    MediaInfo info_;
    int32_t ringBytes_;
};

using halvo::test::frameDigests;
using halvo::test::probeStream;

class DataOutFileRecordings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                         "sine=f=1000:r=48000", "-t", "4", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                         "-c:a", "aac", "-f", "mpegts", dir_->file("h264.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "4", "-c:v", "libx265",
                                    "-g", "25", "-bf", "0", "-x265-params", "log-level=error:bframes=0", "-f", "mpegts",
                                    dir_->file("hevc.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Lossless noisy pictures: about 11 MB in a second.
        made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25,noise=alls=60:allf=t", "-t", "1", "-c:v", "libx264",
                                    "-preset", "ultrafast", "-qp", "0", "-g", "25", "-bf", "0", "-f", "mpegts",
                                    dir_->file("big.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        // Two resolutions one after the other: the parameter sets change.
        for (const char* size : {"1280x720", "1920x1080"}) {
            made = halvo::test::ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=") + size + ":r=25", "-t", "2",
                                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-bf", "0", "-f",
                                        "mpegts", dir_->file(std::string(size) + ".ts")});
            ASSERT_EQ(made.exitCode, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static MediaInfo videoOnly(int32_t codec) {
        MediaInfo info;
        info.videoCodec = codec;
        return info;
    }
    static Source load(const std::string& name) {
        auto demuxed = halvo::test::runTsDemux(halvo::test::readWholeFile(dir_->file(name)), 1 << 16);
        return Source{std::move(demuxed.video), std::move(demuxed.audio)};
    }
    static halvo::test::TempDir* dir_;
};
halvo::test::TempDir* DataOutFileRecordings::dir_ = nullptr;

struct ContainerCase {
    const char* name;
    const char* source;
    const char* file;  // the format comes from its extension
    int32_t videoCodec;
    int32_t audioCodec;
    const char* videoName;  // ffprobe's names
    const char* audioName;  // null: no audio stream
};

class DataOutFileContainers : public DataOutFileRecordings, public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(DataOutFileContainers, ToolsReadTheSourcesStreamsAndPictures) {
    const ContainerCase& c = GetParam();
    MediaInfo info;
    info.videoCodec = c.videoCodec;
    info.audioCodec = c.audioCodec;
    if (c.audioCodec != -1) {
        info.sampleRate = 48000;
        info.channels = 1;
        info.bitsPerSample = 16;
    }
    const std::string path = dir_->file(std::string(c.name) + "-" + c.file);
    Recording rec("file://" + path, -1, info);
    Source source = load(c.source);
    if (c.audioCodec == -1) source.audio.clear();
    rec.feed(source);
    ASSERT_EQ(rec.begin(), 0);
    ASSERT_TRUE(rec.runToEnd());
    ASSERT_EQ(rec.reports.finished.back(), 1);

    auto v = probeStream(path, "v:0");
    EXPECT_EQ(v["codec_name"], c.videoName);
    EXPECT_EQ(v["nb_read_packets"], probeStream(dir_->file(c.source), "v:0")["nb_read_packets"]);
    if (c.audioName) {
        auto a = probeStream(path, "a:0");
        EXPECT_EQ(a["codec_name"], c.audioName);
        EXPECT_FALSE(a["nb_read_packets"].empty());
    }
    const auto expected = frameDigests(dir_->file(c.source), "0:v");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(frameDigests(path, "0:v"), expected);
    // Progress: once a second of media time at most, durations from 0 rising.
    ASSERT_FALSE(rec.reports.progress.empty());
    for (size_t i = 1; i < rec.reports.progress.size(); ++i) {
        EXPECT_GE(rec.reports.progress[i] - rec.reports.progress[i - 1], 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, DataOutFileContainers,
    ::testing::Values(ContainerCase{"h264", "h264.ts", "clip.mp4", kCodecH264, kCodecAac, "h264", "aac"},
                      ContainerCase{"h264", "h264.ts", "clip.ts", kCodecH264, kCodecAac, "h264", "aac"},
                      ContainerCase{"h264", "h264.ts", "clip.avi", kCodecH264, kCodecAac, "h264", "aac"},
                      ContainerCase{"hevc", "hevc.ts", "clip.mp4", kCodecH265, -1, "hevc", nullptr},
                      ContainerCase{"hevc", "hevc.ts", "clip.ts", kCodecH265, -1, "hevc", nullptr},
                      ContainerCase{"hevc", "hevc.ts", "clip.avi", kCodecH265, -1, "hevc", nullptr}),
    [](const auto& info) {
        std::string n = std::string(info.param.name) + "_" + info.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST(DataOutFileNames, FormatsComeFromTheFileNamesExtension) {
    const std::pair<const char*, int32_t> rows[] = {
        {"file:///rec/clip.avi", DataOut::kFormatAVI},   {"file:///rec/clip.ts", DataOut::kFormatTS},
        {"file:///rec/x.alaw", DataOut::kFormatALaw},    {"file:///rec/track.a", DataOut::kFormatES},
        {"file:///rec/track.v", DataOut::kFormatES},     {"file:///rec/old.mpg", DataOut::kFormatTS},
        {"file:///rec/x.ts.d/clip.mp4", DataOut::kFormatMP4}, {"file:///rec/clip.MP4", DataOut::kFormatNone},
        {"file:///rec.mp4/clip", DataOut::kFormatNone},  {"", DataOut::kFormatNone},
    };
    for (const auto& [uri, format] : rows) EXPECT_EQ(DataOut::formatFromUri(uri), format) << uri;
}

TEST(DataOutFileNames, SplitFilesCarryARunningNumberInTheFileName) {
    const std::tuple<const char*, int32_t, const char*> rows[] = {
        {"file:///rec/cam1.mp4", 1, "file:///rec/cam1-1.mp4"},
        {"file:///rec/cam1-1.mp4", 2, "file:///rec/cam1-2.mp4"},
        {"file:///rec/cam-7.mp4", 1, "file:///rec/cam-7-1.mp4"},
        {"file:///rec/cam-7-1.mp4", 2, "file:///rec/cam-7-2.mp4"},
        {"file:///rec/rec", 1, "file:///rec/rec-1"},
        {"file:///rec/rec-1", 2, "file:///rec/rec-2"},
        {"file:///r.d/a-b/clip", 1, "file:///r.d/a-b/clip-1"},
        {"file:///r.d/a-b/clip-1", 2, "file:///r.d/a-b/clip-2"},
    };
    for (const auto& [uri, n, next] : rows) EXPECT_EQ(DataOutFile::nextSplitUri(uri, n), next) << uri;
}

// A full quota ends a recording as a full disk does.
TEST(DataOutFileNames, WriteErrorsMapToTheirCodes) {
    const std::pair<int, int32_t> rows[] = {
        {ENOSPC, DataOutFile::kErrorDiskFull}, {EDQUOT, DataOutFile::kErrorDiskFull},
        {EIO, DataOutFile::kErrorFinalize},    {EFBIG, DataOutFile::kErrorFinalize},
        {0, DataOutFile::kErrorFinalize},
    };
    for (const auto& [error, code] : rows) EXPECT_EQ(DataOutFile::writeErrorCode(error), code) << error;
}

TEST(DataOutFileNames, FormatsWithoutMultiplexerAreLogged) {
    for (int32_t format : {5, 9}) {
        halvo::test::LogCapture log;
        DataOutFile out("file:///tmp/x", format);
        EXPECT_EQ(out.mux(), nullptr);
        EXPECT_NE(log.take().find("not support format:" + std::to_string(format)), std::string::npos) << format;
    }
}

// A second call keeps the multiplexer that packs what was written so far;
// a pass-through output gets none until packing is enabled again.
TEST(DataOutFileNames, TheMultiplexerIsMadeOnceAndOnlyWhilePacking) {
    DataOutFile out("file:///tmp/clip.ts", -1);
    Mux* first = out.mux();
    ASSERT_NE(dynamic_cast<TSStreamMux*>(first), nullptr);
    out.createMux();
    EXPECT_EQ(out.mux(), first);
    out.setMuxEnabled(false);
    out.createMux();
    EXPECT_EQ(out.mux(), nullptr);
    out.setMuxEnabled(true);
    EXPECT_EQ(out.mux(), nullptr);
    out.createMux();
    EXPECT_NE(dynamic_cast<TSStreamMux*>(out.mux()), nullptr);
}

TEST(DataOutFileNames, RemovingTakesOnlyTheFileAFileUriNames) {
    halvo::test::TempDir dir;
    const std::string path = dir.file("clip.mp4");
    const struct {
        const char* name;
        std::string uri;
        bool removed;
    } rows[] = {
        {"a file URI", "file://" + path, true},
        {"a bare path", path, false},
        {"a device URI", "rtsp://127.0.0.1" + path, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(halvo::test::writeWholeFile(path, "recording"));
        DataOutFile::removeFile(row.uri);
        EXPECT_EQ(::access(path.c_str(), F_OK) != 0, row.removed);
    }
}

struct SplitCase {
    const char* name;
    std::vector<const char*> sources;  // played one after the other
    const char* extension;
    void (*limit)(Mux& mux);  // smaller limits; null keeps the defaults
    size_t files;             // 0: at least 3, wherever the key frames fall
};

class DataOutFileSplits : public DataOutFileRecordings, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(DataOutFileSplits, NumberedFilesHoldTheInputWithNothingLostOrDoubled) {
    const SplitCase& c = GetParam();
    TempDirHolder here;
    const std::string first = here.dir.file(std::string("cam-7") + c.extension);
    Recording rec("file://" + first, -1, videoOnly(kCodecH264));
    rec.beforeMediaInfo = [&](DataOutFile& out) {
        if (c.limit) c.limit(*out.mux());
    };
    std::vector<std::string> expected;
    int64_t offset = 0;
    // The span of the pictures' times.
    int64_t firstPts = INT64_MAX, lastPts = INT64_MIN;
    for (const char* name : c.sources) {
        Source s = load(name);
        int64_t last = 0;
        for (auto& f : s.video) {
            f.header.pts += offset;
            if (f.header.dts >= 0) f.header.dts += offset;
            last = std::max(last, f.header.pts);
            if (f.header.frameType() != 0) continue;
            firstPts = std::min(firstPts, f.header.pts);
            lastPts = std::max(lastPts, f.header.pts);
        }
        offset = last + 3600;
        s.audio.clear();
        rec.feed(s);
        for (auto& d : frameDigests(dir_->file(name), "0:v")) expected.push_back(d);
    }
    ASSERT_EQ(rec.begin(), 0);
    ASSERT_TRUE(rec.runToEnd());
    ASSERT_EQ(rec.reports.finished.back(), 1);
    // The progress goes on over the files, a second at a time, up to the
    // input's length.
    const std::vector<int64_t>& progress = rec.reports.progress;
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 1000) << i;
    const int64_t lengthMs = (lastPts - firstPts) / 90;
    EXPECT_GT(progress.back(), lengthMs - 1000);
    EXPECT_LE(progress.back(), lengthMs);

    // A size limit splits wherever the key frames fall: at least twice.
    const size_t count = c.files > 0 ? c.files : rec.reports.completed.size() + 1;
    if (c.files == 0) { EXPECT_GE(count, 3u); }
    std::vector<std::string> files{first};
    for (size_t i = 1; i < count; ++i) {
        files.push_back(here.dir.file("cam-7-" + std::to_string(i) + c.extension));
    }
    ASSERT_EQ(rec.reports.completed.size(), count - 1);
    std::vector<std::string> got;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i + 1 < files.size()) {
            EXPECT_EQ(rec.reports.completed[i].first, "file://" + files[i]);
            EXPECT_EQ(rec.reports.completed[i].second, "file://" + files[i + 1]);
        }
        auto first = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                              "packet=flags", "-read_intervals", "%+#1", "-of", "csv=p=0", files[i]});
        EXPECT_EQ(first.out.substr(0, 1), "K") << files[i];
        for (auto& d : frameDigests(files[i], "0:v")) got.push_back(d);
        if (std::string(c.extension) == ".avi") {
            // Each file is whole: one header, chunks and index that agree.
            const std::string walked =
                halvo::test::runCommand({"/usr/bin/python3", halvo::test::sourceDir() + "/tests/media/tools/avi_check.py",
                                         files[i]})
                    .out;
            EXPECT_NE(walked.find("\"errors\": []"), std::string::npos) << files[i] << walked.substr(0, 400);
        }
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(halvo::test::runCommand({"test", "-e", here.dir.file("cam-7-" + std::to_string(count) + c.extension)})
                     .exitCode == 0);
    if (std::string(c.name).find("ParameterSets") != std::string::npos) {
        auto size = halvo::test::runCommand({"ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of",
                                             "csv=p=0", files[1]});
        EXPECT_EQ(size.out, "1920,1080\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, DataOutFileSplits,
    ::testing::Values(
        SplitCase{"SampleRecords", {"h264.ts"}, ".mp4",
                  [](Mux& m) { static_cast<MP4StreamMux&>(m).setCapacity(40); }, 4},
        // The second file begins after 12 s: its own times start at 0.
        SplitCase{"SampleRecordsPastTheJumpRule", {"h264.ts", "h264.ts", "h264.ts", "h264.ts"}, ".mp4",
                  [](Mux& m) { static_cast<MP4StreamMux&>(m).setCapacity(300); }, 2},
        SplitCase{"FileSize", {"h264.ts"}, ".mp4",
                  [](Mux& m) { static_cast<MP4StreamMux&>(m).context().setFileSizeLimit(30000); }, 0},
        SplitCase{"ParameterSets", {"1280x720.ts", "1920x1080.ts"}, ".mp4", nullptr, 2},
        // AVI: a full index (-7), a full file (-12), a new parameter set (-9).
        SplitCase{"AviIndex", {"h264.ts"}, ".avi",
                  [](Mux& m) { static_cast<AVIStreamMux&>(m).writer().setLimits(40, 0); }, 0},
        SplitCase{"AviFileSize", {"h264.ts"}, ".avi",
                  [](Mux& m) { static_cast<AVIStreamMux&>(m).writer().setLimits(0, 30000); }, 0},
        SplitCase{"AviParameterSets", {"1280x720.ts", "1920x1080.ts"}, ".avi", nullptr, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A split whose next file cannot be made (something else holds its name)
// ends the recording as a split failure, once; the file completed before it
// stays whole, and what holds the name is left alone.
TEST_F(DataOutFileRecordings, ASplitThatCannotBeginItsNextFileEndsTheRecording) {
    struct Row {
        const char* extension;
        void (*limit)(Mux& mux);
    };
    const Row rows[] = {
        {".mp4", [](Mux& m) { static_cast<MP4StreamMux&>(m).setCapacity(40); }},
        {".avi", [](Mux& m) { static_cast<AVIStreamMux&>(m).writer().setLimits(40, 0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.extension);
        TempDirHolder here;
        const std::string first = here.dir.file(std::string("cam-7") + row.extension);
        const std::string next = here.dir.file(std::string("cam-7-1") + row.extension);
        ASSERT_EQ(::mkdir(next.c_str(), 0755), 0);
        Recording rec("file://" + first, -1, videoOnly(kCodecH264));
        rec.beforeMediaInfo = [&](DataOutFile& out) { row.limit(*out.mux()); };
        rec.feed(load("h264.ts"));
        ASSERT_EQ(rec.begin(), 0);
        ASSERT_TRUE(rec.runToEnd());
        ASSERT_FALSE(rec.reports.finished.empty());
        EXPECT_EQ(rec.reports.finished.back(), DataOutFile::kErrorSplit);
        EXPECT_EQ(std::count(rec.reports.finished.begin(), rec.reports.finished.end(), DataOutFile::kErrorSplit), 1);
        ASSERT_EQ(rec.reports.completed.size(), 1u);
        EXPECT_EQ(rec.reports.completed[0].first, "file://" + first);
        EXPECT_FALSE(frameDigests(first, "0:v").empty()) << "the first file is not whole";
        struct stat held {};
        EXPECT_TRUE(::stat(next.c_str(), &held) == 0 && S_ISDIR(held.st_mode));
        // Nothing more comes from later steps.
        const size_t reported = rec.reports.finished.size();
        rec.out->process();
        EXPECT_EQ(rec.reports.finished.size(), reported);
    }
}

TEST_F(DataOutFileRecordings, AStopBeforeTheFirstKeyFrameLeavesNoFile) {
    for (const char* name : {"clip.mp4", "clip.ts", "clip.avi"}) {
        TempDirHolder here;
        const std::string path = here.dir.file(name);
        Recording rec("file://" + path, -1, videoOnly(kCodecH264));
        Source s = load("h264.ts");
        std::vector<QueuedFrame> notKey;
        for (size_t i = 0; i < s.video.size() && notKey.size() < 10; ++i) {
            if (i > 2 && !s.video[i].header.isI()) notKey.push_back(s.video[i]);
        }
        rec.feed(Source{notKey, {}});
        ASSERT_EQ(rec.begin(), 0);
        ASSERT_TRUE(rec.runToEnd()) << name;
        EXPECT_EQ(rec.reports.finished.back(), DataOutFile::kErrorTooShort) << name;
        EXPECT_NE(halvo::test::runCommand({"test", "-e", path}).exitCode, 0) << name;
    }
}

// The engine starts an output once the streams are known; a source that
// ends before that (a clip with nothing in it) drains an output that never
// opened its file. The drain is answered at once, as a recording with
// nothing worth keeping, and a file already at that path is not touched.
TEST_F(DataOutFileRecordings, ADrainBeforeTheFileWasOpenedEndsAtOnceAndTouchesNoFile) {
    for (const char* name : {"clip.mp4", "clip.ts"}) {
        TempDirHolder here;
        const std::string path = here.dir.file(name);
        std::ofstream(path) << "mine";
        Recording rec("file://" + path, -1, videoOnly(kCodecH264));
        rec.feed(load("h264.ts"));
        ASSERT_EQ(rec.begin(false), 0);
        ASSERT_TRUE(rec.runToEnd()) << name;
        EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{DataOutFile::kErrorTooShort}) << name;
        EXPECT_EQ(halvo::test::readWholeFile(path), "mine") << name;
        // Nothing more is reported by later steps.
        rec.out->process();
        EXPECT_EQ(rec.reports.finished.size(), 1u) << name;
    }
}

TEST_F(DataOutFileRecordings, AFullDiskEndsTheRecordingAsDiskFull) {
    const Source big = load("big.ts");
    ASSERT_FALSE(big.video.empty());
    for (const char* name : {"clip.ts", "clip.mp4"}) {
        TempDirHolder here;
        const std::string mount = here.dir.file("small");
        ASSERT_EQ(halvo::test::runCommand({"mkdir", mount}).exitCode, 0);
        auto run = halvo::test::runInMountNamespace([&] {
            if (!halvo::test::mountTmpfs(mount, 5u << 20)) return 100;
            Recording rec("file://" + mount + "/" + name, -1, videoOnly(kCodecH264));
            rec.feed(big);
            if (rec.begin() != 0) return 101;
            if (!rec.runToEnd()) return 102;  // it hung
            std::fprintf(stderr, "%s ended with %d\n", name, rec.reports.finished.back());
            return rec.reports.finished.size() == 1 && rec.reports.finished.back() == DataOutFile::kErrorDiskFull ? 0
                                                                                                                 : 103;
        });
        if (!run.available) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.result, 0) << name;
    }
}

// A stop (the user ends the recording) while the output buffer still holds
// more than the disk can take: the writer stores what fits while the stop
// waits for it, and the stop must not answer as if the file were whole.
TEST_F(DataOutFileRecordings, AStopWhoseLastBytesFindTheDiskFullIsNoSuccess) {
    const Source big = load("big.ts");
    ASSERT_FALSE(big.video.empty());
    for (const char* name : {"clip.ts", "track.v", "clip.mp4"}) {
        TempDirHolder here;
        const std::string mount = here.dir.file("small");
        ASSERT_EQ(halvo::test::runCommand({"mkdir", mount}).exitCode, 0);
        auto run = halvo::test::runInMountNamespace([&] {
            if (!halvo::test::mountTmpfs(mount, 1u << 20)) return 100;
            // The buffer takes most of the input at once: far more than fits.
            Recording rec("file://" + mount + "/" + name, -1, videoOnly(kCodecH264), 8 << 20);
            rec.feed(big);
            if (rec.begin() != 0) return 101;
            rec.out->process();
            const int32_t stopped = rec.out->stop(false);
            std::fprintf(stderr, "%s: stop %d, status %d\n", name, stopped, rec.out->muxStatus());
            if (stopped == 0) return 102;
            return rec.out->muxStatus() == DataOutFile::kErrorDiskFull ? 0 : 103;
        });
        if (!run.available) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.result, 0) << name;
    }
}

TEST_F(DataOutFileRecordings, ATransportStreamBeginsWithItsTimeHead) {
    for (int64_t lengthMs : {2499, 2500}) {
        TempDirHolder here;
        const std::string path = here.dir.file("clip.ts");
        Recording rec("file://" + path, -1, videoOnly(kCodecH264));
        Source s = load("h264.ts");
        s.audio.clear();
        int64_t lastPts = 0, firstKeyPts = -1;
        for (const auto& f : s.video) {
            lastPts = std::max(lastPts, f.header.pts);
            if (firstKeyPts < 0 && f.header.isI()) firstKeyPts = f.header.pts;
        }
        rec.feed(s);
        ASSERT_EQ(rec.begin(), 0);
        rec.out->setMuxStartTime(lastPts * 1000 / 90000 - lengthMs);
        ASSERT_TRUE(rec.runToEnd());
        ASSERT_EQ(rec.reports.finished.back(), 1);
        const std::string bytes = halvo::test::readWholeFile(path);
        ASSERT_GT(bytes.size(), 188u);
        EXPECT_EQ(bytes.substr(0, 5), std::string("\x47\x1f\xff\x10\xf1", 5));
        auto be64 = [&](size_t at) {
            uint64_t v = 0;
            for (size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
            return static_cast<int64_t>(v);
        };
        EXPECT_EQ(be64(5), lengthMs == 2499 ? 2 : 3);
        EXPECT_EQ(be64(13), firstKeyPts);
        EXPECT_EQ(bytes.substr(21, 188 - 21), std::string(188 - 21, '\0'));
    }
}

// Where each group of pictures begins: at the configuration frames ahead
// of its key picture.
std::vector<size_t> gopStarts(const std::vector<QueuedFrame>& video) {
    std::vector<size_t> starts;
    for (size_t k = 0; k < video.size(); ++k) {
        if (video[k].header.frameType() != 0 || !video[k].header.isI()) continue;
        size_t i = k;
        while (i > 0 && video[i - 1].header.frameType() != 0) --i;
        starts.push_back(i);
    }
    return starts;
}

TEST(DataOutFileDirect, ARecordingKilledMidwayResumesIntoOnePlayableFile) {
    const char* dirVar = std::getenv("HALVO_DIRECT_DIR");
    std::unique_ptr<halvo::test::TempDir> own;
    std::string dir;
    if (dirVar) {
        dir = dirVar;
    } else {
        own = std::make_unique<halvo::test::TempDir>();
        dir = own->path();
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "4", "-c:v", "libx264",
                                         "-g", "25", "-bf", "0", "-f", "mpegts", dir + "/in.ts"});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    auto demuxed = halvo::test::runTsDemux(halvo::test::readWholeFile(dir + "/in.ts"), 1 << 16);
    const std::vector<size_t> starts = gopStarts(demuxed.video);
    ASSERT_GE(starts.size(), 4u);
    const std::string uri = "file://" + dir + "/direct.mp4";
    MediaInfo info;
    info.videoCodec = kCodecH264;
    auto refreshAlways = [](DataOutFile& out) {
        static_cast<MP4StreamMux*>(out.mux())->context().setInfoRefreshSeconds(-1);
    };
    if (dirVar) {
        // The recording process: two groups stored, the third begun, then killed.
        Recording rec(uri, -1, info);
        refreshAlways(*rec.out);
        if (!rec.out->openDirect(11, 22, false)) _exit(3);
        std::vector<QueuedFrame> part(demuxed.video.begin(), demuxed.video.begin() + starts[2] + 10);
        rec.feed(Source{part, {}});
        if (rec.begin() != 0) _exit(4);
        for (int i = 0; i < 1000 && rec.video->size() > 0; ++i) rec.out->process();
        raise(SIGKILL);
        _exit(5);
    }
    auto killed = halvo::test::rerunCurrentTest({"HALVO_DIRECT_DIR=" + dir});
    ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.err;
    ASSERT_EQ(halvo::test::runCommand({"test", "-e", dir + "/direct.mp4info.bin"}).exitCode, 0);

    // The business player opens it again and goes on from the stored groups.
    Recording rec(uri, -1, info);
    ASSERT_TRUE(rec.out->openDirect(11, 22, true));
    std::vector<QueuedFrame> rest(demuxed.video.begin() + starts[2], demuxed.video.end());
    rec.feed(Source{rest, {}});
    ASSERT_EQ(rec.begin(), 0);
    ASSERT_TRUE(rec.runToEnd());
    EXPECT_EQ(rec.reports.finished.back(), 1);
    EXPECT_EQ(frameDigests(dir + "/direct.mp4", "0:v"), frameDigests(dir + "/in.ts", "0:v"));
    auto decode = halvo::test::runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", dir + "/direct.mp4", "-f",
                                           "null", "-"});
    EXPECT_EQ(decode.err, "");
    // A completed recording keeps no information file.
    EXPECT_NE(halvo::test::runCommand({"test", "-e", dir + "/direct.mp4info.bin"}).exitCode, 0);
}

TEST(DataOutFileDirect, ResumeTakesOnlyTheFirstNameOrItsSplitNames) {
    halvo::test::TempDir dir;
    const std::string uri = "file://" + dir.file("cam.mp4");
    // No information file: nothing to resume.
    DataOutFile missing(uri, -1);
    EXPECT_FALSE(missing.openDirect(0, 0, true));
    // Only MP4 records directly.
    DataOutFile ts("file://" + dir.file("cam.ts"), -1);
    EXPECT_FALSE(ts.openDirect(0, 0, false));
}

// Direct recordings of the video of h264.ts that split once, after the
// first group of pictures: a small size limit asks for the split, and is
// lifted as soon as the recording goes on in the second file.
class DataOutFileDirectSplits : public DataOutFileRecordings {
protected:
    void SetUp() override {
        source_ = load("h264.ts");
        source_.audio.clear();
        starts_ = gopStarts(source_.video);
        ASSERT_GE(starts_.size(), 4u);
    }
    static MP4MuxContext& context(DataOutFile& out) { return static_cast<MP4StreamMux*>(out.mux())->context(); }
    // Video frames [from, to) of the source.
    Source part(size_t from, size_t to) const {
        return Source{{source_.video.begin() + static_cast<std::ptrdiff_t>(from),
                       source_.video.begin() + static_cast<std::ptrdiff_t>(to)},
                      {}};
    }
    // Steps the started output until it has split once more.
    static bool runToTheSplit(Recording& rec) {
        const int32_t before = rec.out->splitCount();
        context(*rec.out).setFileSizeLimit(1000);
        for (int i = 0; i < 1000 && rec.out->splitCount() == before && rec.reports.finished.empty(); ++i)
            rec.out->process();
        context(*rec.out).setFileSizeLimit(MP4MuxContext::kFileSizeLimit);
        return rec.out->splitCount() == before + 1 && rec.reports.finished.empty();
    }
    // The first key picture at or after frame `from`.
    size_t keyAtOrAfter(size_t from) const {
        while (!(source_.video[from].header.frameType() == 0 && source_.video[from].header.isI())) ++from;
        return from;
    }
    // Steps the output until it has taken every frame fed.
    static void runWhileFed(Recording& rec) {
        for (int i = 0; i < 1000 && rec.video->size() > 0 && rec.reports.finished.empty(); ++i) rec.out->process();
    }
    // The files together hold the source's pictures, each once.
    void expectTheFilesHoldTheSource(const std::vector<std::string>& files) const {
        std::vector<std::string> got;
        for (const std::string& file : files) {
            const std::vector<std::string> digests = frameDigests(file, "0:v");
            EXPECT_FALSE(digests.empty()) << file;
            got.insert(got.end(), digests.begin(), digests.end());
        }
        EXPECT_EQ(got, frameDigests(dir_->file("h264.ts"), "0:v"));
        auto decode =
            halvo::test::runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", files.back(), "-f", "null", "-"});
        EXPECT_EQ(decode.err, "");
        // A completed recording keeps no information file.
        EXPECT_NE(halvo::test::runCommand({"test", "-e", infoFilePath(files.front())}).exitCode, 0);
    }

    Source source_;
    std::vector<size_t> starts_;
};

// The information file can be due at the first key picture of the split
// file: it is refreshed there, naming that file, and the recording goes on.
TEST_F(DataOutFileDirectSplits, TheSplitFilesFirstKeyPictureRefreshesTheInformationFile) {
    TempDirHolder here;
    const std::string first = here.dir.file("cam.mp4"), second = here.dir.file("cam-1.mp4");
    const size_t key = keyAtOrAfter(starts_[1]);
    Recording rec("file://" + first, -1, videoOnly(kCodecH264));
    ASSERT_TRUE(rec.out->openDirect(11, 22, false));
    rec.feed(part(0, key + 1));
    ASSERT_EQ(rec.begin(), 0);
    ASSERT_TRUE(runToTheSplit(rec));
    ASSERT_NE(halvo::test::runCommand({"test", "-e", infoFilePath(first)}).exitCode, 0);
    context(*rec.out).setInfoRefreshSeconds(-1);
    runWhileFed(rec);
    EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{});
    std::string stored;
    int32_t index = -1;
    ASSERT_TRUE(readInfoUri(first, &stored, &index));
    EXPECT_EQ(stored, second);
    EXPECT_EQ(index, 1);

    rec.feed(part(key + 1, source_.video.size()));
    ASSERT_TRUE(rec.runToEnd());
    EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{1});
    expectTheFilesHoldTheSource({first, second});
}

// A recording stopped for a later resume after a split resumes in the last
// split file, from its stored groups of pictures on. Each split name grows
// from the one before (cam-7.mp4, cam-7-1.mp4, cam-7-2.mp4).
TEST_F(DataOutFileDirectSplits, AStopAfterASplitResumesInTheLastSplitFile) {
    struct Row {
        const char* name;
        std::vector<std::string> names;
        size_t fedUntil;     // what the stopped recording was given
        size_t resumedFrom;  // the first frame the resumed one is given
    };
    const Row rows[] = {
        // The second group is stored once the third begins; the third is lost.
        {"one split", {"cam.mp4", "cam-1.mp4"}, starts_[3], starts_[2]},
        // One group in each of the first two files; the third is stored once
        // the fourth key picture comes, and that picture is lost.
        {"two splits of a name with a dash", {"cam-7.mp4", "cam-7-1.mp4", "cam-7-2.mp4"},
         keyAtOrAfter(starts_[3]) + 1, starts_[3]},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TempDirHolder here;
        std::vector<std::string> files;
        for (const std::string& name : row.names) files.push_back(here.dir.file(name));
        const int32_t splits = static_cast<int32_t>(files.size()) - 1;
        const std::string uri = "file://" + files[0];
        {
            Recording rec(uri, -1, videoOnly(kCodecH264));
            ASSERT_TRUE(rec.out->openDirect(11, 22, false));
            rec.feed(part(0, row.fedUntil));
            ASSERT_EQ(rec.begin(), 0);
            for (int32_t i = 0; i < splits; ++i) ASSERT_TRUE(runToTheSplit(rec));
            runWhileFed(rec);
            ASSERT_EQ(rec.reports.finished, std::vector<int32_t>{});
            ASSERT_EQ(rec.out->stop(false), 0);
        }
        std::string stored;
        int32_t index = -1;
        ASSERT_TRUE(readInfoUri(files[0], &stored, &index));
        EXPECT_EQ(stored, files.back());
        EXPECT_EQ(index, splits);

        Recording rec(uri, -1, videoOnly(kCodecH264));
        ASSERT_TRUE(rec.out->openDirect(11, 22, true));
        EXPECT_EQ(rec.out->splitCount(), splits);
        rec.feed(part(row.resumedFrom, source_.video.size()));
        ASSERT_EQ(rec.begin(), 0);
        ASSERT_TRUE(rec.runToEnd());
        EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{1});
        expectTheFilesHoldTheSource(files);
    }
}

// A split whose file cannot be completed (the disk filled up under the
// movie box) keeps that file and its information file, ends the recording
// as a full disk, and the recording resumes there once room is made.
TEST_F(DataOutFileDirectSplits, AFullDiskAtASplitKeepsTheFileForAResume) {
    TempDirHolder here;
    const std::string mount = here.dir.file("small");
    ASSERT_EQ(halvo::test::runCommand({"mkdir", mount}).exitCode, 0);
    const std::string kept = here.dir.file("kept.mp4");
    auto run = halvo::test::runInMountNamespace([&] {
        if (!halvo::test::mountTmpfs(mount, 4u << 20)) return 100;
        const std::string first = mount + "/cam-7.mp4", uri = "file://" + first;
        {
            // The first group is stored, the second waits in memory.
            Recording rec(uri, -1, videoOnly(kCodecH264));
            context(*rec.out).setInfoRefreshSeconds(-1);
            if (!rec.out->openDirect(11, 22, false)) return 101;
            rec.feed(part(0, starts_[2]));
            if (rec.begin() != 0) return 102;
            runWhileFed(rec);
            if (!rec.reports.finished.empty()) return 103;
            // Nothing more fits on the disk.
            FILE* filler = std::fopen((mount + "/filler").c_str(), "wb");
            if (!filler) return 104;
            const std::string chunk(4096, 'f');
            while (std::fwrite(chunk.data(), 1, chunk.size(), filler) == chunk.size() && std::fflush(filler) == 0) {
            }
            std::fclose(filler);
            rec.feed(part(starts_[2], source_.video.size()));
            context(*rec.out).setFileSizeLimit(1000);
            for (int i = 0; i < 1000 && rec.reports.finished.empty(); ++i) rec.out->process();
            std::fprintf(stderr, "the split ended with %s\n",
                         rec.reports.finished.empty() ? "nothing" : std::to_string(rec.reports.finished[0]).c_str());
            if (rec.reports.finished != std::vector<int32_t>{DataOutFile::kErrorDiskFull}) return 105;
            // The engine stops an output that has ended.
            rec.out->stop(false);
        }
        if (::access(first.c_str(), F_OK) != 0) return 106;
        if (::access(infoFilePath(first).c_str(), F_OK) != 0) return 107;
        if (::access((mount + "/cam-7-1.mp4").c_str(), F_OK) == 0) return 108;
        if (::unlink((mount + "/filler").c_str()) != 0) return 109;

        Recording rec(uri, -1, videoOnly(kCodecH264));
        if (!rec.out->openDirect(11, 22, true)) return 110;
        if (rec.out->splitCount() != 0) return 111;
        rec.feed(part(starts_[1], source_.video.size()));
        if (rec.begin() != 0 || !rec.runToEnd()) return 112;
        if (rec.reports.finished != std::vector<int32_t>{1}) return 113;
        if (::access(infoFilePath(first).c_str(), F_OK) == 0) return 114;
        return halvo::test::runCommand({"cp", first, kept}).exitCode == 0 ? 0 : 115;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    ASSERT_EQ(run.result, 0);
    expectTheFilesHoldTheSource({kept});
}

// A decoded frame of `size` bytes of `fill` at `ptsMs` (1000 Hz clock).
void pushRawFrame(FrameQueue& q, int32_t size, char fill, int64_t ptsMs) {
    // The queue holds every frame of the test: no wait for room.
    FrameQueue::Slot* slot = q.writeSlot();
    ASSERT_NE(slot, nullptr);
    ASSERT_TRUE(slot->resizeBuffer(size));
    std::memset(slot->avFrame()->data[0], fill, static_cast<size_t>(size));
    slot->clockRate = 1000;
    slot->avFrame()->pts = ptsMs;
    q.push();
    q.notifyReadable();
}

TEST(DataOutFileRaw, FramesGoToTheFileInOrderAndAFullDiskEndsTheRecording) {
    struct Row {
        const char* name;
        bool fullDisk;
    };
    for (const Row& row : {Row{"file", false}, Row{"full disk", true}}) {
        SCOPED_TRACE(row.name);
        halvo::test::TempDir dir;
        const std::string path = row.fullDisk ? "/dev/full" : dir.file("frames.raw");
        Recording rec("file://" + path, DataOut::kFormatRawFrames, MediaInfo{});
        auto frames = std::make_shared<FrameQueue>(16);
        rec.out->setRawSource(-1, frames);
        ASSERT_EQ(rec.begin(), 0);
        std::string expected;
        for (int i = 0; i < 8; ++i) {
            const char fill = static_cast<char>('a' + i);
            pushRawFrame(*frames, 3000 + i, fill, 400 * i);
            expected.append(static_cast<size_t>(3000 + i), fill);
        }
        if (row.fullDisk) {
            ASSERT_TRUE(rec.runToEnd(false));
            EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{DataOutFile::kErrorRawDiskFull});
            continue;
        }
        // The writer has taken every frame, and its progress has arrived.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((frames->size() > 0 || rec.reports.progress.size() < 2) && std::chrono::steady_clock::now() < deadline) {
            rec.out->process();
            std::unique_lock<std::mutex> lock(rec.wake->mutex);
            rec.wake->cond.wait_for(lock, std::chrono::milliseconds(20));
        }
        EXPECT_EQ(rec.reports.progress, (std::vector<int64_t>{1200, 2400}));
        ASSERT_TRUE(rec.runToEnd());
        EXPECT_EQ(rec.reports.finished.back(), 1);
        EXPECT_EQ(halvo::test::readWholeFile(path), expected);
    }
}

// A recording whose multiplexer refuses the audio description fails inside
// its step. The engine, hearing of that failure in an instance that neither
// plays nor drains, stops the output at once, and that stop waits for the
// file writer's thread: process() must have let go of the output buffer by
// then, or the two wait for each other. Each row runs in a fresh process
// with a deadline, so a hang fails the test instead of stopping the suite.
TEST(DataOutFileMuxFailures, AFailureInsideTheStepIsReportedOnceAndTheEnginesStopReturns) {
    constexpr const char* kChild = "HALVO_MUX_FAILURE_CHILD";
    if (!std::getenv(kChild)) {
        const auto run = halvo::test::rerunCurrentTest({std::string(kChild) + "=1"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        return;
    }
    struct Row {
        const char* file;     // the format comes from its extension
        int32_t sampleRate;   // in the description the multiplexer refuses
    };
    const Row rows[] = {
        {"clip.mp4", 11000},  // no MP4 sampling-rate index for it
        {"clip.ts", -1},
        {"clip.avi", 0},
    };
    for (const Row& row : rows) {
        TempDirHolder here;
        MediaInfo info;
        info.audioCodec = kCodecPcmS16Le;
        info.sampleRate = 8000;
        info.channels = 1;
        info.bitsPerSample = 16;
        Recording rec("file://" + here.dir.file(row.file), -1, info);
        rec.audio->setClockRate(8000);
        demux::CSAudioInfo description;
        description.codec = kCodecPcmS16Le;
        description.sampleRate = row.sampleRate;
        description.channels = 1;
        description.bits = 16;
        QueuedFrame config;
        config.header.setFrameType(kmedia::codec::kEsSideFrame);
        config.header.pts = 0;
        config.data.assign(reinterpret_cast<const char*>(&description), sizeof description);
        Source source;
        source.audio.push_back(config);
        for (int i = 0; i < 4; ++i) {
            QueuedFrame samples;
            samples.header.pts = i * 160;
            samples.data.assign(320, static_cast<char>(i));
            source.audio.push_back(samples);
        }
        rec.feed(source);
        rec.reports.whenFinished = [&rec] { rec.out->stop(false); };
        ASSERT_EQ(rec.begin(), 0) << row.file;
        auto stepped = std::async(std::launch::async, [&rec] {
            for (int i = 0; i < 4; ++i) rec.out->process();
        });
        if (stepped.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "%s: process() still waits after 60 s\n", row.file);
            std::fflush(stderr);
            std::_Exit(3);
        }
        EXPECT_EQ(rec.reports.finished, std::vector<int32_t>{Mux::kErrorWrite}) << row.file;
    }
}

struct StreamCase {
    const char* file;
    bool video;
    const char* ffmpegFormat;  // what ffmpeg writes of the same stream
};

class DataOutFileStreams : public DataOutFileRecordings, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(DataOutFileStreams, ElementaryStreamFilesEqualTheSourceStream) {
    const StreamCase& c = GetParam();
    TempDirHolder here;
    const std::string path = here.dir.file(c.file);
    MediaInfo info;
    if (c.video) info.videoCodec = kCodecH264;
    else info.audioCodec = kCodecAac;
    Recording rec("file://" + path, -1, info);
    rec.feed(load("h264.ts"));
    ASSERT_EQ(rec.begin(), 0);
    ASSERT_TRUE(rec.runToEnd());
    ASSERT_EQ(rec.reports.finished.back(), 1);
    const std::string expected = here.dir.file("expected");
    auto made = halvo::test::ffmpeg({"-i", dir_->file("h264.ts"), "-map", c.video ? "0:v" : "0:a", "-c", "copy", "-f",
                                     c.ffmpegFormat, expected});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto cmp = halvo::test::runCommand({"cmp", expected, path});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
}

INSTANTIATE_TEST_SUITE_P(Streams, DataOutFileStreams,
                         ::testing::Values(StreamCase{"track.v", true, "h264"}, StreamCase{"track.a", false, "adts"}),
                         [](const auto& info) { return std::string(info.param.video ? "Video" : "Audio"); });

TEST(ESStreamMux, AFrameLargerThanTheFreeRoomIsWrittenInPieces) {
    struct NoListener : Mux::StatusListener {
        void onMuxProgress(int64_t, int64_t) override {}
        void onMuxSplitRequest() override {}
        void onMuxFinished(int32_t code) override { codes.push_back(code); }
        std::vector<int32_t> codes;
    } listener;
    ESStreamMux mux(&listener);
    MediaInfo info;
    info.audioCodec = kCodecG711A;
    mux.applyMediaInfo(info);
    auto audio = halvo::test::makeEsQueue();
    std::string frame(3000, '\0');
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<char>(i * 7);
    QueuedFrame f;
    f.header.pts = 8000;
    f.data = frame;
    ASSERT_TRUE(halvo::test::putFrame(*audio, f));
    audio->setClockRate(8000);
    kutil::container::SystemBuffer ring;
    ring.allocate(1001);  // 1000 free bytes
    mux.setInputQueues(nullptr, audio.get());
    mux.setOutput(&ring);
    std::string written;
    EXPECT_EQ(mux.process(), -1);
    EXPECT_EQ(ring.readableSize(), 1000);
    EXPECT_EQ(audio->frontSize(), 2000);
    EXPECT_EQ(mux.currentTimeMs(), 1000);
    halvo::test::drainOutput(ring, &written);
    mux.endInput();
    for (int i = 0; i < 4 && listener.codes.empty(); ++i) {
        mux.process();
        halvo::test::drainOutput(ring, &written);
    }
    EXPECT_EQ(written, frame);
    EXPECT_EQ(listener.codes, std::vector<int32_t>{0});
}

}  // namespace
}  // namespace kmedia::player
