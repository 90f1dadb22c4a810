// The device steps of the message chain through the process-wide facade and
// the kinds the client registers for message resources: the picture and
// the clip come from the camera simulator over the real session layer, and
// the camera's log says what the device was asked.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/transfer/device_video_download.h"
#include "business/transfer/download_image_player.h"
#include "business/transfer/media_download_functions.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_error.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/halvo/platform_sim_fixture.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/business/transfer/message_device_kinds.h"
#include "tests/media/codec/media_tools.h"
#include "tests/support/child_process.h"

namespace {

using namespace kbusiness::transfer;
using halvo::test::message_device::cameraLog;
using halvo::test::message_device::downloadCommands;
using halvo::test::message_device::identifyPicture;
using halvo::test::platform::Outcome;
using nlohmann::json;

constexpr int64_t kTime = 1767225600000;

class MessageResourceDevice : public halvo::test::message_device::DeviceClipSuite<MessageResourceDevice> {
protected:
    size_t streamRequests() { return camera.log("media", 0).size(); }
};

using Result = Outcome<int32_t, const std::string&, MessageResourceType>;

// The client's message delegate over every known device, a file cache, and
// a message of device d1 whose picture is pic-1, the camera told by `device`.
struct DeviceChain {
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    std::shared_ptr<knet::gateway::ServiceGateway> gateway = std::make_shared<knet::gateway::ServiceGateway>();
    std::shared_ptr<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate> delegate;
    std::shared_ptr<kutil::FileCache> cache = std::make_shared<kutil::FileCache>();
    MessageResourceRequest request;

    DeviceChain(const std::string& cacheDir, int32_t channel, kbusiness::media::DeviceBizDelegate* device) {
        halvo::test::message_device::knowEveryDevice(devices);
        delegate =
            std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(devices, gateway);
        cache->open(cacheDir);
        request.channel = channel;
        request.messageTime = kTime + 999;
        request.deviceId = "d1";
        request.imageFileId = "pic-1";
        request.eventTypes = {5, 6};
        request.bizDelegate = device;
    }
    // The downloader must be kept until it answers.
    std::shared_ptr<MessageResourceDownloader> start(Result& result, MessageDelegatesFactory clipDelegates = nullptr) {
        auto d = std::make_shared<MessageResourceDownloader>(request, result.callback(), cache, delegate, clipDelegates,
                                                             gateway);
        d->start();
        return d;
    }
};

// The device picture is the last step: it lands in the cache as the
// camera's JPEG, asked with client id 0, the message's whole seconds, media
// type 1, the picture's file id and event types, and no end; a second open
// answers from the cache during start without asking the camera again.
TEST_F(MessageResourceDevice, TheDevicePictureComesFromTheCameraAndIsCached) {
    struct Case {
        const char* what;
        int32_t channel;
        const char* key;
        int32_t asks;  // the channel of the device's command
    } cases[] = {
        {"no channel: none in the key, the device's first asked", -1, "image_msg_1767225600999_d1_device_image", 0},
        {"channel 1", 1, "image_msg_1767225600999_d1_1_device_image", 1},
    };
    ASSERT_TRUE(startCamera(pictureUnit()));
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t asked = streamRequests();
        DeviceChain chain(out.file("cache" + std::to_string(++n)), c.channel, &device);
        Result result;
        const auto running = chain.start(result);
        ASSERT_TRUE(result.wait()) << camera.sim.output();
        EXPECT_EQ(std::get<0>(result.got), 0);
        EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
        const std::string path = std::get<1>(result.got);
        std::string cached;
        ASSERT_TRUE(chain.cache->getPath(cached, c.key));
        EXPECT_EQ(cached, path);
        EXPECT_EQ(identifyPicture(path), "JPEG 352x288");

        const auto commands = downloadCommands(camera, n);
        ASSERT_EQ(commands.size(), static_cast<size_t>(n)) << cameraLog(camera);
        const json& command = commands.back();
        EXPECT_EQ(command.value("client_id", -1), 0) << command.dump();
        EXPECT_EQ(command.value("media_type", -1), 1) << command.dump();
        EXPECT_EQ(command.value("start_time", ""), "1767225600") << command.dump();
        EXPECT_EQ(command.value("file_id", ""), "pic-1") << command.dump();
        EXPECT_EQ(command["event_type"], json::array({"5", "6"})) << command.dump();
        EXPECT_EQ(command["channels"], json::array({c.asks})) << command.dump();
        EXPECT_FALSE(command.contains("end_time")) << command.dump();
        EXPECT_EQ(streamRequests(), asked + 1);

        Result again;
        chain.start(again);
        ASSERT_EQ(again.calls, 1) << "the second open answers from the cache during start";
        EXPECT_EQ(std::get<1>(again.got), path);
        EXPECT_EQ(streamRequests(), asked + 1) << "and does not ask the camera again";
    }
}

// A camera whose picture part is empty: the play ends with no picture,
// and the chain's last step fails once with no path and nothing cached
// (not the empty temporary file moved into place as a success).
TEST_F(MessageResourceDevice, APictureTheCameraDoesNotSendEndsTheChainWithAFailure) {
    ASSERT_TRUE(startCamera(emptyPicture()));
    DeviceChain chain(out.file("cache"), 1, &device);
    Result result;
    const auto running = chain.start(result);
    ASSERT_TRUE(result.wait()) << camera.sim.output();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(std::get<0>(result.got), toTransferError(DownloadImagePlayer::kNoPicture));
    EXPECT_EQ(std::get<1>(result.got), "");
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
    std::string cached;
    EXPECT_FALSE(chain.cache->getPath(cached, "image_msg_1767225600999_d1_1_device_image")) << cached;
    const auto left = halvo::test::runCommand({"sh", "-c", "ls -A -- \"$0\" | grep -c tmp", out.file("cache")});
    EXPECT_EQ(left.out, "0\n") << "no temporary file is left in the cache";
}

// A device clip that fails goes on to the device picture; after stop() it
// leads to nothing more. To know that the chain has handled the clip's
// end, the test queues one more clip of the same device behind it (one
// clip at a time per device) and waits for that one's end.
TEST_F(MessageResourceDevice, AfterStopAFailedDeviceClipAsksNothingMore) {
    ASSERT_TRUE(startCamera(emptyPicture()));
    struct Case {
        const char* what;
        bool stop;
        std::vector<std::string> asked;  // the file ids the camera was asked for
    } cases[] = {
        {"running: the clip, then the picture", false, {"clip-1", "pic-1"}},
        {"stopped: the clip only", true, {"clip-1", "clip-after"}},
    };
    size_t before = 0;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceChain chain(out.file("cache" + std::to_string(++n)), 1, &device);
        chain.request.clipFileId = "clip-1";
        Result result;
        const auto running = chain.start(result, halvo::test::message_device::clipDelegates);
        if (c.stop) {
            running->stop();
            dev_video_downloader::DownloadDevVideoParams after;
            after.endTime = -1;
            after.media.channel = 1;
            after.media.startTime = chain.request.messageTime;
            after.media.bizDelegate = &device;
            after.media.deviceId = "d1";
            after.media.mediaType = 1;
            after.media.fileId = "clip-after";
            after.media.targetPath = out.file("after.mp4");
            halvo::test::Finishes finishes;
            submitDevMediaDownload(after, finishes.callbacks().finish,
                                   halvo::test::message_device::clipDelegates(after, kDeviceMessageVideoKind), 3);
            ASSERT_TRUE(finishes.waitFor(1)) << camera.sim.output();
            EXPECT_EQ(result.calls, 0) << "nothing reported after stop";
        } else {
            ASSERT_TRUE(result.wait()) << camera.sim.output();
            EXPECT_EQ(result.calls, 1);
            EXPECT_LT(std::get<0>(result.got), 0);
            EXPECT_EQ(std::get<1>(result.got), "");
            EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
        }
        const auto commands = downloadCommands(camera, before + c.asked.size());
        ASSERT_EQ(commands.size(), before + c.asked.size()) << cameraLog(camera);
        std::vector<std::string> asked;
        for (size_t i = before; i < commands.size(); ++i) asked.push_back(commands[i].value("file_id", ""));
        EXPECT_EQ(asked, c.asked);
        before = commands.size();
    }
}

// A message with no cloud resources and the clip's file id: the clip comes
// from the camera through the client's clip kind and recording delegate,
// asked with the fixed client id "0" and no end, and lands whole in the
// cache as an MP4 of the camera's H.264.
TEST_F(MessageResourceDevice, TheDeviceClipFollowsTheCloudClip) {
    ASSERT_TRUE(startCamera(clipUnit()));
    DeviceChain chain(out.file("cache"), 1, &device);
    chain.request.clipFileId = "clip-1";
    Result result;
    const auto running = chain.start(result, halvo::test::message_device::clipDelegates);
    ASSERT_TRUE(result.wait()) << camera.sim.output();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(std::get<0>(result.got), 0);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::live);
    std::string cached;
    ASSERT_TRUE(chain.cache->getPath(cached, "image_msg_1767225600999_d1_1_device_live"));
    EXPECT_EQ(cached, std::get<1>(result.got));
    EXPECT_EQ(halvo::test::probeStream(cached, "v:0")["codec_name"], "h264");
    const auto duration = halvo::test::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", cached});
    EXPECT_NEAR(std::atof(duration.out.c_str()), 2.0, 0.05) << "the whole clip";

    const auto commands = downloadCommands(camera);
    ASSERT_EQ(commands.size(), 1u) << cameraLog(camera);
    const json& command = commands[0];
    EXPECT_EQ(command.value("client_id", -1), 0) << command.dump();
    EXPECT_EQ(command.value("media_type", -1), 1) << command.dump();
    EXPECT_EQ(command.value("start_time", ""), "1767225600") << command.dump();
    EXPECT_EQ(command.value("file_id", ""), "clip-1") << command.dump();
    EXPECT_EQ(command["channels"], json::array({1})) << command.dump();
    EXPECT_FALSE(command.contains("end_time")) << command.dump();
}

// Three address requests that get no reply at all go on to the device
// clip, which the camera gives.
TEST_F(MessageResourceDevice, ThreeDroppedAddressRepliesLeadToTheDeviceClip) {
    ASSERT_TRUE(startCamera(clipUnit()));
    halvo::test::platform::PlatformSim sim;
    ASSERT_TRUE(sim.start(json::array({{{"match", {{"path", kbusiness::HalvoBusiness::transfer::kAlarmImagesPath}}},
                                        {"fault", "drop"},
                                        {"times", 3}}})))
        << sim.error();
    DeviceChain chain(out.file("cache"), 1, &device);
    chain.gateway = sim.gateway();
    chain.delegate =
        std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(chain.devices, sim.gateway());
    chain.request.hasCloudResources = true;
    chain.request.clipFileId = "clip-1";
    Result result;
    const auto running = chain.start(result, halvo::test::message_device::clipDelegates);
    ASSERT_TRUE(result.wait()) << camera.sim.output();
    EXPECT_EQ(result.calls, 1);
    EXPECT_EQ(std::get<0>(result.got), 0);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::live);
    EXPECT_EQ(halvo::test::probeStream(std::get<1>(result.got), "v:0")["codec_name"], "h264");
    EXPECT_EQ(sim.loggedEntriesOf(kbusiness::HalvoBusiness::transfer::kAlarmImagesPath).size(), 3u);
    const auto commands = downloadCommands(camera);
    ASSERT_EQ(commands.size(), 1u) << cameraLog(camera);
    EXPECT_EQ(commands[0].value("file_id", ""), "clip-1");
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
