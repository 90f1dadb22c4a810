// The business side's start-up of the transfer engine: its nine kinds in
// order, the recording kinds making the platform's delegates, the
// decryptors' own contexts and the platform request context.

#include "business/transfer/business_transfer_registration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "business/transfer/download_dev_video_request.h"
#include "business/transfer/http_transfer.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/transfer_error.h"
#include "net/gateway/smb_cloud_request.h"
#include "net/gateway/smb_service_gate_way_context.h"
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
