#include "business/halvo/halvo_get_download_params_delegate.h"

namespace kbusiness::HalvoBusiness::transfer {

HalvoGetDownloadParamsDelegate::HalvoGetDownloadParamsDelegate(const kbusiness::transfer::DeviceMediaParams& params,
                                                               const playback::HalvoPlaybackID& device)
    : params_(params), device_(device) {}

std::string HalvoGetDownloadParamsDelegate::key() const {
    std::string text = std::to_string(params_.channel);
    text += '-';
    text += std::to_string(params_.mediaType);
    text += '-';
    text += std::to_string(params_.startTime);
    text += '-';
    text += params_.fileId;
    text += '-';
    text += device_.storageDevId;
    text += '-';
    text += device_.videoDevId;
    text += '-';
    if (!params_.eventTypes.empty()) text += std::to_string(params_.eventTypes.front());
    return text;
}

std::string HalvoGetDownloadParamsDelegate::groupKey() const { return device_.storageDevId; }

}  // namespace kbusiness::HalvoBusiness::transfer
