#include "business/transfer/download_dev_video_request.h"

namespace kbusiness::transfer {

std::string DownloadDevVideoRequest::key() const {
    std::string text = DownloadDevMediaRequest::key();
    text += '-';
    text += std::to_string(recordMode);
    text += '-';
    text += std::to_string(videoCodec);
    text += '-';
    text += std::to_string(endTime);
    return text;
}

}  // namespace kbusiness::transfer
