// The registry's start-up registers the business platform's transfer kinds
// on the program's transfer manager, and its shutdown stops it: a recording
// request submitted in between reaches the platform's recording delegate.

// Before any Qt header: the media headers use "signals" and "emit" as plain
// names.
#include "business/transfer/business_transfer_registration.h"
#include "business/transfer/download_dev_video_request.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/transfer_error.h"
#include "media/transport/net_device_service.h"
#include "tests/business/transfer/transfer_waits.h"
// clang-format off
#include "app/registry/service_registry.h"
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kbusiness::transfer;

TEST(ServiceRegistryTransfers, StartUpRegistersThePlatformsRecordingKinds) {
    ServiceRegistry::Services services;
    // The manager is stopped on every way out of the test.
    struct Stop {
        ServiceRegistry::Services& services;
        ~Stop() { services.stopTransfers(); }
    } stop{services};
    services.installTransfers();

    halvo::test::Finishes finishes;
    std::vector<TransferID> ids;
    for (const char* kind : {kbusiness::HalvoBusiness::transfer::kDevVideoDownloaderKind, kDeviceMessageVideoKind}) {
        // Without the platform's parameters the platform's delegate refuses.
        ids.push_back(TransferManager::instance().submit(kind, std::make_shared<DownloadDevVideoRequest>(),
                                                         finishes.callbacks()));
    }
    ASSERT_TRUE(finishes.waitFor(ids.size()));
    for (TransferID id : ids) {
        const auto got = finishes.of(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].code, error::kCannotStart);
        EXPECT_EQ(got[0].realCode, error::kWrongRequest);
    }
}

}  // namespace
