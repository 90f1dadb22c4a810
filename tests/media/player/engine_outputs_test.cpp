// Recordings through the engine: a file source played for an output only,
// written by a file output, read back by ffprobe and ffmpeg.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "media/common/frame_queue.h"
#include "media/player/data_out_file.h"
#include "media/player/player.h"
#include "media/player/process_context.h"
#include "media/codec/media_codec_type.h"
#include "tests/media/codec/media_tools.h"
#include "tests/media/codec/ts_round_trip.h"
#include "tests/media/player/codec_task_support.h"
#include "tests/media/player/engine_test_support.h"
#include "tests/media/player/player_play_support.h"
#include "tests/media/player/raw_recording_support.h"
#include "tests/support/fresh_process.h"
#include "tests/support/mount_namespace.h"
#include "tests/support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__)
// libx265 3.5 keeps a few blocks of each frame encoder's filter for good
// (x265::FrameFilter::init); the H.265 recordings below meet that leak.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }
#endif

namespace kmedia::player {
namespace {

using halvo::test::frameDigests;
using halvo::test::probeStream;
using halvo::test::readWholeFile;

constexpr int32_t kDataId = 7;
constexpr auto kLimit = std::chrono::seconds(25);

// The reports a player passes on, with the cached values they concern.
class Events {
public:
    void attach(Player& player) {
        player.setStatusCallback(
            [this, p = &player](Player::StatusType type, const MediaID& key, void*) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (type == kMediaStatus) {
                    const StatusReport s = p->getStatus(key.dataID);
                    if (s.status == 0) {
                        ended_ = true;
                        reason_ = s.reason;
                    }
                } else if (type == kRecordProgress) {
                    progress_.push_back(p->getRecordProgress(key.dataID, key.pRenderHandle));
                } else if (type == kPlayTime) {
                    playTime_ = p->getPlayTimeValue(key.dataID);  // ms of media shown
                } else if (type == kRecordFile) {
                    ++files_;
                } else if (type == kRecordStatus) {
                    const RecordReport r = p->getRecordStatus(key.dataID, key.pRenderHandle);
                    records_.push_back(std::to_string(r.recording) + "/" + std::to_string(r.error));
                }
                changed_.notify_all();
            },
            nullptr);
    }
    // The media's end within the limit, with its reason.
    bool waitEnd(int32_t* reason) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, kLimit, [this] { return ended_; })) return false;
        *reason = reason_;
        return true;
    }
    // A play time of at least `ms`; the time reached.
    int64_t waitPlayTime(int64_t ms) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, kLimit, [&] { return playTime_ >= ms || ended_; });
        return playTime_;
    }
    bool waitProgress(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return progress_.size() >= count; });
    }
    bool waitRecords(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] { return records_.size() >= count; });
    }
    // A progress report after the first `skip` ones that follows the one
    // before it by less than the progress step.
    bool waitEarlyProgress(size_t skip) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kLimit, [&] {
            for (size_t i = std::max<size_t>(skip, 1); i < progress_.size(); ++i) {
                if (progress_[i] - progress_[i - 1] < Mux::kProgressStepMs) return true;
            }
            return false;
        });
    }
    bool ended() {
        std::lock_guard<std::mutex> lock(mutex_);
        return ended_;
    }
    std::vector<int64_t> progress() {
        std::lock_guard<std::mutex> lock(mutex_);
        return progress_;
    }
    std::vector<std::string> records() {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ended_ = false;
    int32_t reason_ = 0;
    int files_ = 0;
    int64_t playTime_ = -1;
    std::vector<int64_t> progress_;
    std::vector<std::string> records_;
};

class EngineOutputs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new halvo::test::TempDir();
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                         "sine=f=1000:r=48000", "-t", "3", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                         "-x264-params", "log-level=error", "-c:a", "aac", "-f", "mpegts",
                                         dir_->file("h264.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                    "sine=f=1000:r=48000", "-t", "3", "-c:v", "libx265", "-g", "25", "-threads", "1",
                                    "-x265-params", "log-level=error:bframes=0:frame-threads=1", "-c:a", "aac", "-f",
                                    "mpegts", dir_->file("hevc.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // Plays the clip into `out` (given as a URI, or as an output made here)
    // until the media ends; the end's reason.
    int32_t record(const std::string& clip, const std::string& outPath, std::shared_ptr<DataOut> out = nullptr,
                   int32_t forceEncode = 1, const SpliceConfig* target = nullptr) {
        auto player = std::make_shared<Player>(true);
        events.attach(*player);
        EXPECT_TRUE(player->setDataSourceUri("file://" + clip, -1, kModeDecodeOnly, kDataId));
        if (target) { EXPECT_TRUE(player->setSpliceConfig(*target, kDataId)); }
        if (out) {
            EXPECT_TRUE(player->setDataOut(out, forceEncode, kDataId));
            EXPECT_TRUE(player->play(PlayParams(), kDataId));
        } else {
            EXPECT_TRUE(player->recordToUri("file://" + outPath, -1, kDataId));
        }
        Player::launch(player);
        int32_t reason = 0;
        EXPECT_TRUE(events.waitEnd(&reason)) << "the recording did not end";
        Player::stopThreadOf(player);
        Player::joinThread(player);
        return reason;
    }

    static halvo::test::TempDir* dir_;
    Events events;
};
halvo::test::TempDir* EngineOutputs::dir_ = nullptr;

struct Container {
    const char* name;
    const char* extension;
    const char* clip;
    const char* videoCodec;
};

class EngineContainers : public EngineOutputs, public ::testing::WithParamInterface<Container> {};

TEST_P(EngineContainers, ARecordingHoldsTheSourcesStreamsAndPictures) {
    const Container& c = GetParam();
    const std::string clip = dir_->file(c.clip);
    const std::string path = dir_->file(std::string("rec-") + c.name + c.extension);
    EXPECT_EQ(record(clip, path), 1) << "the source's own end";

    auto v = probeStream(path, "v:0");
    EXPECT_EQ(v["codec_name"], c.videoCodec);
    EXPECT_EQ(v["nb_read_packets"], probeStream(clip, "v:0")["nb_read_packets"]);
    auto a = probeStream(path, "a:0");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(frameDigests(path, "0:v"), frameDigests(clip, "0:v"));
    const std::string warnings = halvo::test::runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", path, "-f",
                                                          "null", "-"}).err;
    EXPECT_EQ(warnings, "");

    // Progress comes at most once per second of media, and the record
    // status opened and closed.
    const auto progress = events.progress();
    EXPECT_GE(progress.size(), 2u);
    EXPECT_LE(progress.size(), 4u);
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i] - progress[i - 1], 1000) << i;
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/0"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, EngineContainers,
                         ::testing::Values(Container{"mp4", ".mp4", "h264.ts", "h264"},
                                           Container{"ts", ".ts", "h264.ts", "h264"},
                                           Container{"avi", ".avi", "h264.ts", "h264"},
                                           Container{"hevc_mp4", ".mp4", "hevc.ts", "hevc"},
                                           Container{"hevc_ts", ".ts", "hevc.ts", "hevc"},
                                           Container{"hevc_avi", ".avi", "hevc.ts", "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineOutputs, ATransportStreamBeginsWithItsTimeHead) {
    const std::string path = dir_->file("head.ts");
    EXPECT_EQ(record(dir_->file("h264.ts"), path), 1);
    const std::string bytes = readWholeFile(path);
    ASSERT_GE(bytes.size(), 188u);
    EXPECT_EQ(bytes.substr(0, 5), std::string("\x47\x1f\xff\x10\xf1", 5));
}

TEST_F(EngineOutputs, APassThroughTransportStreamEqualsItsSource) {
    const std::string clip = dir_->file("h264.ts");
    const std::string path = dir_->file("copy.ts");
    auto out = std::make_shared<DataOutFile>("file://" + path, DataOut::kFormatTS);
    EXPECT_EQ(record(clip, path, out, 0), 1);
    EXPECT_EQ(readWholeFile(path), readWholeFile(clip));
}

// In play mode 3 outputs take the source's stream without re-encoding. A
// direct MP4 recording, whose file its multiplexer already writes, still
// takes the frames: it ends with the source and holds every picture.
TEST_F(EngineOutputs, ADirectMp4RecordingInTheCopyingPlayModeEndsWithEveryPicture) {
    const std::string clip = dir_->file("h264.ts");
    const std::string path = dir_->file("direct-copying.mp4");
    auto player = std::make_shared<Player>(true);
    events.attach(*player);
    ASSERT_TRUE(player->setPlayMode(3, kDataId));
    ASSERT_TRUE(player->setDataSourceUri("file://" + clip, -1, kModeDecodeOnly, kDataId));
    ASSERT_TRUE(player->recordToFile(path, -1, -1, false, kDataId));
    Player::launch(player);
    int32_t reason = 0;
    EXPECT_TRUE(events.waitEnd(&reason)) << "the recording did not end";
    Player::stopThreadOf(player);
    Player::joinThread(player);
    EXPECT_EQ(reason, 1) << "the source's own end";
    EXPECT_EQ(probeStream(path, "v:0")["nb_read_packets"], probeStream(clip, "v:0")["nb_read_packets"]);
    EXPECT_EQ(frameDigests(path, "0:v"), frameDigests(clip, "0:v"));
}

// ffprobe's duration of the selected stream, in seconds.
double streamSeconds(const std::string& path, const char* select) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                      "stream=duration", "-of", "default=nw=1:nk=1", path});
    return std::atof(r.out.c_str());
}

// What ffprobe shows of `entry` for each of one stream's packets, in order.
std::vector<std::string> packetEntries(const std::string& path, const char* select, const char* entry) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                      std::string("packet=") + entry, "-of", "csv=p=0", path});
    std::vector<std::string> values;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && line.back() == ',') line.pop_back();
        if (!line.empty()) values.push_back(line);
    }
    return values;
}

// ffprobe's presentation times of one stream's packets, in order.
std::vector<std::string> packetTimes(const std::string& path, const char* select) {
    return packetEntries(path, select, "pts_time");
}

// ffprobe's presentation times of one stream's packets, in seconds.
std::vector<double> packetSeconds(const std::string& path, const char* select) {
    std::vector<double> seconds;
    for (const auto& t : packetTimes(path, select)) seconds.push_back(std::atof(t.c_str()));
    return seconds;
}

// The recording's sound is the source's as it came, each packet once, in
// order and at its own time, from the source's first packet at or after
// the recording's first picture to the last: the sound that came before
// that picture was all the writer left out, however far ahead of the
// encoder the source was read.
void expectTheSourcesSoundFromTheFirstPicture(const std::string& path, const std::string& clip) {
    const auto pictures = packetSeconds(path, "v:0");
    ASSERT_FALSE(pictures.empty());
    const double firstPicture = *std::min_element(pictures.begin(), pictures.end());
    const auto theirs = halvo::test::packetDigests(clip, "a:0");
    const auto theirTimes = packetTimes(clip, "a:0");
    const auto theirSeconds = packetSeconds(clip, "a:0");
    ASSERT_EQ(theirTimes.size(), theirs.size());
    // Times are printed to the microsecond.
    const auto before = std::count_if(theirSeconds.begin(), theirSeconds.end(),
                                      [&](double t) { return t < firstPicture - 0.5e-6; });
    ASSERT_LT(static_cast<size_t>(before), theirs.size());
    EXPECT_EQ(packetTimes(path, "a:0"), std::vector<std::string>(theirTimes.begin() + before, theirTimes.end()))
        << "the first picture at " << firstPicture << " s";
    EXPECT_EQ(halvo::test::packetDigests(path, "a:0"), std::vector<std::string>(theirs.begin() + before, theirs.end()));
}

// ffprobe's presentation times of one stream's packets, in its time base's ticks.
std::vector<int64_t> packetTicks(const std::string& path, const char* select) {
    std::vector<int64_t> ticks;
    for (const auto& t : packetEntries(path, select, "pts")) ticks.push_back(std::atoll(t.c_str()));
    return ticks;
}

// The same for a transport-stream recording of joined clips, whose times
// the sources put on one base: each stream's first time becomes one second
// (90000 ticks) and later ones keep their distance to it.
void expectTheSourcesSoundOnTheSpliceBase(const std::string& path, const std::string& clip) {
    const auto pictures = packetTicks(path, "v:0");
    ASSERT_FALSE(pictures.empty());
    const int64_t firstPicture = *std::min_element(pictures.begin(), pictures.end());
    const auto theirs = halvo::test::packetDigests(clip, "a:0");
    auto theirTicks = packetTicks(clip, "a:0");
    ASSERT_EQ(theirTicks.size(), theirs.size());
    ASSERT_FALSE(theirTicks.empty());
    const int64_t offset = theirTicks.front() - 90000;
    for (int64_t& t : theirTicks) t -= offset;
    const auto before =
        std::count_if(theirTicks.begin(), theirTicks.end(), [&](int64_t t) { return t < firstPicture; });
    ASSERT_LT(static_cast<size_t>(before), theirs.size());
    EXPECT_EQ(packetTicks(path, "a:0"), std::vector<int64_t>(theirTicks.begin() + before, theirTicks.end()))
        << "the first picture at " << firstPicture;
    EXPECT_EQ(halvo::test::packetDigests(path, "a:0"), std::vector<std::string>(theirs.begin() + before, theirs.end()));
}

// The same for an MP4 recording that holds every picture of its source:
// its times start at its own first sample, so each sound packet's time is
// taken from the first picture's, and its AAC packets have no ADTS headers,
// so the source's come from ffmpeg's copy of them into MP4.
void expectTheSourcesSoundFromTheFirstPictureInMp4(const halvo::test::TempDir& dir, const std::string& path,
                                                   const std::string& clip) {
    const auto ourPictures = packetSeconds(path, "v:0");
    const auto theirPictures = packetSeconds(clip, "v:0");
    ASSERT_FALSE(ourPictures.empty());
    ASSERT_FALSE(theirPictures.empty());
    const double ourFirst = *std::min_element(ourPictures.begin(), ourPictures.end());
    const double theirFirst = *std::min_element(theirPictures.begin(), theirPictures.end());
    const std::string copy = dir.file("source-sound.mp4");
    auto copied = halvo::test::ffmpeg({"-i", clip, "-map", "0:a", "-c", "copy", "-f", "mp4", copy});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const auto theirs = halvo::test::packetDigests(copy, "a:0");
    const auto theirSeconds = packetSeconds(clip, "a:0");
    ASSERT_EQ(theirSeconds.size(), theirs.size());
    const auto before = std::count_if(theirSeconds.begin(), theirSeconds.end(),
                                      [&](double t) { return t < theirFirst - 0.5e-6; });
    ASSERT_LT(static_cast<size_t>(before), theirs.size());
    EXPECT_EQ(halvo::test::packetDigests(path, "a:0"), std::vector<std::string>(theirs.begin() + before, theirs.end()))
        << "the source's first picture at " << theirFirst << " s";
    const auto ours = packetSeconds(path, "a:0");
    ASSERT_EQ(ours.size(), theirs.size() - static_cast<size_t>(before));
    for (size_t i = 0; i < ours.size(); ++i) {
        // Both are printed to the microsecond.
        ASSERT_NEAR(ours[i] - ourFirst, theirSeconds[before + i] - theirFirst, 2e-6) << "sound packet " << i;
    }
}

// The same for a recording that re-encodes its source's AAC (frames of
// 1024 samples) as G.711 in units of 1024 bytes: the recording's bytes are
// ffmpeg's G.711 of the source's sound from its first frame at or after the
// source's first picture, whole to the end. Units held back for later
// packets, and stamped with their times, let in sound from before that
// picture and were still open when the recording ended.
void expectTheSourcesSoundFromTheFirstPictureAsG711(const std::string& path, const std::string& clip) {
    const auto theirPictures = packetSeconds(clip, "v:0");
    ASSERT_FALSE(theirPictures.empty());
    const double theirFirst = *std::min_element(theirPictures.begin(), theirPictures.end());
    const auto theirSeconds = packetSeconds(clip, "a:0");
    const auto before = std::count_if(theirSeconds.begin(), theirSeconds.end(),
                                      [&](double t) { return t < theirFirst - 0.5e-6; });
    const auto theirs = halvo::test::runCommand(
        {"ffmpeg", "-v", "error", "-i", clip, "-map", "0:a", "-ac", "1", "-f", "alaw", "-"});
    ASSERT_EQ(theirs.exitCode, 0) << theirs.err;
    // Our file's bytes as they are: its rate is not converted.
    const auto ours = halvo::test::runCommand({"ffmpeg", "-v", "error", "-i", path, "-map", "0:a", "-f", "alaw", "-"});
    ASSERT_EQ(ours.exitCode, 0) << ours.err;
    const size_t skipped = static_cast<size_t>(before) * 1024;
    ASSERT_LT(skipped, theirs.out.size());
    EXPECT_EQ(ours.out.size(), theirs.out.size() - skipped) << before << " frames before the first picture";
    EXPECT_TRUE(ours.out == theirs.out.substr(skipped)) << "the first picture at " << theirFirst << " s";
}

// ffprobe's values of one stream's entries, "a,b,c".
std::string probeEntries(const std::string& path, const char* select, const char* entries) {
    auto r = halvo::test::runCommand({"ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                      std::string("stream=") + entries, "-of", "csv=p=0", path});
    // A transport stream lists its streams under its program too.
    std::string first = r.out.substr(0, r.out.find('\n'));
    while (!first.empty() && first.back() == ',') first.pop_back();
    return first;
}

// The average PSNR of `path`'s pictures against the pictures that ffmpeg
// makes with `reference` (its inputs and filters), picture by picture in
// order, both "WxH"; -1 when none is reported.
double psnrAgainst(const halvo::test::TempDir& dir, const std::string& path, std::vector<std::string> reference,
                   const std::string& size) {
    const std::string ours = dir.file("psnr-ours.yuv");
    const std::string theirs = dir.file("psnr-reference.yuv");
    for (const char* a : {"-pix_fmt", "yuv420p", "-f", "rawvideo"}) reference.emplace_back(a);
    reference.push_back(theirs);
    // Each picture once, whatever the gaps between their times.
    if (halvo::test::ffmpeg({"-i", path, "-fps_mode", "passthrough", "-pix_fmt", "yuv420p", "-f", "rawvideo", ours})
                .exitCode != 0 ||
        halvo::test::ffmpeg(reference).exitCode != 0) {
        return -1;
    }
    const auto r = halvo::test::runCommand({"ffmpeg", "-v", "info", "-nostdin", "-f", "rawvideo", "-pix_fmt",
                                            "yuv420p", "-s", size, "-i", ours, "-f", "rawvideo", "-pix_fmt", "yuv420p",
                                            "-s", size, "-i", theirs, "-lavfi", "psnr", "-f", "null", "-"});
    const size_t at = r.err.find("average:");
    return at == std::string::npos ? -1 : std::atof(r.err.c_str() + at + 8);
}

// A picture size of its own puts a scaler in front of the encoder: every
// picture leaves at that size, the sound as it came.
TEST_F(EngineOutputs, AScaledRecordingHoldsEveryPictureAtTheTargetSize) {
    SpliceConfig target;
    target.values[1] = 640;
    target.values[2] = 360;
    const std::string clip = dir_->file("h264.ts");
    const std::string path = dir_->file("scaled.ts");
    EXPECT_EQ(record(clip, path, nullptr, 1, &target), 1);
    EXPECT_EQ(probeEntries(path, "v:0", "codec_name,width,height"), "h264,640,360");
    auto video = probeStream(path, "v:0");
    EXPECT_EQ(video["nb_read_packets"], probeStream(clip, "v:0")["nb_read_packets"]);
    EXPECT_EQ(probeStream(path, "a:0")["codec_name"], "aac");
    expectTheSourcesSoundFromTheFirstPicture(path, clip);
    // The pictures are the source's, enlarged: against ffmpeg's own
    // enlargement of the source.
    EXPECT_GE(psnrAgainst(*dir_, path, {"-i", clip, "-vf", "scale=640:360:flags=neighbor"}, "640x360"), 40.0);
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/0"}));
}

// A re-encode of the pictures alone leaves the sound as it came, even
// where the demultiplexer's queue is too full to part every sound frame.
TEST_F(EngineOutputs, AReencodedRecordingPassesEverySoundPacketOnce) {
    SpliceConfig target;
    target.values[0] = 101;  // H.265
    const std::string clip = dir_->file("h264.ts");
    const std::string path = dir_->file("reencoded.ts");
    EXPECT_EQ(record(clip, path, nullptr, 1, &target), 1);
    EXPECT_EQ(probeStream(path, "v:0")["codec_name"], "hevc");
    // Every picture is there, from the source's first on.
    EXPECT_EQ(packetTimes(path, "v:0"), packetTimes(clip, "v:0"));
    expectTheSourcesSoundFromTheFirstPicture(path, clip);
}

// A camera's sub-stream of a picture or two a second, its pictures
// re-encoded into MP4: the encoder gives its first picture only after
// several more, and the sound read while it waits is more than the source's
// sound queue holds. The recording ends with every picture, and with the
// source's sound from the first picture's time on, each packet once.
struct SlowPicturesRow {
    const char* name;
    const char* rate;  // pictures a second
};

class EngineSlowPictures : public EngineOutputs, public ::testing::WithParamInterface<SlowPicturesRow> {};

TEST_P(EngineSlowPictures, AReencodedMp4RecordingHoldsTheSoundFromTheFirstPicture) {
    const SlowPicturesRow& row = GetParam();
    halvo::test::TempDir dir;
    const std::string clip = dir.file("slow.ts");
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=s=320x240:r=") + row.rate, "-f",
                                     "lavfi", "-i", "sine=f=1000:r=48000", "-t", "12", "-c:v", "libx264", "-g", "4",
                                     "-bf", "0", "-x264-params", "log-level=error", "-c:a", "aac", "-f", "mpegts",
                                     clip});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    SpliceConfig target;
    target.values[0] = 101;  // H.265
    const std::string path = dir.file("slow.mp4");
    EXPECT_EQ(record(clip, path, nullptr, 1, &target), 1);
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/0"}));
    auto video = probeStream(path, "v:0");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["nb_read_packets"], probeStream(clip, "v:0")["nb_read_packets"]);
    expectTheSourcesSoundFromTheFirstPictureInMp4(dir, path, clip);
}

INSTANTIATE_TEST_SUITE_P(Rates, EngineSlowPictures,
                         ::testing::Values(SlowPicturesRow{"OneASecond", "1"}, SlowPicturesRow{"TwoASecond", "2"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Two clips joined into one picture, the first data id's on top, encoded
// to H.264 for the output of every data id, with the sound of the clip
// that has some, as it came or re-encoded. The lower clip ends a second
// early: its last picture stays in place until the upper one ends. The
// clips may come from different clocks: the joined pictures keep to one.
struct SpliceRow {
    const char* name;
    int32_t audioTarget;
    const char* file;
    const char* audioCodec;
    const char* bottomClock = "0";  // seconds the lower clip's clock is ahead
    bool oneRecord = false;         // the splice count and target as one nine-value record
};

class EngineSplice : public EngineOutputs, public ::testing::WithParamInterface<SpliceRow> {};

TEST_P(EngineSplice, TwoClipsJoinedIntoOnePictureAreEncodedWithTheSound) {
    const SpliceRow& row = GetParam();
    halvo::test::TempDir dir;
    const std::string top = dir_->file("h264.ts");
    const std::string bottom = dir.file("bars.ts");
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "smptebars=s=320x240:r=25", "-t", "2", "-c:v", "libx264",
                                     "-g", "25", "-bf", "0", "-x264-params", "log-level=error", "-output_ts_offset",
                                     row.bottomClock, "-f", "mpegts", bottom});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string path = dir.file(row.file);
    auto player = std::make_shared<Player>(true);
    events.attach(*player);
    ASSERT_TRUE(player->setDataSourceUri("file://" + bottom, -1, kModeDecodeOnly, kDataId + 1));
    ASSERT_TRUE(player->setDataSourceUri("file://" + top, -1, kModeDecodeOnly, kDataId));
    if (row.oneRecord) {
        SpliceConfig config;
        config.values[0] = 2;
        config.values[1] = 100;  // H.264
        config.values[6] = row.audioTarget;
        ASSERT_TRUE(player->setSplice(config, kDataId));
    } else {
        SpliceConfig record;
        record.values[0] = 100;  // H.264
        record.values[5] = row.audioTarget;
        ASSERT_TRUE(player->setVideoSplice(2, record));
    }
    ASSERT_TRUE(player->recordAllToUri("file://" + path, -1));
    Player::launch(player);
    EXPECT_TRUE(events.waitRecords(2)) << "the recording did not end";
    Player::stopThreadOf(player);
    Player::joinThread(player);
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/0"}));

    EXPECT_EQ(probeEntries(path, "v:0", "codec_name,width,height"), "h264,320,480");
    const int pictures = std::atoi(probeStream(path, "v:0")["nb_read_packets"].c_str());
    EXPECT_GE(pictures, 74);
    EXPECT_LE(pictures, 76);
    const auto times = packetSeconds(path, "v:0");
    ASSERT_FALSE(times.empty());
    const auto [earliest, latest] = std::minmax_element(times.begin(), times.end());
    EXPECT_LT(*latest - *earliest, 3.5) << "the pictures span " << *earliest << " to " << *latest << " s";
    EXPECT_GE(psnrAgainst(dir, path,
                          {"-i", top, "-i", bottom, "-filter_complex",
                           "[1:v]tpad=stop_mode=clone:stop_duration=1[b];[0:v][b]vstack"},
                          "320x480"),
              35.0);
    EXPECT_EQ(probeStream(path, "a:0")["codec_name"], row.audioCodec);
    if (row.audioTarget == -2) {
        expectTheSourcesSoundOnTheSpliceBase(path, top);
    } else {
        EXPECT_NEAR(streamSeconds(path, "a:0"), streamSeconds(top, "a:0"), 0.15);
    }
}

INSTANTIATE_TEST_SUITE_P(Sound, EngineSplice,
                         ::testing::Values(SpliceRow{"AsItCame", -2, "spliced.ts", "aac"},
                                           SpliceRow{"AsG711", 210, "spliced.mp4", "pcm_alaw", "0", true},
                                           SpliceRow{"ClipsOnTwoClocks", -2, "clocks.ts", "aac", "100"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The splice runs on a pool thread, between the decoders and the encoder
// that only the engine's pass drives. A picture it takes from a clip makes
// room its decoder may wait for (a drain's last pictures), and a picture it
// gives is the encoder's work: each must wake the engine, which may be
// asleep, or the recording stalls until a stage deadline cuts it. The splice
// is left without pictures on one side, so it takes none itself.
TEST(EngineSpliceWakes, APictureTheSpliceTakesOrGivesWakesTheEngine) {
    halvo::test::TempDir dir;
    halvo::test::media::ReportLog reports;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    auto engine = std::make_shared<halvo::test::media::TestEngine>(&reports);
    engine->setWakeSemaphore(wake);
    for (const int32_t dataId : {kDataId, kDataId + 1}) {
        engine->handleSetDataSource(std::make_shared<halvo::test::media::FakeSource>(), kModeDecodeOnly, dataId);
    }
    SpliceConfig record;
    record.values[0] = codec::kH264;
    record.values[5] = -2;
    engine->handleSetVideoSplice(2, record);
    engine->handleSetDataOutUri("file://" + dir.file("spliced.ts"), -1, 1, {kAllDataIds, 0, 0});
    MediaInfo info;
    info.videoCodec = codec::kH264;
    info.width = 320;
    info.height = 240;
    info.frameRate = 25;
    for (const int32_t dataId : {kDataId, kDataId + 1}) engine->onMediaChanged(dataId, 1, 1, &info);
    ProcessContext* context = engine->findProcessContext({kAllDataIds, -1});
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(context->isRunning(ProcessContext::kVideo));

    for (const int32_t dataId : {kDataId, kDataId + 1}) {
        SCOPED_TRACE(dataId);
        MediaInstance* instance = engine->findInstance(dataId);
        ASSERT_NE(instance, nullptr);
        MediaProgram* program = instance->getProgram(1, false);
        ASSERT_NE(program, nullptr);
        const std::shared_ptr<FrameQueue> decoded = program->frameQueue(false, false);
        ASSERT_NE(decoded->writeSlot(), nullptr);
        decoded->push();
        const uint64_t before = wake->signalCount();
        decoded->pop();
        EXPECT_GT(wake->signalCount(), before) << "the room made for the decoder woke nothing";
    }
    const std::shared_ptr<FrameQueue> spliced = context->outputQueue(ProcessContext::kVideo, false);
    ASSERT_NE(spliced, nullptr);
    ASSERT_NE(spliced->writeSlot(), nullptr);
    spliced->push();
    const uint64_t before = wake->signalCount();
    spliced->notifyReadable();
    EXPECT_GT(wake->signalCount(), before) << "the spliced picture woke nothing";
    spliced->pop();
}

TEST_F(EngineOutputs, H264AndAacAreRecordedAsH265AndG711) {
    SpliceConfig target;
    target.values[0] = 101;
    target.values[5] = 210;
    const std::string path = dir_->file("hevc_alaw.mp4");
    EXPECT_EQ(record(dir_->file("h264.ts"), path, nullptr, 1, &target), 1);
    const auto sourceVideo = probeStream(dir_->file("h264.ts"), "v");
    auto video = probeStream(path, "v");
    EXPECT_EQ(video["codec_name"], "hevc");
    EXPECT_EQ(video["nb_read_packets"], sourceVideo.at("nb_read_packets"));
    auto audio = probeStream(path, "a");
    EXPECT_EQ(audio["codec_name"], "pcm_alaw");
    expectTheSourcesSoundFromTheFirstPictureAsG711(path, dir_->file("h264.ts"));
}

// A clip whose sound begins after two seconds of pictures: its program's
// table lists the audio stream only from then on. The sound gets its own
// branch when it appears, beside pictures that pass as they came or that
// an encode stage already re-encodes.
struct LateSoundRow {
    const char* name;
    int32_t videoTarget;
    const char* videoCodec;
};

class EngineLateSound : public EngineOutputs, public ::testing::WithParamInterface<LateSoundRow> {};

TEST_P(EngineLateSound, SoundThatAppearsLaterGetsItsOwnTranscodeBranch) {
    const LateSoundRow& row = GetParam();
    halvo::test::TempDir dir;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "2", "-c:v", "libx264",
                                     "-g", "25", "-bf", "0", "-x264-params", "log-level=error", "-f", "mpegts",
                                     dir.file("pictures.ts")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-f", "lavfi", "-i",
                                "sine=f=1000:r=48000", "-t", "2", "-c:v", "libx264", "-g", "25", "-bf", "0",
                                "-x264-params", "log-level=error", "-c:a", "aac", "-output_ts_offset", "2", "-f",
                                "mpegts", dir.file("sound.ts")});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string clip = dir.file("late.ts");
    ASSERT_TRUE(halvo::test::writeWholeFile(
        clip, readWholeFile(dir.file("pictures.ts")) + readWholeFile(dir.file("sound.ts"))));
    SpliceConfig target;
    target.values[0] = row.videoTarget;
    target.values[5] = 210;  // G.711 A-law
    const std::string path = dir.file("late.mp4");
    EXPECT_EQ(record(clip, path, nullptr, 1, &target), 1);
    auto video = probeStream(path, "v:0");
    EXPECT_EQ(video["codec_name"], row.videoCodec);
    EXPECT_EQ(video["nb_read_packets"], "100");
    EXPECT_EQ(probeEntries(path, "a:0", "codec_name,sample_rate"), "pcm_alaw,8000");
    EXPECT_NEAR(streamSeconds(path, "a:0"), 2.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Pictures, EngineLateSound,
                         ::testing::Values(LateSoundRow{"AsTheyCame", -2, "h264"},
                                           LateSoundRow{"ReEncoded", 101, "hevc"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StreamRow {
    const char* name;
    const char* clip;
    const char* file;
    const char* map;
    const char* ffmpegFormat;
    int32_t format;  // the output's; none: taken from the file name
};

// The MP4 clips are the transport stream's sound with its pictures copied
// or turned into JPEGs.
std::string streamClip(const halvo::test::TempDir& dir, const std::string& name) {
    const std::string clip = dir.file(name);
    if (name == "h264.ts" || access(clip.c_str(), F_OK) == 0) return clip;
    std::vector<std::string> args = {"-i", dir.file("h264.ts"), "-c:a", "copy"};
    if (name == "mjpeg-aac.mp4") args.insert(args.end(), {"-c:v", "mjpeg", "-q:v", "5"});
    else args.insert(args.end(), {"-c:v", "copy"});
    args.insert(args.end(), {"-f", "mp4", clip});
    auto made = halvo::test::ffmpeg(args);
    EXPECT_EQ(made.exitCode, 0) << made.err;
    return clip;
}

class EngineStreams : public EngineOutputs, public ::testing::WithParamInterface<StreamRow> {};

// Outputs of one kind take that kind and nothing else; from an MP4 file the
// other track is passed over and the file plays to its end.
TEST_P(EngineStreams, ElementaryStreamFilesEqualTheSourceStream) {
    const StreamRow& row = GetParam();
    const std::string clip = streamClip(*dir_, row.clip);
    const std::string path = dir_->file(row.file);
    std::shared_ptr<DataOut> out;
    if (row.format != DataOut::kFormatNone) out = std::make_shared<DataOutFile>("file://" + path, row.format);
    EXPECT_EQ(record(clip, path, out), 1);
    const std::string expected = dir_->file(std::string("expected-") + row.file);
    auto made = halvo::test::ffmpeg({"-i", clip, "-map", row.map, "-c", "copy", "-f", row.ffmpegFormat, expected});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto cmp = halvo::test::runCommand({"cmp", expected, path});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EngineStreams,
                         ::testing::Values(StreamRow{"Video", "h264.ts", "track.v", "0:v", "h264", DataOut::kFormatNone},
                                           StreamRow{"Audio", "h264.ts", "track.a", "0:a", "adts", DataOut::kFormatNone},
                                           StreamRow{"Mp4Audio", "h264-aac.mp4", "mp4-track.a", "0:a", "adts",
                                                     DataOut::kFormatNone},
                                           StreamRow{"Mp4Pictures", "mjpeg-aac.mp4", "mp4-pics.jpg", "0:v", "mjpeg",
                                                     DataOut::kFormatJPEG}),
                         [](const auto& info) { return std::string(info.param.name); });

// An MJPEG + G.711 transport stream, which ffmpeg cannot write, from the
// system's own TS writer; with the JPEG pictures and the A-law bytes it
// carries.
struct MjpegAlawClip {
    std::string ts;
    std::string pictures;  // the JPEGs back to back
    std::string alaw;
};

MjpegAlawClip makeMjpegAlawClip(const halvo::test::TempDir& dir, const char* pixelFormat = "yuvj420p") {
    MjpegAlawClip clip;
    auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "2", "-c:v", "mjpeg",
                                     "-pix_fmt", pixelFormat, "-q:v", "5", "-f", "mjpeg", dir.file("pics.mjpeg")});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "sine=f=800:r=8000", "-t", "2", "-c:a", "pcm_alaw", "-f", "alaw",
                                dir.file("snd.alaw")});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    const std::string jpegs = readWholeFile(dir.file("pics.mjpeg"));
    halvo::test::Frames frames;
    for (size_t at = 0, n = 0; at < jpegs.size(); ++n) {
        size_t next = jpegs.find("\xff\xd8\xff", at + 3);
        if (next == std::string::npos) next = jpegs.size();
        halvo::test::QueuedFrame f;
        f.header.setFrameType(::kmedia::codec::kEsMediaFrame);
        f.header.setI(true);
        f.header.pts = f.header.dts = 90000 + static_cast<int64_t>(n) * 3600;
        f.data = jpegs.substr(at, next - at);
        frames.video.push_back(std::move(f));
        at = next;
    }
    const std::string sound = readWholeFile(dir.file("snd.alaw"));
    frames.audio = halvo::test::audioFrames(sound, 320, 8000, nullptr);
    clip.ts = dir.file("mjpeg_alaw.ts");
    EXPECT_TRUE(halvo::test::writeWholeFile(
        clip.ts, halvo::test::writeTransportStream(frames, ::kmedia::mux::TSMux::streamTypeOfCodec(::kmedia::kCodecMjpeg),
                                                   ::kmedia::demux::CSAudioInfo{::kmedia::kCodecG711A, 8000, 1, 16})));
    clip.pictures = jpegs;
    clip.alaw = sound.substr(0, sound.size() / 320 * 320);
    return clip;
}

struct MjpegRow {
    const char* name;
    const char* file;
    int32_t format;
};

class EngineMjpegAlaw : public EngineOutputs, public ::testing::WithParamInterface<MjpegRow> {};

TEST_P(EngineMjpegAlaw, RecordingsCarryThePicturesAndSoundAsTheyAre) {
    const MjpegRow& row = GetParam();
    halvo::test::TempDir dir;
    const MjpegAlawClip clip = makeMjpegAlawClip(dir);
    const std::string path = dir.file(row.file);
    auto out = std::make_shared<DataOutFile>("file://" + path, row.format);
    EXPECT_EQ(record(clip.ts, path, out), 1);
    if (row.format == DataOut::kFormatALaw) {
        EXPECT_EQ(readWholeFile(path), clip.alaw) << "the A-law bytes in order";
    } else if (row.format == DataOut::kFormatAVI) {
        EXPECT_EQ(probeStream(path, "v:0")["codec_name"], "mjpeg");
        EXPECT_EQ(probeStream(path, "a:0")["codec_name"], "pcm_alaw");
        EXPECT_EQ(frameDigests(path, "0:v"), frameDigests(dir.file("pics.mjpeg"), "0:v"));
        const std::string sound = dir.file("back.alaw");
        auto copied = halvo::test::ffmpeg({"-i", path, "-map", "0:a", "-c", "copy", "-f", "alaw", sound});
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_EQ(readWholeFile(sound), clip.alaw) << "the A-law bytes in order";
        // Nothing but ffmpeg's guess at the layout of mono sound.
        const std::string warnings = halvo::test::runCommand({"ffmpeg", "-v", "warning", "-nostdin", "-i", path, "-f",
                                                              "null", "-"}).err;
        EXPECT_EQ(warnings.find("tag"), std::string::npos) << warnings;
        EXPECT_EQ(warnings.find("rror"), std::string::npos) << warnings;
    } else {
        EXPECT_EQ(readWholeFile(path), clip.pictures) << "the JPEG pictures back to back";
    }
}

// JPEG pictures are full range, in 4:2:0 and in 4:2:2 alike: the H.264
// stream says so, or players stretch its blacks and whites once more.
class EngineMjpegToH264 : public EngineOutputs, public testing::WithParamInterface<const char*> {};

TEST_P(EngineMjpegToH264, MjpegAndG711AreRecordedAsFullRangeH264AndAacInMp4) {
    halvo::test::TempDir dir;
    const MjpegAlawClip clip = makeMjpegAlawClip(dir, GetParam());
    SpliceConfig target;
    target.values[0] = -3;  // the source's codec, MJPEG turned into H.264
    target.values[5] = 200;
    const std::string path = dir.file("h264_aac.mp4");
    EXPECT_EQ(record(clip.ts, path, nullptr, 1, &target), 1);
    // ffprobe knows neither stream type of the source; it holds 50 pictures.
    auto video = probeStream(path, "v");
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["nb_read_packets"], "50");
    EXPECT_EQ(video["color_range"], "pc");
    auto audio = probeStream(path, "a");
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_NEAR(streamSeconds(path, "a"), 2.0, 0.15);
}

INSTANTIATE_TEST_SUITE_P(Layouts, EngineMjpegToH264, testing::Values("yuvj420p", "yuvj422p"));

INSTANTIATE_TEST_SUITE_P(Rows, EngineMjpegAlaw,
                         ::testing::Values(MjpegRow{"alaw", "snd.alaw", DataOut::kFormatALaw},
                                           MjpegRow{"jpeg", "pics.jpg", DataOut::kFormatJPEG},
                                           MjpegRow{"avi", "rec.avi", DataOut::kFormatAVI}),
                         [](const auto& info) { return std::string(info.param.name); });

// TS and MP4 recordings onto a 5 MB tmpfs end as disk full, and nothing
// hangs. The players run in a fresh process, so that the namespace's child
// starts with no threads of earlier tests.
TEST(EngineFullDisk, RecordingsOnAFullDiskEndAsDiskFull) {
    const char* dirVar = std::getenv("HALVO_FULL_DISK_DIR");
    if (!dirVar) {
        halvo::test::TempDir dir;
        auto made = halvo::test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25,noise=alls=60:allf=t", "-t",
                                         "6", "-c:v", "libx264", "-b:v", "12M", "-g", "25", "-bf", "0", "-x264-params",
                                         "log-level=error", "-f", "mpegts", dir.file("big.ts")});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        ASSERT_GT(readWholeFile(dir.file("big.ts")).size(), size_t(6) << 20);
        auto run = halvo::test::rerunCurrentTest({"HALVO_FULL_DISK_DIR=" + dir.path()});
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0);
        return;
    }
    const std::string dir = dirVar;
    for (const char* name : {"clip.ts", "clip.mp4"}) {
        const std::string mount = dir + "/small-" + name;
        ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", mount}).exitCode, 0);
        auto run = halvo::test::runInMountNamespace([&] {
            if (!halvo::test::mountTmpfs(mount, 5u << 20)) return 100;
            Events events;
            auto player = std::make_shared<Player>(true);
            events.attach(*player);
            player->setDataSourceUri("file://" + dir + "/big.ts", -1, kModeDecodeOnly, kDataId);
            player->recordToUri("file://" + mount + "/" + name, -1, kDataId);
            Player::launch(player);
            int32_t reason = 0;
            const bool ended = events.waitEnd(&reason);
            Player::stopThreadOf(player);
            Player::joinThread(player);
            std::fprintf(stderr, "%s ended with %d\n", name, reason);
            if (!ended) return 102;  // it hung
            return reason == DataOutFile::kErrorDiskFull ? 0 : 103;
        });
        if (!run.available) GTEST_SKIP() << run.why;
        EXPECT_EQ(run.result, 0) << name;
    }
}

// A clip playing into a window of a stage, for recordings asked for while
// it plays.
class EnginePlayedRecording : public ::testing::Test {
protected:
    // Plays a clip of `seconds` in `format` (with an output cache when
    // `flag` is 1), a key frame every `gop` pictures; false, with the
    // failure recorded, when it could not.
    void playClip(const std::string& name, int seconds, const std::string& format = "mpegts", int32_t flag = 0,
                  int gop = 25) {
        std::string why;
        ASSERT_TRUE(stage.start(640, 480, &why, false)) << why;
        clip = dir.file(name);
        auto made = halvo::test::player::makeClip(clip, "320x240", seconds, format, gop);
        ASSERT_EQ(made.exitCode, 0) << made.err;
        window = stage.window(0, 0, 320, 240);
        player = std::make_shared<Player>(true);
        events.attach(*player);
        ASSERT_TRUE(player->setRenderBindings(kDataId, {{-1, window}}));
        ASSERT_TRUE(player->setDataSourceUri("file://" + clip, -1, kModePlay, kDataId));
        PlayParams params;
        params.flag = flag;
        ASSERT_TRUE(player->play(params, kDataId));
        Player::launch(player);
        launched = true;
    }
    // Stops the play and its thread; the end is told.
    void stopPlay() {
        launched = false;
        ASSERT_TRUE(player->stop(kDataId, true));
        int32_t reason = 0;
        EXPECT_TRUE(events.waitEnd(&reason));
        Player::stopThreadOf(player);
        Player::joinThread(player);
    }
    // A test that failed half-way leaves no thread playing.
    void TearDown() override {
        if (launched) {
            player->stop(kDataId, true);
            Player::stopThreadOf(player);
            Player::joinThread(player);
        }
    }

    halvo::test::TempDir dir;
    halvo::test::player::PlayStage stage;
    std::string clip;
    int64_t window = 0;
    Events events;
    std::shared_ptr<Player> player;
    bool launched = false;
};

// A played program: the recording asked for mid-play starts with the group
// of pictures on screen, which the output cache holds.
TEST_F(EnginePlayedRecording, StartsWithTheCachedGroupOfPicturesAndStopsOnRequest) {
    ASSERT_NO_FATAL_FAILURE(playClip("played.ts", 8, "mpegts", 1));  // 1: keep an output cache
    const int64_t shownMs = events.waitPlayTime(3000);
    ASSERT_GE(shownMs, 3000) << "the clip did not play 3 s";

    const std::string path = dir.file("mid.mp4");
    ASSERT_TRUE(player->setDataOutUri("file://" + path, -1, window, kDataId));
    ASSERT_TRUE(events.waitProgress(1)) << "the recording made no progress";
    ASSERT_TRUE(player->stopRecord(window, kDataId));
    ASSERT_TRUE(events.waitRecords(2));
    stopPlay();
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/0"}));

    // The recorded pictures are a run of the clip's, from a key frame at or
    // before the picture shown when the recording began.
    const auto source = frameDigests(clip, "0:v");
    const auto recorded = frameDigests(path, "0:v");
    ASSERT_FALSE(recorded.empty());
    const auto at = std::find(source.begin(), source.end(), recorded.front());
    ASSERT_NE(at, source.end());
    const auto first = static_cast<size_t>(at - source.begin());
    EXPECT_EQ(first % 25, 0u) << "starts at a key frame";
    EXPECT_LE(static_cast<int64_t>(first) * 40, shownMs);
    EXPECT_GE(static_cast<int64_t>(first) * 40, 2000) << "the group on screen, not the clip's start";
    ASSERT_LE(first + recorded.size(), source.size());
    EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), at)) << "nothing lost or doubled";
}


// A played program whose recording fails: the recording ends, the picture
// plays on.
TEST_F(EnginePlayedRecording, AFailedOutputEndsTheRecordingWhileThePicturePlaysOn) {
    ASSERT_NO_FATAL_FAILURE(playClip("played.ts", 8));
    const int64_t before = events.waitPlayTime(1000);
    ASSERT_GE(before, 1000) << "the clip did not play";

    // A folder that does not exist: the file cannot be opened.
    ASSERT_TRUE(player->setDataOutUri("file://" + dir.file("missing/rec.mp4"), -1, window, kDataId));
    ASSERT_TRUE(events.waitRecords(2)) << "the recording did not end";
    // The report is the output's own failure, not what tearing the
    // ended output down answers (a recording too short).
    EXPECT_EQ(events.records(), (std::vector<std::string>{"1/0", "0/" + std::to_string(DataOutFile::kErrorOpen)}));
    const int64_t failedAt = events.waitPlayTime(0);
    EXPECT_GE(events.waitPlayTime(failedAt + 1000), failedAt + 1000) << "the picture stopped with the recording";
    EXPECT_FALSE(events.ended());
    stopPlay();
}

// A played program whose recording fills the disk: the recording ends as a
// full disk, the picture plays on. The file is a link to /dev/full, whose
// every write fails with ENOSPC; the failed output removes the link, never
// the device.
TEST_F(EnginePlayedRecording, AFullDiskEndsTheRecordingAsAFullDisk) {
    struct stat full {};
    if (::stat("/dev/full", &full) != 0 || !S_ISCHR(full.st_mode)) GTEST_SKIP() << "no /dev/full here";
    ASSERT_NO_FATAL_FAILURE(playClip("played.ts", 8));
    const int64_t before = events.waitPlayTime(1000);
    ASSERT_GE(before, 1000) << "the clip did not play";

    const std::string path = dir.file("full.mp4");
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0) << std::strerror(errno);
    ASSERT_TRUE(player->setDataOutUri("file://" + path, -1, window, kDataId));
    ASSERT_TRUE(events.waitRecords(2)) << "the recording did not end";
    EXPECT_EQ(events.records(),
              (std::vector<std::string>{"1/0", "0/" + std::to_string(DataOutFile::kErrorDiskFull)}));
    const int64_t failedAt = events.waitPlayTime(0);
    EXPECT_GE(events.waitPlayTime(failedAt + 1000), failedAt + 1000) << "the picture stopped with the recording";
    EXPECT_FALSE(events.ended());
    stopPlay();
    EXPECT_EQ(::stat("/dev/full", &full), 0) << "the device is still there";
}

// A recording whose play is stopped before its first key frame holds
// nothing worth keeping: its file is removed, and its end is reported as
// too short, not as a success.
TEST_F(EnginePlayedRecording, APlayStoppedBeforeTheRecordingsFirstKeyFrameReportsItTooShort) {
    ASSERT_NO_FATAL_FAILURE(playClip("played.ts", 12, "mpegts", 0, 250));  // the next key frame at 10 s
    ASSERT_GE(events.waitPlayTime(1000), 1000) << "the clip did not play";

    const std::string path = dir.file("short.mp4");
    ASSERT_TRUE(player->setDataOutUri("file://" + path, -1, window, kDataId));
    ASSERT_TRUE(events.waitRecords(1)) << "the recording did not start";
    stopPlay();
    EXPECT_EQ(events.records(),
              (std::vector<std::string>{"1/0", "0/" + std::to_string(DataOutFile::kErrorTooShort)}));
    struct stat removed {};
    EXPECT_NE(::stat(path.c_str(), &removed), 0) << "the file is still there";
}

// A seek while recording: progress counts anew from the new position and
// comes with its first second of media, not a second after the old mark.
TEST_F(EnginePlayedRecording, ProgressComesAtOnceAfterASeek) {
    ASSERT_NO_FATAL_FAILURE(playClip("played.mp4", 12, "mp4"));
    ASSERT_GE(events.waitPlayTime(1000), 1000) << "the clip did not play";
    ASSERT_TRUE(player->setDataOutUri("file://" + dir.file("seek.ts"), -1, window, kDataId));
    ASSERT_TRUE(events.waitProgress(3)) << "the recording made no progress";
    const auto beforeSeek = events.progress();
    for (size_t i = 1; i < beforeSeek.size(); ++i) EXPECT_GE(beforeSeek[i] - beforeSeek[i - 1], 1000) << i;

    PlayOptions options;
    options.startTime = 1000;
    ASSERT_TRUE(player->changePlayParams(options, kDataId));
    // Without the seek, reports are a second of media apart; the first
    // picture after it reports at once.
    EXPECT_TRUE(events.waitEarlyProgress(beforeSeek.size())) << ::testing::PrintToString(events.progress());
    stopPlay();
}

// Uncompressed pictures that a source hands the engine outside the decode
// path, recorded as raw frames (format 7).
using halvo::test::media::RawEngine;
using halvo::test::media::RawReports;
using halvo::test::media::recordRawPictures;
using halvo::test::media::setUpRawRecording;

constexpr int kRawFrames = 75;  // 3 s at 25 pictures a second
// The expectation, made apart by Python: the bytes of rawPicture(i, ...).
const char kRawExpectation[] =
    "import sys\n"
    "sys.stdout.buffer.write(b''.join(bytes((i * 37 + j) % 251 for j in range(1000 + 13 * i)) for i in range(75)))\n";

TEST(EngineRawRecording, PicturesHandedOverAreStoredInOrderWithProgressEachSecond) {
    halvo::test::TempDir dir;
    RawReports reports;
    std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
    auto engine = std::make_shared<RawEngine>(&reports);
    engine->setWakeSemaphore(wake);
    const std::string path = dir.file("pictures.raw");
    setUpRawRecording(*engine, kDataId, path);
    ASSERT_TRUE(recordRawPictures(*engine, reports, wake, kDataId, kRawFrames)) << ::testing::PrintToString(reports.lines);
    EXPECT_EQ(reports.progress, (std::vector<int64_t>{1000, 2000}));
    EXPECT_TRUE(reports.saw("record 1/0/file://" + path)) << ::testing::PrintToString(reports.lines);

    const std::string expected = dir.file("expected.raw");
    auto made = halvo::test::runCommand({"sh", "-c", std::string("/usr/bin/python3 -c \"$0\" > \"$1\""),
                                         kRawExpectation, expected});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    auto cmp = halvo::test::runCommand({"cmp", expected, path});
    EXPECT_EQ(cmp.exitCode, 0) << cmp.out;
}

// Without the source's own codec as the target, nothing is taken.
TEST(EngineRawRecording, ATargetCodecOtherThanTheSourcesTakesNoPictures) {
    halvo::test::TempDir dir;
    RawReports reports;
    auto engine = std::make_shared<RawEngine>(&reports);
    engine->setWakeSemaphore(kutil::threads::Semaphore::create());
    SpliceConfig target;
    target.values[0] = codec::kRawVideo;
    engine->handleSetEncodeTarget(target, kDataId);
    setUpRawRecording(*engine, kDataId, dir.file("none.raw"));
    DataOutProgram* output = engine->findDataOutProgram({kDataId, 1});
    ASSERT_NE(output, nullptr);
    ASSERT_NE(output->videoFrameQueue, nullptr);
    Frame picture;
    picture.resizeBuffer(100);
    picture.clockRate = 1000;
    engine->onRawFrame(kDataId, 1, 0, &picture);
    EXPECT_EQ(output->videoFrameQueue->size(), 0);
}

// A full disk ends the raw recording with its own code. In a fresh process,
// so that the namespace's child starts with no threads of earlier tests.
TEST(EngineRawRecording, AFullDiskEndsTheRecordingAsRawDiskFull) {
    const char* dirVar = std::getenv("HALVO_RAW_FULL_DISK_DIR");
    if (!dirVar) {
        halvo::test::TempDir dir;
        auto run = halvo::test::rerunCurrentTest({"HALVO_RAW_FULL_DISK_DIR=" + dir.path()});
        EXPECT_EQ(run.exitCode, 0) << run.out.substr(run.out.size() > 4000 ? run.out.size() - 4000 : 0);
        return;
    }
    const std::string mount = std::string(dirVar) + "/small";
    ASSERT_EQ(halvo::test::runCommand({"mkdir", "-p", mount}).exitCode, 0);
    auto run = halvo::test::runInMountNamespace([&] {
        // Room for about a third of the pictures.
        if (!halvo::test::mountTmpfs(mount, 48u << 10)) return 100;
        RawReports reports;
        std::shared_ptr<kutil::threads::Semaphore> wake = kutil::threads::Semaphore::create();
        auto engine = std::make_shared<RawEngine>(&reports);
        engine->setWakeSemaphore(wake);
        setUpRawRecording(*engine, kDataId, mount + "/pictures.raw");
        if (!recordRawPictures(*engine, reports, wake, kDataId, kRawFrames)) return 102;  // it hung
        const bool diskFull = reports.saw("record 0/" + std::to_string(DataOutFile::kErrorRawDiskFull)) ||
                              reports.saw("media 0/" + std::to_string(DataOutFile::kErrorRawDiskFull));
        for (const auto& line : reports.lines) std::fprintf(stderr, "%s\n", line.c_str());
        return diskFull ? 0 : 103;
    });
    if (!run.available) GTEST_SKIP() << run.why;
    EXPECT_EQ(run.result, 0);
}

}  // namespace
}  // namespace kmedia::player
