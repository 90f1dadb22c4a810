#include "business/transfer/download_dev_media_request.h"

namespace kbusiness::transfer {

std::string DownloadDevMediaRequest::key() const { return paramsDelegate ? paramsDelegate->key() : std::string(); }

std::string DownloadDevMediaRequest::groupKey() const {
    return paramsDelegate ? paramsDelegate->groupKey() : std::string();
}

}  // namespace kbusiness::transfer
