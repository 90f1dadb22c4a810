#pragma once

#include <cstdint>
#include <string>

#include "business/transfer/http_download_start.h"

// Pictures of cloud events, fetched under a kind of their own so that a
// scrolling list neither waits behind nor delays the ordinary downloads.
// Every fetch says the client takes an encrypted body and follows
// redirections. Safe on any thread; finishes run on the engine thread.
namespace kbusiness::transfer {

constexpr const char* kCloudThumbKind = "transfer.cloudThumbTransfer";

struct CloudThumbRequest {
    bool overwrite = false;
    // Index in the kind's waiting queue; negative appends, 0 jumps the queue.
    int32_t queuePosition = -1;
    std::string url;
    std::string savePath;
    decltype(TransferCallbacks::finish) onFinish;
};

// "transfer.cloudThumbTransfer": an HttpDownloadTransfer of limit 6.
TransferRegistration makeCloudThumbRegistration(DecryptorFactory decryptorFactory);

// Starts the download with "Accept" = accept, "X-Support-Encryption" and
// "X-Support-Redirect" = "true", and no other added header.
TransferID FetchCloudThumb(const CloudThumbRequest& request, const std::string& accept);
TransferID FetchCloudThumbJpeg(const CloudThumbRequest& request);
TransferID FetchCloudThumbTs(const CloudThumbRequest& request);
bool CancelCloudThumb(TransferID id);

}  // namespace kbusiness::transfer
