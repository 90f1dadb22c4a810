#pragma once

// The device steps of the message chain on the process-wide facade, with a
// clip file standing in for the camera: the clip kind with the client's
// recording delegate, the two picture kinds,
// and the delegates the message centre gives a device clip download.

#include <memory>
#include <string>

#include "business/halvo/halvo_device_info_manager.h"
#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/simple_region_dev.h"
#include "business/transfer/download_dev_image_delegate.h"
#include "business/transfer/halvo_download_dev_video_delegate.h"
#include "business/transfer/message_resource_downloader.h"
#include "business/transfer/simple_transfer_process.h"
#include "business/transfer/specified_dev_client_id_delegate.h"
#include "business/transfer/transfer.h"
#include "media/player/data_source_file.h"
#include "tests/business/transfer/dev_media_support.h"
#include "tests/business/transfer/download_player_support.h"
#include "tests/support/child_process.h"

namespace halvo::test::message_device {

// Set once before the kinds start; read by their downloads.
inline std::string& clipUriText() {
    static std::string uri;
    return uri;
}

inline kbusiness::transfer::DownloadDevMediaDelegate::DataSourceFactory clipSource() {
    return [](bool, const std::string&, int32_t, const std::shared_ptr<knet::npm::NetworkStartDetectArgs>&,
              kbusiness::media::DeviceBizDelegate*) -> std::shared_ptr<kmedia::player::DataSource> {
        return std::make_shared<kmedia::player::DataSourceFile>(clipUriText(), -1);
    };
}

// Picture downloads whose device stream is the clip file.
inline std::shared_ptr<kbusiness::transfer::Transfer> pictureKind(int32_t limit) {
    using namespace kbusiness::transfer;
    return std::make_shared<Transfer>(
        [] {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<DownloadDevImageDelegate>();
            delegate->setDataSourceFactory(clipSource());
            process->delegate = delegate;
            return std::static_pointer_cast<TransferProcess>(process);
        },
        limit);
}

// The clip kind under its registered name and limit, its process the
// client's recording delegate reading the clip file (the registration
// itself would open a device session).
inline kbusiness::transfer::TransferRegistration clipKind() {
    using namespace kbusiness::transfer;
    TransferRegistration r;
    r.kind = kDeviceMessageVideoKind;
    r.transfer = std::make_shared<Transfer>(
        [] {
            auto process = std::make_shared<SimpleTransferProcess>();
            auto delegate = std::make_shared<kbusiness::HalvoBusiness::transfer::HalvoDownloadDevVideoDelegate>();
            delegate->setDataSourceFactory(clipSource());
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
        kbusiness::HalvoBusiness::playback::HalvoPlaybackID{params.media.auxText, "", params.media.channel});
    d.userIdDelegate = std::make_shared<kbusiness::transfer::SpecifiedDevClientIdDelegate>("0");
    return d;
}

// Registers the three message kinds on the facade and starts it.
inline bool startMessageDeviceKinds(const std::string& clipUri) {
    using namespace kbusiness::transfer;
    clipUriText() = clipUri;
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

// Tests whose device steps read a 2 s 320x240 clip through the three kinds.
template <typename Self>
class DeviceClipSuite : public halvo::test::transfer::ClipSuite<Self> {
public:
    static bool makeClips(halvo::test::TempDir& media) {
        if (!halvo::test::haveProgram("ffmpeg") ||
            !halvo::test::transfer::makeClip(media.file("clip.ts"), "320x240", "2")) {
            return false;
        }
        return startMessageDeviceKinds("file://" + media.file("clip.ts"));
    }
};

}  // namespace halvo::test::message_device
