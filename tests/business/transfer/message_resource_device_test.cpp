// The device steps of the message chain through the process-wide facade,
// a clip file standing in for the camera's picture and recording streams,
// and the kinds the client registers for message resources.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/business/transfer/message_device_kinds.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"
#include "tests/net/aio/http_peers.h"

namespace {

using namespace kbusiness::transfer;
using halvo::test::platform::Outcome;

class MessageResourceDevice : public halvo::test::message_device::DeviceClipSuite<MessageResourceDevice> {};

using Result = Outcome<int32_t, const std::string&, MessageResourceType>;

// The client's message delegate over every known device, a file cache, and
// a message of device d1 whose picture is pic-1.
struct DeviceChain {
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    std::shared_ptr<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate> delegate;
    std::shared_ptr<kutil::FileCache> cache = std::make_shared<kutil::FileCache>();
    MessageResourceRequest request;

    DeviceChain(const std::string& cacheDir, int32_t channel) {
        halvo::test::message_device::knowEveryDevice(devices);
        delegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(
            devices, std::make_shared<knet::gateway::ServiceGateway>());
        cache->open(cacheDir);
        request.channel = channel;
        request.messageTime = 1767225600000;
        request.deviceId = "d1";
        request.imageFileId = "pic-1";
    }
    // The downloader must be kept until it answers.
    std::shared_ptr<MessageResourceDownloader> start(Result& result, MessageDelegatesFactory clipDelegates = nullptr) {
        auto d = std::make_shared<MessageResourceDownloader>(request, result.callback(), cache, delegate, clipDelegates,
                                                             std::make_shared<knet::gateway::ServiceGateway>());
        d->start();
        return d;
    }
};

TEST_F(MessageResourceDevice, TheDevicePictureIsTheLastStepAndIsCached) {
    DeviceChain chain(out.file("cache"), -1);
    Result result;
    const auto running = chain.start(result);
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(std::get<0>(result.got), 0);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
    const std::string path = std::get<1>(result.got);
    std::string cached;
    ASSERT_TRUE(chain.cache->getPath(cached, "image_msg_1767225600000_d1_device_image")) << "no channel in the key";
    EXPECT_EQ(cached, path);
    const std::string head = halvo::test::readWhole(path).substr(0, 2);
    EXPECT_EQ(head, std::string("\xff\xd8", 2)) << "a JPEG";

    Result again;
    chain.start(again);
    ASSERT_EQ(again.calls, 1) << "the second open answers from the cache during start";
    EXPECT_EQ(std::get<1>(again.got), path);
}

// A message with no cloud resources and the clip's file id: the clip comes
// from the device, through the client's clip kind and recording delegate,
// and lands whole in the cache, recorded as the device sent it.
TEST_F(MessageResourceDevice, TheDeviceClipFollowsTheCloudClip) {
    DeviceChain chain(out.file("cache"), 1);
    chain.request.clipFileId = "clip-1";
    Result result;
    const auto running = chain.start(result, halvo::test::message_device::clipDelegates);
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(std::get<0>(result.got), 0);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::live);
    std::string cached;
    ASSERT_TRUE(chain.cache->getPath(cached, "image_msg_1767225600000_d1_1_device_live"));
    EXPECT_EQ(cached, std::get<1>(result.got));
    EXPECT_EQ(halvo::test::probeStream(cached, "v:0")["codec_name"], "h264");
    const auto duration = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", cached});
    EXPECT_NEAR(std::atof(duration.out.c_str()), 2.0, 0.05) << "the whole clip";
}

TEST(MessageResourceRegistrations, ThreeKindsInOrder) {
    const auto list = makeMessageResourceRegistrations([] { return std::shared_ptr<DownloadDevMediaDelegate>(); });
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind, kDeviceMessageVideoKind);
    EXPECT_EQ(list[1].kind, kNvrMessageImageKind);
    EXPECT_EQ(list[2].kind, kIpcMessageImageKind);
    for (const auto& r : list) EXPECT_TRUE(r.transfer) << r.kind;
}

}  // namespace
