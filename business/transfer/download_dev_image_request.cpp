#include "business/transfer/download_dev_image_request.h"

namespace kbusiness::transfer {

std::string DownloadDevImageRequest::key() const {
    std::string text = std::to_string(channel);
    text += '-';
    text += std::to_string(mediaType);
    text += '-';
    text += std::to_string(time);
    text += '-';
    text += deviceId;
    text += '-';
    text += fileId;
    text += '-';
    if (!eventTypes.empty()) text += std::to_string(eventTypes.front());
    return text;
}

}  // namespace kbusiness::transfer
