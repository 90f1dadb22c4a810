#pragma once

// The device steps of the message chain on the process-wide facade, their
// sessions going over the real session layer to the camera simulator's
// media road: the clip kind with the client's recording delegate, the two
// picture kinds, and the delegates the message centre gives a device clip
// download.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/media/device_session_param.h"
#include "business/transfer/download_dev_image_delegate.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/specified_dev_client_id_delegate.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_net_device.h"
#include "tests/business/media/biz_player_support.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/media/player/device_session_support.h"
#include "tests/media/transport/data_channel_support.h"
#include "tests/media/transport/session_support.h"
#include "tests/support/child_process.h"

namespace halvo::test::message_device {

// The session service the kinds' device sessions run on. Set by the test
// thread before a download is submitted and cleared after the suite; read
// on the engine thread when a download makes its source.
class CameraRoad {
public:
    void set(kmedia::transport::NetDeviceService* service) {
        std::lock_guard<std::mutex> lock(mutex_);
        service_ = service;
    }
    kmedia::transport::NetDeviceService* service() {
        std::lock_guard<std::mutex> lock(mutex_);
        return service_;
    }

private:
    std::mutex mutex_;
    kmedia::transport::NetDeviceService* service_ = nullptr;  // guarded by mutex_
};

inline CameraRoad& cameraRoad() {
    static CameraRoad road;
    return road;
}

// The device source of a download made as the client makes it, from the
// message's business delegate (the camera's address, port and protocol)
// and the download's own arguments; only the road is the local one, to
// the simulator on 127.0.0.1, and the session runs on the test's service.
inline kbusiness::transfer::DownloadDevMediaDelegate::DataSourceFactory cameraSource() {
    return [](bool useStreamUrl, const std::string& deviceId, int32_t channel,
              const std::shared_ptr<knet::npm::NetworkStartDetectArgs>& args,
              kbusiness::media::DeviceBizDelegate* bizDelegate) -> std::shared_ptr<kmedia::player::DataSource> {
        kmedia::transport::NetDeviceService* service = cameraRoad().service();
        if (!service || !bizDelegate) return nullptr;
        kmedia::transport::SessionParam session = kbusiness::media::makeDeviceSessionParam(
            useStreamUrl, kbusiness::transfer::DownloadDevMediaDelegate::kDownloadSessionType, bizDelegate, deviceId,
            channel, args);
        session.devParam->tryType = knet::npm::kLocalBit;
        session.devParam->useBusinessCloud = 0;
        session.devParam->deviceRecord.localVersion = session.devParam->streamVersion;
        if (session.detectArgs) session.detectArgs->streamBoundary = "client";  // the camera reads our parts by it
        return std::make_shared<kmedia::player::DataSourceNetDevice>(session, 1, halvo::test::clientsOn(service));
    };
}

// Picture downloads of the client's picture delegate over cameraSource().
inline std::shared_ptr<kbusiness::transfer::Transfer> pictureKind(int32_t limit) {
    using namespace kbusiness::transfer;
    return std::make_shared<Transfer>(
        [] {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<DownloadDevImageDelegate>();
            delegate->setDataSourceFactory(cameraSource());
            process->delegate = delegate;
            return std::static_pointer_cast<TransferProcess>(process);
        },
        limit);
}

// The clip kind under its registered name and limit, its process the
// client's recording delegate over cameraSource().
inline kbusiness::transfer::TransferRegistration clipKind() {
    using namespace kbusiness::transfer;
    TransferRegistration r;
    r.kind = kDeviceMessageVideoKind;
    r.transfer = std::make_shared<Transfer>(
        [] {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoDownloadDevVideoDelegate>();
            delegate->setDataSourceFactory(cameraSource());
            process->delegate = delegate;
            return std::static_pointer_cast<TransferProcess>(process);
        },
        1);
    return r;
}

// What the message centre gives a device clip download: the platform's
// download parameters and the fixed client id "0".
inline kbusiness::transfer::dev_video_downloader::DownloadDelegates clipDelegates(
    const kbusiness::transfer::dev_video_downloader::DownloadDevVideoParams& params, const std::string& kind) {
    kbusiness::transfer::dev_video_downloader::DownloadDelegates d;
    d.kind = kind;
    d.paramsDelegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoGetDownloadParamsDelegate>(
        params.media,
        kbusiness::HalvoBusiness::playback::HalvoPlaybackID{params.media.deviceId, "", params.media.channel});
    d.userIdDelegate = std::make_shared<kbusiness::transfer::SpecifiedDevClientIdDelegate>("0");
    return d;
}

// Registers the three message kinds on the facade and starts it.
inline bool startMessageDeviceKinds() {
    using namespace kbusiness::transfer;
    return startDevMediaKinds(
        {clipKind(), {kIpcMessageImageKind, pictureKind(5)}, {kNvrMessageImageKind, pictureKind(1)}});
}

// A device list that knows every id it is asked for, with no parent.
inline void knowEveryDevice(kbusiness::HalvoBusiness::HalvoDeviceInfoManager& devices) {
    devices.setDeviceProvider([](const std::string& id) {
        kbusiness::HalvoBusiness::SimpleRegionDev record;
        record.devId = id;
        return record;
    });
}

// What the camera was asked: the "download" commands of the client's
// parts, once the client has ended its parts (at the end of its session).
inline std::vector<nlohmann::json> downloadCommands(ScenarioCamera& camera, size_t atLeast = 1) {
    std::vector<nlohmann::json> found;
    waitUntil([&] {
        found.clear();
        for (const std::string& line : camera.sim.logLines()) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            if (!j.is_object() || j.value("kind", "") != "client-part" || !j.contains("text")) continue;
            nlohmann::json text = nlohmann::json::parse(j.value("text", ""), nullptr, false);
            if (text.is_object() && text.contains("params") && text["params"].is_object() &&
                text["params"].contains("download")) {
                found.push_back(text["params"]["download"]);
            }
        }
        return found.size() >= atLeast;
    });
    return found;
}

// The camera's whole log, for failure messages.
inline std::string cameraLog(ScenarioCamera& camera) {
    std::string text;
    for (const std::string& line : camera.sim.logLines()) text += line.substr(0, 400) + "\n";
    return text;
}

// Tests whose device steps reach the camera simulator: the camera keeps a
// 2 s 320x240 H.264 clip and a 352x288 JPEG, and a test starts it with the
// one its download asks for (the camera plays one scenario a run). The
// session service is one for the suite, so that no session still ending
// when a test is over outlives it; `device` is the business delegate that
// tells a download where the camera listens.
template <typename Self>
class DeviceClipSuite : public halvo::test::transfer::ClipSuite<Self> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        if (!halvo::test::haveProgram("ffmpeg") || !halvo::test::haveProgram("ffprobe") ||
            !halvo::test::haveProgram("identify") ||
            !halvo::test::transfer::makeClip(media.file("clip.ts"), "320x240", "2")) {
            return false;
        }
        const auto photo = halvo::test::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                    "testsrc2=s=352x288", "-frames:v", "1", media.file("photo.jpg")});
        return photo.exitCode == 0 && startMessageDeviceKinds();
    }
    static void SetUpTestSuite() {
        halvo::test::transfer::ClipSuite<Self>::SetUpTestSuite();
        rig_ = new SessionRig();
        cameraRoad().set(&rig_->driver.service);
    }
    static void TearDownTestSuite() {
        cameraRoad().set(nullptr);
        delete rig_;
        rig_ = nullptr;
        halvo::test::transfer::ClipSuite<Self>::TearDownTestSuite();
    }

protected:
    void SetUp() override {
        halvo::test::transfer::ClipSuite<Self>::SetUp();
        if (::testing::Test::IsSkipped()) return;
        ASSERT_TRUE(rig_->started);
    }
    // Starts the camera answering every download command with `media` (a
    // unit of its multipart road) between its start reply and its finish
    // notice, and points `device` at it.
    ::testing::AssertionResult startCamera(const nlohmann::json& media) {
        if (!camera.start({{"kind", "multipart"},
                           {"boundary", "camb0und"},
                           {"read_client", true},
                           {"await_command", "download"},
                           {"units", {startReplyPart(), media, finishNoticePart()}}})) {
            return ::testing::AssertionFailure() << camera.sim.error();
        }
        device.info.texts[5] = "127.0.0.1";
        device.info.texts[6] = "1.0";
        device.info.numbers[0] = camera.sim.port("media");
        return ::testing::AssertionSuccess();
    }
    // The camera's picture and clip as units of its road.
    static nlohmann::json pictureUnit() {
        return {{"part", {{"type", "image/jpeg"}, {"session", 1}, {"file", halvo::test::transfer::ClipSuite<Self>::media_->file("photo.jpg")}}}};
    }
    // A picture part with nothing in it.
    static nlohmann::json emptyPicture() {
        return {{"part", {{"type", "image/jpeg"}, {"session", 1}, {"body", ""}}}};
    }
    static nlohmann::json clipUnit() {
        return {{"stream", {{"file", halvo::test::transfer::ClipSuite<Self>::media_->file("clip.ts")}, {"type", "video/mp2t"}, {"session", 1}}}};
    }

    static inline SessionRig* rig_ = nullptr;
    ScenarioCamera camera;
    halvo::test::biz::RecordingDelegate device;
};

// The picture a download wrote: its format and size as ImageMagick reads them.
inline std::string identifyPicture(const std::string& path) {
    return halvo::test::runCommand({"identify", "-format", "%m %wx%h", path}).out;
}

}  // namespace halvo::test::message_device
