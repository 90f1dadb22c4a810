// Device recording and message-clip submissions: the request each one
// builds (its key, modes and codecs), as the transfer's delegate receives it
// through the real process-wide facade.

#include "business/transfer/device_video_download.h"

#include <gtest/gtest.h>

#include "business/transfer/download_dev_image_request.h"
#include "tests/business/transfer/dev_media_support.h"

namespace {

using namespace halvo::test;
using namespace kbusiness::transfer;
using dev_video_downloader::DownloadDelegates;
using dev_video_downloader::DownloadDevVideoParams;

constexpr const char* kKind = "transfer.testDevVideoRequests";

// Keeps every delegate the kind makes, unfinished, until the test ends it.
class HeldDelegates {
public:
    class Held : public DownloadDevVideoDelegate {
    public:
        explicit Held(HeldDelegates* owner) : owner_(owner) {}
        int openSource() override {
            owner_->add(std::static_pointer_cast<Held>(shared_from_this()));
            return 0;
        }
        void finishNow() { notifyFinish(0, 0); }

    private:
        HeldDelegates* owner_;
    };

    void add(std::shared_ptr<Held> held) {
        std::lock_guard<std::mutex> lock(mutex_);
        held_.push_back(std::move(held));
        cond_.notify_all();
    }
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, kTransferDeadline, [&] { return held_.size() >= count; });
    }
    std::vector<std::shared_ptr<Held>> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::shared_ptr<Held>> out;
        out.swap(held_);
        return out;
    }
    // Ends every held download on the engine thread.
    void finishAll() {
        auto all = take();
        onEngine(TransferManager::instance().engine(), [&] {
            for (auto& held : all) held->finishNow();
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::shared_ptr<Held>> held_;
};

HeldDelegates& heldDelegates() {
    static HeldDelegates held;
    static const bool registered = startDevMediaKinds({makeDevMediaRegistration(
        kKind, [] { return std::make_shared<HeldDelegates::Held>(&heldDelegates()); }, 5)});
    EXPECT_TRUE(registered);
    return held;
}

DownloadDelegates delegatesWith(std::shared_ptr<GetDownloadParamsDelegate> params) {
    DownloadDelegates d;
    d.kind = kKind;
    d.paramsDelegate = std::move(params);
    return d;
}

struct SubmissionCase {
    const char* name;
    std::function<TransferID(const DownloadDevVideoParams&, const DownloadDelegates&, Finishes&)> submit;
    bool withParamsDelegate;
    int64_t endTime;
    std::string key;
    int32_t playMode, recordMode, audioCodec, videoCodec;
};

TEST(DeviceVideoDownload, EachSubmissionBuildsItsRequest) {
    HeldDelegates& held = heldDelegates();
    const auto recording = [](bool keepSource) {
        return [keepSource](const DownloadDevVideoParams& p, const DownloadDelegates& d, Finishes& f) {
            return submitDevRecordingDownload(p, keepSource, f.callbacks().finish, d);
        };
    };
    const auto media = [](int32_t playMode) {
        return [playMode](const DownloadDevVideoParams& p, const DownloadDelegates& d, Finishes& f) {
            return submitDevMediaDownload(p, f.callbacks().finish, d, playMode);
        };
    };
    const auto ownBlock = [](const DownloadDevVideoParams& p, const DownloadDelegates& d, Finishes& f) {
        kbusiness::transfer::device_video_download::RequestParams block;
        block.playMode = 2;
        block.kind = d.kind;
        block.paramsDelegate = d.paramsDelegate;
        block.onFinish = f.callbacks().finish;
        block.videoParams = p;
        const int32_t audio[4] = {200, 0, 0, 0};
        return kbusiness::transfer::device_video_download::submitRequest(1, audio, 100, block);
    };
    const SubmissionCase cases[] = {
        {"plain, default end, after the delegate key", media(2), true, -1, "K-0--1--1", 2, 0, -1, -1},
        {"message clip: play mode 3, codecs unchanged", media(3), true, 1700000060000, "K-0--1-1700000060000", 3, 0,
         -1, -1},
        {"resumable H.264 without a params delegate", recording(false), false, -1, "-1-100--1", 2, 1, 200, 100},
        {"resumable keeping the source codec", recording(true), true, 5, "K-1--2-5", 2, 1, 200, -2},
        {"the request function with the audio block as plain values", ownBlock, true, 5, "K-1-100-5", 2, 1, 200, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Finishes finishes;
        DownloadDevVideoParams params;
        params.endTime = c.endTime;
        auto paramsDelegate = c.withParamsDelegate ? std::make_shared<FixedParamsDelegate>("K", "G") : nullptr;
        const TransferID id = c.submit(params, delegatesWith(paramsDelegate), finishes);
        ASSERT_TRUE(held.waitFor(1));
        auto all = held.take();
        ASSERT_EQ(all.size(), 1u);
        auto request = std::dynamic_pointer_cast<DownloadDevVideoRequest>(all[0]->request);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->key(), c.key);
        EXPECT_EQ(request->groupKey(), c.withParamsDelegate ? "G" : "");
        EXPECT_EQ(request->playMode, c.playMode);
        EXPECT_EQ(request->recordMode, c.recordMode);
        EXPECT_EQ(request->audioCodec, c.audioCodec);
        EXPECT_EQ(request->videoCodec, c.videoCodec);
        EXPECT_EQ(request->endTime, c.endTime);
        onEngine(TransferManager::instance().engine(), [&] { all[0]->finishNow(); });
        ASSERT_TRUE(finishes.waitFor(1));
        EXPECT_EQ(finishes.of(id).size(), 1u);
    }
}

TEST(DeviceVideoDownload, SourceCodecAndH264OfOneItemRunAsTwo) {
    HeldDelegates& held = heldDelegates();
    Finishes finishes;
    const auto delegates = delegatesWith(std::make_shared<FixedParamsDelegate>("item", "dev"));
    const DownloadDevVideoParams params;
    const TransferID keep = submitDevRecordingDownload(params, true, finishes.callbacks().finish, delegates);
    const TransferID h264 = submitDevRecordingDownload(params, false, finishes.callbacks().finish, delegates);
    EXPECT_NE(keep, h264);
    // Both run at once: neither joined the other's stage.
    ASSERT_TRUE(held.waitFor(2));
    held.finishAll();
    ASSERT_TRUE(finishes.waitFor(2));
    EXPECT_EQ(finishes.of(keep).size(), 1u);
    EXPECT_EQ(finishes.of(h264).size(), 1u);
}

TEST(DeviceVideoDownload, PictureKeyEndsInTheFirstEventType) {
    struct Case {
        std::vector<int32_t> eventTypes;
        const char* key;
    } cases[] = {{{5, 6}, "2-1-900-ABC-x.jpg-5"}, {{}, "2-1-900-ABC-x.jpg-"}};
    for (const auto& c : cases) {
        DownloadDevImageRequest request;
        request.channel = 2;
        request.mediaType = 1;
        request.time = 900;
        request.deviceId = "ABC";
        request.fileId = "x.jpg";
        request.eventTypes = c.eventTypes;
        EXPECT_EQ(request.key(), c.key);
        EXPECT_EQ(request.groupKey(), "ABC");
    }
}

}  // namespace
