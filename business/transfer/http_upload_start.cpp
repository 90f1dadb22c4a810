#include "business/transfer/http_upload_start.h"

#include "business/transfer/http_transfer.h"
#include "business/transfer/http_upload_process.h"

namespace kbusiness::transfer {

TransferID StartHttpUpload(const HttpUploadParams& params) {
    auto request = std::make_shared<HttpUploadRequest>();
    request->port = params.port;
    request->filePath = params.filePath;
    request->bodyHead = params.bodyHead;
    request->bodyPrefix = params.bodyPrefix;
    request->bodyTail = params.bodyTail;
    request->path = params.path;
    request->host = params.host;
    request->headers = params.headers;

    TransferCallbacks callbacks;
    callbacks.progress = params.onProgress;
    callbacks.finish = params.onFinish;
    return TransferManager::instance().submit(kHttpUploadKind, std::move(request), callbacks, -1);
}

bool CancelHttpUpload(TransferID id) { return TransferManager::instance().cancel(kHttpUploadKind, id); }

TransferRegistration makeHttpUploadRegistration() {
    auto transfer =
        std::make_shared<HttpTransfer>([] { return std::make_shared<HttpUploadProcess>(); }, kHttpUploadLimit);
    return {kHttpUploadKind, std::move(transfer)};
}

}  // namespace kbusiness::transfer
