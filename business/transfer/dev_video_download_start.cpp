#include "business/transfer/dev_video_download_start.h"

#include <utility>

#include "business/halvo/halvo_get_download_params_delegate.h"
#include "business/halvo/halvo_get_download_url_delegate.h"
#include "business/halvo/halvo_get_user_id_delegate.h"
#include "business/transfer/business_transfer_registration.h"

namespace kbusiness::HalvoBusiness::transfer {

namespace kt = kbusiness::transfer;

kt::dev_video_downloader::DownloadDelegates devVideoDownloadDelegates(
    const DeviceVideoDownloadParams& item, bool urlWhenPlatform, std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    kt::dev_video_downloader::DownloadDelegates setup;
    setup.kind = kDevVideoDownloaderKind;
    setup.paramsDelegate = std::make_shared<HalvoGetDownloadParamsDelegate>(item.download.media, item.playbackId);
    if (urlWhenPlatform && item.download.media.useStreamUrl) {
        // Made shared: its pending replies hold it.
        setup.urlDelegate = std::make_shared<HalvoGetDownloadUrlDelegate>(item.playbackId, item.storageType,
                                                                          item.segment, std::move(gateway));
    } else {
        setup.userIdDelegate =
            std::make_shared<HalvoGetUserIdDelegate>(item.playbackId, item.storageType, item.segment, std::move(gateway));
    }
    return setup;
}

namespace {

kt::TransferID submit(const DeviceVideoDownloadParams& item, int mode, kt::DeviceDownloadFinish onFinish,
                      bool urlWhenPlatform, std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    const auto setup = devVideoDownloadDelegates(item, urlWhenPlatform, std::move(gateway));
    return kt::submitDevRecordingDownload(item.download, mode != 0, std::move(onFinish), setup);
}

}  // namespace

kt::TransferID startDevVideoDownloadWithUserId(const DeviceVideoDownloadParams& item, int mode,
                                               kt::DeviceDownloadFinish onFinish,
                                               std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return submit(item, mode, std::move(onFinish), false, std::move(gateway));
}

kt::TransferID startDevVideoDownload(const DeviceVideoDownloadParams& item, int mode, kt::DeviceDownloadFinish onFinish,
                                     std::shared_ptr<knet::gateway::ServiceGateway> gateway) {
    return submit(item, mode, std::move(onFinish), true, std::move(gateway));
}

}  // namespace kbusiness::HalvoBusiness::transfer
