// A recording download whose user id answers on a thread of its own (as the
// gateway's does) while the engine stops the task: every run ends exactly
// once, and a delegate released with its fetch still out is never touched.
// Run under ThreadSanitizer and AddressSanitizer by the sanitizer pass.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "business/transfer/device_video_download.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;

constexpr const char* kKind = "transfer.testDevVideoStopRace";

// How many device streams the player has started playing.
std::atomic<int> sourcesPlayed{0};

// A device stream that plays nothing and never ends by itself.
class SilentSource : public kmedia::player::DataSource {
public:
    int32_t play(const kmedia::player::PlayParams*) override {
        ++sourcesPlayed;
        return 0;
    }
    int32_t stop() override { return 0; }
    void setProgramQueues(int32_t, std::shared_ptr<kutil::container::ESBufferQueue>,
                          std::shared_ptr<kutil::container::ESBufferQueue>) override {}
    bool queryMediaInfo(int32_t, kmedia::player::MediaInfo*) override { return false; }
};

// Answers once released by the test, on a thread of its own.
class GatedUserId : public GetUserIdDelegate {
public:
    ~GatedUserId() override { join(); }
    void getUserId(Callback callback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        thread_ = std::thread([this, callback] {
            pthread_setname_np(pthread_self(), "test gateway");
            while (!released_.load()) std::this_thread::yield();
            callback(0, "client-17");
        });
        asked_ = true;
    }
    bool asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return asked_;
    }
    void release() { released_ = true; }
    void join() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            t.swap(thread_);
        }
        if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> released_{false};
    std::mutex mutex_;
    std::thread thread_;  // guarded by mutex_
    bool asked_ = false;  // guarded by mutex_
};

class UserIdRoad : public DownloadDevVideoDelegate {
public:
    int openSource() override {
        const int copied = copyParams();
        if (copied != 0) return copied;
        prepareTarget();
        return startWithUserId();
    }
};

bool registerKind() {
    auto transfer = std::make_shared<Transfer>(
        []() -> std::shared_ptr<TransferProcess> {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<UserIdRoad>();
            delegate->setDataSourceFactory([](bool, const std::string&, int32_t,
                                              const std::shared_ptr<knet::npm::NetworkStartDetectArgs>&,
                                              kbusiness::media::DeviceBizDelegate*) {
                return std::make_shared<SilentSource>();
            });
            process->delegate = delegate;
            return process;
        },
        5);
    return startDevMediaKinds({{kKind, transfer}});
}

bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kTransferDeadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

bool waitAsked(GatedUserId& ids) {
    return waitUntil([&ids] { return ids.asked(); });
}

TEST(DownloadDevVideoDelegateConcurrency, AUserIdAnsweringWhileTheEngineStopsEndsOnce) {
    ASSERT_TRUE(registerKind());
    TempDir dir;
    constexpr int kRuns = 20;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE(run);
        dev_video_downloader::DownloadDevVideoParams item;
        item.media.targetPath = dir.file("rec" + std::to_string(run) + ".mp4");
        dev_video_downloader::DownloadDelegates delegates;
        delegates.kind = kKind;
        delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(item.media.targetPath, "dev", item.media);
        auto ids = std::make_shared<GatedUserId>();
        delegates.userIdDelegate = ids;
        Finishes finishes;
        const TransferID id = submitDevRecordingDownload(item, run % 2 == 0, finishes.callbacks().finish, delegates);
        ASSERT_TRUE(waitAsked(*ids));
        // The answer and the stop race: either order must end the task once.
        ids->release();
        TransferManager::instance().cancel(kKind, id);
        ASSERT_TRUE(finishes.waitFor(1));
        ids->join();
        // Whatever was still queued for the task has run by now.
        onEngine(TransferManager::instance().engine(), [] {});
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_NE(got[0].code, 0) << "a cancelled download is no success";
    }
}

// Once the player records, a cancel stops it without an error of the
// player's own; that end is still a cancel, not a finished download.
TEST(DownloadDevVideoDelegateConcurrency, ACancelWhileRecordingIsNoSuccess) {
    ASSERT_TRUE(registerKind());
    TempDir dir;
    dev_video_downloader::DownloadDevVideoParams item;
    item.media.targetPath = dir.file("recording.mp4");
    dev_video_downloader::DownloadDelegates delegates;
    delegates.kind = kKind;
    delegates.paramsDelegate = std::make_shared<FixedParamsDelegate>(item.media.targetPath, "dev", item.media);
    auto ids = std::make_shared<GatedUserId>();
    ids->release();
    delegates.userIdDelegate = ids;
    Finishes finishes;
    const int playedBefore = sourcesPlayed.load();
    const TransferID id = submitDevRecordingDownload(item, false, finishes.callbacks().finish, delegates);
    ASSERT_TRUE(waitUntil([playedBefore] { return sourcesPlayed.load() > playedBefore; }));
    TransferManager::instance().cancel(kKind, id);
    ASSERT_TRUE(finishes.waitFor(1));
    ids->join();
    onEngine(TransferManager::instance().engine(), [] {});
    const auto got = finishes.of(id);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, kbusiness::transfer::error::kCannotStart);
    EXPECT_EQ(got[0].realCode, kbusiness::transfer::error::kCannotStart);
}

TEST(DownloadDevVideoDelegateConcurrency, ADelegateReleasedWithItsFetchOutIsNotTouched) {
    auto ids = std::make_shared<GatedUserId>();
    auto request = std::make_shared<DownloadDevVideoRequest>();
    request->userIdDelegate = ids;
    request->paramsDelegate = std::make_shared<FixedParamsDelegate>("k", "g");
    std::atomic<int> posted{0};
    {
        auto delegate = std::make_shared<UserIdRoad>();
        delegate->request = request;
        delegate->poster = [&posted](std::function<void()> work) {
            ++posted;
            work();
        };
        ASSERT_EQ(delegate->startWithUserId(), 0);
    }
    ids->release();
    ids->join();
    EXPECT_EQ(posted.load(), 0);
}

}  // namespace
