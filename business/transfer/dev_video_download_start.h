#pragma once

#include <memory>

#include "business/transfer/device_video_download.h"
#include "business/transfer/device_video_download_params.h"
#include "net/gateway/service_gateway.h"

// The two start operations of device-recording downloads on the business
// platform: they choose the delegates that tell the recording delegate
// where to read from and submit the item to the recording kind.
//
// Threads: any; they return the new task id at once (the submission only
// posts to the transfer engine).
namespace kbusiness::HalvoBusiness::transfer {

// The delegates of one item: the kind "transfer.HalvoDevVideoDownloader",
// the item's parameters, and either a user-id delegate or, when
// `urlWhenPlatform` is set and the item's platform flag is set, a
// download-URL delegate; never both. `gateway` empty: the business gateway.
kbusiness::transfer::dev_video_downloader::DownloadDelegates devVideoDownloadDelegates(
    const DeviceVideoDownloadParams& item, bool urlWhenPlatform,
    std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

// A recording read from a device media session opened with the user id
// that the platform gives for the item. `mode` non-zero keeps the source's
// video codec, 0 writes H.264.
kbusiness::transfer::TransferID startDevVideoDownloadWithUserId(
    const DeviceVideoDownloadParams& item, int mode, kbusiness::transfer::DeviceDownloadFinish onFinish,
    std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

// The same, except that an item with the platform flag is read from the
// platform's RTSP download URL.
kbusiness::transfer::TransferID startDevVideoDownload(const DeviceVideoDownloadParams& item, int mode,
                                                      kbusiness::transfer::DeviceDownloadFinish onFinish,
                                                      std::shared_ptr<knet::gateway::ServiceGateway> gateway = nullptr);

}  // namespace kbusiness::HalvoBusiness::transfer
