// The device steps of the message chain through the process-wide facade,
// a clip file standing in for the camera's picture stream, and the kinds
// the client registers for message resources.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_message_download_delgate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/transfer/download_dev_image_delegate.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/transfer.h"
#include "business/transfer/transfer_error.h"
#include "media/player/data_source_file.h"
#include "tests/business/halvo/callback_outcomes.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/support/child_process.h"
#include "tests/net/aio/http_peers.h"

namespace {

using namespace kbusiness::transfer;
using halvo::test::platform::Outcome;

std::string& clipUriText() {
    static std::string uri;
    return uri;
}

// Picture downloads whose device stream is the clip file.
std::shared_ptr<Transfer> pictureKind(int32_t limit) {
    return std::make_shared<Transfer>(
        [] {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<DownloadDevImageDelegate>();
            delegate->setDataSourceFactory(
                [](bool, const std::string&, int32_t, const std::shared_ptr<knet::npm::NetworkStartDetectArgs>&,
                   kbusiness::media::DeviceBizDelegate*) -> std::shared_ptr<kmedia::player::DataSource> {
                    return std::make_shared<kmedia::player::DataSourceFile>(clipUriText(), -1);
                });
            process->delegate = delegate;
            return std::static_pointer_cast<TransferProcess>(process);
        },
        limit);
}

class MessageResourceDevice : public halvo::test::transfer::ClipSuite<MessageResourceDevice> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        if (!halvo::test::haveProgram("ffmpeg") ||
            !halvo::test::transfer::makeClip(media.file("clip.ts"), "320x240", "2")) {
            return false;
        }
        clipUriText() = "file://" + media.file("clip.ts");
        return halvo::test::startDevMediaKinds(
            {{kIpcMessageImageKind, pictureKind(5)}, {kNvrMessageImageKind, pictureKind(1)}});
    }
};

TEST_F(MessageResourceDevice, TheDevicePictureIsTheLastStepAndIsCached) {
    kbusiness::HalvoBusiness::HalvoDeviceInfoManager devices;
    devices.setDeviceProvider([](const std::string& id) {
        kbusiness::HalvoBusiness::SimpleRegionDev record;
        record.devId = id;
        return record;
    });
    auto delegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoMessageDownloadDelgate>(
        devices, std::make_shared<knet::gateway::ServiceGateway>());
    auto cache = std::make_shared<kutil::FileCache>();
    cache->open(out.file("cache"));
    MessageResourceRequest request;
    request.channel = -1;
    request.messageTime = 1767225600000;
    request.deviceId = "d1";
    request.imageFileId = "pic-1";
    Outcome<int32_t, const std::string&, MessageResourceType> result;
    auto d = std::make_shared<MessageResourceDownloader>(request, result.callback(), cache, delegate, nullptr,
                                                         std::make_shared<knet::gateway::ServiceGateway>());
    d->start();
    ASSERT_TRUE(result.wait());
    EXPECT_EQ(std::get<0>(result.got), 0);
    EXPECT_EQ(std::get<2>(result.got), MessageResourceType::image);
    const std::string path = std::get<1>(result.got);
    std::string cached;
    ASSERT_TRUE(cache->getPath(cached, "image_msg_1767225600000_d1_device_image")) << "no channel in the key";
    EXPECT_EQ(cached, path);
    const std::string head = halvo::test::readWhole(path).substr(0, 2);
    EXPECT_EQ(head, std::string("\xff\xd8", 2)) << "a JPEG";

    Outcome<int32_t, const std::string&, MessageResourceType> again;
    std::make_shared<MessageResourceDownloader>(request, again.callback(), cache, delegate, nullptr,
                                                std::make_shared<knet::gateway::ServiceGateway>())
        ->start();
    ASSERT_EQ(again.calls, 1) << "the second open answers from the cache during start";
    EXPECT_EQ(std::get<1>(again.got), path);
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
