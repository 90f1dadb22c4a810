#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "business/transfer/http_upload_request.h"
#include "business/transfer/transfer_manager.h"

// One local file POSTed between a fixed head and tail, through the
// process-wide TransferManager. Progress counts the file bytes sent, up to
// the file's size; a reply outside 2xx fails with -600609 and the status; a
// cancelled upload ends with (-600601, -600601). Safe on any thread; the
// callbacks run on the engine thread.
namespace kbusiness::transfer {

constexpr const char* kHttpUploadKind = "transfer.httpUploadTransfer";
constexpr int32_t kHttpUploadLimit = 6;

struct HttpUploadParams {
    std::string filePath;
    std::string bodyPrefix;
    std::string bodyTail;
    std::unordered_map<std::string, std::string> headers;
    std::string path;
    std::string bodyHead;
    std::string host;
    int32_t port = 80;
    decltype(TransferCallbacks::finish) onFinish;
    decltype(TransferCallbacks::progress) onProgress;
};

// A new request from the parameters (blocks of the default 4096 bytes),
// appended to the kind's queue.
TransferID StartHttpUpload(const HttpUploadParams& params);
bool CancelHttpUpload(TransferID id);

// "transfer.httpUploadTransfer": an HttpTransfer of limit 6, one
// HttpUploadProcess per request.
TransferRegistration makeHttpUploadRegistration();

}  // namespace kbusiness::transfer
