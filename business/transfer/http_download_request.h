#pragma once

#include <string>
#include <unordered_map>

#include "business/transfer/transfer_request.h"

namespace kbusiness::transfer {

// One file to fetch over HTTP(S) into savePath.
class HttpDownloadRequest : public TransferRequest {
public:
    std::string key() const override { return url; }

    std::string url;
    std::string savePath;
    // Download even when a file already stands at savePath.
    bool overwrite = false;
    std::unordered_map<std::string, std::string> headers;
};

}  // namespace kbusiness::transfer
