#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "business/transfer/transfer_request.h"

namespace kbusiness::transfer {

// One file sent as a streamed POST body: bodyHead, bodyPrefix, the file in
// blocks of chunkSize bytes, then bodyTail.
class HttpUploadRequest : public TransferRequest {
public:
    // The port in decimal, then host, path and file, with nothing between.
    std::string key() const override { return std::to_string(port) + host + path + filePath; }

    int32_t chunkSize = 4096;  // 0 or less: the default 4096
    int32_t port = 80;
    std::string path;
    std::string host;
    std::string filePath;
    std::string bodyHead;
    std::string bodyPrefix;
    std::string bodyTail;
    std::unordered_map<std::string, std::string> headers;
};

}  // namespace kbusiness::transfer
