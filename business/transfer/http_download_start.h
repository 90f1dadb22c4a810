#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "business/transfer/http_download_request.h"
#include "business/transfer/transfer_aes_decryptor.h"
#include "business/transfer/transfer_manager.h"
#include "business/transfer/transfer_task.h"

// The plain HTTP download: one URL into one file, through the process-wide
// TransferManager. Safe on any thread; the callbacks run on the engine
// thread.
namespace kbusiness::transfer {

constexpr const char* kHttpDownloadKind = "transfer.httpDownloadTransfer";
// Downloads of this kind that run at once.
constexpr int32_t kHttpDownloadLimit = 6;

// What a caller fills to start a download.
struct HttpDownloadParams {
    // Fetch again and replace a file standing at savePath once the new one
    // is complete; false ends at once with success when the file is there.
    bool overwrite = false;
    // Index in the kind's waiting queue; negative appends, 0 jumps the queue.
    int32_t queuePosition = -1;
    std::string url;
    std::string savePath;
    std::unordered_map<std::string, std::string> headers;
    decltype(TransferCallbacks::progress) onProgress;
    decltype(TransferCallbacks::finish) onFinish;
};

// Fills `request` (a new one when empty) from the parameters and submits it
// under `kind` ("transfer.httpDownloadTransfer" when empty). With
// `overwrite` the finish first moves the new file over savePath in one
// rename; a rename that fails leaves the new file under its own name and
// reports that name.
TransferID StartHttpDownload(const HttpDownloadParams& params, std::shared_ptr<HttpDownloadRequest> request = {},
                             const std::string& kind = {});
bool CancelHttpDownload(TransferID id);

// "transfer.httpDownloadTransfer": an HttpDownloadTransfer of limit 6 whose
// stages decrypt with decryptors from `decryptorFactory`.
TransferRegistration makeHttpDownloadRegistration(DecryptorFactory decryptorFactory);
// The same Transfer under another kind name.
TransferRegistration makeHttpDownloadRegistration(const std::string& kind, DecryptorFactory decryptorFactory);

}  // namespace kbusiness::transfer
