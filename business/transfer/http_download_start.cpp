/*
 * Packs download parameters into a request and submits it to the shared TransferManager, with a
 * rename added to the finish when overwriting. The registration helpers pair a kind name with the
 * transfer that makes the download stages.
 */
#include "business/transfer/http_download_start.h"

#include "business/transfer/http_download_process.h"
#include "business/transfer/http_download_transfer.h"
#include "business/transfer/temp_file_functions.h"

namespace kbusiness::transfer {

TransferID StartHttpDownload(const HttpDownloadParams& params, std::shared_ptr<HttpDownloadRequest> request,
                             const std::string& kind) {
    // A caller's own request keeps its type and its other fields, such as skip; the four set below
    // are overwritten.
    if (!request) request = std::make_shared<HttpDownloadRequest>();
    request->overwrite = params.overwrite;
    request->savePath = params.savePath;
    request->url = params.url;
    request->headers = params.headers;

    TransferCallbacks callbacks;
    callbacks.progress = params.onProgress;
    callbacks.finish = params.onFinish;
    // The stage never writes over a file: it writes beside it, and this
    // finish puts the new file in the old one's place.
    if (params.overwrite) wrapFinishWithRename(callbacks.finish, params.savePath);

    return TransferManager::instance().submit(kind.empty() ? kHttpDownloadKind : kind, std::move(request),
                                              callbacks, params.queuePosition);
}

bool CancelHttpDownload(TransferID id) { return TransferManager::instance().cancel(kHttpDownloadKind, id); }

TransferRegistration makeHttpDownloadRegistration(const std::string& kind, DecryptorFactory decryptorFactory) {
    // Each call of the factory builds a new HttpDownloadProcess, so no stage is reused. The limit
    // also sizes the connection pool: 6 gives 12 contexts.
    auto transfer = std::make_shared<HttpDownloadTransfer>(
        [decryptorFactory] { return std::make_shared<HttpDownloadProcess>(decryptorFactory); },
        kHttpDownloadLimit);
    return {kind, std::move(transfer)};
}

TransferRegistration makeHttpDownloadRegistration(DecryptorFactory decryptorFactory) {
    return makeHttpDownloadRegistration(kHttpDownloadKind, std::move(decryptorFactory));
}

}  // namespace kbusiness::transfer
