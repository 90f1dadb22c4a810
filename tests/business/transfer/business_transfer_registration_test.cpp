// The business side's start-up of the transfer engine: its nine kinds in
// order, the recording kinds making the platform's delegates, the
// decryptors' own contexts and the platform request context.

#include "business/transfer/business_transfer_registration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "business/transfer/download_dev_image_request.h"
#include "business/transfer/download_dev_video_request.h"
#include "business/transfer/http_transfer.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/transfer_error.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/transfer_waits.h"

namespace {

using namespace kbusiness::HalvoBusiness::transfer;
using namespace kbusiness::transfer;

TransferRegistration cloudVideoKind() {
    return {"transfer.cloudVideo", std::make_shared<HttpTransfer>([] { return nullptr; }, 1)};
}

TEST(BusinessTransferRegistration, NineKindsInStartUpOrder) {
    const TransferRegistration cloudVideo = cloudVideoKind();
    const auto list = businessTransferRegistrations(cloudVideo);
    const std::vector<std::string> expected = {
        "transfer.httpDownloadTransfer", "transfer.httpUploadTransfer",        "transfer.cloudThumbTransfer",
        "transfer.cloudVideo",           "transfer.HalvoDevVideoDownloader",   "transfer.MediaUploader",
        "transfer.DeviceMessageVideoDownloader", "transfer.NVRMessageImageDownload",
        "transfer.IPCMessageImageDownload"};
    std::vector<std::string> names;
    for (const auto& r : list) {
        names.push_back(r.kind);
        EXPECT_TRUE(r.transfer) << r.kind;
    }
    EXPECT_EQ(names, expected);
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(list[3].transfer, cloudVideo.transfer);
}

// Without a stand-in, the fourth kind is the cloud clip download's own.
TEST(BusinessTransferRegistration, TheProgramsListCarriesTheCloudClipDownload) {
    const auto list = businessTransferRegistrations();
    ASSERT_EQ(list.size(), 9u);
    EXPECT_EQ(list[3].kind, "transfer.cloudVideo");
    EXPECT_NE(list[3].transfer, nullptr);
}

TEST(BusinessTransferRegistration, TheRecordingKindsRunThePlatformsDelegate) {
    TransferManager manager;
    ASSERT_TRUE(registerBusinessTransfers(cloudVideoKind(), manager));
    halvo::test::Finishes finishes;
    // A recording request without the platform's parameters: the platform's
    // delegate refuses it, and the stage ends with that refusal.
    std::vector<TransferID> ids;
    for (const char* kind : {kDevVideoDownloaderKind, kDeviceMessageVideoKind}) {
        ids.push_back(manager.submit(kind, std::make_shared<DownloadDevVideoRequest>(), finishes.callbacks()));
    }
    ASSERT_TRUE(finishes.waitFor(ids.size()));
    for (TransferID id : ids) {
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, error::kCannotStart);
        EXPECT_EQ(got[0].realCode, error::kWrongRequest);
    }
    manager.stop();
}

// A pre-start check that holds its answer, so that the download it guards
// keeps its slot of the kind until the test lets it go; counts the checks
// asked, that is the downloads started.
class HeldChecks {
public:
    class Check : public PreStartCheck {
    public:
        explicit Check(HeldChecks* owner) : owner_(owner) {}
        void check(Callback callback) override { owner_->held(std::move(callback)); }

    private:
        HeldChecks* const owner_;
    };

    std::shared_ptr<PreStartCheck> make() { return std::make_shared<Check>(this); }
    bool waitForAsked(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, halvo::test::kTransferDeadline, [&] { return callbacks_.size() >= count; });
    }
    size_t asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        return callbacks_.size();
    }
    // Refuses the download of the check asked `index`-th: it ends and frees its slot.
    void refuse(size_t index) {
        PreStartCheck::Callback callback;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            callback = callbacks_.at(index);
        }
        callback(-600605, -600605);
    }

private:
    void held(PreStartCheck::Callback callback) {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(std::move(callback));
        cond_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<PreStartCheck::Callback> callbacks_;  // guarded by mutex_
};

// The downloads of media kept on devices run per device: recordings five at
// a time, message clips and recorder pictures one, camera pictures five; a
// further one waits for a slot of its device, and another device's runs at
// once.
TEST(BusinessTransferRegistration, DeviceKindsRunTheirLimitPerDeviceAtOnce) {
    struct Row {
        const char* kind;
        size_t limit;
        bool picture;
    };
    const Row rows[] = {
        {kDevVideoDownloaderKind, 5, false},
        {kDeviceMessageVideoKind, 1, false},
        {kNvrMessageImageKind, 1, true},
        {kIpcMessageImageKind, 5, true},
    };
    TransferManager manager;
    ASSERT_TRUE(registerBusinessTransfers(cloudVideoKind(), manager));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kind);
        HeldChecks checks;
        halvo::test::Finishes finishes;
        size_t submitted = 0;
        const auto submit = [&](const std::string& device) {
            const std::string item = device + "-" + std::to_string(submitted++);
            std::shared_ptr<DownloadDevMediaRequest> request;
            if (row.picture) {
                auto picture = std::make_shared<DownloadDevImageRequest>();
                picture->deviceId = device;
                picture->fileId = item;
                request = picture;
            } else {
                auto recording = std::make_shared<DownloadDevVideoRequest>();
                recording->paramsDelegate = std::make_shared<halvo::test::FixedParamsDelegate>(item, device);
                request = recording;
            }
            request->preStartCheck = checks.make();
            manager.submit(row.kind, request, finishes.callbacks());
        };
        for (size_t i = 0; i <= row.limit; ++i) submit("DEV-A");
        submit("DEV-B");
        ASSERT_TRUE(checks.waitForAsked(row.limit + 1));
        // Every submission has been taken by the engine once this runs there.
        ASSERT_TRUE(halvo::test::onEngine(manager.engine(), [] {}));
        EXPECT_EQ(checks.asked(), row.limit + 1) << "downloads of DEV-A started beyond the limit";

        checks.refuse(0);
        EXPECT_TRUE(checks.waitForAsked(row.limit + 2)) << "the waiting download of DEV-A did not get the slot";
        for (size_t i = 1; i < checks.asked(); ++i) checks.refuse(i);
        ASSERT_TRUE(finishes.waitFor(submitted));
    }
    manager.stop();
}

TEST(BusinessTransferRegistration, EachDecryptorHasAContextOfItsOwn) {
    std::atomic<int> made{0};
    std::vector<CloudRequestContext> contexts;
    auto factory = makeBizCloudDecryptorFactory([&] {
        ++made;
        CloudRequestContext c = makeCloudRequestContext();
        contexts.push_back(c);
        return c;
    });
    auto first = factory();
    auto second = factory();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_TRUE(std::dynamic_pointer_cast<BizCloudAESDecryptor>(first));
    EXPECT_EQ(made.load(), 2);
    for (const auto& c : contexts) {
        EXPECT_EQ(c.platform, "korrin");
        EXPECT_EQ(c.serviceName, "service.smbCloud");
    }
}

TEST(BusinessTransferRegistration, CloudRequestContextMakesPlatformRequestsOnTheBusinessGateway) {
    const CloudRequestContext before = makeCloudRequestContext();
    ASSERT_TRUE(before.requestFactory);
    auto one = before.requestFactory();
    auto two = before.requestFactory();
    ASSERT_TRUE(one && two);
    EXPECT_NE(one, two);
    for (const auto& r : {one, two}) {
        EXPECT_TRUE(std::dynamic_pointer_cast<knet::gateway::SMBCloudRequest>(r));
        EXPECT_EQ(r->timeoutMs, 30000);
    }
    const CloudRequestContext after = makeCloudRequestContext();
    ASSERT_TRUE(before.gateway);
    EXPECT_EQ(before.gateway, after.gateway);
    EXPECT_EQ(before.gateway, kbusiness::gateway::SMBServiceGateWayContext::instance().gateway());
}

}  // namespace
