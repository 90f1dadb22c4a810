#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "business/transfer/device_media_params.h"
#include "business/transfer/download_dev_media_delegate.h"
#include "business/transfer/download_image_player.h"
#include "business/transfer/pre_start_check.h"
#include "business/transfer/transfer_manager.h"

namespace kbusiness::transfer {

// Fetches one picture kept on a camera or recorder into the request's
// target: a device download session for the picture (client id "0", no end
// time) played by a DownloadImagePlayer that saves it.
//
// Threads: openSource runs on the engine thread, or on the pre-start
// check's answering thread; stop on the engine thread. imagePlayer is
// guarded by playerMutex_ for that reason. The picture player reports
// through the listeners from the media threads.
class DownloadDevImageDelegate : public DownloadDevMediaDelegate {
public:
    ~DownloadDevImageDelegate() override;
    void stop() override;
    int32_t stopCode() override { return DownloadImagePlayer::kDataId; }
    // kWrongRequest for another request class; -600601 when the picture
    // player refuses the target or the source.
    int openSource() override;

private:
    std::mutex playerMutex_;
    // Guarded by playerMutex_; made by the first openSource.
    std::shared_ptr<DownloadImagePlayer> imagePlayer;
};

// The kind with a Transfer over new DownloadDevImageDelegates and `limit`
// pictures at a time per device.
TransferRegistration makeDevImageRegistration(const std::string& kind, int32_t limit);

// A picture download of `params` under `kind`; only its finish is reported.
TransferID submitDeviceImageDownload(
    const std::string& kind, const DeviceMediaParams& params,
    std::function<void(TransferID, knet::gateway::Error, knet::gateway::Error, const std::string&)> onFinish,
    std::shared_ptr<PreStartCheck> preStartCheck);

}  // namespace kbusiness::transfer
