#pragma once

#include <string>

#include "business/halvo/halvo_playback_id.h"
#include "business/transfer/device_media_params.h"
#include "business/transfer/get_download_params_delegate.h"

namespace kbusiness::HalvoBusiness::transfer {

// The parameters of one device-recording or message-clip download, and the
// text that identifies it. Immutable; shared by its creator and the tasks.
class HalvoGetDownloadParamsDelegate : public kbusiness::transfer::GetDownloadParamsDelegate {
public:
    HalvoGetDownloadParamsDelegate(const kbusiness::transfer::DeviceMediaParams& params,
                                   const playback::HalvoPlaybackID& device);

    // channel-mediaType-startTime-fileId-storageDevId-videoDevId-firstType,
    // empty parts kept (no types: the text ends with "-").
    std::string key() const override;
    // The storing device.
    std::string groupKey() const override;

    const kbusiness::transfer::DeviceMediaParams& params() const { return params_; }
    const playback::HalvoPlaybackID& device() const { return device_; }

private:
    const kbusiness::transfer::DeviceMediaParams params_;
    const playback::HalvoPlaybackID device_;
};

}  // namespace kbusiness::HalvoBusiness::transfer
