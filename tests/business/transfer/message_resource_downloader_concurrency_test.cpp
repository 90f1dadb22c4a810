// A message chain that crosses the caller's, the gateway's and the engine's
// threads while the caller keeps replacing the receiver.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info.h"
#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/transfer/message_resource_downloader.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/facade_kinds.h"

namespace {

using json = nlohmann::json;
using kbusiness::transfer::MessageResourceDownloader;
using kbusiness::transfer::MessageResourceType;

// Runs one cloud chain from the address request through a failing clip download to the snapshot,
// so that the chain has several steps during which its receiver can be replaced. The simulator
// answers the address request, and the fixture's nginx serves the snapshot. A second thread sets
// the same receiver until the test has the result or has waited 60 seconds; an atomic count then
// shows whether the chain reported more than once.
class MessageResourceConcurrency : public halvo::test::TransferManagerTest {};

TEST_F(MessageResourceConcurrency, ReceiversChangeWhileTheChainRuns) {
    const std::string snapshot = serve("plain", "race.jpg", halvo::test::randomBytes(5000, 3));
    const std::string missing = halvo::test::requestsUrl(nginx, "/plain/none.mp4");
    halvo::test::platform::PlatformSim sim;
    // devId and alarmTimestamp repeat the request's deviceId and messageTime, which lets the
    // simulator match the alarm to the message. The clip address names a file this test does not
    // serve.
    const json alarm = {{"devId", "d1"}, {"alarmTimestamp", 1767225600000}, {"liveUrl", missing}, {"snapshotUrl", snapshot}};
    ASSERT_TRUE(sim.start(json::array(), {{"message_resources", {{"alarms", json::array({alarm})}}}})) << sim.error();
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    devices.setDeviceProvider([](const std::string& id) {
        kbusiness::HalvoBusiness::SimpleRegionDev record;
        record.devId = id;
        return record;
    });
    auto delegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(
        devices, sim.gateway());
    auto cache = std::make_shared<kutil::FileCache>();
    cache->open(out.file("cache"));

    kbusiness::transfer::MessageResourceRequest request;
    request.hasCloudResources = true;
    request.channel = 1;
    request.messageTime = 1767225600000;
    request.deviceId = "d1";
    std::promise<std::pair<int32_t, MessageResourceType>> result;
    std::atomic<int> reports{0};
    auto receiver = [&](int32_t code, const std::string&, MessageResourceType kind) {
        if (reports.fetch_add(1) == 0) result.set_value({code, kind});
    };
    // No clip delegates are passed: the snapshot is expected to answer before the chain gets as
    // far as a device step.
    auto d = std::make_shared<MessageResourceDownloader>(request, receiver, cache, delegate, nullptr, sim.gateway());
    std::atomic<bool> running{true};
    std::thread ui([&] {
        while (running.load()) {
            // The replaced and the new receiver share one counter and one promise, so a report
            // counts the same whichever of them the chain calls.
            d->setCallback(receiver);
            std::this_thread::yield();
        }
    });
    d->start();
    auto done = result.get_future();
    const bool ready = done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The loop is ended and joined before the ASSERT, because returning from the test with the
    // thread still joinable would end the process.
    running.store(false);
    ui.join();
    ASSERT_TRUE(ready);
    const auto [code, kind] = done.get();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(kind, MessageResourceType::image) << "the failed clip fell back to the snapshot";
    EXPECT_EQ(reports.load(), 1);
    sim.stop();
}

}  // namespace
