// A resumable recording download whose process is killed (SIGKILL) half-way
// and run again: what the device is asked for the rest, the progress the
// continued download reports, and the one file it lands as. The killed run
// is this test again in a child process, fed by a "device" that sends its
// playback at half its own pace, so the recorder's information file (kept
// fresh once a minute) has been written before the kill.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "business/transfer/device_video_download.h"
#include "business/transfer/download_dev_video_delegate.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_file.h"
#include "media/player/mp4_info_file.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/business/transfer/fixed_id_road.h"
#include "tests/support/child_process.h"
#include "tests/support/fresh_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.testDevRecordingResume";
constexpr const char* kChildDirVar = "HALVO_RESUME_CHILD_DIR";
constexpr const char* kChildClipVar = "HALVO_RESUME_CHILD_CLIP";
constexpr int64_t kStartSeconds = 1'700'000'000;
constexpr int64_t kStartMs = kStartSeconds * 1000;
constexpr int64_t kRangeMs = 60'000;
constexpr int kTsPacket = 188;
constexpr int kNullPid = 0x1FFF;
// The child's device sends its 60 s in twice that time: the recorder writes
// its information file at the first key frame after a minute, half-way.
constexpr int64_t kChildWallMs = 2 * kRangeMs;
// The killed run takes a minute and more; a loaded machine, longer.
constexpr auto kInfoDeadline = std::chrono::seconds(300);

int pidOf(const uint8_t* p) { return ((p[1] & 0x1F) << 8) | p[2]; }

// Offset of the payload of a transport packet, or -1 without one.
int payloadOffset(const uint8_t* p) {
    const int control = (p[3] >> 4) & 3;
    if (!(control & 1)) return -1;
    int at = 4;
    if (control & 2) at += 1 + p[4];
    return at < kTsPacket ? at : -1;
}

// Whether the packet's adaptation field marks a key frame's start.
bool randomAccess(const uint8_t* p) { return (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40); }

// The PTS of a PES header starting the payload, or -1.
int64_t pesPts(const uint8_t* p, int at) {
    const uint8_t* d = p + at;
    if (kTsPacket - at < 14 || d[0] != 0 || d[1] != 0 || d[2] != 1 || !(d[7] & 0x80)) return -1;
    const uint8_t* t = d + 9;
    return (static_cast<int64_t>((t[0] >> 1) & 7) << 30) | (static_cast<int64_t>(t[1]) << 22) |
           (static_cast<int64_t>(t[2] >> 1) << 15) | (static_cast<int64_t>(t[3]) << 7) | (t[4] >> 1);
}

// A device's time mark: a null-PID packet whose payload carries the UTC
// second of the frame that follows.
std::string timeMark(int64_t utcSeconds) {
    std::string p(kTsPacket, '\xff');
    p[0] = 0x47;
    p[1] = 0x1F;
    p[2] = static_cast<char>(0xFF);
    p[3] = 0x10;
    p[4] = 1;
    p[5] = p[6] = 0;
    for (int i = 0; i < 8; ++i) p[7 + i] = static_cast<char>((utcSeconds >> (56 - 8 * i)) & 0xff);
    return p;
}

// A 60 s clip as the device sends its recording: every video frame after a
// time mark of its UTC second, the clip's first frame at kStartSeconds.
// With `fromMs` >= 0 only the part from the first key frame at or after
// that time is kept (the tables before the first frame stay in front), as
// a device answers a request that starts there. Key frames fall on whole
// seconds (no B frames), so each carries its exact time.
bool writeDeviceClip(const std::string& clip, const std::string& out, int64_t fromMs) {
    const std::string in = readWholeFile(clip);
    if (in.empty() || in.size() % kTsPacket != 0) return false;
    std::string head, body;
    int videoPid = -1;
    int64_t firstPts = -1;
    bool cut = fromMs < 0;
    for (size_t at = 0; at < in.size(); at += kTsPacket) {
        const auto* p = reinterpret_cast<const uint8_t*>(in.data() + at);
        const std::string packet = in.substr(at, kTsPacket);
        const bool unitStart = (p[1] & 0x40) != 0;
        const int pid = pidOf(p);
        const int payload = payloadOffset(p);
        int64_t pts = -1;
        if (unitStart && payload > 0) pts = pesPts(p, payload);
        if (pts >= 0 && videoPid < 0 && (p[payload + 3] & 0xF0) == 0xE0) videoPid = pid;
        const bool videoStart = pts >= 0 && pid == videoPid;
        if (videoStart && firstPts < 0) firstPts = pts;
        if (firstPts < 0) {
            head += packet;
            continue;
        }
        if (videoStart) {
            const int64_t sinceStart = pts - firstPts;
            const int64_t second = kStartSeconds + sinceStart / 90000;
            if (!cut && randomAccess(p) && second * 1000 >= fromMs) cut = true;
            if (cut) body += timeMark(second);
        }
        // Audio or video bytes of a frame begun before the cut are dropped.
        if (cut) body += packet;
    }
    return videoPid >= 0 && !body.empty() && writeWholeFile(out, head + body);
}

// 60 s of ffmpeg's test picture at 25 frames a second, H.264 with a key
// frame every two seconds and no B frames, as an MPEG-TS file.
bool makeDeviceRecording(const std::string& path) {
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25", "-t", "60", "-c:v", "libx264", "-preset",
                   "ultrafast", "-g", "50", "-bf", "0", "-x264-params", "log-level=error", "-f", "mpegts", path})
               .exitCode == 0;
}

// Plays a clip no faster than `fileBytes` per `wallMs`: each pass reads at
// most one step, and passes are spaced out evenly.
class PacedClipSource : public kmedia::player::DataSourceFile {
public:
    PacedClipSource(const std::string& uri, int64_t fileBytes, int64_t wallMs)
        : DataSourceFile(uri, -1),
          step_(std::chrono::microseconds(wallMs * 1000 * kReadStepBytes / std::max<int64_t>(fileBytes, 1))),
          next_(std::chrono::steady_clock::now()) {}
    void process() override {
        if (!due()) {
            DataSource::process();
            return;
        }
        next_ += step_;
        DataSourceFile::process();
    }
    bool isIdle() override { return due() ? DataSourceFile::isIdle() : DataSource::isIdle(); }
    int64_t nextWakeTime() override {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - std::chrono::steady_clock::now());
        return std::min<int64_t>(DataSourceFile::nextWakeTime(), std::max<int64_t>(left.count() + 1, 1));
    }

private:
    bool due() const { return std::chrono::steady_clock::now() >= next_; }
    const std::chrono::microseconds step_;
    std::chrono::steady_clock::time_point next_;  // the player's thread only
};

// What the downloads asked the device, and the progress they reported.
struct Heard {
    std::mutex mutex;
    std::vector<knet::npm::NetworkStartDetectArgs> asked;  // guarded by mutex
    std::vector<int64_t> progress;                         // guarded by mutex
};

Heard& heard() {
    static Heard h;
    return h;
}

// The clip, and in the child whether the device is paced.
struct Device {
    std::string clip;
    std::string tailDir;
    bool paced = false;
};

Device& device() {
    static Device d;
    return d;
}

// Sends the clip from the asked start on; in the child at half pace.
DownloadDevMediaDelegate::DataSourceFactory deviceSourceFactory() {
    return [](bool, const std::string&, int32_t, const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
              kbusiness::media::DeviceBizDelegate*) -> std::shared_ptr<kmedia::player::DataSource> {
        size_t n = 0;
        {
            std::lock_guard<std::mutex> lock(heard().mutex);
            heard().asked.push_back(*args);
            n = heard().asked.size();
        }
        const std::string part = device().tailDir + "/answer" + std::to_string(n) + ".ts";
        if (!writeDeviceClip(device().clip, part, args->startTime)) return nullptr;
        if (!device().paced) return std::make_shared<kmedia::player::DataSourceFile>("file://" + part, -1);
        struct stat st {};
        ::stat(part.c_str(), &st);
        return std::make_shared<PacedClipSource>("file://" + part, st.st_size, kChildWallMs);
    };
}

bool startKind() {
    static const bool started = startDevMediaKinds({{kKind, std::make_shared<Transfer>(
                                                                 []() -> std::shared_ptr<TransferProcess> {
                                                                     auto process =
                                                                         std::make_shared<SimpleTransferProcess>();
                                                                     auto d = std::make_shared<FixedIdRoad>();
                                                                     d->setDataSourceFactory(deviceSourceFactory());
                                                                     process->delegate = d;
                                                                     return process;
                                                                 },
                                                                 5)}});
    return started;
}

// Submits the resumable H.264 recording of the 60 s range into `target`.
TransferID submitRange(const std::string& target, Finishes& finishes) {
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.targetPath = target;
    item.media.channel = 1;
    item.media.deviceId = "DEV-1";
    item.media.useStreamUrl = true;
    item.media.startTime = kStartMs;
    item.endTime = kStartMs + kRangeMs;
    item.onProgress = [](TransferID, const TransferDataParams& p) {
        std::lock_guard<std::mutex> lock(heard().mutex);
        heard().progress.push_back(p.extra);
    };
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kKind;
    delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(target, "DEV-1", item.media);
    return submitDevRecordingDownload(item, false, finishes.callbacks().finish, delegates);
}

std::string onlyTempFile(const std::string& dir) {
    std::string found;
    for (const auto& name : namesIn(dir)) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) {
            if (!found.empty()) return "";
            found = dir + "/" + name;
        }
    }
    return found;
}

std::string probe(const std::string& path, const std::string& entries) {
    return runCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                       "default=noprint_wrappers=1:nokey=1", "--", path})
        .out;
}

// The child's part: the download, until it is killed.
void downloadUntilKilled(const std::string& dir) {
    device().paced = true;
    if (!startKind()) _exit(3);
    Finishes finishes;
    submitRange(dir + "/rec.mp4", finishes);
    for (;;) pause();
}

// Waits until the child's temporary file has an intact information file.
std::string waitForInfo(const std::string& dir, ChildProcess& child) {
    const auto until = std::chrono::steady_clock::now() + kInfoDeadline;
    while (std::chrono::steady_clock::now() < until && child.running()) {
        const std::string tmp = onlyTempFile(dir);
        if (!tmp.empty() && kmedia::player::checkInfoFile(tmp)) return tmp;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "";
}

struct Killed {
    std::string tmp;
    int64_t first = 0, second = 0, third = 0;
};

class DevRecordingResume : public ::testing::Test {
protected:
    void SetUp() override {
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }

    // Runs the download in a child process and kills it once its
    // information file is written.
    void killHalfWay(const std::string& dir, Killed* killed) {
        const std::string clip = media_.file("clip.ts");
        ASSERT_TRUE(makeDeviceRecording(clip));
        const std::string exe = testProgram();
        ASSERT_FALSE(exe.empty());
        ChildProcess child;
        ASSERT_TRUE(child.start({"env", std::string(kChildDirVar) + "=" + dir, std::string(kChildClipVar) + "=" + clip,
                                 exe, "--gtest_filter=" + std::string(::testing::UnitTest::GetInstance()
                                                                           ->current_test_info()
                                                                           ->test_suite_name()) +
                                          "." + ::testing::UnitTest::GetInstance()->current_test_info()->name()},
                                media_.file("child.log")));
        killed->tmp = waitForInfo(dir, child);
        ASSERT_FALSE(killed->tmp.empty()) << readWholeFile(media_.file("child.log"));
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.stop(1000);
        ASSERT_TRUE(kmedia::player::readInfoTimes(killed->tmp, &killed->first, &killed->second, &killed->third));
        EXPECT_EQ(killed->first, kStartMs);
        EXPECT_EQ(killed->second, kStartMs + kRangeMs);
        // Killed half-way: neither at the start nor at the end.
        EXPECT_GT(killed->third, kStartMs);
        EXPECT_LT(killed->third, kStartMs + kRangeMs - 10'000);
    }

    // Runs the download again in this process.
    void runAgain(const std::string& target, Finish* end) {
        device().clip = media_.file("clip.ts");
        device().tailDir = media_.path();
        device().paced = false;
        {
            std::lock_guard<std::mutex> lock(heard().mutex);
            heard().asked.clear();
            heard().progress.clear();
        }
        ASSERT_TRUE(startKind());
        Finishes finishes;
        const TransferID id = submitRange(target, finishes);
        ASSERT_TRUE(finishes.waitFor(1));
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        *end = got[0];
    }

    void expectWholeRange(const std::string& path) {
        EXPECT_EQ(probe(path, "stream=codec_name"), "h264\n");
        // 60 s, give or take a frame.
        EXPECT_NEAR(std::atof(probe(path, "format=duration").c_str()), 60.0, 0.041);
        const auto decode = runCommand({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
        EXPECT_EQ(decode.exitCode, 0);
        EXPECT_EQ(decode.err, "");
    }

    TempDir media_;
};

// One killed run serves both cases: its temporary file and information file
// are kept aside, the media file is deleted for the first case and both are
// put back for the second.
TEST_F(DevRecordingResume, AKilledDownloadContinuesFromItsInformationFile) {
    if (const char* dir = std::getenv(kChildDirVar)) {
        device().clip = std::getenv(kChildClipVar);
        device().tailDir = device().clip.substr(0, device().clip.rfind('/'));
        downloadUntilKilled(dir);
        return;
    }
    TempDir out;
    Killed killed;
    ASSERT_NO_FATAL_FAILURE(killHalfWay(out.path(), &killed));
    const std::string info = kmedia::player::infoFilePath(killed.tmp);
    const std::string keptTmp = media_.file("kept.tmp"), keptInfo = media_.file("kept.info");
    ASSERT_EQ(runCommand({"cp", "--", killed.tmp, keptTmp}).exitCode, 0);
    ASSERT_EQ(runCommand({"cp", "--", info, keptInfo}).exitCode, 0);
    const auto emptyOut = [&] {
        for (const auto& name : namesIn(out.path())) ::unlink(out.file(name).c_str());
    };

    {
        SCOPED_TRACE("the media file the information file names was deleted: the whole range again");
        emptyOut();
        ASSERT_EQ(runCommand({"cp", "--", keptInfo, info}).exitCode, 0);
        Finish end{};
        ASSERT_NO_FATAL_FAILURE(runAgain(out.file("rec.mp4"), &end));
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.path, out.file("rec.mp4"));
        {
            std::lock_guard<std::mutex> lock(heard().mutex);
            ASSERT_EQ(heard().asked.size(), 1u);
            EXPECT_EQ(heard().asked[0].startTime, kStartMs);
            EXPECT_EQ(heard().asked[0].endTime, kStartMs + kRangeMs);
        }
        expectWholeRange(out.file("rec.mp4"));
        // The information file of the vanished download goes with it.
        EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"rec.mp4"});
    }
    {
        SCOPED_TRACE("the interrupted download continues");
        emptyOut();
        ASSERT_EQ(runCommand({"cp", "--", keptTmp, killed.tmp}).exitCode, 0);
        ASSERT_EQ(runCommand({"cp", "--", keptInfo, info}).exitCode, 0);
        Finish end{};
        ASSERT_NO_FATAL_FAILURE(runAgain(out.file("rec.mp4"), &end));
        EXPECT_EQ(end.code, 0);
        EXPECT_EQ(end.path, out.file("rec.mp4"));
        {
            std::lock_guard<std::mutex> lock(heard().mutex);
            ASSERT_EQ(heard().asked.size(), 1u);
            // The rest of the range: from where the file surely holds whole
            // groups of pictures to the range's end.
            EXPECT_EQ(heard().asked[0].startTime, killed.third);
            EXPECT_EQ(heard().asked[0].endTime, killed.second);
            // Progress counts from the range's start, not from the resume point.
            ASSERT_FALSE(heard().progress.empty());
            EXPECT_GE(heard().progress.front(), killed.third - kStartMs);
            EXPECT_TRUE(std::is_sorted(heard().progress.begin(), heard().progress.end()));
            EXPECT_LE(heard().progress.back(), kRangeMs);
        }
        expectWholeRange(out.file("rec.mp4"));
        // Nothing temporary and no information file is left.
        EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{"rec.mp4"});
    }
}

}  // namespace
