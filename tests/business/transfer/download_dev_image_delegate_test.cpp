// Device media downloads from start to end through the real process-wide
// facade, with an H.264 clip file standing in for the device's stream: the
// connection arguments each download asks the device with, the picture that
// lands as a JPEG, and the recording that lands as MP4 on a free name.

#include "business/transfer/download_dev_image_delegate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "business/transfer/device_video_download.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_file.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/support/child_process.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;
using halvo::test::transfer::ClipSuite;

constexpr const char* kImageKind = "transfer.testDevImageEndToEnd";
constexpr const char* kVideoKind = "transfer.testDevVideoEndToEnd";

// The connection arguments the downloads asked with.
struct AskedArgs {
    std::mutex mutex;
    std::vector<knet::npm::NetworkStartDetectArgs> args;  // guarded by mutex
    std::vector<std::string> deviceIds;                   // guarded by mutex
    // How many downloads of the test had finished when each one opened.
    std::vector<int> finishedAtOpen;  // guarded by mutex
    std::atomic<int> finished{0};
};

AskedArgs& asked() {
    static AskedArgs a;
    return a;
}

std::string& clipUriText() {
    static std::string uri;
    return uri;
}

// Plays the clip in place of the device, keeping what the device was asked.
DownloadDevMediaDelegate::DataSourceFactory clipSourceFactory() {
    return [](bool, const std::string& deviceId, int32_t, const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
              kbusiness::media::DeviceBizDelegate*) -> std::shared_ptr<kmedia::player::DataSource> {
        {
            std::lock_guard<std::mutex> lock(asked().mutex);
            asked().args.push_back(*args);
            asked().deviceIds.push_back(deviceId);
            asked().finishedAtOpen.push_back(asked().finished.load());
        }
        return std::make_shared<kmedia::player::DataSourceFile>(clipUriText(), -1);
    };
}

// Answers the user id on a thread of its own, as the gateway does.
class ThreadedUserId : public GetUserIdDelegate {
public:
    ~ThreadedUserId() override {
        for (auto& t : threads_) t.join();
    }
    void getUserId(Callback callback) override {
        threads_.emplace_back([callback] {
            pthread_setname_np(pthread_self(), "test user id");
            callback(0, "client-17");
        });
    }

private:
    std::vector<std::thread> threads_;  // only the engine thread adds
};

// The product's start road: the item's parameters, the target, then the
// user id (or the fixed id "0" when the stream address road has no
// address delegate).
class RoadDelegate : public DownloadDevVideoDelegate {
public:
    int openSource() override {
        const int copied = copyParams();
        if (copied != 0) return copied;
        prepareTarget();
        if (params.useStreamUrl && !urlDelegate()) {
            const int opened = openDeviceSource("0");
            return opened != 0 ? opened : startRecording();
        }
        return startWithUserId();
    }
};

std::shared_ptr<Transfer> kindWith(std::function<std::shared_ptr<DownloadDevMediaDelegate>()> make, int32_t limit) {
    return std::make_shared<Transfer>(
        [make]() -> std::shared_ptr<TransferProcess> {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = make();
            delegate->setDataSourceFactory(clipSourceFactory());
            process->delegate = delegate;
            return process;
        },
        limit);
}

class DeviceMediaEndToEnd : public ClipSuite<DeviceMediaEndToEnd> {
public:
    static bool makeClips(TempDir& media) {
        if (!haveProgram("ffmpeg") || !haveProgram("ffprobe") || !haveProgram("file") ||
            !transfer::makeClip(media.file("clip.ts"), "320x240", "4")) {
            return false;
        }
        clipUriText() = "file://" + media.file("clip.ts");
        return startDevMediaKinds(
            {{kImageKind, kindWith([] { return std::make_shared<DownloadDevImageDelegate>(); }, 1)},
             {kVideoKind, kindWith([] { return std::make_shared<RoadDelegate>(); }, 5)}});
    }

protected:
    void SetUp() override {
        ClipSuite::SetUp();
        std::lock_guard<std::mutex> lock(asked().mutex);
        asked().args.clear();
        asked().deviceIds.clear();
        asked().finishedAtOpen.clear();
        asked().finished = 0;
    }
    static std::vector<knet::npm::NetworkStartDetectArgs> askedArgs() {
        std::lock_guard<std::mutex> lock(asked().mutex);
        return asked().args;
    }
};

std::string probe(const std::string& path, const std::string& entries) {
    return runCommand({"ffprobe", "-v", "error", "-show_entries", entries, "-of",
                       "default=noprint_wrappers=1:nokey=1", "--", path})
        .out;
}

TEST_F(DeviceMediaEndToEnd, APictureLandsAsAJpegAskedWithClientIdZeroAndNoEnd) {
    DeviceMediaParams p;
    p.channel = 2;
    p.mediaType = 1;
    p.startTime = 900'000;
    p.deviceId = "ABC";
    p.fileId = "x.jpg";
    p.eventTypes = {5, 6};
    p.targetPath = out.file("pic.jpg");
    Finishes finishes;
    const TransferID id = submitDeviceImageDownload(kImageKind, p, finishes.callbacks().finish, nullptr);
    ASSERT_TRUE(finishes.waitFor(1));
    const auto got = finishes.of(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 0);
    EXPECT_EQ(got[0].path, out.file("pic.jpg"));
    const auto kind = runCommand({"file", "-b", "--", out.file("pic.jpg")});
    EXPECT_EQ(kind.out.compare(0, 15, "JPEG image data"), 0) << kind.out;

    const auto args = askedArgs();
    ASSERT_EQ(args.size(), 1u);
    EXPECT_EQ(args[0].clientId, "0");
    EXPECT_EQ(args[0].endTime, -1);
    EXPECT_EQ(args[0].startTime, 900'000);
    EXPECT_EQ(args[0].channels, std::vector<int32_t>{2});
    EXPECT_EQ(args[0].streamType, 3);
    EXPECT_EQ(args[0].mediaType, 1);
    EXPECT_EQ(args[0].fileId, "x.jpg");
    EXPECT_EQ(args[0].eventTypes, (std::vector<int32_t>{5, 6}));
}

// The picture kind runs one download at a time: two pictures of one device
// both land, the second opened only once the first had ended.
TEST_F(DeviceMediaEndToEnd, TwoPicturesOfOneDeviceQueueUnderLimitOne) {
    Finishes finishes;
    const auto counted = [&finishes](TransferID id, knet::gateway::Error e1, knet::gateway::Error e2,
                                     const std::string& path) {
        ++asked().finished;
        finishes.callbacks().finish(id, e1, e2, path);
    };
    std::vector<TransferID> ids;
    for (const char* name : {"first.jpg", "second.jpg"}) {
        DeviceMediaParams p;
        p.startTime = 900'000;
        p.fileId = name;
        p.targetPath = out.file(name);
        ids.push_back(submitDeviceImageDownload(kImageKind, p, counted, nullptr));
    }
    ASSERT_TRUE(finishes.waitFor(2));
    for (size_t i = 0; i < ids.size(); ++i) {
        const auto got = finishes.of(ids[i]);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0);
        const auto kind = runCommand({"file", "-b", "--", got[0].path});
        EXPECT_EQ(kind.out.compare(0, 15, "JPEG image data"), 0) << kind.out;
    }
    std::lock_guard<std::mutex> lock(asked().mutex);
    EXPECT_EQ(asked().finishedAtOpen, (std::vector<int>{0, 1}));
}

TEST_F(DeviceMediaEndToEnd, ARecordingLandsAsMp4OnAFreeName) {
    struct Case {
        const char* what;
        bool targetTaken;
        bool streamUrlRoad;
        bool resumable;
        const char* landsAs;
        const char* clientId;
    } cases[] = {
        {"user id road, free target", false, false, false, "rec.mp4", "client-17"},
        {"user id road, taken target", true, false, false, "rec(1).mp4", "client-17"},
        {"no address delegate: fixed id", false, true, false, "rec.mp4", "0"},
        {"resumable, nothing to resume", false, false, true, "rec.mp4", "client-17"},
        {"resumable, taken target", true, false, true, "rec(1).mp4", "client-17"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string target = dir.file("rec.mp4");
        if (c.targetTaken) writeWholeFile(target, "older");
        dev_video_downloader::DownloadDevVideoParams item;
        item.media.targetPath = target;
        item.media.channel = 1;
        item.media.deviceId = "DEV-1";
        item.media.useStreamUrl = c.streamUrlRoad;
        dev_video_downloader::DownloadDelegates delegates;
        delegates.kind = kVideoKind;
        delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(target, "DEV-1", item.media);
        auto ids = std::make_shared<ThreadedUserId>();
        delegates.userIdDelegate = ids;
        Finishes finishes;
        const TransferID id = c.resumable
                                  ? submitDevRecordingDownload(item, true, finishes.callbacks().finish, delegates)
                                  : submitDevMediaDownload(item, finishes.callbacks().finish, delegates, 2);
        ASSERT_TRUE(finishes.waitFor(1));
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, 0);
        EXPECT_EQ(got[0].path, dir.file(c.landsAs));
        EXPECT_EQ(probe(dir.file(c.landsAs), "stream=codec_name"), "h264\n");
        const double seconds = std::atof(probe(dir.file(c.landsAs), "format=duration").c_str());
        EXPECT_NEAR(seconds, 4.0, 0.05);
        if (c.targetTaken) {
            EXPECT_EQ(readWholeFile(target), "older");
        }
        const auto args = askedArgs();
        ASSERT_FALSE(args.empty());
        EXPECT_EQ(args.back().clientId, c.clientId);
        EXPECT_EQ(args.back().streamType, 3);
        EXPECT_EQ(args.back().channels, std::vector<int32_t>{1});
        // Nothing temporary, and no info file, is left beside the target.
        const auto left = runCommand({"sh", "-c", "ls -- \"$0\" | grep -c 'tmp\\|info.bin'", dir.path()});
        EXPECT_EQ(left.out, "0\n");
    }
}

// A recording whose picture size changes every 20 s is kept as one file
// per size: the target and its first free variants, each a valid MP4 of
// its own part; the parts before the last are reported as destinations as
// they are completed, the last one as the path of the end.
TEST_F(DeviceMediaEndToEnd, ARecordingSplitAtTwentySecondsLandsAsNumberedFiles) {
    TempDir clips;
    const char* sizes[] = {"320x240", "352x288", "320x240"};
    std::string list;
    for (int i = 0; i < 3; ++i) {
        const std::string part = clips.file("part" + std::to_string(i) + ".ts");
        ASSERT_TRUE(transfer::makeClip(part, sizes[i], "20"));
        list += "file '" + part + "'\n";
    }
    ASSERT_TRUE(writeWholeFile(clips.file("list.txt"), list));
    const auto joined = ffmpeg({"-f", "concat", "-safe", "0", "-i", clips.file("list.txt"), "-c", "copy", "-f",
                                "mpegts", clips.file("sixty.ts")});
    ASSERT_EQ(joined.exitCode, 0) << joined.err;
    const std::string suiteClip = clipUriText();
    clipUriText() = "file://" + clips.file("sixty.ts");

    TempDir dir;
    const std::string target = dir.file("rec.mp4");
    std::mutex destMutex;
    std::vector<std::string> dests;  // guarded by destMutex
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.targetPath = target;
    item.media.channel = 1;
    item.media.deviceId = "DEV-1";
    item.onDestPathChanged = [&](TransferID, const std::string& path) {
        std::lock_guard<std::mutex> lock(destMutex);
        dests.push_back(path);
    };
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kVideoKind;
    delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(target, "DEV-1", item.media);
    auto ids = std::make_shared<ThreadedUserId>();
    delegates.userIdDelegate = ids;
    Finishes finishes;
    const TransferID id = submitDevMediaDownload(item, finishes.callbacks().finish, delegates, 2);
    const bool finished = finishes.waitFor(1);
    clipUriText() = suiteClip;
    ASSERT_TRUE(finished);
    const auto got = finishes.of(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 0);
    const std::vector<std::string> names = {dir.file("rec.mp4"), dir.file("rec(1).mp4"), dir.file("rec(2).mp4")};
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(probe(names[i], "stream=codec_name"), "h264\n");
        EXPECT_EQ(probe(names[i], "stream=width,height"), i == 1 ? "352\n288\n" : "320\n240\n");
        EXPECT_NEAR(std::atof(probe(names[i], "format=duration").c_str()), 20.0, 0.1);
    }
    // The completed parts are reported as they land, the last with the end.
    EXPECT_EQ(got[0].path, names[2]);
    {
        std::lock_guard<std::mutex> lock(destMutex);
        for (const std::string& name : {names[0], names[1]}) {
            std::string heard;
            for (const std::string& d : dests) heard += d + " ";
            EXPECT_NE(std::find(dests.begin(), dests.end(), name), dests.end()) << name << " of " << heard;
        }
    }
    const auto left = runCommand({"sh", "-c", "ls -- \"$0\" | grep -c 'tmp\\|info.bin'", dir.path()});
    EXPECT_EQ(left.out, "0\n");
}

}  // namespace
