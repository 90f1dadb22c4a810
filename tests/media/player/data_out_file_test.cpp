#include "media/player/data_out_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/mux_queues.h"
#include "tests/media/demux/ts_demux_run.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace kmedia::player {
namespace {

using halvo::test::QueuedFrame;

// What the engine hears from an output.
struct Reports : DataOut::StatusListener {
    void onDataOutFinished(int32_t, int32_t, int32_t code) override { finished.push_back(code); }
    void onDataOutProgress(int32_t, int32_t, int64_t ms) override { progress.push_back(ms); }
    void onFileCompleted(int32_t, int32_t, const std::string& done, const std::string& next) override {
        completed.emplace_back(done, next);
    }
    std::vector<int32_t> finished;
    std::vector<int64_t> progress;
    std::vector<std::pair<std::string, std::string>> completed;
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

    // Wiring and start; the answer of start.
    int32_t begin() {
        out->setIds(7, 0);
        out->setListener(&reports);
        out->setWakeEvent(wake);
        auto ring = std::make_shared<kutil::container::SystemBuffer>();
        ring->allocate(ringBytes_);
        out->setOutputBuffer(ring);
        out->setInputQueues(-1, info_.videoCodec == -1 ? nullptr : video, info_.audioCodec == -1 ? nullptr : audio);
        out->applyMediaInfo(info_);
        return out->start();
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

    Reports reports;
    std::shared_ptr<DataOutFile> out;
    std::shared_ptr<kutil::threads::Semaphore> wake;
    std::shared_ptr<kutil::container::ESBufferQueue> video;
    std::shared_ptr<kutil::container::ESBufferQueue> audio;

private:
    MediaInfo info_;
    int32_t ringBytes_;
};

// The md5 column of ffmpeg's framemd5 for one stream.
std::vector<std::string> frameDigests(const std::string& path, const char* stream) {
    auto r = halvo::test::runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", stream, "-f", "framemd5",
                                      "-"});
    std::vector<std::string> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        out.push_back(line.substr(line.find_last_of(',') + 1));
    }
    return out;
}

std::map<std::string, std::string> probeStream(const std::string& path, const char* select) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-count_packets",
                                      "-show_entries", "stream=codec_name,nb_read_packets", "-of", "default=nw=1", path});
    std::map<std::string, std::string> out;
    for (auto& [k, v] : halvo::test::keyValues(r.out)) out[k] = v;
    return out;
}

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
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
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

}  // namespace
}  // namespace kmedia::player
