// The message chain's device picture step, the picture coming from the
// camera simulator over the real session layer, while the caller's thread
// keeps replacing the receiver or stops the chain: the engine's, the
// session's and the player's threads report once.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/transfer/message_resource_downloader.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/business/transfer/message_device_kinds.h"

namespace {

using namespace kbusiness::transfer;

// Both tests start a chain for a message with a picture file id, a camera simulator behind it and
// a cache folder of its own, then disturb it from a second thread. The first test keeps calling
// setCallback until the report is in and then calls stop; the second calls stop as soon as start
// has returned. The receivers count reports in an atomic and pass the first one to the waiting
// test thread through a promise, so a lost report shows as a timeout and a double one as a count
// above 1.
class MessageDeviceConcurrency : public halvo::test::message_device::DeviceClipSuite<MessageDeviceConcurrency> {};

TEST_F(MessageDeviceConcurrency, TheDevicePictureReportsOnceWhileTheReceiverChanges) {
    ASSERT_TRUE(startCamera(pictureUnit()));
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    halvo::test::message_device::knowEveryDevice(devices);
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    auto delegate =
        std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(devices, gateway);
    struct Case {
        const char* what;
        int32_t channel;
    } cases[] = {
        {"a channel", 1},
        {"no channel", -1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto cache = std::make_shared<kutil::FileCache>();
        // The first case opens cache1 and the second cache2, so nothing stored for one case can
        // answer for the other without the camera being asked.
        cache->open(out.file("cache" + std::to_string(++n)));
        MessageResourceRequest request;
        request.channel = c.channel;
        request.messageTime = 1767225600000;
        request.deviceId = "d1";
        request.imageFileId = "pic-1";
        request.bizDelegate = &device;
        std::promise<std::pair<int32_t, MessageResourceType>> result;
        std::atomic<int> reports{0};
        auto receiver = [&](int32_t code, const std::string&, MessageResourceType kind) {
            // A second set_value on the same promise would throw on the reporting thread. The
            // counter lets just the first report through, and a duplicate is left to show in the
            // count checked at the end.
            if (reports.fetch_add(1) == 0) result.set_value({code, kind});
        };
        auto d = std::make_shared<MessageResourceDownloader>(
            request, receiver, cache, delegate, halvo::test::message_device::clipDelegates, gateway);
        std::atomic<bool> running{true};
        std::thread ui([&] {
            pthread_setname_np(pthread_self(), "test ui");
            while (running.load()) {
                // The receiver is set again while a report may be under way. It captures by
                // reference, so whichever copy is called reaches the same counter and promise.
                d->setCallback(receiver);
                std::this_thread::yield();
            }
            // The loop ends after the test has seen the report or timed out, so this stop does not
            // compete with the report being waited for.
            d->stop();
        });
        d->start();
        auto done = result.get_future();
        const bool ready = done.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        running.store(false);
        // The join comes before the ASSERT on ready, since a failed ASSERT returns from the test
        // and destroying a thread that is still joinable ends the whole process.
        ui.join();
        ASSERT_TRUE(ready);
        const auto [code, kind] = done.get();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(kind, MessageResourceType::image);
        EXPECT_EQ(reports.load(), 1);
    }
}

// Stopped from another thread while its download runs: the download still
// ends, and the chain reports its success once.
TEST_F(MessageDeviceConcurrency, AStopFromAnotherThreadWhileThePictureRuns) {
    ASSERT_TRUE(startCamera(pictureUnit()));
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    halvo::test::message_device::knowEveryDevice(devices);
    auto gateway = std::make_shared<knet::gateway::ServiceGateway>();
    auto delegate =
        std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(devices, gateway);
    auto cache = std::make_shared<kutil::FileCache>();
    cache->open(out.file("cache"));
    MessageResourceRequest request;
    request.channel = 1;
    request.messageTime = 1767225600000;
    request.deviceId = "d1";
    request.imageFileId = "pic-1";
    request.bizDelegate = &device;
    std::promise<void> finished;
    std::atomic<int> reports{0};
    std::atomic<int> kindSeen{0};
    auto d = std::make_shared<MessageResourceDownloader>(
        request,
        [&](int32_t, const std::string&, MessageResourceType kind) {
            // The kind is stored before the promise is set, so the test thread, once woken by the
            // future, reads the kind of this report and not the initial 0.
            kindSeen.store(static_cast<int>(kind));
            if (reports.fetch_add(1) == 0) finished.set_value();
        },
        cache, delegate, halvo::test::message_device::clipDelegates, gateway);
    d->start();
    // The thread is made after start has returned, so stop follows start in every run; what varies
    // is how far the download has come by then.
    std::thread ui([&] {
        pthread_setname_np(pthread_self(), "test ui");
        d->stop();
    });
    ui.join();
    // The picture under way still ends and reports its success.
    auto done = finished.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_EQ(reports.load(), 1);
    EXPECT_EQ(kindSeen.load(), static_cast<int>(MessageResourceType::image));
}

}  // namespace
